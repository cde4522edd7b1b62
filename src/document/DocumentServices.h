#pragma once
// What the settings document needs of subsystems above it, as makers and
// hooks that those subsystems register at start-up. Each has a default or
// a documented behaviour while it is not registered, so the document works
// (and is tested) on its own.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "framework/Dictionary.h"
#include "framework/FileHandle.h"

class QTextEdit;
class QWidget;
class crateloomDocument;
class scriptEditor;

namespace document {

struct DocumentServices {
    // The run window: checks the bundle and the destination, starts the run
    // and shows itself on the parent. Not set: performAction logs and stops.
    std::function<void(const std::shared_ptr<crateloomDocument>& document, QWidget* parent, int action,
                       const std::shared_ptr<fw::Dictionary>& options)>
        showWrappingWindow;
    // An unattended run that can't start ends as unattended runs end: the
    // reason in the logs and a banner, the document's window closed, as
    // nobody waits at the screen. Not set: performAction only logs it.
    std::function<void(const std::shared_ptr<crateloomDocument>& document, const QString& reason)> endUnstartedRun;

    // Build scripts. createXojoScript answers the build-step script (empty
    // means it could not be made); createPreBuildScriptFile writes the
    // pre-build script. Not set: a save skips the scripts with a log line.
    // Problems the user should hear of join the save's errors.
    std::function<QString(crateloomDocument& document, QStringList& errors)> createXojoScript;
    // Answers false with the name of the file that could not be written.
    std::function<bool(crateloomDocument& document, QString& failedFileName)> createPreBuildScriptFile;
    // Imports an older edition's settings for the document's identifier;
    // not set: nothing is imported.
    std::function<void(crateloomDocument& document)> importv2Settings;

    // The editor window; set at start-up (scriptEditor::make stops the
    // program when it is not).
    std::function<scriptEditor*()> makeEditorWindow;

    // The log window of a document, set at start-up (the report's log
    // window, the one rendering of a document's log); not set: no window.
    std::function<QWidget*(const std::shared_ptr<crateloomDocument>& document)> makeLogWindow;

    // Rich text of the credits. Not set: credits are neither read nor written.
    std::function<bool(QTextEdit* text, const fw::FileRef& file)> openRTFDFile;
    std::function<bool(QTextEdit* text, const fw::FileRef& file)> saveRTFFile;

};

// The services in use. Main thread only.
DocumentServices& services();

// The makers and hooks nothing has filled, by name: the services above and
// the signing services' identities, pop-up maker and cleaner. The
// program's start-up checks that none is left.
QStringList unfilledHooks();

// Registers the defaults that live in lower layers (the rich-text reader and
// writer). The program's start-up and the test programs call it.
void registerDefaultServices();

} // namespace document
