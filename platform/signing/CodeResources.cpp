#include "signing/CodeResources.h"
#include "framework/Plist.h"

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"
#include "signing/CodeSigner.h"
#include "signing/MachO.h"
#include "framework/Parallel.h"
#include "signing/Signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <plist/plist.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace signing {

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxEntries = 500000;
constexpr int kMaxRules = 128;
// From this many files a folder's code is told on worker threads.
constexpr size_t kSideBySideFiles = 32;

QString stringValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    // The pointer form: the copying getter asserts on strings holding NUL.
    uint64_t length = 0;
    const char* s = plist_get_string_ptr(node, &length);
    return s ? QString::fromUtf8(s, qsizetype(length)) : QString();
}

// A name that stays inside its folder.
bool plainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

// A seal rule's pattern, compiled. The seals of one call's bundles mostly
// hold the same few patterns, and compiling one (its machine code too) costs
// more than matching it against every path of a bundle: each is compiled
// once per process and shared by copies, which only read it. It is compiled
// before it is kept, so that no copy compiles it again on another thread.
QRegularExpression compiledPattern(const QString& pattern) {
    constexpr size_t kMostKept = 256;
    static std::mutex mutex;
    static std::map<QString, QRegularExpression> known;
    {
        const std::lock_guard lock(mutex);
        if (auto found = known.find(pattern); found != known.end())
            return found->second;
    }
    QRegularExpression regex(pattern);
    (void)regex.isValid();
    const std::lock_guard lock(mutex);
    if (known.size() < kMostKept)
        known.emplace(pattern, regex);
    return regex;
}

SealRule rule(const char* pattern, double weight = 1, bool omit = false, bool optional = false, bool nested = false) {
    SealRule r;
    r.pattern = QString::fromUtf8(pattern);
    r.regex = compiledPattern(r.pattern);
    r.weight = weight;
    r.omit = omit;
    r.optional = optional;
    r.nested = nested;
    return r;
}

// Whether every match of the pattern starts at the start of the subject:
// it begins with "^" (no option makes that match after a line end) and no
// alternative stands beside it. Anything the scan can't be sure of (options,
// quoting, a class it can't read to its end) says no.
bool anchoredAtStart(const QString& pattern) {
    if (!pattern.startsWith(QLatin1Char('^')) || pattern.contains(QLatin1String("(?")) ||
        pattern.contains(QLatin1String("\\Q")))
        return false;
    int depth = 0;
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            // A class: its first character may be "]" (after a "^"), a
            // backslash escapes the next; "[:name:]" is left to the matcher.
            qsizetype j = i + 1;
            if (j < pattern.size() && pattern[j] == QLatin1Char('^'))
                ++j;
            if (j < pattern.size() && pattern[j] == QLatin1Char(']'))
                ++j;
            for (; j < pattern.size() && pattern[j] != QLatin1Char(']'); ++j) {
                if (pattern[j] == QLatin1Char('\\'))
                    ++j;
                else if (pattern[j] == QLatin1Char('[') && j + 1 < pattern.size() && pattern[j + 1] == QLatin1Char(':'))
                    return false;
            }
            if (j >= pattern.size())
                return false;
            i = j;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char('|') && depth == 0) {
            return false;
        }
    }
    return true;
}

// The rules as they stand for the paths under one folder, "<prefix>/...":
// a rule that matches every such path or none is known once for the folder
// (and its subfolders); only the others are matched against each path. A
// rule matches every path under the folder when it matches "<prefix>/"
// without the matcher reaching the end (a hard partial match reports any
// reach of the end), so no further character can change that; it matches
// none when every match starts at the start and the matcher fails before
// the end. A path's rule is the heaviest that matches it, the first of
// equal weights.
class FolderRules {
public:
    explicit FolderRules(const std::vector<SealRule>& rules) {
        m_open.reserve(rules.size());
        for (size_t i = 0; i < rules.size(); ++i)
            if (rules[i].regex.isValid())
                m_open.push_back({&rules[i], i, anchoredAtStart(rules[i].pattern)});
    }

    // The rules under the subfolder whose paths start with prefix + "/".
    FolderRules inside(const QString& prefix) const {
        FolderRules sub = *this;
        sub.m_open.clear();
        const QString folder = prefix + QLatin1Char('/');
        for (const Open& rule : m_open) {
            const QRegularExpressionMatch m =
                rule.rule->regex.match(folder, 0, QRegularExpression::PartialPreferFirstMatch);
            if (m.hasMatch()) {
                if (!sub.m_always || beats(rule.rule, rule.index, sub.m_always, sub.m_alwaysIndex)) {
                    sub.m_always = rule.rule;
                    sub.m_alwaysIndex = rule.index;
                }
            } else if (m.hasPartialMatch() || !rule.anchored) {
                sub.m_open.push_back(rule);
            }
        }
        return sub;
    }

    const SealRule* match(const QString& path) const {
        const SealRule* best = m_always;
        size_t bestIndex = m_alwaysIndex;
        for (const Open& rule : m_open)
            if ((!best || beats(rule.rule, rule.index, best, bestIndex)) && rule.rule->regex.match(path).hasMatch()) {
                best = rule.rule;
                bestIndex = rule.index;
            }
        return best;
    }

private:
    struct Open {
        const SealRule* rule;
        size_t index;
        bool anchored;
    };
    static bool beats(const SealRule* a, size_t aIndex, const SealRule* b, size_t bIndex) {
        return a->weight > b->weight || (a->weight == b->weight && aIndex < bIndex);
    }

    std::vector<Open> m_open;           // in the rules' order
    const SealRule* m_always = nullptr; // the best of those that match every path here
    size_t m_alwaysIndex = 0;
};

// Only the first bytes are read (a buffered read would take a whole buffer
// of every file of the bundle, twice per signing).
bool isMachOFile(const QString& path) {
    const fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (opened.error)
        return false;
    QByteArray head(8, '\0');
    const ssize_t n = fw::readFully(opened.fd.get(), head.data(), size_t(head.size()), 0);
    if (n <= 0)
        return false;
    head.resize(n);
    return looksLikeMachO(head);
}

const QStringList& bundleExtensions() {
    static const QStringList list{QStringLiteral("app"), QStringLiteral("framework"), QStringLiteral("bundle"),
                                  QStringLiteral("plugin"), QStringLiteral("xpc"), QStringLiteral("appex"),
                                  QStringLiteral("kext"), QStringLiteral("qlgenerator"), QStringLiteral("mdimporter"),
                                  QStringLiteral("prefPane"), QStringLiteral("saver"), QStringLiteral("systemextension")};
    return list;
}

