#pragma once
// The editor window of a settings document, as the document sees it: the
// setters through which it fills the controls and the few requests it makes.
// The editor subsystem registers its window (DocumentServices) at start-up.
//
// Window restoration keeps an editor window as its document's file. The
// framework reopens a document whose window it stored with that file; a
// window made again by its class identifier ("scriptEditor") only asks for
// its document to be opened, which brings the document's own window back,
// and goes away instead of showing itself.
#include <QString>
#include <QStringList>
#include <memory>

#include "bridge/NSDictionary.h"
#include "docframework/TWDocBasedWindow.h"
#include "framework/FileHandle.h"
#include "services/TWRestorableWindow.h"

class QTextEdit;
class TWBookmark;
class crateloomDocument;

class scriptEditor : public TWDocBasedWindow, public TWRestorableWindow {
    Q_OBJECT
public:
    using TWDocBasedWindow::TWDocBasedWindow;

    // A new editor window without a document, the one the editor subsystem
    // registered; without one the program stops with a message saying so.
    static scriptEditor* make();
    static constexpr const char* kClassIdentifier = "scriptEditor";

    // Window restoration: {"file": <the document's file URL>}; null for a
    // document without a file, which has nothing to reopen.
    std::optional<QJsonValue> storeData() override;
    QString classIdentifier() override { return QString::fromLatin1(kClassIdentifier); }
    // Without a document: asks for the stored file's document to be opened
    // (an open one only comes to the front) and stays hidden from then on.
    void restoreData(const std::optional<QJsonValue>& data) override;
    void prepareToShow() override {}
    void setVisible(bool visible) override;

    // While true, the controls' change handlers write nothing into the document.
    bool updatingInterface = false;

    static QString kdontChange(const QString& language = {}); // "Don't Change"

    // minOS: the combo box's rows, the first being kdontChange.
    virtual void setMinOSVersions(const QStringList& rows) = 0;
    // resetPermissionsOption: turns on the radio button with this index (0 or 1).
    virtual void setResetPermissionsOption(int index) = 0;
    // codeSignIdentity.
    virtual void setSigningIdentity(const QString& identity) = 0;
    // Capabilities pane (sandboxSettings1): appSandboxEnabled row, the online
    // services' settings dictionary, useInheritance.
    virtual void setSandboxMode(int row) = 0;
    virtual void setAppleServices(const NSDictionaryRef& settings) = 0;
    virtual void setUseInheritance(bool on) = 0;
    virtual void updateEntitlements() = 0;
    // appIcon.
    virtual void setIconInBuildOnly(bool on) = 0;
    // helpPath, URlAlises, UTITypes, migrationPaths: controls that read the document.
    virtual void setHelpDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual void setUTIDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual void setMigrationDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    // packing, versionNumberFormat: selected rows.
    virtual void setPackageType(int row) = 0;
    virtual void setVersionNumberFormat(int row) = 0;
    // Info pane: documentTypesList, mainKeys, UTIAction (the row tagged value).
    virtual void setDocumentTypes(const NSDictionaryRef& docTypes) = 0;
    virtual void setMainKeys(const NSDictionaryRef& plistValues) = 0;
    virtual void setUTIAction(int tag) = 0;
    virtual void updateSimpleInterface() = 0;
    virtual void updateIconPreview() = 0;
    // containerMigration.
    virtual void setContainerMigration(bool on) = 0;
    // AboutBoxCredits: the credits text area.
    virtual QTextEdit* AboutBoxCredits() = 0;
    // Shows one of the five panes.
    virtual void setInterface(int pane, bool animate) = 0;
    virtual void hideXojoElements() = 0;
    // DMGCanvasTemplate, wrapToLocation: nil shows the choose button only.
    virtual void setDMGCanvasTemplate(const std::shared_ptr<TWBookmark>& bookmark) = 0;
    virtual void setWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark) = 0;
    // scriptButton1.
    virtual void setScriptFile(const fw::FileRef& file) = 0;
    // The Report pane gathers the application's facts afresh (appReport,
    // then updateDetails); nothing in a window without one.
    virtual void updateReportDetails() {}

private:
    // Made by the restoration only to reopen its document.
    bool m_standIn = false;
};
