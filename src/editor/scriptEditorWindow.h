#pragma once
// The editor window of a settings document: five panes (General, Info,
// Capabilities, Other, Report) shown one at a time in a scroll view, slid in
// over a snapshot of the one before, a toolbar to switch them, get help and
// wrap, and the document's File, Edit and View commands. The window relays
// every change a pane makes to its document and keeps the panes in step
// with changes made on disk. It holds its document weakly: once the
// document has gone, the pane answers and markAsDirty do nothing.
//
// The General pane's controls are the window's own; their behaviour is
// bound by the General pane's subsystem (EditorParts.h, registerGeneralPane)
// over the accessors below. Every control exists from construction on.
#include <QImage>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "bridge/NativeServices.h"
#include "document/scriptEditor.h"
#include "editor/EditorParts.h"
#include "framework/FileHandle.h"

class IdentityPopup;
class ImageWell;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextEdit;
class TWBookmarkWell;
class TWScrollView;
class cacheCanvas;
class dropHandler;
class iconOnlyListController;
class scriptEditorToolbar;
class warningMessage;

namespace globalENums {
// The editor's pane numbers; the document stores the last one as "lastPage".
enum scriptEditorviewPane { General = 0, Info = 1, Capabilities = 2, Other = 3, Report = 4 };
} // namespace globalENums

class scriptEditorWindow : public scriptEditor {
    Q_OBJECT
public:
    explicit scriptEditorWindow(QWidget* parent = nullptr);
    ~scriptEditorWindow() override;

    // --- What the document and the panes call -------------------------------
    // The window's document as a settings document; nil once it has gone.
    std::shared_ptr<crateloomDocument> clDocument() const;
    // Unless the interface is being filled: a document of status 0 is first
    // marked as holding data, then the document is marked edited.
    void markAsDirty();
    // Gives the Capabilities pane the document's entitlements.
    void updateEntitlements() override;
    // Hides scriptButton1, appIcon and the Other pane's build-only check box.
    void hideXojoElements() override;
    // Ends any edit in progress (the value reaches the settings), then
    // starts a wrap of the document.
    void beginWrapping();
    // A verification run; the focus stays where it is.
    void verifyApplication();
    // Switches to the pane (globalENums::scriptEditorviewPane); animated
    // slides in over a snapshot of the pane before.
    void setInterface(int pane, bool animate) override;
    // The pane hosted by viewer now; -1 before the first switch.
    int currentPane() const { return m_currentPane; }
    // The General pane's three methods (its subsystem's handlers).
    void updateSimpleInterface() override;
    void updateIconPreview() override;
    void setApplicationImage(const fw::FileRef& file);
    // The sheet of the General pane's errors: brings the program to the
    // front and shows the message with only its default button.
    void displayPrettyError(const QString& message, const QString& explanation, int icon);
    // The Report pane gathers its facts afresh (after a change of the
    // processed application on disk).
    void updateReportDetails() override;