// One folder of the walk, taken apart on its own: each of its entries as
// the walk takes it, in the folder's order, and the subfolders it enters,
// themselves taken apart in turn. Folders of one depth are taken apart side
// by side when the walk may use the workers; the walk then takes their
// entries in its own order, so the seal is the same either way.
struct FolderScan {
    struct Pass {};                // not sealed (the signature folder, the main executable)
    struct Leftover { QString abs; };
    struct Link { QString rel; SealEntry entry; };
    struct Subfolder { size_t index; }; // into children
    struct TooMany {};             // the walk's bound reached while taking the folder apart
    using Step = std::variant<Pass, Leftover, Link, NestedItem, SealWalk::File, Subfolder, fw::Error, TooMany>;

    QString folder, prefix;
    int depth = 0;
    FolderRules here1, here2;
    std::optional<fw::Error> failure; // before any of its entries
    std::vector<Step> steps;
    std::vector<std::unique_ptr<FolderScan>> children;
};

struct Walker {
    const BundleLayout& layout;
    const QSet<QString>* knownCode; // files known to be code, or null
    QString excludedExecutable;
    bool listLeftovers = false;     // false: leftovers are walked as any file
    std::atomic<size_t> listed{0};  // entries of the folders taken apart so far

    // A killed save's temporary is no content of the bundle: it is never
    // sealed, nor signed as nested code (it is often a copy of some).
    bool passesBy(const QFileInfo& info) const {
        return listLeftovers && !info.isSymLink() && info.isFile() &&
               fw::isSaveTemporary(QFile::encodeName(info.fileName()));
    }

    // Takes f's folder apart (its rules as they stand for its paths).
    void scan(FolderScan& f) {
        if (f.depth > kMaxDepth) {
            f.failure = fw::Error{0, QStringLiteral("%1: folders nested too deeply").arg(f.folder)};
            return;
        }
        QDir dir(f.folder);
        const QFileInfoList list = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                     QDir::Name);
        QSet<QString> folded;
        for (const QFileInfo& info : list) {
            const QString lower = info.fileName().toLower();
            if (folded.contains(lower)) {
                f.failure = fw::Error{0, QStringLiteral("%1: names differ only in letter case (%2)").arg(f.folder, info.fileName())};
                return;
            }
            folded.insert(lower);
        }
        // Only the entries the walk may still take are looked at; past its
        // bound it fails, whatever the rest holds.
        const size_t before = listed.fetch_add(size_t(list.size()));
        const qsizetype taken = std::min<qsizetype>(list.size(), qsizetype(kMaxEntries - std::min(before, kMaxEntries)) + 1);
        // Which files under a nested rule are code is read from their first
        // bytes side by side: a folder of frameworks holds hundreds of them,
        // and the walk's order and answers stay those of one at a time.
        std::vector<QString> rels(static_cast<size_t>(taken));
        std::vector<const SealRule*> matched(size_t(taken), nullptr);
        std::vector<char> code(size_t(taken), 0);
        std::vector<size_t> candidates;
        for (qsizetype k = 0; k < taken; ++k) {
            const QFileInfo& info = list[k];
            rels[size_t(k)] = f.prefix.isEmpty() ? info.fileName() : f.prefix + QLatin1Char('/') + info.fileName();
            matched[size_t(k)] = f.here2.match(rels[size_t(k)]);
            if (!matched[size_t(k)] || !matched[size_t(k)]->nested || info.isSymLink() || !info.isFile() ||
                info.filePath() == excludedExecutable || passesBy(info))
                continue;
            if (knownCode && knownCode->contains(info.filePath()))
                code[size_t(k)] = 1;
            else
                candidates.push_back(size_t(k));
        }
        auto tell = [&](size_t c) {
            const QString abs = list[qsizetype(candidates[c])].filePath();
            code[candidates[c]] = isMachOFile(abs) || readDetached(abs);
        };
        if (candidates.size() >= kSideBySideFiles)
            fw::forEachParallel(candidates.size(), tell);
        else
            for (size_t c = 0; c < candidates.size(); ++c)
                tell(c);
        f.steps.reserve(size_t(taken));
        for (qsizetype k = 0; k < taken; ++k) {
            const QFileInfo& info = list[k];
            const QString& rel = rels[size_t(k)];
            const QString abs = info.filePath();
            if ((f.prefix.isEmpty() && info.fileName() == QLatin1String("_CodeSignature")) || abs == excludedExecutable) {
                f.steps.emplace_back(FolderScan::Pass{});
                continue;
            }
            if (passesBy(info)) {
                f.steps.emplace_back(FolderScan::Leftover{abs});
                continue;
            }
            const SealRule* r2 = matched[size_t(k)];
            if (info.isSymLink()) {
                if (r2 && r2->omit) {
                    f.steps.emplace_back(FolderScan::Pass{});
                    continue;
                }
                SealEntry entry;
                entry.kind = SealEntry::Kind::Symlink;
                // The link's own text, never what it leads to.
                QByteArray buffer(4096, '\0');
                const ssize_t n = ::readlink(QFile::encodeName(abs).constData(), buffer.data(), size_t(buffer.size()));
                if (n < 0) {
                    const int code = errno; // before the message's allocations
                    f.steps.emplace_back(fw::Error{code, QStringLiteral("%1: cannot read the link").arg(abs)});
                    return;
                }
                entry.symlinkTarget = QFile::decodeName(buffer.left(int(n)));
                f.steps.emplace_back(FolderScan::Link{rel, std::move(entry)});
                continue;
            }
            if (info.isDir()) {
                const bool looksBundle = bundleExtensions().contains(info.suffix(), Qt::CaseInsensitive) && isBundle(abs);
                if (looksBundle && r2 && r2->nested) {
                    f.steps.emplace_back(NestedItem{rel, abs, true});
                    continue;
                }
                auto child = std::make_unique<FolderScan>(FolderScan{abs, rel, f.depth + 1, f.here1.inside(rel), f.here2.inside(rel), {}, {}, {}});
                f.steps.emplace_back(FolderScan::Subfolder{f.children.size()});
                f.children.push_back(std::move(child));
                continue;
            }
            if (!info.isFile()) {
                f.steps.emplace_back(fw::Error{0, QStringLiteral("%1: not a regular file, link or folder").arg(abs)});
                return;
            }
            if (r2 && r2->omit) {
                f.steps.emplace_back(FolderScan::Pass{});
                continue;
            }
            if (r2 && r2->nested && code[size_t(k)]) {
                f.steps.emplace_back(NestedItem{rel, abs, false, info.size()});
                continue;
            }
            const SealRule* r1 = f.here1.match(rel);
            SealWalk::File file{rel, abs};
            file.sealed1 = r1 && !r1->omit;
            file.optional1 = r1 && r1->optional;
            file.sealed2 = r2 != nullptr; // not omitted: passed by above
            file.optional2 = r2 && r2->optional;
            file.size = info.size();
            f.steps.emplace_back(std::move(file));
        }
        if (taken < list.size())
            f.steps.emplace_back(FolderScan::TooMany{});
    }

    // Takes the tree apart from root, one depth at a time.
    void scanTree(FolderScan& root, bool sideBySide) {
        std::vector<FolderScan*> level{&root};
        while (!level.empty()) {
            auto one = [&](size_t i) { scan(*level[i]); };
            if (sideBySide)
                fw::forEachParallel(level.size(), one, fw::Waits::Files);
            else
                for (size_t i = 0; i < level.size(); ++i)
                    one(i);
            std::vector<FolderScan*> next;
            for (FolderScan* f : level)
                for (const auto& child : f->children)
                    next.push_back(child.get());
            level = std::move(next);
        }
    }

    // Takes the entries of f into out in the walk's order, as a walk of one
    // folder after another meets them: the first failure ends it.
    fw::Expected<void> take(FolderScan& f, SealWalk& out, std::vector<QString>* saveLeftovers, size_t& entries) const {
        if (f.failure)
            return fw::failure(*f.failure);
        const auto tooMany = [&] { return fw::failure(QStringLiteral("%1: too many files to seal").arg(layout.root)); };
        for (FolderScan::Step& step : f.steps) {
            if (std::holds_alternative<FolderScan::TooMany>(step) || ++entries > kMaxEntries)
                return tooMany();
            if (auto* leftover = std::get_if<FolderScan::Leftover>(&step)) {
                saveLeftovers->push_back(std::move(leftover->abs));
            } else if (auto* link = std::get_if<FolderScan::Link>(&step)) {
                out.seal.files2[link->rel] = std::move(link->entry);
            } else if (auto* nested = std::get_if<NestedItem>(&step)) {
                out.nested.push_back(std::move(*nested));
            } else if (auto* file = std::get_if<SealWalk::File>(&step)) {
                out.files.push_back(std::move(*file));
            } else if (auto* sub = std::get_if<FolderScan::Subfolder>(&step)) {
                if (fw::Expected<void> taken = take(*f.children[sub->index], out, saveLeftovers, entries); !taken)
                    return taken;
                f.children[sub->index].reset();
            } else if (auto* error = std::get_if<fw::Error>(&step)) {
                return fw::failure(std::move(*error));
            }
        }
        return {};
    }
};

