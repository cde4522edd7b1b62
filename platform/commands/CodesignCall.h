#pragma once
// A codesign command line, read by the tool's front, which links nothing but
// the C++ library: a call that needs no signing (usage, a bad command line)
// is answered there, and only real work loads the signing module, which
// takes the call as read here. Plain standard types, so that both sides of
// the module's boundary share this header and nothing else.
#include <optional>
#include <string>
#include <vector>

namespace commands {

enum class CodesignOperation { None, Sign, Display, Verify };

struct CodesignCall {
    CodesignOperation operation = CodesignOperation::None;
    int verbose = 0;
    std::string identity;
    bool force = false;
    std::string identifier;
    bool deep = false;
    bool dryRun = false;
    bool timestampNone = false;
    std::optional<std::string> entitlements;
    bool runtime = false;
    bool showRequirements = false;
    std::vector<std::string> paths;
};

// The call the arguments (without the program's name) ask for; none for a
// command line that the usage answers.
std::optional<CodesignCall> readCodesignCall(const std::vector<std::string>& arguments);

// The signing module's entry, by this name: a module of an older or newer
// call layout has another name and is refused by the front rather than
// handed a call it would misread. It gets the process's own argc and argv
// for the application object it makes, and returns the exit code; nothing
// it throws leaves it (the front has a C++ library of its own).
#define CRATELOOM_CODESIGN_ENTRY crateloom_codesign_run_v1
#define CRATELOOM_CODESIGN_ENTRY_NAME "crateloom_codesign_run_v1"
using CodesignEntry = int (*)(const CodesignCall& call, int& argc, char** argv) noexcept;

// The light module's entry, tried first for a call that shows or verifies:
// it answers the call whole (printing, and returning the exit code) or
// answers kCodesignNotAnswered without printing anything, and the signing
// module then answers it.
#define CRATELOOM_CODESIGN_LIGHT_ENTRY crateloom_codesign_light_v1
#define CRATELOOM_CODESIGN_LIGHT_ENTRY_NAME "crateloom_codesign_light_v1"
inline constexpr int kCodesignNotAnswered = -1;
using CodesignLightEntry = int (*)(const CodesignCall& call) noexcept;

} // namespace commands
