#pragma once
// An spctl command line, read by the tool's front, which links neither Qt
// nor the signing library: the usage is answered there, and so is the
// assessment of code that provably carries no signature; every other call
// goes to the assessment module, which takes the call as read here. Plain
// standard types, so that both sides of the module's boundary share this
// header and nothing else.
#include <optional>
#include <string>
#include <vector>

namespace commands {

struct SpctlCall {
    bool install = false; // "-t install": installer packages, by their signature
    int verbose = 0;
    std::vector<std::string> paths;
};

// The assessment the arguments (without the program's name) ask for; none
// for a command line that the usage answers.
std::optional<SpctlCall> readSpctlCall(const std::vector<std::string>& arguments);

// The assessment module's entry, by this name: a module of another call
// layout has another name and is refused by the front. It gets the
// process's own argc and argv for the application object it makes, and
// returns the exit code; nothing it throws leaves it.
#define CRATELOOM_SPCTL_ENTRY crateloom_spctl_assess_v1
#define CRATELOOM_SPCTL_ENTRY_NAME "crateloom_spctl_assess_v1"
using SpctlEntry = int (*)(const SpctlCall& call, int& argc, char** argv) noexcept;

} // namespace commands