fw::Expected<void> checkRoot(const BundleLayout& layout) {
    if (layout.contentRoot == layout.root)
        return {};
    const QFileInfoList list = QDir(layout.root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : list) {
        if (layout.framework) {
            // Only links into the current version may stand beside "Versions".
            if (info.fileName() == QLatin1String("Versions") || info.isSymLink())
                continue;
        } else if (info.fileName() == QLatin1String("Contents")) {
            continue;
        }
        return fw::failure(QStringLiteral("%1: unsealed contents present in the bundle root").arg(layout.root));
    }
    return {};
}

std::optional<QByteArray> dataValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::nullopt;
    char* data = nullptr;
    uint64_t size = 0;
    plist_get_data_val(node, &data, &size);
    QByteArray bytes(data, int(size));
    free(data);
    return bytes;
}

bool boolValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    uint8_t b = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &b);
    return b;
}

fw::Expected<std::vector<SealRule>> parseRules(plist_t dict) {
    std::vector<SealRule> rules;
    if (!dict)
        return rules;
    if (plist_get_node_type(dict) != PLIST_DICT)
        return fw::failure(QStringLiteral("the seal's rules are not a dictionary"));
    if (plist_dict_get_size(dict) > uint32_t(kMaxRules))
        return fw::failure(QStringLiteral("the seal has too many rules"));
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    char* key = nullptr;
    plist_t value = nullptr;
    for (plist_dict_next_item(dict, it, &key, &value); value; plist_dict_next_item(dict, it, &key, &value)) {
        SealRule r;
        r.pattern = QString::fromUtf8(key);
        free(key);
        key = nullptr;
        if (r.pattern.size() > 1024) {
            free(it);
            return fw::failure(QStringLiteral("a seal rule is too long"));
        }
        r.regex = compiledPattern(r.pattern);
        if (plist_get_node_type(value) == PLIST_DICT) {
            r.omit = boolValue(value, "omit");
            r.optional = boolValue(value, "optional");
            r.nested = boolValue(value, "nested");
            if (plist_t w = plist_dict_get_item(value, "weight"); w && plist_get_node_type(w) == PLIST_REAL)
                plist_get_real_val(w, &r.weight);
        }
        rules.push_back(std::move(r));
    }
    free(it);
    return rules;
}

} // namespace

std::optional<InfoPlistFacts> readInfoPlist(const QByteArray& bytes) {
    const fw::PlistNode owner = fw::plistFromMemory(bytes);
    const plist_t root = owner.get();
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    InfoPlistFacts facts;
    facts.executable = stringValue(root, "CFBundleExecutable");
    facts.identifier = stringValue(root, "CFBundleIdentifier");
    facts.entries = int(plist_dict_get_size(root));
    return facts;
}

bool isBundle(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return false;
    const QFileInfo contents(path + QStringLiteral("/Contents/Info.plist"));
    const QFileInfo versions(path + QStringLiteral("/Versions"));
    const QFileInfo shallow(path + QStringLiteral("/Info.plist"));
    return (contents.isFile() && !contents.isSymLink()) || (versions.isDir() && !versions.isSymLink()) ||
           (shallow.isFile() && !shallow.isSymLink());
}

