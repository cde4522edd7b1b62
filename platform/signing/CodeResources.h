#pragma once
// Bundles as the signer sees them, and their resource seal,
// "_CodeSignature/CodeResources": "files"/"files2" (a hash per file, links
// as links, nested code by its CDHash and requirement) and "rules"/"rules2"
// (which paths are sealed, optional, omitted or nested code). The walk never
// follows a link and is bounded in depth and size.
#include "framework/Expected.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace signing {

struct BundleLayout {
    QString root;          // the bundle folder
    QString contentRoot;   // what the seal's paths are relative to (Contents, Versions/A or the root)
    QString infoPlistPath; // may not exist
    QByteArray infoPlist;  // its bytes, when it exists
    QString executable;    // the main executable's path, empty for none
    QString bundleIdentifier;
    bool framework = false;
    QString signatureFolder() const { return contentRoot + QStringLiteral("/_CodeSignature"); }
    QString codeResourcesPath() const { return signatureFolder() + QStringLiteral("/CodeResources"); }
};

// Whether path is a bundle folder (an Info.plist in the place of its kind).
bool isBundle(const QString& path);
fw::Expected<BundleLayout> bundleLayout(const QString& path);
// CFBundleExecutable, CFBundleIdentifier and the number of top-level keys of
// an Info.plist (XML or binary); nullopt when it is not a dictionary.
struct InfoPlistFacts {
    QString executable, identifier;
    int entries = 0;
};
std::optional<InfoPlistFacts> readInfoPlist(const QByteArray& bytes);

struct SealRule {
    QString pattern;
    QRegularExpression regex;
    bool omit = false, optional = false, nested = false;
    double weight = 1;
};
std::vector<SealRule> defaultRules();   // "rules"
std::vector<SealRule> defaultRules2();  // "rules2"

// One sealed entry of "files2".
struct SealEntry {
    enum class Kind { File, Symlink, Nested } kind = Kind::File;
    QByteArray sha1, sha256;   // a file
    QString symlinkTarget;     // a link
    QByteArray cdHash;         // nested code: the first 20 bytes of its CDHash
    QString requirement;       // nested code: its designated requirement's text
    bool optional = false;
};

struct Seal {
    std::map<QString, SealEntry> files2;
    std::map<QString, QByteArray> files;   // the older form: SHA-1 of the "rules" files
    std::map<QString, bool> filesOptional;
    std::vector<SealRule> rules, rules2;
};

// A nested code item found by the walk (relative path, absolute path).
struct NestedItem {
    QString relativePath, path;
    bool bundle = false;
};

// Walks the content root under rules2. `nestedInfo` answers the CDHash and
// requirement of nested code (nullopt: the item is not signed, which fails
// the walk with its path). `excluded` are paths relative to the content
// root that the seal leaves out (the main executable, _CodeSignature).
struct NestedFacts {
    QByteArray cdHash;
    QString requirement;
};
using NestedInfo = std::function<fw::Expected<NestedFacts>(const NestedItem&)>;
// knownCode: the absolute paths of the files that nestedCode found to be
// code just before (their facts are at hand): the walk takes them for code
// without reading their first bytes again.
// saveLeftovers: when given, the walk passes by the temporaries that killed
// saves left (regular files named as fw::isSaveTemporary says) and adds
// their absolute paths here, for a signing to remove; a verification leaves
// it out, so such a file is found as an added one.
fw::Expected<Seal> computeSeal(const BundleLayout& layout, const std::vector<SealRule>& rules,
                               const std::vector<SealRule>& rules2, const NestedInfo& nestedInfo,
                               const QSet<QString>& knownCode = {},
                               std::vector<QString>* saveLeftovers = nullptr);
// Nested code items of a bundle, innermost last (sign them in reverse).
fw::Expected<std::vector<NestedItem>> nestedCode(const BundleLayout& layout,
                                                 std::vector<QString>* saveLeftovers = nullptr);
// The same under a seal's own rules.
fw::Expected<std::vector<NestedItem>> nestedCode(const BundleLayout& layout, const std::vector<SealRule>& rules,
                                                 const std::vector<SealRule>& rules2,
                                                 std::vector<QString>* saveLeftovers = nullptr);

QByteArray serializeSeal(const Seal& seal);
// Reads a CodeResources file; the reason when it is malformed.
fw::Expected<Seal> parseSeal(const QByteArray& bytes);

// The differences of an expected seal against what is on disk, as codesign
// prints them ("file modified: ", "file added: ", "file missing: " and the path).
QStringList compareSeals(const Seal& expected, const Seal& actual, const QString& contentRoot);

} // namespace signing
