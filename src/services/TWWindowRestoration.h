#pragma once
// Keeps the open windows across quitting. At quit, every open window that
// is a TWRestorableWindow goes into "TWWindowRestoration.json" in the
// program's state folder (TW_Sandbox_Kit::appSupport); at launch, when the
// system keeps windows on quit, a window that represents a file is brought back by asking the application
// to open that file again, and any other window is made again by the
// windowByClassIdentifier event. Main thread only.
#include <QHash>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "framework/FileHandle.h"

class QWidget;

class TWWindowRestoration {
public:
    // The event that makes a window of a stored kind again; nullptr when it
    // makes none. A subclass passes its own to the constructor.
    using WindowByClassIdentifier = std::function<QWidget*(const QString& identifier)>;

    static constexpr const char* kFileName = "TWWindowRestoration.json";

    // Restores the stored windows (see the class comment).
    explicit TWWindowRestoration(WindowByClassIdentifier windowByClassIdentifier = {});
    virtual ~TWWindowRestoration() = default;

    // True once a stored window has been handed on.
    bool restored = false;

    // Stores the open windows, then, when the system keeps windows on quit,
    // ends the application. Runs once per quit: calls made while it runs or
    // after it has run do nothing until quitCancelled().
    static void storeOpenWindows(bool flag);
    // A quit that stored the windows did not happen after all.
    static void quitCancelled();
    // Writes the file for the windows open now.
    static void AutoSave();
    // Applies the stored bounds and contents of a document window, once;
    // file nil means the window's own file. False when nothing was stored for it.
    static bool restoreWindowData(QWidget* window, const fw::FileRef& file);
    // Keeps the bounds of a document window being closed for its file, so
    // that the file's next window (reopened from Recent, say) takes them.
    static void keepWindowBounds(QWidget* window, const fw::FileRef& file);

    // Which frame of a window is stored (by default its geometry): the
    // native layer, which fits windows onto their screens, answers with the
    // frame the user gave.
    static void setFrameToKeep(std::function<QRect(const QWidget*)> reader);

    // How the application is ended after storing (by default the Qt
    // application quits); tests replace it. An empty function restores the default.
    static void setTerminateHandler(std::function<void()> terminate);

    // The bounds a stored "dimensions" text gets on the screens, given as
    // (full geometry, available geometry) pairs with the main screen first.
    // nullopt when the text has fewer than four parts.
    struct Screen {
        QRect frame;
        QRect available;
    };
    static std::optional<QRect> fittedBounds(const QString& dimensions, const QList<Screen>& screens);

private:
    static void setBounds(QWidget* window, const QString& dimensions);
    static QRect frameToKeep(const QWidget* window);
    // The stored entries of document windows, by their file's URL text.
    static std::optional<QHash<QString, QJsonObject>>& storedWindowData();
};