fw::Expected<BundleLayout> bundleLayout(const QString& path) {
    BundleLayout layout;
    layout.root = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo contents(layout.root + QStringLiteral("/Contents"));
    const QFileInfo versions(layout.root + QStringLiteral("/Versions"));
    if (contents.isDir() && !contents.isSymLink()) {
        layout.contentRoot = contents.filePath();
        layout.infoPlistPath = layout.contentRoot + QStringLiteral("/Info.plist");
    } else if (versions.isDir() && !versions.isSymLink()) {
        layout.framework = true;
        const QString current = versions.filePath() + QStringLiteral("/Current");
        const QByteArray target = QFile::encodeName(current);
        QByteArray buffer(256, '\0');
        const ssize_t n = ::readlink(target.constData(), buffer.data(), size_t(buffer.size()));
        QString version;
        if (n > 0)
            version = QFile::decodeName(buffer.left(int(n)));
        else
            return fw::failure(QStringLiteral("%1: the framework has no Versions/Current link").arg(layout.root));
        // The link must name a version folder beside it, never lead elsewhere.
        if (!plainName(version) || QFileInfo(versions.filePath() + QLatin1Char('/') + version).isSymLink() ||
            !QFileInfo(versions.filePath() + QLatin1Char('/') + version).isDir())
            return fw::failure(QStringLiteral("%1: Versions/Current does not name a version folder").arg(layout.root));
        layout.contentRoot = versions.filePath() + QLatin1Char('/') + version;
        layout.infoPlistPath = layout.contentRoot + QStringLiteral("/Resources/Info.plist");
    } else {
        layout.contentRoot = layout.root;
        layout.infoPlistPath = layout.root + QStringLiteral("/Info.plist");
    }
    const QFileInfo info(layout.infoPlistPath);
    if (info.exists() || info.isSymLink()) {
        const fw::CheckedRead read =
            fw::readRegularFile(layout.infoPlistPath, macos::kMaxInfoPlistBytes, fw::FinalLink::Refuse);
        if (read.error)
            return fw::failure(*read.error);
        auto facts = readInfoPlist(read.data);
        if (!facts)
            return fw::failure(QStringLiteral("%1: the Info.plist is not a property list dictionary").arg(layout.infoPlistPath));
        layout.infoPlist = read.data;
        layout.bundleIdentifier = facts->identifier;
        if (!facts->executable.isEmpty()) {
            if (!plainName(facts->executable))
                return fw::failure(QStringLiteral("%1: CFBundleExecutable is not a plain name").arg(layout.infoPlistPath));
            layout.executable = layout.framework || layout.contentRoot == layout.root
                                    ? layout.contentRoot + QLatin1Char('/') + facts->executable
                                    : layout.contentRoot + QStringLiteral("/MacOS/") + facts->executable;
            const QFileInfo exe(layout.executable);
            if (exe.isSymLink() || !exe.isFile())
                return fw::failure(QStringLiteral("%1: the main executable is missing or not a regular file").arg(layout.executable));
        }
    } else if (!layout.framework && layout.contentRoot == layout.root) {
        return fw::failure(QStringLiteral("%1: bundle format unrecognized, invalid, or unsuitable").arg(layout.root));
    }
    return layout;
}

std::vector<SealRule> defaultRules() {
    return {rule("^Resources/"), rule("^Resources/.*\\.lproj/", 1000, false, true),
            rule("^Resources/.*\\.lproj/locversion.plist$", 1100, true), rule("^Resources/Base\\.lproj/", 1010),
            rule("^version.plist$")};
}

std::vector<SealRule> defaultRules2() {
    return {rule(".*\\.dSYM($|/)", 11),
            rule("^(.*/)?\\.DS_Store$", 2000, true),
            rule("^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/(Automator|Spotlight|LoginItems))/",
                 10, false, false, true),
            rule("^.*"),
            rule("^Info\\.plist$", 20, true),
            rule("^PkgInfo$", 20, true),
            rule("^Resources/", 20),
            rule("^Resources/.*\\.lproj/", 1000, false, true),
            rule("^Resources/.*\\.lproj/locversion.plist$", 1100, true),
            rule("^Resources/Base\\.lproj/", 1010),
            rule("^[^/]+$", 10, false, false, true),
            rule("^embedded\\.provisionprofile$", 20),
            rule("^version\\.plist$", 20)};
}

SealWalk walkSeal(const BundleLayout& layout, const std::vector<SealRule>& rules, const std::vector<SealRule>& rules2,
                  const QSet<QString>& knownCode, std::vector<QString>* saveLeftovers, WalkThreads threads) {
    SealWalk out;
    out.seal.rules = rules;
    out.seal.rules2 = rules2;
    if (fw::Expected<void> root = checkRoot(layout); !root) {
        out.stopped = root.error();
        return out;
    }
    Walker walker{layout, &knownCode, layout.executable, saveLeftovers != nullptr};
    FolderScan root{layout.contentRoot, QString(), 0, FolderRules(rules), FolderRules(rules2), {}, {}, {}};
    walker.scanTree(root, threads == WalkThreads::Workers);
    size_t entries = 0;
    if (fw::Expected<void> walked = walker.take(root, out, saveLeftovers, entries); !walked)
        out.stopped = walked.error();
    return out;
}

fw::Expected<FileDigests> fileDigests(const SealWalk::File& file, FileHashes hashes) {
    const fw::CheckedOpen opened = fw::openRegularFile(file.abs, fw::FinalLink::Refuse);
    if (opened.error)
        return fw::failure(*opened.error);
    auto found = sha1AndSha256Of(opened.fd.get(), uint64_t(opened.size), hashes);
    if (!found)
        return fw::failure(QStringLiteral("%1 could not be read.").arg(file.abs));
    return std::move(*found);
}

std::vector<fw::Expected<FileDigests>> hashFiles(const SealWalk& walk, FileHashes hashes) {
    std::vector<fw::Expected<FileDigests>> digests(walk.files.size(), fw::failure(QString()));
    fw::forEachParallel(walk.files.size(), [&](size_t i) { digests[i] = fileDigests(walk.files[i], hashes); }, fw::Waits::Files);
    return digests;
}

