// xattr: lists, prints, writes, deletes and clears the extended attributes
// of files, over Linux "user." attributes.
//
//   xattr [-rsv] file ...                 names, one a line
//   xattr -p [-rsv] name file ...         the value
//   xattr -w [-rs] name value file ...
//   xattr -d [-rs] name file ...
//   xattr -c [-rs] file ...
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ExtendedAttributes.h"
#include "FileTree.h"
#include "ToolSupport.h"

namespace {

constexpr const char* kTool = "xattr";

// List has no letter of its own: it is what runs when none of the other four is chosen.
enum class Action { List, Print, Write, Delete, Clear };

struct Options {
    Action action = Action::List;
    bool recursive = false;
    bool noFollow = false;
    bool verbose = false;
};

// Bad usage exits with 2, which keeps it apart from the 1 of a file that failed.
int usage() {
    std::fputs("usage: xattr [-rsv] file [file ...]\n"
               "       xattr -p [-rsv] attr_name file [file ...]\n"
               "       xattr -w [-rs] attr_name attr_value file [file ...]\n"
               "       xattr -d [-rs] attr_name file [file ...]\n"
               "       xattr -c [-rs] file [file ...]\n",
               stderr);
    return 2;
}

// List doubles as "nothing chosen yet", so the first action letter replaces it. Repeating a letter
// is accepted, while "-p -d" returns false and leaves Print in place.
bool setAction(Options& options, Action action) {
    if (options.action != Action::List && options.action != action)
        return false;
    options.action = action;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int index = 1;
    for (; index < argc; ++index) {
        const std::string arg = argv[index];
        if (arg == "--") {
            ++index;
            break;
        }
        // The first argument that is no option ends the options, and so does a lone "-". In "xattr
        // file -r" the "-r" is therefore a second file.
        if (arg.size() < 2 || arg[0] != '-')
            break;
        // Letters may be joined, so "-rs" sets both flags.
        for (size_t i = 1; i < arg.size(); ++i) {
            bool ok = true;
            switch (arg[i]) {
            case 'c': ok = setAction(options, Action::Clear); break;
            case 'd': ok = setAction(options, Action::Delete); break;
            case 'p': ok = setAction(options, Action::Print); break;
            case 'w': ok = setAction(options, Action::Write); break;
            case 'r': options.recursive = true; break;
            case 's': options.noFollow = true; break;
            case 'v': options.verbose = true; break;
            default:
                commands::complain(kTool, std::string("unknown option -") + arg[i]);
                return usage();
            }
            if (!ok) {
                commands::complain(kTool, "only one of -c, -d, -p and -w may be given");
                return usage();
            }
        }
    }
    std::vector<std::string> operands(argv + index, argv + argc);

    std::string name;
    std::string value;
    // The number of operands that come before the files: name and value for a write, the name for
    // a print or delete, none otherwise.
    const size_t wanted = options.action == Action::Write ? 2
                          : (options.action == Action::Print || options.action == Action::Delete) ? 1
                                                                                                  : 0;
    // At least one file must remain: "xattr -w name value" has 2 operands where 3 are needed and
    // gets the usage.
    if (operands.size() < wanted + 1)
        return usage();
    if (wanted >= 1)
        name = operands[0];
    if (wanted == 2)
        value = operands[1];
    // From here on the operands are files only, which the count in the prefix rule below relies
    // on.
    operands.erase(operands.begin(), operands.begin() + long(wanted));
    // Only the name is checked; an empty value is a valid thing to write.
    if (name.empty() && wanted >= 1) {
        commands::complain(kTool, "an attribute name must not be empty");
        return 2;
    }

    const bool follow = !options.noFollow;
    // Paths are printed as soon as more than one item may answer: "-p name a" gives the bare
    // value, "-p name a b" puts the path before each.
    const bool prefix = options.verbose || options.recursive || operands.size() > 1;
    bool failed = false;
    // Reports and remembers but doesn't stop, so one bad file leaves the others to be handled. The
    // walk and the visitor share it, and one failure is enough for exit code 1.
    auto fail = [&](const std::string& path, int err) {
        commands::complainAbout(kTool, path, err);
        failed = true;
    };

    commands::TreeWalk walk;
    walk.failed = fail;
    walk.visit = [&](const std::string& path, const struct stat& st) {
        // Linux keeps no user attributes on links, so a link acted on itself
        // counts as having none (bundles are full of links), and a link below
        // the starting item is never followed.
        const bool isLink = S_ISLNK(st.st_mode);
        const bool itemFollows = follow && !isLink;
        // In a recursive run many items will lack the attribute, so there it is neither reported
        // nor counted as a failure.
        auto missing = [&] {
            if (!options.recursive) {
                commands::complain(kTool, path + ": No such xattr: " + name);
                failed = true;
            }
        };
        switch (options.action) {
        case Action::List: {
            if (isLink)
                break;
            std::vector<std::string> names;
            if (const int err = commands::listAttributes(path, itemFollows, names))
                fail(path, err);
            // Both formats take two strings; without a prefix the first one is empty.
            for (const auto& n : names)
                std::printf(prefix ? "%s: %s\n" : "%s%s\n", prefix ? path.c_str() : "", n.c_str());
            break;
        }
        case Action::Print: {
            std::string got;
            // A link is given the "no such attribute" error without a read, so it takes the same
            // path as a file that lacks the name.
            const int err = isLink ? ENODATA : commands::readAttribute(path, name, itemFollows, got);
            if (err == ENODATA) {
                missing();
            } else if (err) {
                fail(path, err);
            } else if (prefix) {
                std::printf("%s: %s\n", path.c_str(), got.c_str());
            } else {
                // Written by length, so a value with zero bytes in it comes out whole.
                std::fwrite(got.data(), 1, got.size(), stdout);
                std::fputc('\n', stdout);
            }
            break;
        }
        case Action::Write:
            if (isLink && follow)
                break; // a link met inside the tree is not followed
            // A link gets this far only under -s; the write is then tried on the link itself, and
            // an error is reported like that of a file.
            if (const int err = commands::writeAttribute(path, name, value, itemFollows))
                fail(path, err);
            break;
        case Action::Delete: {
            const int err = isLink ? ENODATA : commands::removeAttribute(path, name, itemFollows);
            if (err == ENODATA)
                missing();
            else if (err)
                fail(path, err);
            break;
        }
        case Action::Clear: {
            if (isLink)
                break;
            std::vector<std::string> names;
            // The names are collected before the first removal, so deleting doesn't disturb the
            // listing.
            if (const int err = commands::listAttributes(path, itemFollows, names)) {
                fail(path, err);
                break;
            }
            for (const auto& n : names) {
                const int err = commands::removeAttribute(path, n, itemFollows);
                // An attribute that vanished since the listing is already gone, as wanted. Another
                // error ends the work on this item after one message.
                if (err && err != ENODATA) {
                    fail(path, err);
                    break;
                }
            }
            break;
        }
        }
        return true;
    };

    // Each operand gets a walk of its own over the same callbacks, so a failure in one carries
    // through to the exit code.
    for (const auto& path : operands)
        commands::walkTree(path, options.recursive, follow, walk);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
