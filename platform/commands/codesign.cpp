// codesign: signs code with an identity of the identity store (or ad hoc),
// shows and verifies signatures.
//
//   codesign -s <identity|-> [-f] [-i id] [--deep] [--dryrun] [--timestamp=none]
//            [--entitlements file] [-o runtime] [-v...] path ...
//   codesign -d [-v...] [--entitlements -] [-r-] path ...
//   codesign --verify [-v...] [--deep] [--strict] path ...
//
// Exit codes: 0 success, 1 failure, 2 bad arguments, 3 a requirement not satisfied.
//
// A wrap starts this tool many times, so its start is kept to what the C++
// library costs: this front links nothing else. It reads the command line,
// answers what needs no signing (the usage), and loads the signing module,
// which brings in Qt, OpenSSL and the rest, only for a call that does work.
// A call that shows or verifies is first offered to the light module, which
// answers, without Qt, what it can settle (unsigned code) and leaves the
// rest to the signing module. Both lie beside this program (their names are
// fixed by the build) and are found through the kernel's record of the
// program's file: never through the environment, the arguments or the
// working folder.
#include "CodesignCall.h"
#include "ModuleLoader.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using commands::moduleEntry;

int usage() {
    std::fputs("Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ... # sign\n"
               "       codesign -v [-v*] [-R=<req string>|-R <req file path>] path|[+]pid ... # verify\n"
               "       codesign -d [options] path ... # display contents\n",
               stderr);
    return 2;
}

int cantLoad(const std::string& why) {
    std::fprintf(stderr, "codesign: the signing module can't be loaded: %s\n", why.c_str());
    return 1;
}

int runSigningModule(const commands::CodesignCall& call, int& argc, char** argv) {
    std::string why;
    void* entry = moduleEntry(CRATELOOM_CODESIGN_MODULE, CRATELOOM_CODESIGN_ENTRY_NAME, why);
    if (!entry)
        return cantLoad(why);
    return reinterpret_cast<commands::CodesignEntry>(entry)(call, argc, argv);
}

// What the light module answers of a call that shows or verifies (see
// CodesignLight.cpp), or kCodesignNotAnswered. A light module that can't be
// loaded answers nothing: the signing module answers every call as well.
int runLightModule(const commands::CodesignCall& call) {
    if ((call.operation != commands::CodesignOperation::Display && call.operation != commands::CodesignOperation::Verify) ||
        call.deep)
        return commands::kCodesignNotAnswered;
    std::string why;
    void* entry = moduleEntry(CRATELOOM_CODESIGN_LIGHT_MODULE, CRATELOOM_CODESIGN_LIGHT_ENTRY_NAME, why);
    if (!entry)
        return commands::kCodesignNotAnswered;
    return reinterpret_cast<commands::CodesignLightEntry>(entry)(call);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const std::optional<commands::CodesignCall> call = commands::readCodesignCall(arguments);
    if (!call)
        return usage();
    if (const int code = runLightModule(*call); code != commands::kCodesignNotAnswered)
        return code;
    return runSigningModule(*call, argc, argv);
}
