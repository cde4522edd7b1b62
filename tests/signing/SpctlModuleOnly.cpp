// spctl with its assessment module alone: it reads the call as spctl's front
// does and hands every call, unsigned code too, to the module beside it, so
// that a test can hold the front's own answers against the module's.
#include "ModuleLoader.h"
#include "SpctlCall.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::optional<commands::SpctlCall> call = commands::readSpctlCall(arguments);
    if (!call)
        return 2;
    std::string why;
    void* entry = commands::moduleEntry(CRATELOOM_SPCTL_MODULE, CRATELOOM_SPCTL_ENTRY_NAME, why);
    if (!entry) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    return reinterpret_cast<commands::SpctlEntry>(entry)(*call, argc, argv);
}
