# Writes the build stamp: run by the build when a source of the program has
# changed, never by configuring, so a build without changes recompiles and
# relinks nothing. string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set,
# so a reproducible build records the same moment. configure_file leaves a
# stamp of the same content untouched.
#   cmake -DTEMPLATE=<BuildStamp.h.in> -DOUTPUT=<BuildStamp.h> -P WriteBuildStamp.cmake
if(NOT TEMPLATE OR NOT OUTPUT)
  message(FATAL_ERROR "WriteBuildStamp.cmake needs TEMPLATE and OUTPUT")
endif()
string(TIMESTAMP CRATELOOM_BUILD_EPOCH "%s" UTC)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
