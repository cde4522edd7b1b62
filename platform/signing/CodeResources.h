#pragma once
// Bundles as the signer sees them, and their resource seal,
// "_CodeSignature/CodeResources": "files"/"files2" (a hash per file, links
// as links, nested code by its CDHash and requirement) and "rules"/"rules2"
// (which paths are sealed, optional, omitted or nested code). The walk never
// follows a link and is bounded in depth and size.
#include "framework/Expected.h"
#include "signing/Signature.h"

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
    qint64 size = 0; // a file's, as the walk found it
};

// What a seal records of nested code.
struct NestedFacts {
    QByteArray cdHash;
    QString requirement;
};
using NestedInfo = std::function<fw::Expected<NestedFacts>(const NestedItem&)>;

// One walk of the content root under rules2, as a seal records it (the
// main executable and _CodeSignature left out), that leaves its slow parts
// to the caller: the facts of the nested code and the digests of the
// files, which the caller may gather side by side (and with the nested
// code's own signing or checking) before finishSeal puts them in.
struct SealWalk {
    Seal seal;                      // the rules and the links
    std::vector<NestedItem> nested; // the nested code, in walk order
    struct File {
        QString rel, abs;
        bool sealed1 = false, optional1 = false; // in "files"
        bool sealed2 = false, optional2 = false; // in "files2"
        qint64 size = 0;                         // as the walk found it
    };
    std::vector<File> files; // what is hashed, in walk order
    // Why the walk stopped where it did; the nested items it found before
    // are listed, and one of them that fails is told first.
    std::optional<fw::Error> stopped;
};
// knownCode: the absolute paths of files known to be code (their facts are
// at hand): the walk takes them for code without reading their first bytes.
// saveLeftovers: when given, the walk passes by the temporaries that killed
// saves left (regular files named as fw::isSaveTemporary says) and adds
// their absolute paths here, for a signing to remove; a verification leaves
// it out, so such a file is found as an added one.
// threads: Workers takes the folders of one depth apart side by side on
// the call's worker threads (for a walk not on a worker already); the walk
// is the same.
enum class WalkThreads { One, Workers };
SealWalk walkSeal(const BundleLayout& layout, const std::vector<SealRule>& rules, const std::vector<SealRule>& rules2,
                  const QSet<QString>& knownCode = {}, std::vector<QString>* saveLeftovers = nullptr,
                  WalkThreads threads = WalkThreads::One);
// The digests of one file of a walk, read once in bounded pieces (its size
// bounds neither memory nor what can be sealed).
fw::Expected<FileDigests> fileDigests(const SealWalk::File& file, FileHashes hashes = FileHashes::Sha1AndSha256);
// Those of every file, on the call's worker threads.
std::vector<fw::Expected<FileDigests>> hashFiles(const SealWalk& walk, FileHashes hashes = FileHashes::Sha1AndSha256);
// The seal, with facts[i] for nested[i] and digests[i] for files[i]; the
// first failure as a walk that took each in turn would meet it: nested
// code first, then what stopped the walk, then the files.
fw::Expected<Seal> finishSeal(SealWalk walk, const std::vector<fw::Expected<NestedFacts>>& facts,
                              const std::vector<fw::Expected<FileDigests>>& digests);

// The whole seal: `nestedInfo` answers the CDHash and requirement of nested
// code in walk order (a failure, such as code that is not signed, fails the
// seal with its reason), the files are hashed on worker threads.
fw::Expected<Seal> computeSeal(const BundleLayout& layout, const std::vector<SealRule>& rules,
                               const std::vector<SealRule>& rules2, const NestedInfo& nestedInfo,
                               const QSet<QString>& knownCode = {},
                               std::vector<QString>* saveLeftovers = nullptr);
// Nested code items of a bundle under the default rules, in walk order.
fw::Expected<std::vector<NestedItem>> nestedCode(const BundleLayout& layout,
                                                 std::vector<QString>* saveLeftovers = nullptr);

QByteArray serializeSeal(const Seal& seal);
// Reads a CodeResources file; the reason when it is malformed.
fw::Expected<Seal> parseSeal(const QByteArray& bytes);

// The differences of an expected seal against what is on disk, as codesign
// prints them ("file modified: ", "file added: ", "file missing: " and the path).
QStringList compareSeals(const Seal& expected, const Seal& actual, const QString& contentRoot);
// The same against what a walk found, with the facts and digests finishSeal
// takes (and its failures), without making the seal of what was found.
fw::Expected<QStringList> compareWalk(const Seal& expected, const SealWalk& walk,
                                      const std::vector<fw::Expected<NestedFacts>>& facts,
                                      const std::vector<fw::Expected<FileDigests>>& digests, const QString& contentRoot);

} // namespace signing
