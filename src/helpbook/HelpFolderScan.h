#pragma once
// The work of the help-folder scanner, apart from its sheet: the walk that
// collects a help book's pages (and reads a help bundle's Info.plist), and
// the examination of the pages for their "AppleTitle" and "AppleIcon" meta
// tags. It runs on the scanner's worker thread and touches no widget.
//
// The walk stays inside the scanned folder: a link is followed only to a
// target inside it, each folder is entered once (device and inode), and it
// goes at most 64 folders deep. Anything but a regular file, pages over
// 16 MiB and unreadable pages are passed over, and the scan goes on.
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include "framework/Dictionary.h"

namespace helpbook {

constexpr int kScanMaxDepth = 64;
constexpr qint64 kScanMaxPageBytes = 16 * 1024 * 1024;
constexpr qint64 kScanMaxInfoPlistBytes = 8 * 1024 * 1024;

enum class scanningStages : qint32 { idle = 0, searching = 1, examining = 2, failed = 3, finished = 4 };

// What the worker and the sheet share. The worker writes, the sheet's timer
// and scanHelp read; the stage and the page index are atomics, the rest
// sits behind the mutex. errorMessage is written before the stage becomes
// failed.
struct ScanState {
    std::atomic<bool> cancel{false};
    std::atomic<scanningStages> stage{scanningStages::idle};
    std::atomic<qint32> currentHTMLFile{0};

    mutable QMutex mutex;
    std::shared_ptr<fw::Dictionary> rValue; // nil until the worker starts
    QStringList htmlFile;                   // native paths, in the order found
    QString errorMessage;
    // The explanations of the two failures, given by the sheet before the
    // worker starts (the worker looks up no localised text).
    QString noPagesMessage;
    QString noTitleMessage;

    qsizetype pageCount() const;
    QString page(qsizetype index) const;
};

// The whole scan of rootFolder, as the worker runs it: the walk, then (unless
// an Info.plist gave the identifier) every page in order. Sets the stage to
// finished or failed at the end; returns early, leaving the stage as it is,
// once cancel is set.
void runHelpScan(const QString& rootFolder, ScanState& state);

// The walk alone (collects pages into state.htmlFile, reads Info.plists of
// a ".help" root into state.rValue).
void scanFolderForHTMLFiles(const QString& rootFolder, ScanState& state);

// Examines one page; false when it could not be read or was cancelled.
bool examineHTMLFile(const QString& rootFolder, const QString& page, ScanState& state);

} // namespace helpbook
