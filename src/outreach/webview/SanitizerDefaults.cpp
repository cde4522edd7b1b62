// The sanitizers' defaults for the code that runs the web view (the helper
// and its test). The web engine is
// a prebuilt library: inside it, objects are freed through a base of another
// size (its own idiom, which the sanitizer flags as a type mismatch), and it
// keeps allocations alive until the process ends. Both checks stay on for
// the rest of the program's tests; here the mismatch check is off and the
// leaks of the engine's own libraries are not counted. ASAN_OPTIONS and
// LSAN_OPTIONS from the environment still add to these.
extern "C" {
const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libQt6WebEngineWidgets.so\n"
           "leak:libQt6Quick.so\n"
           "leak:libQt6Qml.so\n"
           "leak:libfontconfig.so\n"
           "leak:libnss3.so\n";
}
}