namespace {

// What finishSeal puts into the seal beside the walk's links, each entry
// handed to take in turn; the first failure as a walk that took each in
// turn would meet it.
fw::Expected<void> eachEntry(const SealWalk& walk, const std::vector<fw::Expected<NestedFacts>>& facts,
                             const std::vector<fw::Expected<FileDigests>>& digests,
                             const std::function<void(const QString&, SealEntry)>& take) {
    for (size_t i = 0; i < walk.nested.size(); ++i) {
        if (i >= facts.size())
            return fw::failure(QStringLiteral("%1: the nested code was not looked at").arg(walk.nested[i].path));
        if (!facts[i])
            return fw::failure(facts[i].error());
        SealEntry entry;
        entry.kind = SealEntry::Kind::Nested;
        entry.cdHash = facts[i]->cdHash.left(20);
        entry.requirement = facts[i]->requirement;
        take(walk.nested[i].relativePath, std::move(entry));
    }
    if (walk.stopped)
        return fw::failure(*walk.stopped);
    for (size_t i = 0; i < walk.files.size(); ++i) {
        if (i >= digests.size())
            return fw::failure(QStringLiteral("%1 was not read.").arg(walk.files[i].abs));
        if (!digests[i])
            return fw::failure(digests[i].error());
        const SealWalk::File& file = walk.files[i];
        if (file.sealed2) {
            SealEntry entry;
            entry.sha1 = digests[i]->sha1;
            entry.sha256 = digests[i]->sha256;
            entry.optional = file.optional2;
            take(file.rel, std::move(entry));
        }
    }
    return {};
}

// Whether what is found is what the seal expects of its path.
bool sameEntry(const SealEntry& want, const SealEntry& have) {
    if (have.kind != want.kind)
        return false;
    switch (want.kind) {
    case SealEntry::Kind::File:
        return have.sha256 == want.sha256;
    case SealEntry::Kind::Symlink:
        return have.symlinkTarget == want.symlinkTarget;
    case SealEntry::Kind::Nested:
        return have.cdHash == want.cdHash;
    }
    return false;
}

} // namespace

fw::Expected<Seal> finishSeal(SealWalk walk, const std::vector<fw::Expected<NestedFacts>>& facts,
                              const std::vector<fw::Expected<FileDigests>>& digests) {
    Seal& seal = walk.seal;
    // The walk takes a folder's entries in their order, so an entry mostly
    // goes right after the one before it: each is put there first (a
    // bundle of many files would otherwise compare long paths from the top
    // of the map for every one of them).
    auto after2 = seal.files2.end();
    if (fw::Expected<void> taken = eachEntry(walk, facts, digests,
                                             [&](const QString& rel, SealEntry entry) {
                                                 after2 = std::next(seal.files2.insert_or_assign(after2, rel, std::move(entry)));
                                             });
        !taken)
        return fw::failure(taken.error());
    auto after1 = seal.files.end();
    auto afterOptional = seal.filesOptional.end();
    for (const SealWalk::File& file : walk.files)
        if (file.sealed1) {
            const size_t i = size_t(&file - walk.files.data());
            after1 = std::next(seal.files.insert_or_assign(after1, file.rel, digests[i]->sha1));
            afterOptional = std::next(seal.filesOptional.insert_or_assign(afterOptional, file.rel, file.optional1));
        }
    return std::move(walk.seal);
}

fw::Expected<QStringList> compareWalk(const Seal& expected, const SealWalk& walk,
                                      const std::vector<fw::Expected<NestedFacts>>& facts,
                                      const std::vector<fw::Expected<FileDigests>>& digests, const QString& contentRoot) {
    // Only the paths found and those that differ are kept (their text is
    // shared with the walk's): a second seal of a large bundle would take
    // as much memory as the expected one.
    QSet<QString> found, modified;
    QStringList added;
    auto take = [&](const QString& rel, const SealEntry& have) {
        found.insert(rel);
        const auto want = expected.files2.find(rel);
        if (want == expected.files2.end())
            added << rel;
        else if (!sameEntry(want->second, have))
            modified.insert(rel);
    };
    for (const auto& [rel, link] : walk.seal.files2)
        take(rel, link);
    if (fw::Expected<void> taken = eachEntry(walk, facts, digests, take); !taken)
        return fw::failure(taken.error());
    QStringList lines;
    const QString base = contentRoot + QLatin1Char('/');
    for (const auto& [path, want] : expected.files2) {
        if (!found.contains(path)) {
            if (!want.optional)
                lines << QStringLiteral("file missing: ") + base + path;
        } else if (modified.contains(path)) {
            lines << QStringLiteral("file modified: ") + base + path;
        }
    }
    added.sort();
    for (const QString& path : added)
        lines << QStringLiteral("file added: ") + base + path;
    return lines;
}

fw::Expected<Seal> computeSeal(const BundleLayout& layout, const std::vector<SealRule>& rules,
                               const std::vector<SealRule>& rules2, const NestedInfo& nestedInfo,
                               const QSet<QString>& knownCode, std::vector<QString>* saveLeftovers) {
    SealWalk walk = walkSeal(layout, rules, rules2, knownCode, saveLeftovers);
    // Facts in walk order up to the first that fails, which is the answer.
    std::vector<fw::Expected<NestedFacts>> facts;
    for (const NestedItem& item : walk.nested) {
        facts.push_back(nestedInfo(item));
        if (!facts.back())
            return finishSeal(std::move(walk), facts, {});
    }
    if (walk.stopped)
        return finishSeal(std::move(walk), facts, {});
    const std::vector<fw::Expected<FileDigests>> digests = hashFiles(walk);
    return finishSeal(std::move(walk), facts, digests);
}

fw::Expected<std::vector<NestedItem>> nestedCode(const BundleLayout& layout, std::vector<QString>* saveLeftovers) {
    SealWalk walk = walkSeal(layout, defaultRules(), defaultRules2(), {}, saveLeftovers);
    if (walk.stopped)
        return fw::failure(*walk.stopped);
    return std::move(walk.nested);
}

namespace {

// The seal is written by hand rather than as a tree of the property-list
// library: a bundle of many files would hold the tree, its text and the
// seal at once, and the seal is a fixed shape of dictionaries, data,
// strings and Booleans.
class SealWriter {
public:
    explicit SealWriter(qsizetype expected) {
        m_out.reserve(expected);
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n";
    }
    void open() { line("<dict>"); ++m_depth; }
    void close() { --m_depth; line("</dict>"); }
    void key(const QString& name) { element("key", name); }
    void string(const QString& text) { element("string", text); }
    void yes() { line("<true/>"); }
    void real(double value) { line("<real>" + QByteArray::number(value, 'g', 17) + "</real>"); }
    void data(const QByteArray& bytes) {
        line("<data>");
        line(bytes.toBase64());
        line("</data>");
    }
    QByteArray finish() {
        m_out += "</plist>\n";
        return std::move(m_out);
    }

private:
    void indent() {
        static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t";
        for (int left = m_depth; left > 0; left -= int(sizeof kTabs - 1))
            m_out.append(kTabs, std::min(left, int(sizeof kTabs - 1)));
    }
    void line(const QByteArray& text) {
        indent();
        m_out += text;
        m_out += '\n';
    }
    void element(const char* tag, const QString& text) {
        indent();
        m_out += '<';
        m_out += tag;
        m_out += '>';
        const QByteArray utf8 = text.toUtf8();
        if (std::none_of(utf8.begin(), utf8.end(), [](char c) { return c == '&' || c == '<' || c == '>'; })) {
            m_out += utf8;
        } else {
            for (const char c : utf8) {
                switch (c) {
                case '&': m_out += "&amp;"; break;
                case '<': m_out += "&lt;"; break;
                case '>': m_out += "&gt;"; break;
                default: m_out += c; break;
                }
            }
        }
        m_out += "</";
        m_out += tag;
        m_out += ">\n";
    }

