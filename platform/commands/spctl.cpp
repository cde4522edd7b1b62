// spctl: the Gatekeeper assessment of code, disk images and installer packages.
//
//   spctl --assess [--verbose[=N]] [-t execute|open|install] [--context context:primary-signature] path ...
//
// Exit 0 accepted, 3 rejected, 2 bad arguments, 1 the assessment module
// can't be loaded.
//
// The report asks this tool for its verdict on every application it shows,
// signed or not, so a call is kept to what it needs: this front links
// neither Qt nor the signing library. It reads the command line, answers
// the usage, and rejects code that provably carries no signature (an
// unsigned Mach-O or data file, an unsigned application bundle without a
// seal) as the assessment module would, byte for byte. Every other call
// (signed or ad-hoc signed code, disk images, packages, links, names that
// are not UTF-8, anything in doubt) goes whole to the assessment module
// beside this program, loaded through the fronts' checked loader.
#include "ModuleLoader.h"
#include "SpctlCall.h"
#include "signing/UnsignedCode.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fputs("System Policy Basic Usage:\n"
               "       spctl --assess [--type type] [-v] path ... # assessment\n",
               stderr);
    return 2;
}

// The verdict on code without a signature, as the assessment module gives
// it: every path is such code, or nothing is answered here.
std::optional<int> unsignedVerdict(const commands::SpctlCall& call) noexcept {
    if (call.install)
        return std::nullopt;
    std::string err;
    try {
        for (const std::string& path : call.paths) {
            if (!signing::reading::provablyUnsigned(path))
                return std::nullopt;
            err += path + ": rejected\n";
            if (call.verbose >= 1)
                err += "source=no usable signature\n";
        }
    } catch (...) {
        return std::nullopt; // the module answers as well
    }
    std::fwrite(err.data(), 1, err.size(), stderr);
    return 3;
}

int runAssessmentModule(const commands::SpctlCall& call, int& argc, char** argv) {
    std::string why;
    void* entry = commands::moduleEntry(CRATELOOM_SPCTL_MODULE, CRATELOOM_SPCTL_ENTRY_NAME, why);
    if (!entry) {
        std::fprintf(stderr, "spctl: the assessment module can't be loaded: %s\n", why.c_str());
        return 1;
    }
    return reinterpret_cast<commands::SpctlEntry>(entry)(call, argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const std::optional<commands::SpctlCall> call = commands::readSpctlCall(arguments);
    if (!call)
        return usage();
    if (const std::optional<int> code = unsignedVerdict(*call))
        return *code;
    return runAssessmentModule(*call, argc, argv);
}
