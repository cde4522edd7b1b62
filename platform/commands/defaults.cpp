// defaults: reads, writes and deletes the user-defaults domains of this
// platform: one property list per domain in
// $XDG_CONFIG_HOME/crateloom-defaults/<domain>.plist (~/.config when unset).
//
//   defaults read <domain> [key]
//   defaults write <domain> <key> [-string|-bool|-int|-float] <value>
//   defaults delete <domain> [key]
//
// <domain> is a name such as com.example.app, or NSGlobalDomain (also -g).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "PropertyListText.h"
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

std::string defaultsFolder() {
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = tools::joinPath(home, ".config");
    else
        base = "/tmp";
    return tools::joinPath(base, "crateloom-defaults");
}

// A domain names a file, so it must stay one plain file name.
bool validDomain(const std::string& domain) {
    return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}

plist_t typedValue(const std::string& type, const std::string& text, std::string& problem) {
    if (type == "-string" || type.empty())
        return plist_new_string(text.c_str());
    if (type == "-bool" || type == "-boolean") {
        if (text == "YES" || text == "yes" || text == "TRUE" || text == "true" || text == "1")
            return plist_new_bool(1);
        if (text == "NO" || text == "no" || text == "FALSE" || text == "false" || text == "0")
            return plist_new_bool(0);
        problem = "Value \"" + text + "\" is not a Boolean";
        return nullptr;
    }
    if (type == "-int" || type == "-integer") {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE) {
            problem = "Value \"" + text + "\" is not an integer";
            return nullptr;
        }
        return plist_new_uint(uint64_t(value));
    }
    if (type == "-float") {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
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
    tools::useUtf8Locale();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2)
        return usage();
    const std::string verb = args[0];
    std::string domain = args[1];
    if (domain == "-g" || domain == "-globalDomain")
        domain = "NSGlobalDomain";
    if (!validDomain(domain)) {
        tools::complain(kTool, "\"" + domain + "\" is not a valid domain name");
        return 1;
    }
    const std::string folder = defaultsFolder();
    const std::string file = tools::joinPath(folder, domain + ".plist");

    tools::Plist root;
    std::string problem;
    const tools::PlistRead read = tools::readPlistFile(file, root, problem);
    if (read == tools::PlistRead::Unreadable || read == tools::PlistRead::NotAPropertyList) {
        // Never overwritten: a damaged domain is left for the user to look at.
        tools::complain(kTool, "Could not read domain " + domain + ": " + problem);
        return 1;
    }
    const bool exists = read == tools::PlistRead::Ok;

    if (verb == "read") {
        if (args.size() > 3)
            return usage();
        if (!exists) {
            std::fprintf(stderr, "\nDomain %s does not exist\n", domain.c_str());
            return 1;
        }
        if (args.size() == 2) {
            std::printf("%s\n", tools::describePlist(root.get()).c_str());
            return 0;
        }
        plist_t value = plist_dict_get_item(root.get(), args[2].c_str());
        if (!value) {
            std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", domain.c_str(),
                         args[2].c_str());
            return 1;
        }
        std::printf("%s\n", tools::describeTopValue(value).c_str());
        return 0;
    }

    if (verb == "delete") {
        if (args.size() > 3)
            return usage();
        if (!exists) {
            std::fprintf(stderr, "Domain (%s) not found.\nDefaults have not been changed.\n", domain.c_str());
            return 1;
        }
        if (args.size() == 2) {
            if (::unlink(file.c_str()) != 0) {
                tools::complainAbout(kTool, file, errno);
                return 1;
            }
            return 0;
        }
        if (!plist_dict_get_item(root.get(), args[2].c_str())) {
            std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", domain.c_str(),
                         args[2].c_str());
            return 1;
        }
        plist_dict_remove_item(root.get(), args[2].c_str());
        if (!tools::writePlistFile(file, root.get(), problem)) {
            tools::complain(kTool, "Could not write domain " + domain + ": " + problem);
            return 1;
        }
        return 0;
    }

    if (verb == "write") {
        if (args.size() != 4 && args.size() != 5)
            return usage();
        const std::string key = args[2];
        const std::string type = args.size() == 5 ? args[3] : std::string();
        plist_t value = typedValue(type, args.back(), problem);
        if (!value) {
            tools::complain(kTool, problem);
            return 1;
        }
        if (!exists)
            root.reset(plist_new_dict());
        plist_dict_set_item(root.get(), key.c_str(), value);
        if (const int err = tools::makeFolders(folder, 0700)) {
            tools::complainAbout(kTool, folder, err);
            return 1;
        }
        if (!tools::writePlistFile(file, root.get(), problem)) {
            tools::complain(kTool, "Could not write domain " + domain + ": " + problem);
            return 1;
        }
        return 0;
    }
    return usage();
}
