/*
 * Turns the compiled-in count of seconds since 1970 into a date.
 */
#include "shell/AppResources.h"

#include "shell/BuildStamp.h"

fw::Date BuildDate() { return fw::Date::fromUnix(double(shell::kBuildSecondsSince1970)); }
