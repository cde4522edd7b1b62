// defaults: reads, writes and deletes the user-defaults domains of this
// platform: one property list per domain in
// $XDG_CONFIG_HOME/crateloom-defaults/<domain>.plist (~/.config when unset).
//
//   defaults read <domain> [key]
//   defaults write <domain> <key> [-string|-bool|-int|-float] <value>
//   defaults delete <domain> [key]
//
// <domain> is a name such as com.example.app, NSGlobalDomain (also -g), or
// the absolute path of a property list without its ".plist" extension.
// Writers hold a lock on the domain file for their whole read-modify-write,
// as the program's own user-defaults store does, so parallel writers of one
// domain lose nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <QString>

#include "PropertyListText.h"
#include "framework/SafeFiles.h"
#include "ToolSupport.h"

namespace {

constexpr const char* kTool = "defaults";

int usage() {
    std::fputs("usage: defaults read <domain> [<key>]\n"
               "       defaults write <domain> <key> [-string|-bool|-int|-float] <value>\n"
               "       defaults delete <domain> [<key>]\n",
               stderr);
    return 1;
}

// XDG_CONFIG_HOME counts only as an absolute path: "/home/u/cfg" gives
// "/home/u/cfg/crateloom-defaults", while an empty or relative value is passed over in favour of
// HOME.
std::string defaultsFolder() {
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = commands::joinPath(home, ".config");
    else
        base = "/tmp";
    return commands::joinPath(base, "crateloom-defaults");
}

// A domain name stays one plain file name in the defaults folder; an
// absolute path names its property list directly.
bool validDomain(const std::string& domain) {
    // The empty name has to be turned away first, because front() and back() here, and front() in
    // domainFile, need at least one character.
    if (domain.empty() || domain.find('\0') != std::string::npos)
        return false;
    // "/" alone or a path ending in a slash names no file to which the extension could be added.
    if (domain.front() == '/')
        return domain.size() > 1 && domain.back() != '/';
    return domain != "." && domain != ".." && domain.find('/') == std::string::npos;
}

// Expects a name that validDomain has accepted. The same path then serves for the lock, the read
// and the write.
std::string domainFile(const std::string& domain) {
    if (domain.front() == '/') {
        constexpr std::string_view kExtension = ".plist";
        // The size test comes first so that the subtraction can't wrap around for short paths.
        // "/a" becomes "/a.plist", and "/a.plist" is kept as it is, so either spelling reaches the
        // same file.
        const bool hasExtension = domain.size() > kExtension.size() &&
                                  domain.compare(domain.size() - kExtension.size(), kExtension.size(), kExtension) == 0;
        return hasExtension ? domain : domain + std::string(kExtension);
    }
    return commands::joinPath(defaultsFolder(), domain + ".plist");
}

// Returns a new node that the caller owns, or nullptr with problem set. An empty type means that
// none was given, and the text is then stored as a string.
plist_t typedValue(const std::string& type, const std::string& text, std::string& problem) {
    if (type == "-string" || type.empty())
        return plist_new_string(text.c_str());
    if (type == "-bool" || type == "-boolean") {
        // Only these exact spellings count; "Yes", for one, falls through to the error.
        if (text == "YES" || text == "yes" || text == "TRUE" || text == "true" || text == "1")
            return plist_new_bool(1);
        if (text == "NO" || text == "no" || text == "FALSE" || text == "false" || text == "0")
            return plist_new_bool(0);
        problem = "Value \"" + text + "\" is not a Boolean";
        return nullptr;
    }
    if (type == "-int" || type == "-integer") {
        char* end = nullptr;
        // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
        // otherwise make a good number look too large.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Empty text needs its own test: end then points at the terminator, just as after a
        // complete number. For "12x" end stops at the "x", and the value is refused.
        if (text.empty() || *end != '\0' || errno == ERANGE) {
            problem = "Value \"" + text + "\" is not an integer";
            return nullptr;
        }
        return plist_new_uint(uint64_t(value));
    }
    if (type == "-float") {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The same two tests as for integers: "1.5e3" is read to its end and gives 1500, "1.5kg"
        // is refused.
        if (text.empty() || *end != '\0') {
            problem = "Value \"" + text + "\" is not a number";
            return nullptr;
        }
        return plist_new_real(value);
    }
    problem = "Unknown type " + type;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    commands::useUtf8Locale();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2)
        return usage();
    const std::string verb = args[0];
    std::string domain = args[1];
    // The short forms are replaced before the check and the file lookup, so they share one file
    // and one lock with the full name.
    if (domain == "-g" || domain == "-globalDomain")
        domain = "NSGlobalDomain";
    if (!validDomain(domain)) {
        commands::complain(kTool, "\"" + domain + "\" is not a valid domain name");
        return 1;
    }
    const std::string file = domainFile(domain);
    const bool modifies = verb == "write" || verb == "delete";
    // The folder must exist before the lock below is taken in it. Only a write creates it, and
    // only for a named domain; the folder of an absolute path has to be there already.
    if (verb == "write" && domain.front() != '/') {
        const std::string folder = commands::parentPath(file);
        if (const int err = commands::makeFolders(folder, 0700)) {
            commands::complainAbout(kTool, folder, err);
            return 1;
        }
    }
    // Declared outside the if so that the lock lasts until main returns, covering the read below
    // and the write or unlink after it. Plain reads take no lock.
    std::optional<fw::FileLock> lock;
    if (modifies) {
        lock.emplace(QString::fromLocal8Bit(file.c_str()));
        // A delete in a folder that doesn't exist finds nothing to delete.
        if (!lock->locked() && !(verb == "delete" && lock->error()->code == ENOENT)) {
            commands::complain(kTool, "Could not lock domain " + domain + ": " + lock->error()->message.toStdString());
            return 1;
        }
    }

