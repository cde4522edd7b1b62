#pragma once
// Small services shared by the document framework, the window restoration
// and the recent items: the program's JSON state files, the file a window
// represents, the program's data folder, showing windows on the next turn of
// the event loop, and the two system defaults about windows and changes.
// Main thread only, except the JSON file functions, which any thread may call.
#include <QJsonDocument>
#include <QString>
#include <optional>

#include "framework/FileHandle.h"

class QWidget;

namespace TW_Sandbox_Kit {

// Writes the item's JSON text (compact: without insignificant white space)
// to the destination atomically: a temporary file in the destination's own
// folder is written, flushed and renamed over it, so the old file stays
// whole until the new one is complete. False when the destination is nil,
// or any step fails (the old file is then untouched).
bool writeToFile(const QJsonDocument& item, const fw::FileRef& destination, bool compact);
// The JSON item in the file; nullopt when the file is nil, missing, a
// folder, unreadable or not JSON text.
std::optional<QJsonDocument> JSONItemFromFile(const fw::FileRef& file);

// The file the window represents; nullptr when it represents none.
// fw::NilObjectException for a nil window.
fw::FileRef folderitem(const QWidget* window);
// Makes the window represent the file and titles it with the file's display
// name. fw::NilObjectException for a nil window or file.
void setFolderitem(QWidget* window, const fw::FileRef& file);

// The program's folder for what it keeps between launches (the window
// restoration's file, the recent documents), in the user's state location
// and named by the bundle identifier; it may not exist yet. Those files, kept
// in the data folder by earlier versions, are moved here on the first call
// that finds them there. nullptr when there is no state location.
fw::FileRef appSupport();

// Queues the window to be shown on the next turn of the event loop, after
// its prepareToShow when it is a TWRestorableWindow. Held weakly: a window
// destroyed before its turn is skipped.
void showOnNextCycle(QWidget* window);
// Shows the queued windows in the order they were queued, including any
// queued while it runs, and empties the queue.
void showWindowsNow();

// Whether windows are kept when the application quits.
bool NSQuitAlwaysKeepsWindows();
// Whether closing a document always asks to save its changes.
bool NSCloseAlwaysConfirmsChanges();
// When true, NSQuitAlwaysKeepsWindows is true whatever the defaults say.
extern bool forceWindowRestoration;

QString pathSeperator(const QString& language = {});

} // namespace TW_Sandbox_Kit
