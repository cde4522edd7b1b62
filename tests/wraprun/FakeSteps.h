/*
 * Replaces the working steps of a wrap run with scripted ones, so a test can follow a run without
 * real scanning, signing or packaging. The fields are set before the run and decide what the steps
 * answer; many steps also add a word to calls, which gives their order. Signing can be held until
 * stopTools is called, which lets a test stop a run in the middle. The lists have no lock, so they
 * should be read while signing is held or after the run has ended.
 */
#pragma once
// Scripted steps for run tests: an executables report made in code, copies
// that only make folders, and signing that can block until the run stops.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QStringList>
#include <functional>
#include <optional>

#include "executables/asrExecutable.h"
#include "wraprun/WrapEngine.h"

namespace testsupport {

// Builds a report entry whose path does not exist on disk. Level 0 marks the bundle as broken,
// level 1 marks use of QuickTime, and no level leaves the entry plain.
inline asrExecutable node(const QString& relativePath, std::optional<int> level = {}, const QString& finding = {}) {
    asrExecutable n(fw::FileHandle::make(QStringLiteral("/nonexistent") + relativePath), relativePath, false);
    n.relativePath = relativePath;
    n.architectures = archBits(archBits::kIntel64);
    if (level == 0)
        n.bundleStatus = asrExecutable::kBundleBroken;
    if (level == 1)
        n.usesQuickTime = true;
    Q_UNUSED(finding);
    return n;
}

// The root has an empty relative path and so stands for the application; the items become its
// direct children.
inline asrExecutable appReport(std::vector<asrExecutable> items) {
    asrExecutable root = node(QString());
    for (auto& i : items)
        root.addItem(std::move(i));
    return root;
}

// Steps that do what the test scripts and record what was asked.
struct FakeSteps : WrapSteps {
    // One plain executable by default. Clearing the optional makes the scan return no report.
    std::optional<asrExecutable> report = appReport({node(QStringLiteral("/Contents/MacOS/App"))});
    QStringList resources;
    QStringList calls;
    bool trashFails = false;
    QString authority, gatekeeper = QStringLiteral("Accepted"), diagnosis;
    std::function<void(WrapRun&)> onSign;
    // Owned by the test and must outlive the run. Null means that signing does not wait.
    QSemaphore* blockInSign = nullptr;
    // A semaphore keeps its count, so a stop that arrives just before signing starts to wait is
    // not lost.
    QSemaphore stopped;

    void processPropertyList(WrapRun&) override { calls << "plist"; }
    void processEntitlements(WrapRun&) override { calls << "entitlements"; }
    void processApplicationIcon(WrapRun&) override { calls << "icon"; }
    std::optional<asrExecutable> scanExecutables(WrapRun&, const fw::FileRef&) override { return report; }
    QStringList resourceNames(WrapRun&) override { return resources; }
    QStringList trashed; // the names of the items moved to the Trash
    fw::Expected<void> moveToTrash(WrapRun&, const fw::FileRef& item) override {
        calls << "trash";
        if (trashFails)
            return fw::failure(QStringLiteral("no Trash"));
        // Recorded before the deletion, so the name is listed even if that fails; with trashFails
        // set nothing is listed or deleted.
        trashed << item->name();
        const QFileInfo info(item->nativePath());
        // Really deletes the item. A link to a folder also counts as a folder, so it is sorted out
        // first and removed as a link, leaving its target's contents alone.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(item->nativePath()).removeRecursively()
                                                               : QFile::remove(item->nativePath());
        return removed ? fw::Expected<void>() : fw::failure(QString());
    }
    fw::Expected<void> copyFolder(WrapRun&, const fw::FileRef& source, const fw::FileRef& folder) override {
        calls << "copy";
        // A null source and a source missing on disk are told apart by their texts.
        if (!source || !source->exists())
            return fw::failure(source ? QStringLiteral("Folder is missing") : QStringLiteral("Folder is invalid"));
        if (!QDir().mkpath(folder->nativePath() + QLatin1Char('/') + source->name() + QStringLiteral("/Contents")))
            return fw::failure(QString());
        return {};
    }
    void insertCustomIcons(WrapRun&, const fw::FileRef&) override {}
    void performCleaning(WrapRun&) override { calls << "clean"; }
    fw::Expected<void> touch(WrapRun&) override { calls << "touch"; return {}; }
    void codeSign(WrapRun& run) override {
        calls << "sign";
        // The release tells the test that signing has begun; the step then sleeps until stopTools.
        // onSign runs only after that wake-up.
        if (blockInSign) {
            blockInSign->release();
            stopped.acquire(); // until the run is stopped
        }
        if (onSign)
            onSign(run);
    }
    void stopTools() override { stopped.release(); }
    QString signatureAuthority(WrapRun&) override { return authority; }
    bool strictOk = true;
    fw::Expected<void> strictVerify(WrapRun&) override { return strictOk ? fw::Expected<void>() : fw::failure(QStringLiteral("invalid")); }
    QString gateKeeperVerify(WrapRun&) override { return gatekeeper; }
    // Two lines that begin with the application's full path, so wrappedApplication must be set by
    // then.
    QString codeSignVerify(WrapRun& run) override { return run.wrappedApplication->nativePath() + QStringLiteral(": bad\nseal"); }
    void packageApplication(WrapRun& run) override {
        calls << "package";
        if (onPackage)
            onPackage(run);
    }
    std::function<void(WrapRun&)> onPackage;
    void reveal(WrapRun&, const fw::FileRef&) override { calls << "reveal"; }
};

} // namespace testsupport