    QByteArray m_out;
    int m_depth = 0;
};

void writeRules(SealWriter& w, const std::vector<SealRule>& rules) {
    w.open();
    for (const SealRule& r : rules) {
        w.key(r.pattern);
        if (!r.omit && !r.optional && !r.nested && r.weight == 1) {
            w.yes();
            continue;
        }
        w.open();
        if (r.nested) {
            w.key(QStringLiteral("nested"));
            w.yes();
        }
        if (r.omit) {
            w.key(QStringLiteral("omit"));
            w.yes();
        }
        if (r.optional) {
            w.key(QStringLiteral("optional"));
            w.yes();
        }
        w.key(QStringLiteral("weight"));
        w.real(r.weight);
        w.close();
    }
    w.close();
}

} // namespace

QByteArray serializeSeal(const Seal& seal) {
    SealWriter w(qsizetype(4096 + 160 * (seal.files.size() + seal.files2.size())));
    w.open();
    w.key(QStringLiteral("files"));
    w.open();
    // Both maps are in the same order: whether a path is optional is read
    // walking beside it.
    auto optional = seal.filesOptional.begin();
    for (const auto& [path, hash] : seal.files) {
        w.key(path);
        while (optional != seal.filesOptional.end() && optional->first < path)
            ++optional;
        if (optional != seal.filesOptional.end() && optional->first == path && optional->second) {
            w.open();
            w.key(QStringLiteral("hash"));
            w.data(hash);
            w.key(QStringLiteral("optional"));
            w.yes();
            w.close();
        } else {
            w.data(hash);
        }
    }
    w.close();
    w.key(QStringLiteral("files2"));
    w.open();
    for (const auto& [path, entry] : seal.files2) {
        w.key(path);
        w.open();
        switch (entry.kind) {
        case SealEntry::Kind::File:
            w.key(QStringLiteral("hash"));
            w.data(entry.sha1);
            w.key(QStringLiteral("hash2"));
            w.data(entry.sha256);
            if (entry.optional) {
                w.key(QStringLiteral("optional"));
                w.yes();
            }
            break;
        case SealEntry::Kind::Symlink:
            w.key(QStringLiteral("symlink"));
            w.string(entry.symlinkTarget);
            break;
        case SealEntry::Kind::Nested:
            w.key(QStringLiteral("cdhash"));
            w.data(entry.cdHash);
            w.key(QStringLiteral("requirement"));
            w.string(entry.requirement);
            break;
        }
        w.close();
    }
    w.close();
    w.key(QStringLiteral("rules"));
    writeRules(w, seal.rules);
    w.key(QStringLiteral("rules2"));
    writeRules(w, seal.rules2);
    w.close();
    return w.finish();
}

namespace {

const QString kNotADictionary = QStringLiteral("the resource seal is not a property list dictionary");
// Deeper than any seal nests; a hostile file's depth bounds the stack.
constexpr int kMaxValueDepth = 32;

// What an entry of "files2" says, as either reader finds it: each field
// only when its value has the field's type, the last value of a key given
// twice.
struct EntryFields {
    bool dictionary = true;
    bool symlink = false; // the key, whatever its value
    QString symlinkTarget, requirement;
    std::optional<QByteArray> cdHash, hash2, hash;
    bool optional = false;
};

// One entry of "files2"; the reason when it is no entry.
fw::Expected<SealEntry> sealEntry(const QString& path, const EntryFields& fields) {
    if (!fields.dictionary)
        return fw::failure(QStringLiteral("the resource seal entry %1 is not a dictionary").arg(path));
    SealEntry entry;
    if (fields.symlink) {
        entry.kind = SealEntry::Kind::Symlink;
        entry.symlinkTarget = fields.symlinkTarget;
    } else if (fields.cdHash) {
        entry.kind = SealEntry::Kind::Nested;
        entry.cdHash = *fields.cdHash;
        entry.requirement = fields.requirement;
    } else {
        if (!fields.hash2 || fields.hash2->size() != 32)
            return fw::failure(QStringLiteral("the resource seal entry %1 has no SHA-256 hash").arg(path));
        entry.sha256 = *fields.hash2;
        entry.sha1 = fields.hash.value_or(QByteArray());
        entry.optional = fields.optional;
    }
    return entry;
}

EntryFields fieldsOf(plist_t value) {
    EntryFields fields;
    if (plist_get_node_type(value) != PLIST_DICT) {
        fields.dictionary = false;
        return fields;
    }
    fields.symlink = plist_dict_get_item(value, "symlink") != nullptr;
    fields.symlinkTarget = stringValue(value, "symlink");
    fields.cdHash = dataValue(plist_dict_get_item(value, "cdhash"));
    fields.requirement = stringValue(value, "requirement");
    fields.hash2 = dataValue(plist_dict_get_item(value, "hash2"));
    fields.hash = dataValue(plist_dict_get_item(value, "hash"));
    fields.optional = boolValue(value, "optional");
    return fields;
}

// The seal with its rules read, its "files2" entries already in it: the
// rules' failures are told before those of "files2", the last malformed
// entry's before none.
fw::Expected<Seal> withRules(Seal seal, plist_t rules1, plist_t rules2, bool haveFiles2,
                             const std::optional<fw::Error>& entryProblem) {
    auto rules = parseRules(rules1);
    auto more = parseRules(rules2);
    if (!rules)
        return fw::failure(rules.error());
    if (!more)
        return fw::failure(more.error());
    seal.rules = std::move(rules).value();
    seal.rules2 = std::move(more).value();
    if (!haveFiles2)
        return fw::failure(QStringLiteral("the resource seal has no files2 dictionary"));
    if (entryProblem)
        return fw::failure(*entryProblem);
    return seal;
}

// A binary seal: the whole tree at once (a seal this signer writes is XML).
fw::Expected<Seal> parseSealTree(const QByteArray& bytes) {
    const fw::PlistNode owner = fw::plistFromMemory(bytes);
    const plist_t root = owner.get();
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return fw::failure(kNotADictionary);
    Seal seal;
    std::optional<fw::Error> problem;
    plist_t files2 = plist_dict_get_item(root, "files2");
    const bool haveFiles2 = files2 && plist_get_node_type(files2) == PLIST_DICT;
    if (haveFiles2) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(files2, &it);
        char* key = nullptr;
        plist_t value = nullptr;
        for (plist_dict_next_item(files2, it, &key, &value); value; plist_dict_next_item(files2, it, &key, &value)) {
            const QString path = QString::fromUtf8(key);
            free(key);
            key = nullptr;
            if (auto entry = sealEntry(path, fieldsOf(value)))
                seal.files2[path] = std::move(entry).value();
            else
                problem = entry.error();
        }
        free(it);
    }
    return withRules(std::move(seal), plist_dict_get_item(root, "rules"), plist_dict_get_item(root, "rules2"),
                     haveFiles2, problem);
}

