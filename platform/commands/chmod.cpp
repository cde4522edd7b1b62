// chmod: sets file modes, and with the macOS option -N removes access-control
// lists instead.
//
//   chmod [-R] [-h] mode file ...     mode: octal ("755") or symbolic ("u+w,go-w")
//   chmod [-R] -N file ...
//
// -R walks folders without following symbolic links. -h acts on a link
// itself; Linux links carry no mode of their own, so that is nothing to do.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "AccessControl.h"
#include "FileTree.h"
#include "ToolSupport.h"

namespace {

constexpr const char* kTool = "chmod";

struct Clause {
    mode_t who = 0;      // bits the clause may touch; 0: all, less the umask
    char op = 0;         // '+', '-' or '='
    mode_t perms = 0;
    bool conditionalX = false; // "X": execute only for folders or already executable files
};

struct Mode {
    std::optional<mode_t> absolute;
    std::vector<Clause> clauses;
};

std::optional<Mode> parseMode(const std::string& text) {
    Mode mode;
    if (!text.empty() && text.find_first_not_of("01234567") == std::string::npos) {
        if (text.size() > 4)
            return std::nullopt;
        mode.absolute = mode_t(std::stoul(text, nullptr, 8));
        return mode;
    }
    size_t i = 0;
    while (i <= text.size()) {
        mode_t who = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == 'u') who |= S_ISUID | S_IRWXU;
            else if (c == 'g') who |= S_ISGID | S_IRWXG;
            else if (c == 'o') who |= S_IRWXO;
            else if (c == 'a') who |= S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
            else break;
        }
        if (i >= text.size() || (text[i] != '+' && text[i] != '-' && text[i] != '='))
            return std::nullopt;
        while (i < text.size() && (text[i] == '+' || text[i] == '-' || text[i] == '=')) {
            Clause clause;
            clause.who = who;
            clause.op = text[i++];
            for (; i < text.size() && text[i] != ',' && text[i] != '+' && text[i] != '-' && text[i] != '='; ++i) {
                switch (text[i]) {
                case 'r': clause.perms |= S_IRUSR | S_IRGRP | S_IROTH; break;
                case 'w': clause.perms |= S_IWUSR | S_IWGRP | S_IWOTH; break;
                case 'x': clause.perms |= S_IXUSR | S_IXGRP | S_IXOTH; break;
                case 'X': clause.conditionalX = true; break;
                case 's': clause.perms |= S_ISUID | S_ISGID; break;
                case 't': clause.perms |= S_ISVTX; break;
                default: return std::nullopt;
                }
            }
            mode.clauses.push_back(clause);
        }
        if (i == text.size())
            break;
        ++i; // the comma
        if (i == text.size())
            return std::nullopt;
    }
    return mode;
}

mode_t applyMode(const Mode& mode, mode_t current, bool isFolder, mode_t umaskBits) {
    if (mode.absolute)
        return *mode.absolute;
    mode_t result = current & 07777;
    for (const auto& clause : mode.clauses) {
        const mode_t who = clause.who ? clause.who : (07777 & ~umaskBits);
        mode_t perms = clause.perms;
        if (clause.conditionalX && (isFolder || (result & (S_IXUSR | S_IXGRP | S_IXOTH))))
            perms |= S_IXUSR | S_IXGRP | S_IXOTH;
        if (clause.op == '=')
            result &= ~(clause.who ? clause.who : mode_t(07777));
        if (clause.op == '-')
            result &= ~(perms & who);
        else
            result |= perms & who;
    }
    return result;
}

int usage() {
    std::fputs("usage: chmod [-R] [-h] mode file ...\n"
               "       chmod [-R] -N file ...\n",
               stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool recursive = false;
    bool removeAcl = false;
    bool linkItself = false;
    int index = 1;
    for (; index < argc; ++index) {
        const std::string arg = argv[index];
        if (arg == "--") {
            ++index;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-' || arg.find_first_not_of("RNhPf", 1) != std::string::npos)
            break; // "-w" and the like are symbolic modes, not options
        for (size_t i = 1; i < arg.size(); ++i) {
            if (arg[i] == 'R') recursive = true;
            else if (arg[i] == 'N') removeAcl = true;
            else if (arg[i] == 'h') linkItself = true;
            // -P (do not follow links) is how walks go anyway; -f is accepted
        }
    }

    std::optional<Mode> mode;
    if (!removeAcl) {
        if (index >= argc)
            return usage();
        mode = parseMode(argv[index]);
        if (!mode) {
            commands::complain(kTool, std::string("Invalid file mode: ") + argv[index]);
            return 1;
        }
        ++index;
    }
    if (index >= argc)
        return usage();

    const mode_t umaskBits = ::umask(0);
    ::umask(umaskBits);
    bool failed = false;

    commands::TreeWalk walk;
    walk.failed = [&](const std::string& path, int err) {
        commands::complainAbout(kTool, path, err);
        failed = true;
    };
    walk.visit = [&](const std::string& path, const struct stat& st) {
        if (S_ISLNK(st.st_mode))
            return false; // a link met in a walk, or -h on one: no mode of its own
        if (removeAcl) {
            if (const int err = commands::removeAccessControl(path))
                walk.failed(path, err);
            return true;
        }
        const mode_t wanted = applyMode(*mode, st.st_mode, S_ISDIR(st.st_mode), umaskBits);
        if ((st.st_mode & 07777) != wanted && ::chmod(path.c_str(), wanted) != 0)
            walk.failed(path, errno);
        return true;
    };

    for (; index < argc; ++index) {
        // A link named on the command line is followed unless -h or -R says
        // to leave links alone.
        commands::walkTree(argv[index], recursive, !(linkItself || recursive), walk);
    }
    return failed ? 1 : 0;
}