    // --- The contract's setters ---------------------------------------------
    void setMinOSVersions(const QStringList& rows) override;
    void setResetPermissionsOption(int index) override;
    void setSigningIdentity(const QString& identity) override;
    void setSandboxMode(int row) override;
    void setAppleServices(const NSDictionaryRef& settings) override;
    void setUseInheritance(bool on) override;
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
    void setContainerMigration(bool on) override;
    QTextEdit* AboutBoxCredits() override { return m_AboutBoxCredits; }
    void setDMGCanvasTemplate(const std::shared_ptr<TWBookmark>& bookmark) override;
    void setWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark) override;
    void setScriptFile(const fw::FileRef& file) override;

    // --- Answers to the hosted panes ----------------------------------------
    void sandboxSettings1_changedValue();
    void sandboxSettings1_sandboxApplication(int value);
    void sandboxSettings1_inheritanceChanged(bool value);
    std::shared_ptr<crateloomDocument> sandboxSettings1_document() const { return clDocument(); }
    void propertyList_changed();
    std::shared_ptr<crateloomDocument> propertyList_clDocument() const { return clDocument(); }

    // --- State ----------------------------------------------------------------
    // Kept for the General pane's delayed handling of a dropped file.
    fw::FileRef droppedFile;
    QPointer<QWidget> droppedTarget;
    std::optional<DWPicture> previousIconPreview;
    // True while the Dock icon previews the document's custom icon.
    bool hasSetDockIcon = false;

    // --- Window-level controls ------------------------------------------------
    TWScrollView* viewer() const { return m_viewer; }
    QWidget* controlHolder() const { return m_controlHolder; }
    editor::InfoPane* propertyList() const { return m_propertyList; }
    editor::CapabilitiesPane* sandboxSettings1() const { return m_sandboxSettings1; }
    editor::OtherPane* myOthers() const { return m_myOthers; }
    editor::ReportPane* appReport() const { return m_appReport; }
    editor::ScriptButton* scriptButton1() const { return m_scriptButton1; }
    cacheCanvas* animShot() const { return m_animShot; }
    dropHandler* dropTimer() const { return m_dropTimer; }
    scriptEditorToolbar* myToolbar() const { return m_myToolbar; }
    // The General pane's handlers, when their subsystem is registered.
    editor::GeneralPane* generalPane() const { return m_general; }

    // --- The General pane's controls ------------------------------------------
    ImageWell* ImageWell1() const { return m_ImageWell1; }
    QCheckBox* appIcon() const { return m_appIcon; }
    // Control sets: nullptr for an index not in the set.
    QLabel* textLabel(int index) const;
    QFrame* sectionSeperator(int index) const;
    QRadioButton* resetPermissionsOption(int index) const;
    QPushButton* rightSideOptions(int index) const;
    // The member's index in its set; -1 when it is none of them.
    int indexOfTextLabel(const QWidget* member) const;
    int indexOfResetPermissionsOption(const QWidget* member) const;
    int indexOfRightSideOptions(const QWidget* member) const;
    static QList<int> textLabelIndexes();         // 0-8, 11, 24-27
    static QList<int> sectionSeperatorIndexes();  // 0, 2, 3, 4
    QComboBox* categorySelector() const { return m_categorySelector; }
    QComboBox* minOS() const { return m_minOS; }
    warningMessage* MinOSWarning() const { return m_MinOSWarning; }
    QLineEdit* copyrightField() const { return m_copyrightField; }
    QComboBox* versionNumberFormat() const { return m_versionNumberFormat; }
    QCheckBox* retinaSupport() const { return m_retinaSupport; }
    QWidget* Canvas1() const { return m_Canvas1; }
    editor::HelpWell* helpPath() const { return m_helpPath; }
    IdentityPopup* codeSignIdentity() const { return m_codeSignIdentity; }
    QComboBox* packing() const { return m_packing; }
    QStackedWidget* DMGCanvasOptions() const { return m_DMGCanvasOptions; }
    QLabel* getDMGCanvas() const { return m_getDMGCanvas; }
    TWBookmarkWell* DMGCanvasTemplate() const { return m_DMGCanvasTemplate; }
    QPushButton* DMGCanvasHelp() const { return m_DMGCanvasHelp; }
    TWBookmarkWell* wrapToLocation() const { return m_wrapToLocation; }
    QWidget* containerMigrationSettings() const { return m_containerMigrationSettings; }
    QCheckBox* containerMigration() const { return m_containerMigration; }
    editor::MigrationPathList* migrationPaths() const { return m_migrationPaths; }
    iconOnlyListController* migrationPathControl() const { return m_migrationPathControl; }
    QPushButton* showContainer() const { return m_showContainer; }

    // --- Menus ------------------------------------------------------------------
    // The toolbar's Action: by the item's name, then the item is pushed.
    void myToolbar_Action(QAction* item);
    // The window's menu-enabling step (also run on each menu's aboutToShow).
    void Event_EnableMenuItems();

    // --- Localisable captions and help tags of the General pane ----------------
    static QString kCategory();
    static QString kcategoryHelptag();
    static QString kMinOSVersion();
    static QString kminOSHelpTag();
    static QString kCopyRight();
    static QString kversionNumber();
    static QString kRetinaCaption();
    static QString kRetinaHelpTag();
    static QString kOnlyOnBuild();
    static QString kAppIconHelpTag();
    static QString kResetPermission();
    static QString kAddHelpCaption();
    static QString kenableCodesigning();
    static QString kAutoEnabledForAppStore();
    // The version-number editor's two format rows.
    static QString kAutoTrim();
    static QString kAppleFormat();

    // The name Export suggests for a document's settings archive: every "."
    // of the name an "_", one line, then the archive type's extension.
    static QString exportFileName(const QString& documentName);

    // The window's localisable messages.
    static QString kSettingsFolderMissing(const QString& name);
    static QString kContainerMissing(const QString& name);

    // The restoration's class identifier, and no contents of its own.
    std::optional<QJsonValue> storeData() override;
    void restoreData(const std::optional<QJsonValue>& data) override;