    commands::Plist root;
    std::string problem;
    // For a write or delete this has to come after the lock; contents read earlier could miss
    // another writer's change, which the rewrite would then undo.
    const commands::PlistRead read = commands::readPlistFile(file, root, problem);
    if (read == commands::PlistRead::Unreadable || read == commands::PlistRead::NotAPropertyList) {
        // Never overwritten: a damaged domain is left for the user to look at.
        commands::complain(kTool, "Could not read domain " + domain + ": " + problem);
        return 1;
    }
    // Any other result that gets this far is treated as a missing domain: read and delete report
    // it, write starts a new one.
    const bool exists = read == commands::PlistRead::Ok;

    if (verb == "read") {
        if (args.size() > 3)
            return usage();
        if (!exists) {
            std::fprintf(stderr, "\nDomain %s does not exist\n", domain.c_str());
            return 1;
        }
        if (args.size() == 2) {
            std::printf("%s\n", commands::describePlist(root.get()).c_str());
            return 0;
        }
        // The node still belongs to root, so it must not be freed here and is good only while root
        // lives.
        plist_t value = plist_dict_get_item(root.get(), args[2].c_str());
        if (!value) {
            std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", domain.c_str(),
                         args[2].c_str());
            return 1;
        }
        std::printf("%s\n", commands::describeTopValue(value).c_str());
        return 0;
    }

    if (verb == "delete") {
        if (args.size() > 3)
            return usage();
        // A delete that went on without a lock because the folder is missing ends here, before
        // anything is changed.
        if (!exists) {
            std::fprintf(stderr, "Domain (%s) not found.\nDefaults have not been changed.\n", domain.c_str());
            return 1;
        }
        if (args.size() == 2) {
            if (::unlink(file.c_str()) != 0) {
                commands::complainAbout(kTool, file, errno);
                return 1;
            }
            return 0;
        }
        // Looking the key up first turns a missing key into an error and spares the file a rewrite
        // that would change nothing.
        if (!plist_dict_get_item(root.get(), args[2].c_str())) {
            std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", domain.c_str(),
                         args[2].c_str());
            return 1;
        }
        plist_dict_remove_item(root.get(), args[2].c_str());
        if (!commands::writePlistFile(file, root.get(), problem)) {
            commands::complain(kTool, "Could not write domain " + domain + ": " + problem);
            return 1;
        }
        return 0;
    }

    if (verb == "write") {
        // Four arguments mean no type and five mean a type before the value. "write d k -int" has
        // four, so it stores the string "-int"; "write d k -int 12" stores the number 12.
        if (args.size() != 4 && args.size() != 5)
            return usage();
        const std::string key = args[2];
        const std::string type = args.size() == 5 ? args[3] : std::string();
        // The value is built before root is touched, so a bad type or value leaves the domain as
        // it was.
        plist_t value = typedValue(type, args.back(), problem);
        if (!value) {
            commands::complain(kTool, problem);
            return 1;
        }
        // Only a missing domain starts from an empty dictionary; otherwise the keys already read
        // stay in root and are written back with the new one.
        if (!exists)
            root.reset(plist_new_dict());
        // The dictionary takes over value, replacing what the key held, so value is released with
        // root and must not be freed separately.
        plist_dict_set_item(root.get(), key.c_str(), value);
        if (!commands::writePlistFile(file, root.get(), problem)) {
            commands::complain(kTool, "Could not write domain " + domain + ": " + problem);
            return 1;
        }
        return 0;
    }
    // Unknown verbs are noticed only here, after the domain was checked and read, but without a
    // lock taken or anything written.
    return usage();
}
