#pragma once
// The application object of the document framework; the program has exactly
// one (the shell's `App` derives from it). It turns files and events into
// documents, holds back files that arrive while the program is starting,
// parses "GURL" URLs for the subclass, completes the View menu, handles the
// standard File, Format, Window and Help items, and raises its own events
// (virtual methods) for the subclass. Main thread only.
#include <QAction>
#include <QList>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <memory>

#include "docframework/AppleEvent.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "framework/Dictionary.h"
#include "framework/FileHandle.h"

class TWDocument;

class TWDocBasedApplication : public QObject {
    Q_OBJECT
public:
    TWDocBasedApplication();
    ~TWDocBasedApplication() override;

    // The single application object; nullptr while there is none.
    static TWDocBasedApplication* instance();
    // Trace lines of the document framework; off unless a developer turns it on.
    static inline bool debugDocBasedFrameWork = false;

    QList<fw::FileRef> filesToOpen;
    bool completedOpening = false;
    QAction* ViewHideShowToolbar = nullptr;          // owned by this object
    QAction* ViewCustomizeToolbarMenuItem = nullptr; // owned by this object
    QString bundleIdentifier() const;

    // The main menu bar (not owned); the subclass gives it in buildMenuBar.
    QMenuBar* menuBar() const { return m_menuBar; }
    void setMenuBar(QMenuBar* bar) { m_menuBar = bar; }
    // The application's menu handlers, bound once at start-up; a command the
    // front window leaves comes here (docframework::dispatchMenuCommand).
    docframework::MenuHandlerTable& menuHandlers() { return m_menuHandlers; }
    const docframework::MenuHandlerTable& menuHandlers() const { return m_menuHandlers; }

    // The framework's automatic quit: the program ends when its last window closes.
    bool autoQuit() const { return m_autoQuit; }
    void setAutoQuit(bool on) { m_autoQuit = on; }

    // --- The framework's notifications ------------------------------------------
    bool Event_CancelClose(); // true cancels the quit
    void Event_Deactivate();
    void Event_Open();
    void Event_NewDocument(); // once at the end of launch, then File > New
    void Event_EnableMenuItems();
    bool Event_HandleAppleEvent(const AppleEvent& event);
    void Event_OpenDocument(const fw::FileRef& file);

    // --- Menu handlers ------------------------------------------------------------
    bool FileNew();
    bool FileOpen();
    bool FormatShowColors();
    bool HelpAboutApplication();
    bool HelpApplicationHelp();
    bool windowBringAllToFront();
    bool OtherProducts();
    bool HelpSendFeedback();
    bool FileCloseAll();
    bool windowZoom();
    bool windowMinimize();

    // --- Methods ----------------------------------------------------------------------
    void showHelp();
    // Quits: the subclass may refuse; then the documents are dealt with and
    // the windows stored, once, and the program ends.
    void terminate();
    FileTypeRef getFileTypeFromExtension(const QString& extension);
    void showColorPicker();
    void AddPreferencesMenuItem();
    void requestAttention(int kind);
    void handleOpeningOfFiles(const QList<fw::FileRef>& files);
    std::shared_ptr<TWDocument> getDocument(const FileTypeRef& type, const QString& className);
    void activateInFront(bool ignoringOthers);
    float buildVersion() const;
    void setGlobalPalettesVisible(bool visible) { setGlobalPaletteVisible(visible); }
    QString extraReportInformation() { return getExtraAppInfo(); }
    fw::FileRef dataFolder() const; // fw::NilObjectException without a data location
    QWidget* mainWindow() const;
    bool handleWebLink(QAction* item);

    // The key/value pairs of a URL of the program's scheme.
    static std::shared_ptr<fw::Dictionary> parseURL(const QString& url);

    // Where Other Products leads.
    QString otherProductsAddress;

protected:
    // --- Events for the subclass ----------------------------------------------------
    virtual bool CancelClose() { return false; }
    virtual void Deactivate() {}
    virtual void newDocument() {}
    virtual void Open() {}
    virtual void EnableMenuItems() {}
    virtual void prepareOpenPanel(docframework::OpenDialogRequest& dialog) {}
    virtual FileTypeRef fileTypeFromExtension(const QString& extension) { return nullptr; }
    virtual void buildMenuBar() {}
    virtual bool HandleAppleEvent(const AppleEvent& event) { return false; }
    virtual bool HandleURL(const std::shared_ptr<fw::Dictionary>& values) { return false; }
    virtual bool openDocuments(const QList<fw::FileRef>& files) { return false; }
    virtual std::shared_ptr<TWDocument> documentFromFileTypeOrClassName(const FileTypeRef& type,
                                                                        const QString& className) {
        return nullptr;
    }
    virtual void emailSupport() {}
    virtual void setGlobalPaletteVisible(bool visible) {}
    virtual QString getExtraAppInfo() { return {}; }

    // The last ordinary window has closed and the program goes on. With
    // automatic quitting the program quits; otherwise, with no document
    // open, the "rapp" road: newDocument (the launcher), so the program is
    // never left running without a window. The name is the object name of
    // the window that went last.
    virtual void lastWindowClosed(const QString& windowName);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void checkForLastWindow();

    QPointer<QMenuBar> m_menuBar;
    docframework::MenuHandlerTable m_menuHandlers;
    bool m_quitInProgress = false;
    bool m_autoQuit = false;
    bool m_lastWindowCheckPending = false;
    QString m_lastHiddenWindow;
};