protected:
    void AddMenuHandlers() override;
    void EnableMenuItems() override;
    void Activate() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the document's application is on disk as a bundle: what the
    // toolbar's Wrap and the menu's Wrap and Verify need.
    bool applicationIsThere() const;
    friend class scriptEditorWindowTest;
    void CreateControls();
    void createGeneralPane();
    void Open();
    void fitReportPane();
    void fitPaneWidth();
    void placeOnScreen();
    // A pane's width and the vertical scroll bar's: the narrowest window
    // that shows a pane whole.
    int fittingWidth() const;

    // Menu commands.
    bool _EditEntitlementsinXcode_Action();
    bool _ViewInfo_Action();
    bool _ViewSummary_Action();
    bool _ViewPreviewIcononDock_Action();
    bool _ViewCapabilities_Action();
    bool _viewApplicationContainer_Action();
    bool _ViewApplicationSettingsFolder_Action();
    bool _ViewPreBuildScript_Action();
    bool _ViewCleaning_Action();
    bool _ViewBinaryInfo_Action();
    bool _viewlogdata_Action();
    bool _FileImportBrambletscript_Action();
    bool _FileExport_Action();
    bool _FileResetSettings_Action();
    bool _ViewWrappedApplication_Action();
    bool _FileWrapApplication_Action();
    bool _fileVerifyApplication_Action();

    TWScrollView* m_viewer = nullptr;
    QWidget* m_controlHolder = nullptr;
    editor::InfoPane* m_propertyList = nullptr;
    editor::CapabilitiesPane* m_sandboxSettings1 = nullptr;
    editor::OtherPane* m_myOthers = nullptr;
    editor::ReportPane* m_appReport = nullptr;
    editor::ScriptButton* m_scriptButton1 = nullptr;
    cacheCanvas* m_animShot = nullptr;
    dropHandler* m_dropTimer = nullptr;
    scriptEditorToolbar* m_myToolbar = nullptr;
    editor::GeneralPane* m_general = nullptr;

    ImageWell* m_ImageWell1 = nullptr;
    QCheckBox* m_appIcon = nullptr;
    QMap<int, QLabel*> m_textLabel;
    QMap<int, QFrame*> m_sectionSeperator;
    QMap<int, QRadioButton*> m_resetPermissionsOption;
    QMap<int, QPushButton*> m_rightSideOptions;
    QComboBox* m_categorySelector = nullptr;
    QComboBox* m_minOS = nullptr;
    warningMessage* m_MinOSWarning = nullptr;
    QLineEdit* m_copyrightField = nullptr;
    QComboBox* m_versionNumberFormat = nullptr;
    QCheckBox* m_retinaSupport = nullptr;
    QTextEdit* m_AboutBoxCredits = nullptr;
    QWidget* m_Canvas1 = nullptr;
    editor::HelpWell* m_helpPath = nullptr;
    IdentityPopup* m_codeSignIdentity = nullptr;
    QComboBox* m_packing = nullptr;
    QStackedWidget* m_DMGCanvasOptions = nullptr;
    QLabel* m_getDMGCanvas = nullptr;
    TWBookmarkWell* m_DMGCanvasTemplate = nullptr;
    QPushButton* m_DMGCanvasHelp = nullptr;
    TWBookmarkWell* m_wrapToLocation = nullptr;
    QWidget* m_containerMigrationSettings = nullptr;
    QCheckBox* m_containerMigration = nullptr;
    editor::MigrationPathList* m_migrationPaths = nullptr;
    iconOnlyListController* m_migrationPathControl = nullptr;
    QPushButton* m_showContainer = nullptr;

    // The pixels of the last slide's snapshot, painted over at the next.
    QImage m_shot;
    int m_currentPane = -1;
    // Counts the slides: only the latest one's end tidies up after it.
    int m_slides = 0;
    bool m_activating = false;
    bool m_placed = false;
    QList<QMenu*> m_watchedMenus;
};

namespace editor {
// Makes the program's editor windows scriptEditorWindow (the settings
// document's maker, which window restoration uses too); called at start-up.
void registerEditorWindow();
} // namespace editor
