#pragma once
// The settings document's window in the tests below the editor: a plain
// editor window of Qt widgets in place of the one the program registers at
// start-up (usePlainEditorWindow), with five panes in tabs, each control named as the
// document knows it ("minOS", "resetPermissionsOption", "codeSignIdentity",
// "appIcon", "helpPath", "packing", "versionNumberFormat", "migrationPaths",
// "containerMigration", "AboutBoxCredits", "DMGCanvasTemplate",
// "wrapToLocation", "scriptButton1", "sandboxSettings1" with
// "appSandboxEnabled" and "useInheritance", "propertyList" with "mainKeys",
// "documentTypesList", "URlAlises", "UTITypes" and "UTIAction"). The few
// controls with a plain meaning write their changes back to the document.
#include "document/scriptEditor.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;

class PlainEditorWindow : public scriptEditor {
    Q_OBJECT
public:
    explicit PlainEditorWindow(QWidget* parent = nullptr);

    void setMinOSVersions(const QStringList& rows) override;
    void setResetPermissionsOption(int index) override;
    void setSigningIdentity(const QString& identity) override;
    void setSandboxMode(int row) override;
    void setAppleServices(const NSDictionaryRef& settings) override;
    void setUseInheritance(bool on) override;
    void updateEntitlements() override;
    void setIconInBuildOnly(bool on) override;
    void setHelpDocument(const std::shared_ptr<crateloomDocument>& document) override;
    void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) override;
    void setUTIDocument(const std::shared_ptr<crateloomDocument>& document) override;
    void setMigrationDocument(const std::shared_ptr<crateloomDocument>& document) override;
    void setPackageType(int row) override;
    void setVersionNumberFormat(int row) override;
    void setDocumentTypes(const NSDictionaryRef& docTypes) override;
    void setMainKeys(const NSDictionaryRef& plistValues) override;
    void setUTIAction(int tag) override;
    void updateSimpleInterface() override;
    void updateIconPreview() override;
    void setContainerMigration(bool on) override;
    QTextEdit* AboutBoxCredits() override { return m_credits; }
    void setInterface(int pane, bool animate) override;
    void hideXojoElements() override;
    void setDMGCanvasTemplate(const std::shared_ptr<TWBookmark>& bookmark) override;
    void setWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark) override;
    void setScriptFile(const fw::FileRef& file) override;

    int currentPane() const;
    bool xojoElementsHidden() const { return m_xojoHidden; }

protected:
    // File > Wrap Application and Verify Application; Save, Close and the
    // rest come from the document window.
    void AddMenuHandlers() override;

private:
    std::shared_ptr<crateloomDocument> doc() const;
    // Ends text editing and starts a run of the document.
    bool startRun(int action);
    void edited(); // marks the document dirty unless the interface is being filled

    QTabWidget* m_panes;
    QComboBox* m_minOS;
    QButtonGroup* m_resetPermissions;
    QLabel* m_identity;
    QCheckBox* m_appIcon;
    QLabel* m_helpPath;
    QComboBox* m_packing;
    QComboBox* m_versionFormat;
    QListWidget* m_migrationPaths;
    QCheckBox* m_containerMigration;
    QTextEdit* m_credits;
    QLabel* m_dmgTemplate;
    QLabel* m_wrapTo;
    QPushButton* m_scriptButton;
    QComboBox* m_sandbox;
    QCheckBox* m_inheritance;
    QLabel* m_services;
    QTableWidget* m_mainKeys;
    QTableWidget* m_entitlements;
    QListWidget* m_docTypes;
    QListWidget* m_urlTypes;
    QListWidget* m_utis;
    QComboBox* m_utiAction;
    QLabel* m_iconPreview;
    bool m_xojoHidden = false;
};

namespace testsupport {
// Makes the document's editor window a PlainEditorWindow, in the document
// services the caller restores afterwards.
void usePlainEditorWindow();
} // namespace testsupport
