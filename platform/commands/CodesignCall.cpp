/*
 * Turns a codesign argument list into a CodesignCall, or into nothing when the command line is not
 * acceptable. One loop matches each argument against the exact spellings first, then the joined
 * ones, then bundles of short flags; what is left is a path. Operations go through setOperation,
 * which refuses a mix of two, while most other options simply overwrite what came before. Whether
 * "-v" means verification is decided only after the loop, when the operation is known.
 */
#include "CodesignCall.h"
#include "ArgumentText.h"

#include <algorithm>
#include <string_view>

namespace commands {

namespace {

using std::string_view;

// substr stops at the end of the text, so a text shorter than the prefix just compares unequal.
bool startsWith(string_view text, string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The length of the white-space character (as Unicode counts it) that the
// UTF-8 text begins with, or 0.
size_t leadingSpace(string_view s) {
    if (s.empty())
        return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    // Yields 0 past the end, which matches no continuation byte, so a truncated sequence doesn't
    // count as white space.
    const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0))
        return 2; // next line, no-break space
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80)
        return 3; // ogham space mark
    if (c == 0xE2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3; // the general punctuation's spaces, line and paragraph separators
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F)
        return 3; // medium mathematical space
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80)
        return 3; // ideographic space
    return 0;
}

// The length of the white-space character the text ends with, or 0. UTF-8
// is self-synchronising: a character ends where a lead byte's sequence ends.
size_t trailingSpace(string_view s) {
    // The match must fill the whole tail: for " x" the two-byte tail starts with a space of length
    // 1, not 2, and is rejected.
    for (size_t length = 1; length <= 3 && length <= s.size(); ++length)
        if (leadingSpace(s.substr(s.size() - length)) == length)
            return length;
    return 0;
}

// Without white space at either end, as callers' texts are compared.
std::string trimmed(string_view s) {
    // Ends on empty text too, for which both helpers return 0.
    while (const size_t n = leadingSpace(s))
        s.remove_prefix(n);
    while (const size_t n = trailingSpace(s))
        s.remove_suffix(n);
    return std::string(s);
}

// The callers quote an identity for a shell: 'Developer ID Application: X'.
std::string unquoted(string_view value) {
    // Removes one pair at most; the size test keeps a single quote character from counting as both
    // ends.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// A decimal int, with an optional sign and white space around it.
std::optional<int> decimal(string_view text) { return decimalInt(trimmed(text)); }

bool setOperation(CodesignCall& call, CodesignOperation op) {
    // Repeating the same operation is allowed; asking for a second, different one fails.
    if (call.operation != CodesignOperation::None && call.operation != op)
        return false;
    call.operation = op;
    return true;
}

} // namespace

