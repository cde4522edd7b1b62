#pragma once
// Walks an application bundle once, depth first, and builds the executables
// report: one node for the application, one for every nested bundle, and
// one for every executable, library and script inside. Bundle-level rules
// (reader errors, identifier, version, copyright, missing executable,
// rejected frameworks, framework structure) are applied here; the
// per-executable rules by the node's constructor.
//
// Every scan starts afresh: the set of visited items and the counters are
// cleared (only the ignore list stays), and every node found has a parent
// up to the report's root.
#include <QHash>
#include <QString>
#include <atomic>
#include <optional>
#include <vector>

#include "executables/asrExecutable.h"
#include "framework/FileHandle.h"

class AppScanner2014r2NTV {
public:
    void scan(const fw::FileRef& bundle);
    // The item, and for a folder everything in it, is passed over by later
    // scans (the bundle handed to `scan` itself is always scanned).
    void addFileToIgnoreList(const fw::FileRef& file);
    // Set from another thread, it ends a running scan at the next item; the
    // report then holds what was found so far.
    void requestStop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }

    fw::FileRef mApplicationBundle;
    std::optional<asrExecutable> executableReport; // the application's node; empty until a scan ends
    QHash<QString, bool> scannedFiles;             // native paths visited in this scan, and the ignored ones
    int isAppleApplication = 0;                    // 0 undecided, 1 another maker's, 2 Apple's
    qint64 TotalFileScannedCount = 0;
    qint64 MachOScannedCount = 0;
    std::vector<fw::FileRef> plistFile;

    static const QString kSparkleIdentifier;

private:
    // The nodes that the item gives its caller to attach: its own node, or,
    // when it has none, the nodes found inside it.
    struct Found {
        std::vector<asrExecutable> nodes;
        bool ownNode = false;
    };
    // What an item is, from one look at it that follows no final link.
    enum class ItemKind { Missing, Link, LoopingLink, File, Folder, Other };
    static ItemKind kindOf(const QString& path);
    static QString unreadableReason(const QString& path, ItemKind kind);
    Found scanFile(const fw::FileRef& file, const fw::FileRef& parentFile);
    // The same for an item whose kind the walk has just looked up.
    Found scanFile(const fw::FileRef& file, const fw::FileRef& parentFile, ItemKind kind);
    void applyBundleRules(asrExecutable& node, const fw::FileRef& folder, bool& hasNode);
    std::vector<asrExecutable> walk(const fw::FileRef& folder, const fw::FileRef& nodeFile);
    asrExecutable makeNode(const fw::FileRef& file, const fw::FileRef& parentFile, bool readExecutable) const;
    QString relativeTo(const QString& path, const fw::FileRef& base) const;
    // The path by which the walk meets an item named through links inside
    // the application (a framework names its executable by its top-level link).
    QString walkPathOf(const fw::FileRef& file) const;

    QHash<QString, bool> mIgnored;
    std::atomic<bool> m_stop{false};
};
