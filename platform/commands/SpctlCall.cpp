/*
 * Turns the argument list into a SpctlCall in one pass from left to right: each option changes the
 * call built so far, and a word without a leading dash becomes a path. An argument it can't accept
 * ends the pass at once with no call. Whether an assessment was asked for, and of what, is checked
 * after the loop, so options and paths may come in any order.
 */
#include "SpctlCall.h"
#include "ArgumentText.h"

#include <string_view>

namespace commands {

namespace {

using std::string_view;

bool startsWith(string_view text, string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool assessmentType(string_view type) { return type == "execute" || type == "exec" || type == "open" || type == "install"; }

// A verbosity level as spctl has always taken it: ASCII white space may
// stand around the number, and nothing else.
std::optional<int> level(string_view text) {
    constexpr string_view kSpace = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == string_view::npos)
        return std::nullopt;
    return decimalInt(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

} // namespace

std::optional<SpctlCall> readSpctlCall(const std::vector<std::string>& args) {
    SpctlCall call;
    bool assessing = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const string_view arg = args[i];
        if (arg == "--assess" || arg == "-a") {
            assessing = true;
        } else if (arg == "-t" || arg == "--type" || arg == "--context") {
            if (++i >= args.size())
                return std::nullopt;
            // arg still views the option, since ++i moved only the index. The value after
            // --context is stepped over unread.
            if (arg != "--context") {
                if (!assessmentType(args[i]))
                    return std::nullopt;
                call.install = args[i] == "install";
            }
        } else if (startsWith(arg, "--type=")) {
            if (!assessmentType(arg.substr(7)))
                return std::nullopt;
            // A later type replaces an earlier one: "-t install --type=open" leaves install false.
            call.install = arg.substr(7) == "install";
        } else if (startsWith(arg, "--context=")) {
            // Code and disk images are assessed by their code signature.
        } else if (arg == "--verbose" || arg == "-v") {
            call.verbose = raised(call.verbose, 1);
        } else if (startsWith(arg, "--verbose=")) {
            const std::optional<int> verbose = level(arg.substr(10));
            if (!verbose)
                return std::nullopt;
            call.verbose = *verbose;
        } else if (arg.size() > 1 && arg[0] == '-' && !startsWith(arg, "--") &&
                   arg.find_first_not_of('v', 1) == string_view::npos) {
            // "-vvv" has four characters and so raises the level by 3. A lone "-" fails the size
            // test above and is refused below.
            call.verbose = raised(call.verbose, int(arg.size() - 1));
        } else if (startsWith(arg, "-")) {
            return std::nullopt;
        } else {
            call.paths.emplace_back(arg);
        }
    }
    if (!assessing || call.paths.empty())
        return std::nullopt;
    return call;
}

} // namespace commands