std::optional<CodesignCall> readCodesignCall(const std::vector<std::string>& args) {
    CodesignCall o;
    // Counted apart from o.verbose, since only the short v can stand for verification, not
    // --verbose.
    int verifyFlags = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const string_view arg = args[i];
        // Takes the next argument as the option's value and moves i past it, so that the loop
        // doesn't read it again. The value is taken whatever it looks like, even with a leading
        // dash; only a missing one fails.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--") {
            // Everything after "--" is a path, even when it begins with a dash.
            o.paths.insert(o.paths.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        }
        if (arg == "-s" || arg == "--sign") {
            if (!value(v) || !setOperation(o, CodesignOperation::Sign))
                return std::nullopt;
            o.identity = unquoted(v);
        } else if (startsWith(arg, "--sign=")) {
            if (!setOperation(o, CodesignOperation::Sign))
                return std::nullopt;
            o.identity = unquoted(arg.substr(7));
        } else if (startsWith(arg, "-s ") || startsWith(arg, "-s'")) {
            // "-s 'identity'" given as one word.
            if (!setOperation(o, CodesignOperation::Sign))
                return std::nullopt;
            // Trimmed before unquoting, because the quotes are recognised only at the very ends:
            // "-s 'X'" leaves " 'X'", then "'X'", then X.
            o.identity = unquoted(trimmed(arg.substr(2)));
        } else if (arg == "-f" || arg == "--force") {
            o.force = true;
        } else if (arg == "-i" || arg == "--identifier") {
            if (!value(v))
                return std::nullopt;
            o.identifier = unquoted(v);
        } else if (startsWith(arg, "-i ") || startsWith(arg, "-i'")) {
            o.identifier = unquoted(trimmed(arg.substr(2)));
        } else if (startsWith(arg, "--identifier=")) {
            o.identifier = unquoted(arg.substr(13));
        } else if (arg == "--deep") {
            o.deep = true;
        } else if (arg == "--dryrun") {
            o.dryRun = true;
        } else if (arg == "--timestamp=none") {
            o.timestampNone = true;
        } else if (arg == "--timestamp" || startsWith(arg, "--timestamp=")) {
            // Undoes an earlier --timestamp=none, as the last one given counts. A value after the
            // equals sign is not kept.
            o.timestampNone = false;
        } else if (arg == "--entitlements" || arg == "--entitlement") {
            if (!value(v))
                return std::nullopt;
            o.entitlements = v;
        } else if (startsWith(arg, "--entitlements=") || startsWith(arg, "--entitlement=")) {
            // Cuts at the first equals sign, which suits both spellings and leaves later ones in
            // the path alone.
            o.entitlements = std::string(arg.substr(arg.find('=') + 1));
        } else if (startsWith(arg, "--entitlement ") || startsWith(arg, "--entitlements ")) {
            o.entitlements = std::string(arg.substr(arg.find(' ') + 1));
        } else if (arg == "-o" || arg == "--options") {
            if (!value(v))
                return std::nullopt;
            // Comma-separated flags, empty ones skipped.
            for (size_t start = 0; start <= v.size();) {
                // Without a further comma the flag reaches to the end, and start becomes size + 1,
                // which ends the loop. For "runtime," the second round starts at 8, finds an empty
                // flag and skips it.
                const size_t comma = std::min(v.find(',', start), v.size());
                const string_view flag = string_view(v).substr(start, comma - start);
                if (flag == "runtime")
                    o.runtime = true;
                else if (!flag.empty())
                    return std::nullopt;
                start = comma + 1;
            }
        } else if (startsWith(arg, "--options=")) {
            // The joined form takes this single word, not a comma-separated list.
            if (arg.substr(10) != "runtime")
                return std::nullopt;
            o.runtime = true;
        } else if (arg == "-d" || arg == "--display") {
            if (!setOperation(o, CodesignOperation::Display))
                return std::nullopt;
        } else if (arg == "--verify") {
            if (!setOperation(o, CodesignOperation::Verify))
                return std::nullopt;
        } else if (arg == "-r-" || arg == "--requirements=-") {
            // Has to be matched before the bundled short flags, which would refuse the r.
            o.showRequirements = true;
        } else if (arg == "--verbose") {
            o.verbose = raised(o.verbose, 1);
        } else if (startsWith(arg, "--verbose=")) {
            const std::optional<int> level = decimal(arg.substr(10));
            if (!level)
                return std::nullopt;
            // Sets the level where --verbose adds to it, so order matters: "--verbose=4 --verbose"
            // gives 5, the reverse gives 4.
            o.verbose = *level;
        } else if (arg == "--strict" || startsWith(arg, "--strict=") || arg == "--no-strict" || arg == "--xml") {
            // Verification here is always strict; XML is the only output form.
        } else if (arg.size() > 1 && arg[0] == '-' && !startsWith(arg, "--")) {
            // Bundled short flags: -vvvv, -fv, -dvvv.
            for (const char c : arg.substr(1)) {
                // "-dvvv" selects Display and counts 3. A single unknown letter refuses the whole
                // command line.
                if (c == 'v')
                    verifyFlags = raised(verifyFlags, 1);
                else if (c == 'f')
                    o.force = true;
                else if (c == 'd') {
                    if (!setOperation(o, CodesignOperation::Display))
                        return std::nullopt;
                } else
                    return std::nullopt;
            }
        } else if (startsWith(arg, "--")) {
            // Reached only by long options that no branch above knows.
            return std::nullopt;
        } else {
            // A lone "-" and an empty argument end up here as well and count as paths.
            o.paths.emplace_back(arg);
        }
    }
    // "-v" verifies when nothing else is asked, and always raises verbosity.
    o.verbose = raised(o.verbose, verifyFlags);
    // "-v file" becomes Verify with verbosity 1, while "-d -v file" stays Display. "--verbose
    // file" names no operation and is refused below.
    if (o.operation == CodesignOperation::None && verifyFlags > 0)
        o.operation = CodesignOperation::Verify;
    if (o.operation == CodesignOperation::None || o.paths.empty())
        return std::nullopt;
    return o;
}

} // namespace commands