// The bytes of a <data> element's base64 text, which may be wrapped over
// lines; nothing when it is no base64.
std::optional<QByteArray> decodeData(QByteArray base64) {
    base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    auto decoded = QByteArray::fromBase64Encoding(std::move(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

// An XML seal read as a stream of elements, as the seal's readers below
// walk it: the next start element within the current one, a leaf's text,
// a skipped subtree. A large seal's text is read at the speed of the
// file rather than a character at a time (a bundle of 10,000 files has a
// seal of 3 MB, read by every check of its signature). Nothing is fetched
// and no entity is expanded: a seal refers to none, and a reference ends
// the reading as a damaged seal.
class SealXml {
public:
    explicit SealXml(const QByteArray& bytes) {
        static std::once_flag once;
        std::call_once(once, [] { xmlInitParser(); });
        if (bytes.size() > std::numeric_limits<int>::max()) {
            m_error = true;
            return;
        }
        m_reader = xmlReaderForMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!m_reader) {
            m_error = true;
            return;
        }
        xmlTextReaderSetStructuredErrorHandler(m_reader, &SealXml::noteError, this);
    }
    ~SealXml() {
        if (m_reader)
            xmlFreeTextReader(m_reader);
    }
    SealXml(const SealXml&) = delete;
    SealXml& operator=(const SealXml&) = delete;

    bool hasError() const { return m_error; }
    // The current start element's name.
    std::string_view name() const { return m_name; }

    // The next start element within the current element: false at the
    // current element's end or at an error. Text and comments between
    // elements are passed by.
    bool readNextStartElement() {
        for (;;) {
            switch (readNext()) {
            case Token::Start:
                return true;
            case Token::End:
            case Token::Invalid:
                return false;
            case Token::Text:
            case Token::Other:
                break;
            }
        }
    }
    // The text of the current start element, which ends on its end
    // element; an element inside is an error.
    QString readElementText() { return QString::fromUtf8(readElementBytes()); }
    // The same as the document's UTF-8.
    QByteArray readElementBytes() {
        QByteArray text;
        for (;;) {
            switch (readNext()) {
            case Token::Text:
                text.append(m_value.data(), qsizetype(m_value.size()));
                break;
            case Token::Other:
                break;
            case Token::End:
                return text;
            case Token::Start:
                m_error = true;
                [[fallthrough]];
            case Token::Invalid:
                return {};
            }
        }
    }
    // Passes by the rest of the current start element.
    void skipCurrentElement() {
        for (int depth = 1; depth > 0;) {
            switch (readNext()) {
            case Token::Start:
                ++depth;
                break;
            case Token::End:
                --depth;
                break;
            case Token::Invalid:
                return;
            case Token::Text:
            case Token::Other:
                break;
            }
        }
    }
    // After the root element: only the end of the document follows.
    bool onlyTheEndFollows() {
        for (;;) {
            switch (readNext()) {
            case Token::Start:
            case Token::End:
                return false;
            case Token::Invalid:
                return !m_error;
            case Token::Text:
            case Token::Other:
                break;
            }
        }
    }

private:
    // Invalid: an error, or the end of the document (an error too when it
    // comes inside an element).
    enum class Token { Start, End, Text, Other, Invalid };

    Token readNext() {
        if (m_error)
            return Token::Invalid;
        if (m_emptyOpen) {
            // An element written empty has no end of its own to read.
            m_emptyOpen = false;
            --m_open;
            return Token::End;
        }
        const int read = xmlTextReaderRead(m_reader);
        if (read != 1 || m_error) {
            m_error = m_error || read < 0 || m_open > 0;
            return Token::Invalid;
        }
        switch (xmlTextReaderNodeType(m_reader)) {
        case XML_READER_TYPE_ELEMENT: {
            const xmlChar* name = xmlTextReaderConstLocalName(m_reader);
            m_name = name ? reinterpret_cast<const char*>(name) : "";
            ++m_open;
            m_emptyOpen = xmlTextReaderIsEmptyElement(m_reader) == 1;
            return Token::Start;
        }
        case XML_READER_TYPE_END_ELEMENT:
            --m_open;
            return Token::End;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
            const xmlChar* value = xmlTextReaderConstValue(m_reader);
            m_value = value ? reinterpret_cast<const char*>(value) : "";
            return Token::Text;
        }
        case XML_READER_TYPE_ENTITY_REFERENCE:
        case XML_READER_TYPE_ENTITY:
            m_error = true;
            return Token::Invalid;
        default: // declarations, comments, processing instructions
            return Token::Other;
        }
    }

    static void noteError(void* self, xmlErrorPtr error) {
        if (error && error->level >= XML_ERR_ERROR)
            static_cast<SealXml*>(self)->m_error = true;
    }

    xmlTextReaderPtr m_reader = nullptr;
    bool m_error = false;
    bool m_emptyOpen = false;
    int m_open = 0; // elements begun and not ended
    std::string_view m_name, m_value;
};

// A dictionary's next key, the reader moved on to its value's start element.
enum class Next { Key, End, Malformed };
Next nextKey(SealXml& xml, QString& key) {
    if (!xml.readNextStartElement())
        return xml.hasError() ? Next::Malformed : Next::End;
    if (xml.name() != "key")
        return Next::Malformed;
    key = xml.readElementText();
    return xml.hasError() || !xml.readNextStartElement() ? Next::Malformed : Next::Key;
}

// One XML property-list value, the reader on its start element, as a node
// of the caller's; null when it is malformed. The reader ends on the
// value's end element.
plist_t readXmlValue(SealXml& xml, int depth) {
    if (depth > kMaxValueDepth)
        return nullptr;
    const std::string_view name = xml.name();
    if (name == "dict") {
        fw::PlistNode node(plist_new_dict());
        QString key;
        Next next;
        while ((next = nextKey(xml, key)) == Next::Key) {
            plist_t value = readXmlValue(xml, depth + 1);
            if (!value)
                return nullptr;
            plist_dict_set_item(node.get(), key.toUtf8().constData(), value);
        }
        return next == Next::End ? node.release() : nullptr;
    }
    if (name == "array") {
        fw::PlistNode node(plist_new_array());
        while (xml.readNextStartElement()) {
            plist_t value = readXmlValue(xml, depth + 1);
            if (!value)
                return nullptr;
            plist_array_append_item(node.get(), value);
        }
        return xml.hasError() ? nullptr : node.release();
    }
    if (name == "true" || name == "false") {
        const bool value = name == "true";
        xml.skipCurrentElement();
        return xml.hasError() ? nullptr : plist_new_bool(value);
    }
    const QByteArray text = xml.readElementBytes();
    if (xml.hasError())
        return nullptr;
    bool ok = true;
    if (name == "string")
        return plist_new_string(text.constData());
    if (name == "data") {
        const auto decoded = decodeData(text);
        return decoded ? plist_new_data(decoded->constData(), uint64_t(decoded->size())) : nullptr;
    }
    if (name == "integer") {
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? plist_new_uint(uint64_t(value)) : nullptr;
    }
    if (name == "real") {
        const double value = text.trimmed().toDouble(&ok);
        return ok ? plist_new_real(value) : nullptr;
    }
    return nullptr; // a date, or no property-list element: never in a seal
}

// The fields of one entry of "files2" read straight from the stream, the
// reader on its value's start element: no node tree for each of a large
// seal's entries. False when it is malformed.
bool readEntryFields(SealXml& xml, EntryFields& fields) {
    if (xml.name() != "dict") {
        fields.dictionary = false;
        const fw::PlistNode value(readXmlValue(xml, 2));
        return value != nullptr;
    }
    QString key;
    Next next;
    while ((next = nextKey(xml, key)) == Next::Key) {
        const std::string_view name = xml.name();
        std::optional<QByteArray>* data = key == QLatin1String("cdhash") ? &fields.cdHash
                                          : key == QLatin1String("hash2") ? &fields.hash2
                                          : key == QLatin1String("hash")  ? &fields.hash
                                                                          : nullptr;
        QString* text = key == QLatin1String("symlink")       ? &fields.symlinkTarget
                        : key == QLatin1String("requirement") ? &fields.requirement
                                                              : nullptr;
        if (key == QLatin1String("symlink"))
            fields.symlink = true;
        if (key == QLatin1String("optional"))
            fields.optional = name == "true";
        if (data && name == "data") {
            const auto decoded = decodeData(xml.readElementBytes());
            if (xml.hasError() || !decoded)
                return false;
            *data = *decoded;
            continue;
        }
        if (text && name == "string") {
            *text = xml.readElementText();
            if (xml.hasError())
                return false;
            continue;
        }
        // Any other value is checked as one and counts as absent.
        if (data)
            data->reset();
        if (text)
            text->clear();
        const fw::PlistNode value(readXmlValue(xml, 3));
        if (!value)
            return false;
    }
    return next == Next::End;
}

// An XML seal read as a stream: only one entry of "files2" is a node tree
// at a time, where the whole document as one tree takes several times the
// file's size (a bundle of 100,000 files has a seal of 30 MB).
fw::Expected<Seal> parseSealXml(const QByteArray& bytes) {
    SealXml xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != "plist" || !xml.readNextStartElement() || xml.name() != "dict")
        return fw::failure(kNotADictionary);
    fw::PlistNode rules1, rules2;
    Seal seal;
    std::optional<fw::Error> problem;
    bool haveFiles2 = false;
    QString key;
    Next next;
    while ((next = nextKey(xml, key)) == Next::Key) {
        if (key == QLatin1String("files2") && xml.name() == "dict") {
            // A key given twice counts as its last value, as in a tree.
            haveFiles2 = true;
            seal.files2.clear();
            problem.reset();
            QString path;
            Next inner;
            while ((inner = nextKey(xml, path)) == Next::Key) {
                EntryFields fields;
                if (!readEntryFields(xml, fields))
                    return fw::failure(kNotADictionary);
                if (auto entry = sealEntry(path, fields))
                    seal.files2[path] = std::move(entry).value();
                else
                    problem = entry.error();
            }
            if (inner == Next::Malformed)
                return fw::failure(kNotADictionary);
        } else if (key == QLatin1String("rules") || key == QLatin1String("rules2")) {
            plist_t value = readXmlValue(xml, 1);
            if (!value)
                return fw::failure(kNotADictionary);
            (key == QLatin1String("rules") ? rules1 : rules2).reset(value);
        } else {
            // "files", the older form, is as large as "files2" and not read.
            if (key == QLatin1String("files2"))
                haveFiles2 = false;
            xml.skipCurrentElement();
        }
    }
    if (next == Next::Malformed)
        return fw::failure(kNotADictionary);
    // Only the end of the root element and of the document follow the root
    // dictionary.
    if (xml.readNextStartElement() || xml.hasError() || !xml.onlyTheEndFollows())
        return fw::failure(kNotADictionary);
    return withRules(std::move(seal), rules1.get(), rules2.get(), haveFiles2, problem);
}

} // namespace

fw::Expected<Seal> parseSeal(const QByteArray& bytes) {
    if (bytes.startsWith("bplist"))
        return parseSealTree(bytes);
    return parseSealXml(bytes);
}

QStringList compareSeals(const Seal& expected, const Seal& actual, const QString& contentRoot) {
    QStringList lines;
    const QString base = contentRoot + QLatin1Char('/');
    for (const auto& [path, want] : expected.files2) {
        auto found = actual.files2.find(path);
        if (found == actual.files2.end()) {
            if (!want.optional)
                lines << QStringLiteral("file missing: ") + base + path;
            continue;
        }
        if (!sameEntry(want, found->second))
            lines << QStringLiteral("file modified: ") + base + path;
    }
    for (const auto& [path, have] : actual.files2)
        if (!expected.files2.count(path))
            lines << QStringLiteral("file added: ") + base + path;
    return lines;
}

} // namespace signing
