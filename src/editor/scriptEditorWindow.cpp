/*
 * Runs the settings window of one application document. It builds the General pane's controls
 * itself, gets the other panes from the registered makers, and shows one pane at a time inside
 * m_viewer. Toolbar clicks and View commands meet in setInterface, which swaps the pane, records
 * it in the document and may slide it in. The document fills the controls through the setters;
 * edits return through the panes' signals to markAsDirty, which updatingInterface silences while a
 * pane is being filled. Methods that need the document fetch it through clDocument and have to
 * cope with nullptr.
 */
#include "editor/scriptEditorWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "bridge/FilesAndWorkspace.h"
#include "buildscripts/BrambletImport.h"
#include "controls/NSArrayEditor.h"
#include "controls/SmallControls.h"
#include "controls/TWBookmarkWell.h"
#include "nativeui/dropHandler.h"
#include "docframework/DialogService.h"
#include "docframework/DocServices.h"
#include "docframework/FileTypes.h"
#include "docframework/Localized.h"
#include "docframework/MenuHandlers.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/standardConstants.h"
#include "document/CrateloomFiles.h"
#include "document/DocumentServices.h"
#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "editor/scriptEditorToolbar.h"
#include "macos/Workspace.h"
#include "nativeui/ControlSnapshots.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/NativeControls.h"
#include "nativeui/ToolbarControls.h"
#include "nativeui/TWScrollView.h"
#include "nativeui/ImageWell.h"
#include "nativeui/StyledTextArea.h"
#include "nativeui/tillerset.h"
#include "services/TWBundle.h"
#include "services/TWWindowRestoration.h"
#include "services/twNotificationCenter.h"
#include "wraprun/DMGCanvas.h"

namespace {

// The width every pane is laid out at and the least width fitPaneWidth gives one. The window
// itself is wider by a scroll bar, see fittingWidth.
constexpr int kWidth = 600;
constexpr int kMinHeight = 420;
constexpr int kMaxHeight = 32000;

QString text(const char* key, const QString& english) { return docframework::localizedConstant(key, english); }

// The slide position of each pane: the left-to-right order of the pane
// buttons in the toolbar (Report, General, Capabilities, Info, Other).
int slidePosition(int pane) {
    // The ranks serve only to compare two panes when setInterface picks a slide's direction. From
    // General (2) to Info (4) the rank grows, so the new pane comes in from the right; from Info
    // to Report (1) it falls, so it comes from the left. A new pane needs a rank here that matches
    // its place in the toolbar.
    switch (pane) {
    case globalENums::Report: return 1;
    case globalENums::General: return 2;
    case globalENums::Capabilities: return 3;
    case globalENums::Info: return 4;
    case globalENums::Other: return 5;
    default: return 0;
    }
}

// Relies on General having the lowest and Report the highest value of the panes, with no gaps
// between them. A pane added outside that range would be taken for invalid, and setInterface would
// show General instead.
bool validPane(int pane) { return pane >= globalENums::General && pane <= globalENums::Report; }

// The identity pop-up while the identities subsystem has registered none:
// the name it was given, read-only.
class PlaceholderIdentityPopup : public IdentityPopup {
public:
    // The property set here is the mark that editor::isPlaceholder is documented to look for. The
    // label is the pop-up's whole display, so the identity can be read but not chosen.
    explicit PlaceholderIdentityPopup(QWidget* parent) : IdentityPopup(parent) {
        setProperty("crateloomPlaceholder", true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("identityName"));
        layout->addWidget(m_label);
        show();
    }
    QString signingIdentity() const override { return m_identity; }
    void setSigningIdentity(const QString& identity) override {
        // An identity equal but for upper and lower case counts as unchanged: nothing is stored,
        // the label stays and changed() is not emitted. Setting "abc" over "ABC" therefore keeps
        // "ABC", and filling in the same identity twice causes no second notice.
        if (identity.compare(m_identity, Qt::CaseInsensitive) == 0)
            return;
        m_identity = identity;
        m_label->setText(identity);
        emit changed();
    }
    // Remembered so that transparent() answers what was set; the drawing does not change.
    void setTransparent(bool on) override { m_transparent = on; }
    bool transparent() const override { return m_transparent; }
    int status() const override { return 0; }
    QString statusMessage() const override { return {}; }

private:
    QLabel* m_label;
    QString m_identity;
    bool m_transparent = false;
};

QLabel* makeLabel(QWidget* parent, const QString& caption, const QRect& frame, bool rightAligned = true) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(frame);
    label->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return label;
}

// The line is created hidden and disabled, unlike the labels from makeLabel, so a section break
// appears only after something shows it.
QFrame* makeSeparator(QWidget* parent, const QRect& frame) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(frame);
    line->setEnabled(false);
    line->hide();
    return line;
}

// Changes a copy of the widget's own font, so whatever else was set on it stays. The underline
// given to the DMG Canvas link in createGeneralPane survives this way, although the link is
// resized afterwards.
void smallFont(QWidget* w) {
    QFont f = w->font();
    f.setPointSizeF(tillerset::smallSystemFontSize());
    w->setFont(f);
}

} // namespace

// --- Captions ------------------------------------------------------------------------

QString scriptEditorWindow::kCategory() { return text("scriptEditor.kCategory", QStringLiteral("Category")); }
QString scriptEditorWindow::kcategoryHelptag() {
    return text("scriptEditor.kcategoryHelptag",
                QStringLiteral("The category that this application is listed under in the Mac App Store. Is also used "
                               "for sorting applications on Mac OS X 10.7 or newer."));
}
QString scriptEditorWindow::kMinOSVersion() { return text("scriptEditor.kMinOSVersion", QStringLiteral("Min. OS X")); }
QString scriptEditorWindow::kminOSHelpTag() {
    return text("scriptEditor.kminOSHelpTag",
                QStringLiteral("Alter the Minimum Required OS version by using this list, if set \"Don't Change\" it "
                               "will use the Xojo minimum. Version 10.6.6 is recommended for the Mac App Store."));
}
QString scriptEditorWindow::kCopyRight() { return text("scriptEditor.kCopyRight", QStringLiteral("Copyright")); }
QString scriptEditorWindow::kversionNumber() { return text("scriptEditor.kversionNumber", QStringLiteral("Version")); }
QString scriptEditorWindow::kRetinaCaption() {
    return text("scriptEditor.kRetinaCaption", QStringLiteral("High resolution mode (Retina)"));
}
QString scriptEditorWindow::kRetinaHelpTag() {
    return text("scriptEditor.kRetinaHelpTag",
                QStringLiteral("Enables \"Retina\" compatibility on Cocoa applications.\nWhile this enables Retina "
                               "support for the Cocoa application, and will generate Retina compatible icons for your "
                               "application. You still may need to update your application to be fully \"Retina\" "
                               "compatible."));
}
QString scriptEditorWindow::kOnlyOnBuild() { return text("scriptEditor.kOnlyOnBuild", QStringLiteral("Only on Build")); }
QString scriptEditorWindow::kAppIconHelpTag() {
    return text("scriptEditor.kAppIconHelpTag",
                QStringLiteral("When checked and a ICNS file or Image has been added, will insert a high resolution "
                               "icon into the Application"));
}
QString scriptEditorWindow::kResetPermission() {
    return text("scriptEditor.kResetPermission", QStringLiteral("Reset permissions"));
}
QString scriptEditorWindow::kAddHelpCaption() { return text("scriptEditor.kAddHelpCaption", QStringLiteral("Help Book")); }
QString scriptEditorWindow::kenableCodesigning() {
    return text("scriptEditor.kenableCodesigning", QStringLiteral("Code signature"));
}
QString scriptEditorWindow::kAutoEnabledForAppStore() {
    return text("scriptEditor.kAutoEnabledForAppStore", QStringLiteral("Automatically enabled for the Mac App Store"));
}
// This caption and kAppleFormat are stored under the versionNumberEditor prefix, not scriptEditor
// like the others. Keep the key when moving or renaming the method, or the lookup asks for a
// different text.
QString scriptEditorWindow::kAutoTrim() {
    return text("versionNumberEditor.kAutoTrim", QStringLiteral("Trim to 3 decimal places -- x.x.x"));
}
QString scriptEditorWindow::kAppleFormat() {
    return text("versionNumberEditor.kAppleFormat", QStringLiteral("Recommended Format -- x.x.x ( x )"));
}
// This message and the one for the container are put together here with no key lookup, so they
// read the same in every language.
QString scriptEditorWindow::kSettingsFolderMissing(const QString& name) {
    return QStringLiteral("The application settings for \"") + name + QStringLiteral("\" does not exist.");
}
QString scriptEditorWindow::kContainerMissing(const QString& name) {
    return QStringLiteral("The application container for \"") + name + QStringLiteral("\" does not exist.");
}

// --- Construction --------------------------------------------------------------------

scriptEditorWindow::scriptEditorWindow(QWidget* parent) : scriptEditor(parent) {
    setObjectName(QStringLiteral("scriptEditor"));
    setWindowTitle(QStringLiteral("Untitled"));
    // A document window with close and minimise buttons; no zoom, no full screen.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setAcceptDrops(true);
    // The order of the next three steps matters. The binder reaches the controls through the
    // window's accessors, so they must exist first; Open then works on controls whose General pane
    // handlers are already connected. m_general stays nullptr when no binder is registered, and
    // the three methods that use it check for that.
    CreateControls();
    m_general = editor::bindGeneralPane(*this);
    Open();
}

scriptEditorWindow::~scriptEditorWindow() = default;

void scriptEditorWindow::CreateControls() {
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    // Set before createGeneralPane runs, because that method makes its holder a child of
    // centralWidget().
    setCentralWidget(content);

    createGeneralPane();

    // The makers stop the program rather than answer nullptr, so the panes made here are used
    // without a check, both below and in the setters.
    m_sandboxSettings1 = editor::makeCapabilitiesPane(content);
    m_sandboxSettings1->setObjectName(QStringLiteral("sandboxSettings1"));
    m_sandboxSettings1->resize(kWidth, 1413);
    m_sandboxSettings1->setFocusPolicy(Qt::NoFocus);
    m_sandboxSettings1->hide();
    // The pane gets a callback in place of the document, and the callback asks clDocument afresh
    // on every call. The pane thus holds no reference that would keep the document alive, and it
    // sees nullptr as soon as the window has no document.
    m_sandboxSettings1->setDocumentRequest([this] { return clDocument(); });
    connect(m_sandboxSettings1, &editor::CapabilitiesPane::changedValue, this,
            &scriptEditorWindow::sandboxSettings1_changedValue);
    connect(m_sandboxSettings1, &editor::CapabilitiesPane::sandboxApplication, this,
            &scriptEditorWindow::sandboxSettings1_sandboxApplication);
    connect(m_sandboxSettings1, &editor::CapabilitiesPane::inheritanceChanged, this,
            &scriptEditorWindow::sandboxSettings1_inheritanceChanged);

    m_propertyList = editor::makeInfoPane(content);
    m_propertyList->setObjectName(QStringLiteral("propertyList"));
    m_propertyList->resize(kWidth, 739);
    m_propertyList->setFocusPolicy(Qt::NoFocus);
    m_propertyList->hide();
    m_propertyList->setDocumentRequest([this] { return clDocument(); });
    connect(m_propertyList, &editor::InfoPane::changed, this, &scriptEditorWindow::propertyList_changed);

    // The one scrolling area that hosts whichever pane is current. setInterface hands it a pane
    // with setDocument, and the slide moves this view as a whole, not the pane inside it.
    m_viewer = new TWScrollView(content);
    m_viewer->setObjectName(QStringLiteral("viewer"));
    m_viewer->setGeometry(0, 0, kWidth, 600);
    m_viewer->setHasVerticalScroller(true);
    m_viewer->setHasHorizontalScroller(true);
    // This desktop's scroll bars take room from the pane: shown only when
    // the pane doesn't fit, they never cover or cut a control for nothing.
    m_viewer->setAutoHidesScrollers(true);
    m_viewer->setHasBorder(false);
    m_viewer->setMagnification(0);
    m_viewer->minMagnification = 0.25f;
    m_viewer->maxMagnification = 4.0f;
    m_viewer->allowsMagnification = false;
    // The filter is set on the viewport, not on the view, because the Report pane has to follow
    // the height of the visible area; eventFilter does the fitting.
    m_viewer->scrollArea()->viewport()->installEventFilter(this);

    m_myOthers = editor::makeOtherPane(content);
    m_myOthers->setObjectName(QStringLiteral("myOthers"));
    m_myOthers->resize(kWidth, 751);
    m_myOthers->hide();

    m_appReport = editor::makeReportPane(content);
    m_appReport->setObjectName(QStringLiteral("appReport"));
    m_appReport->resize(kWidth, 384);
    m_appReport->setFocusPolicy(Qt::NoFocus);
    m_appReport->hide();

    // The window is only its first parent: addWidget below moves the button into the toolbar. It
    // is added after the toolbar's own items and so is the toolbar's last action, which
    // hideXojoElements counts on when it looks for it.
    m_scriptButton1 = editor::makeScriptButton(this);
    m_scriptButton1->setObjectName(QStringLiteral("scriptButton1"));
    m_scriptButton1->setText(QStringLiteral("Untitled"));
    m_scriptButton1->resize(90, 19);

    // Shows the picture of the outgoing pane during a slide. Until then it lies hidden at x =
    // -1200, twice the pane width left of the content; setInterface gives it its real place and
    // size.
    m_animShot = new cacheCanvas(content);
    m_animShot->setObjectName(QStringLiteral("animShot"));
    m_animShot->setGeometry(-kWidth * 2, 0, 100, 100);
    m_animShot->setFocusPolicy(Qt::NoFocus);
    // The snapshot covers all it shows: nothing beneath is painted with it.
    m_animShot->setAttribute(Qt::WA_OpaquePaintEvent);
    m_animShot->hide();

    m_dropTimer = new dropHandler(this);
    m_dropTimer->setObjectName(QStringLiteral("dropTimer"));
    m_dropTimer->setInterval(1);
    m_dropTimer->stop();

    m_myToolbar = new scriptEditorToolbar(this);
    addToolBar(Qt::TopToolBarArea, m_myToolbar);
    TWDocBasedWindow::setAllowsUserCustomization(m_myToolbar, false);
    connect(m_myToolbar, &scriptEditorToolbar::Action, this, &scriptEditorWindow::myToolbar_Action);
    // This desktop's windows have no title-bar band for the build-script
    // button: it sits at the toolbar's right end instead.
    m_myToolbar->addWidget(m_scriptButton1);

    // viewer fills the content; animShot and viewer move only while sliding.
    content->installEventFilter(this);

    // The panes are 600 wide; the window is as wide as a pane and the
    // vertical scroll bar beside it, and the user may widen it.
    resize(fittingWidth(), 600 + m_myToolbar->sizeHint().height());
    // Narrower than this, a pane and its vertical scroll bar would no longer fit side by side.
    // With a scroll bar 14 wide the smallest window is 614 x 420. The width has no real upper
    // limit, the height stops at 32000.
    setMinimumSize(fittingWidth(), kMinHeight);
    setMaximumSize(QWIDGETSIZE_MAX, kMaxHeight);
}

// Lays the pane out at fixed coordinates, one row beneath the other, and enters the numbered
// controls into maps from which textLabel, rightSideOptions and the other accessors answer. The
// numbers identify controls and say nothing about their position: the credits row, sixth from the
// top, has label 8. The final steps, small fonts and focus order, come last because they need the
// finished controls.
void scriptEditorWindow::createGeneralPane() {
    auto* holder = new QWidget(centralWidget());
    m_controlHolder = holder;
    holder->setObjectName(QStringLiteral("controlHolder"));
    holder->resize(kWidth, 724);
    holder->setFocusPolicy(Qt::NoFocus);
    holder->setAttribute(Qt::WA_TranslucentBackground);
    holder->hide();

    // The columns across the 600 wide pane: labels from 124 to 250, a gap of 6, fields from 256 to
    // 542, and the option buttons from 556 to 581. Widening a label means taking room on its left,
    // as the DMG Canvas row does.
    constexpr int labelX = 124, labelW = 126, fieldX = 256, fieldW = 286, optionX = 556;
    // Makes a label in the label column and files it under its number. Labels 11, 24 and 25 are
    // made by hand further down because their parent, place or alignment differs. A number added
    // here also belongs in textLabelIndexes.
    auto label = [&](int index, const QString& caption, int y, int h = 22) {
        QLabel* l = makeLabel(holder, caption, QRect(labelX, y, labelW, h));
        l->setObjectName(QStringLiteral("textLabel%1").arg(index));
        m_textLabel.insert(index, l);
        return l;
    };
    // The button's picture is chosen by this number in Open, where 1 and 5 have their own and the
    // rest share one. The help tag is optional.
    auto option = [&](int index, int y, const QString& helpTag = {}) {
        auto* b = new tillerset::FocusRingButton(holder);
        b->setObjectName(QStringLiteral("rightSideOptions%1").arg(index));
        b->setGeometry(optionX, y, 25, 19);
        if (!helpTag.isEmpty())
            b->setToolTip(helpTag);
        m_rightSideOptions.insert(index, b);
        return b;
    };
    auto separator = [&](int index, QWidget* parent, int y) {
        QFrame* s = makeSeparator(parent, QRect(20, y, 560, 2));
        s->setObjectName(QStringLiteral("sectionSeperator%1").arg(index));
        m_sectionSeperator.insert(index, s);
    };

    m_ImageWell1 = new ImageWell(holder);
    m_ImageWell1->setObjectName(QStringLiteral("ImageWell1"));
    m_ImageWell1->setGeometry(20, 20, 96, 96);
    m_ImageWell1->setFocusPolicy(Qt::StrongFocus);
    m_ImageWell1->setAcceptDrops(true);
    // A well shows its bezel also while empty, so the drop target is seen.
    m_ImageWell1->setImageFrameStyle(ImageWell::GrayBezel);

    m_appIcon = new QCheckBox(kOnlyOnBuild(), holder);
    m_appIcon->setObjectName(QStringLiteral("appIcon"));
    m_appIcon->setGeometry(14, 120, 108, 20);
    m_appIcon->setToolTip(kAppIconHelpTag());

    // Row 1: category.
    label(0, kCategory(), 20);
    m_categorySelector = new QComboBox(holder);
    m_categorySelector->setObjectName(QStringLiteral("categorySelector"));
    m_categorySelector->setGeometry(fieldX, 20, fieldW, 22);
    m_categorySelector->setToolTip(kcategoryHelptag());

    // Row 2: minimum system version.
    label(1, kMinOSVersion(), 50);
    m_minOS = new QComboBox(holder);
    m_minOS->setObjectName(QStringLiteral("minOS"));
    // Editable, so a version outside the list can be typed. setEditable installs a line edit with
    // its own completer, so the completer can be taken away only after it; left in place, typing
    // "10.1" would be completed to "10.10". NoInsert keeps a typed version from becoming a row of
    // the list.
    m_minOS->setEditable(true);
    m_minOS->setCompleter(nullptr);
    m_minOS->setInsertPolicy(QComboBox::NoInsert);
    m_minOS->setGeometry(fieldX, 50, 130, 22);
    m_minOS->setToolTip(kminOSHelpTag());
    m_minOS->addItems({kdontChange(), QStringLiteral("10.6"), QStringLiteral("10.6.6"), QStringLiteral("10.7"),
                       QStringLiteral("10.7.5"), QStringLiteral("10.8"), QStringLiteral("10.8.3"),
                       QStringLiteral("10.9"), QStringLiteral("10.10")});
    // Row 0 is the "don't change" choice, so a window not yet filled asks for no minimum version.
    m_minOS->setCurrentIndex(0);
    m_MinOSWarning = new warningMessage(holder);
    m_MinOSWarning->setObjectName(QStringLiteral("MinOSWarning"));
    m_MinOSWarning->setMessage(QStringLiteral("SDK not supported"));
    m_MinOSWarning->setGeometry(fieldX + 138, 50, 160, 22);
    m_MinOSWarning->hide();

    // Row 3: copyright.
    label(2, kCopyRight(), 80);
    m_copyrightField = new QLineEdit(holder);
    m_copyrightField->setObjectName(QStringLiteral("copyrightField"));
    m_copyrightField->setGeometry(fieldX, 80, fieldW, 22);
    option(5, 81)->setEnabled(false);

    // Row 4: version number format.
    label(3, kversionNumber(), 110);
    m_versionNumberFormat = new QComboBox(holder);
    m_versionNumberFormat->setObjectName(QStringLiteral("versionNumberFormat"));
    m_versionNumberFormat->setGeometry(fieldX, 110, fieldW, 22);
    // The rows are chosen by number through setVersionNumberFormat: 0 is the trimmed form, 1 the
    // recommended one. Changing their order changes what a given number shows.
    m_versionNumberFormat->addItems({kAutoTrim(), kAppleFormat()});
    m_versionNumberFormat->setCurrentIndex(0);

    // Row 5: high resolution.
    m_retinaSupport = new QCheckBox(kRetinaCaption(), holder);
    m_retinaSupport->setObjectName(QStringLiteral("retinaSupport"));
    m_retinaSupport->setGeometry(fieldX, 140, fieldW, 20);
    m_retinaSupport->setToolTip(kRetinaHelpTag());
    option(0, 140);
    separator(4, holder, 168);

    // Row 6: credits.
    label(8, QStringLiteral("Apple About Box Credits"), 176);
    m_AboutBoxCredits = new StyledTextArea(holder);
    m_AboutBoxCredits->setObjectName(QStringLiteral("AboutBoxCredits"));
    m_AboutBoxCredits->setGeometry(fieldX, 176, fieldW, 80);
    m_AboutBoxCredits->setAcceptRichText(true);
    m_AboutBoxCredits->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control, as everywhere else in the pane.
    m_AboutBoxCredits->setTabChangesFocus(true);
    option(1, 176, QStringLiteral("Display a Apple About box with the current settings"));

    // Row 7: reset permissions.
    label(7, kResetPermission(), 266);
    m_Canvas1 = new QWidget(holder);
    m_Canvas1->setObjectName(QStringLiteral("Canvas1"));
    m_Canvas1->setGeometry(fieldX, 264, fieldW, 46);
    m_Canvas1->setFocusPolicy(Qt::NoFocus);
    // Both radio buttons are children of m_Canvas1 and nothing else there is a radio button. Qt
    // makes radio buttons with the same parent exclusive, so checking one clears the other without
    // a button group.
    auto* entire = new QRadioButton(QStringLiteral("Entire application"), m_Canvas1);
    entire->setObjectName(QStringLiteral("resetPermissionsOption1"));
    entire->setGeometry(0, 2, fieldW, 20);
    auto* plistOnly = new QRadioButton(QStringLiteral("Plist file only"), m_Canvas1);
    plistOnly->setObjectName(QStringLiteral("resetPermissionsOption0"));
    plistOnly->setGeometry(0, 24, fieldW, 20);
    entire->setChecked(true);
    // The numbers run against the order on screen: the upper button, the entire application, is 1
    // and the lower one is 0. setResetPermissionsOption and indexOfResetPermissionsOption use
    // these numbers.
    m_resetPermissionsOption.insert(1, entire);
    m_resetPermissionsOption.insert(0, plistOnly);
    {
        // The line takes the last two pixels of the canvas: 44 plus a height of 2 gives its full
        // height of 46.
        QFrame* s = makeSeparator(m_Canvas1, QRect(0, 44, fieldW, 2));
        s->setObjectName(QStringLiteral("sectionSeperator0"));
        m_sectionSeperator.insert(0, s);
    }

    // Row 8: help book.
    label(6, kAddHelpCaption(), 318, 32);
    m_helpPath = editor::makeHelpWell(holder);
    m_helpPath->setObjectName(QStringLiteral("helpPath"));
    m_helpPath->setGeometry(fieldX, 318, fieldW, 32);
    m_helpPath->setFocusPolicy(Qt::StrongFocus);
    option(4, 324);
    separator(2, holder, 356);

    // Row 9: code signature.
    label(5, kenableCodesigning(), 364, 32);
    // Without a registered identities subsystem this answers nullptr and the placeholder steps in.
    // From here on m_codeSignIdentity is set, so Open and setSigningIdentity use it without a
    // check.
    m_codeSignIdentity = identityMenu::makePopup(1, holder);
    if (!m_codeSignIdentity)
        m_codeSignIdentity = new PlaceholderIdentityPopup(holder);
    m_codeSignIdentity->setObjectName(QStringLiteral("codeSignIdentity"));
    m_codeSignIdentity->setGeometry(fieldX, 364, fieldW, 32);
    m_codeSignIdentity->setFocusPolicy(Qt::StrongFocus);
    m_codeSignIdentity->setToolTip(
        QStringLiteral("Select the code sign identity to use when building or wrapping this application."));
    option(2, 370);
    separator(3, holder, 402);

    // Row 10: packing.
    label(4, QStringLiteral("Packing"), 410);
    // setPackageType selects these rows by number, from 0 for None to 5 for DMG Canvas with the
    // installer. A row put in the middle would shift the meaning of the numbers after it.
    m_packing = new QComboBox(holder);
    m_packing->setObjectName(QStringLiteral("packing"));
    m_packing->setGeometry(fieldX, 410, fieldW, 22);
    // "&&" of the captions shows as "&".
    m_packing->addItems({QStringLiteral("None"), QStringLiteral("Apple Installer package"), QStringLiteral("Zip file"),
                         QStringLiteral("Apple Installer & Zip file"), QStringLiteral("DMG Canvas"),
                         QStringLiteral("DMG Canvas & Apple Installer")});
    m_packing->setCurrentIndex(0);
    {
        // Lies exactly over the packing pop-up, at the same place and size, and starts hidden.
        // Showing it makes sense only while the pop-up is out of sight, or the two texts cover
        // each other.
        QLabel* l = makeLabel(holder, kAutoEnabledForAppStore(), QRect(fieldX, 410, fieldW, 22), false);
        l->setObjectName(QStringLiteral("textLabel11"));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0, 128, 0));
        l->setPalette(p);
        l->hide();
        m_textLabel.insert(11, l);
    }
    option(3, 411, QStringLiteral("Display Packaging Options"));

    // Row 11: DMG Canvas.
    label(27, QStringLiteral("DMG Canvas template"), 442)->hide();
    // Two pages share one place: page 0 is the download link, page 1 the well for the template.
    // Open and Activate pick the page by whether wraprun::DMGCanvas::path() finds the program. The
    // pages are made without a parent because addWidget makes them children of the stack.
    m_DMGCanvasOptions = new QStackedWidget(holder);
    m_DMGCanvasOptions->setObjectName(QStringLiteral("DMGCanvasOptions"));
    m_DMGCanvasOptions->setGeometry(fieldX, 440, fieldW, 26);
    m_getDMGCanvas = new QLabel(QStringLiteral("Download DMG Canvas to create DMG files..."));
    m_getDMGCanvas->setObjectName(QStringLiteral("getDMGCanvas"));
    {
        QFont f = m_getDMGCanvas->font();
        f.setUnderline(true);
        m_getDMGCanvas->setFont(f);
        QPalette p = m_getDMGCanvas->palette();
        p.setColor(QPalette::WindowText, QColor(255, 128, 0));
        m_getDMGCanvas->setPalette(p);
        m_getDMGCanvas->setCursor(Qt::PointingHandCursor);
    }
    m_DMGCanvasTemplate = new TWBookmarkWell;
    m_DMGCanvasTemplate->setObjectName(QStringLiteral("DMGCanvasTemplate"));
    m_DMGCanvasTemplate->setCueText({});
    m_DMGCanvasTemplate->setChooseButtonCaption({});
    m_DMGCanvasOptions->addWidget(m_getDMGCanvas);
    m_DMGCanvasOptions->addWidget(m_DMGCanvasTemplate);
    m_DMGCanvasOptions->setCurrentIndex(0);
    m_DMGCanvasOptions->hide();
    m_DMGCanvasHelp = new QPushButton(QStringLiteral("?"), holder);
    m_DMGCanvasHelp->setObjectName(QStringLiteral("DMGCanvasHelp"));
    // At the left of the row, before its label's text (right-aligned in
    // the label column), never over it.
    {
        QLabel* templateLabel = m_textLabel.value(27);
        // Label and help button are placed from the width of the text. A caption 140 wide exceeds
        // the column's 126, so the label moves left to start at 110 and still ends at 250; the
        // button, 22 wide with a gap of 6, goes to 250 - 140 - 6 - 22 = 82. A caption 120 wide
        // leaves the label alone and puts the button at 102. For a very wide text std::max keeps
        // the button inside the pane.
        const int caption = templateLabel->fontMetrics().horizontalAdvance(templateLabel->text()) + 2;
        if (caption > labelW)
            templateLabel->setGeometry(labelX + labelW - caption, 442, caption, 22);
        m_DMGCanvasHelp->setGeometry(std::max(0, labelX + labelW - caption - 6 - 22), 442, 22, 22);
    }
    m_DMGCanvasHelp->hide();

    // Row 12: destination.
    label(26, QStringLiteral("Destination"), 474, 26);
    m_wrapToLocation = new TWBookmarkWell(holder);
    m_wrapToLocation->setObjectName(QStringLiteral("wrapToLocation"));
    m_wrapToLocation->setGeometry(fieldX, 474, fieldW, 26);
    m_wrapToLocation->setCueText({});
    m_wrapToLocation->setChooseButtonCaption({});
    // Name only is the wells' default; the user's "Show path" choice of each
    // placement is kept in the user defaults and not overwritten here.

    // Rows 13 to 15: container migration.
    m_containerMigrationSettings = new QWidget(holder);
    // The migration controls share one container, so they can be shown, hidden or moved as a
    // block. Their coordinates count from the container: a label at 4 stands at 514 in the pane.
    m_containerMigrationSettings->setObjectName(QStringLiteral("containerMigrationSettings"));
    m_containerMigrationSettings->setGeometry(0, 510, 599, 151);
    m_containerMigrationSettings->setFocusPolicy(Qt::NoFocus);
    QWidget* block = m_containerMigrationSettings;
    {
        QLabel* l = makeLabel(block, QStringLiteral("Container migration"), QRect(labelX, 4, labelW, 20));
        l->setObjectName(QStringLiteral("textLabel25"));
        m_textLabel.insert(25, l);
        QLabel* p = makeLabel(block, QStringLiteral("Migration Paths"), QRect(labelX, 30, labelW, 20));
        p->setObjectName(QStringLiteral("textLabel24"));
        m_textLabel.insert(24, p);
    }
    m_containerMigration = new QCheckBox(QStringLiteral("Move non-sandbox items into the App Sandbox."), block);
    m_containerMigration->setObjectName(QStringLiteral("containerMigration"));
    m_containerMigration->setGeometry(fieldX, 4, 330, 20);
    m_migrationPaths = editor::makeMigrationPathList(block);
    m_migrationPaths->setObjectName(QStringLiteral("migrationPaths"));
    m_migrationPaths->setGeometry(fieldX, 30, fieldW, 90);
    m_migrationPaths->setHeaderHidden(true);
    m_migrationPaths->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_migrationPathControl = new iconOnlyListController(block);
    m_migrationPathControl->setObjectName(QStringLiteral("migrationPathControl"));
    m_migrationPathControl->setGeometry(fieldX + 20, 120, 41, 20);
    // A new list has no selection, so there is nothing to remove yet.
    m_migrationPathControl->setRemoveEnabled(false);
    m_showContainer = new QPushButton(QStringLiteral("View Container"), block);
    m_showContainer->setObjectName(QStringLiteral("showContainer"));
    // Ends at 542, flush with the right edge of the field column: 256 + 286 - 110 is 432, plus its
    // own width of 110.
    m_showContainer->setGeometry(fieldX + fieldW - 110, 122, 110, 24);

    // The small system font for the pane's labels and small controls; the
    // credits and the DMG Canvas help button keep the system font.
    for (QWidget* w : holder->findChildren<QWidget*>()) {
        if (w == m_AboutBoxCredits || w->parentWidget() == m_AboutBoxCredits || w == m_DMGCanvasHelp)
            continue;
        if (qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
            qobject_cast<QLineEdit*>(w))
            smallFont(w);
    }

    // Keyboard focus order.
    const QList<QWidget*> order = {m_ImageWell1,        m_appIcon,
                                   m_categorySelector,  m_minOS,
                                   m_copyrightField,    rightSideOptions(5),
                                   m_versionNumberFormat, m_retinaSupport,
                                   rightSideOptions(0), m_AboutBoxCredits,
                                   rightSideOptions(1), resetPermissionsOption(1),
                                   resetPermissionsOption(0), m_helpPath,
                                   rightSideOptions(4), m_codeSignIdentity,
                                   rightSideOptions(2), m_packing,
                                   rightSideOptions(3), m_containerMigration,
                                   m_migrationPaths,    m_migrationPathControl,
                                   m_showContainer,     m_wrapToLocation,
                                   m_DMGCanvasOptions,  m_DMGCanvasHelp};
    // Each call puts one control directly after its predecessor, so the pairs have to be linked
    // from first to last. A focusable control added to the pane needs its place in the list above,
    // or Tab reaches it out of turn.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// The window's open event: once, before the document fills the window.
void scriptEditorWindow::Open() {
    tillerset::setWantsLayer(centralWidget(), true);
    m_viewer->setHasVerticalScroller(true); // viewer_Open

    m_ImageWell1->setImageScaling(ImageWell::ProportionallyUpOrDown);
    // The General pane takes drops itself; the well alone takes none.
    m_ImageWell1->setEditable(false);

    tillerset::setDisplayMode(m_myToolbar, 3);
    // To be called just once in the life of the button; Open itself runs once, from the
    // constructor.
    m_scriptButton1->configure();

    // Gives each option button its picture: 1 the quick look sign, 5 the plus sign, the rest the
    // action sign. A button whose picture isn't found stays without one but still gets the flat
    // look below.
    for (auto it = m_rightSideOptions.cbegin(); it != m_rightSideOptions.cend(); ++it) {
        const int index = it.key();
        const QString name = index == 1   ? QStringLiteral("NSImageNameQuickLookTemplate")
                             : index == 5 ? QStringLiteral("NSImageNameAddTemplate")
                                          : QStringLiteral("NSImageNameActionTemplate");
        std::optional<DWPicture> picture = Dotwell::imageNamed(name);
        if (picture) {
            // The template mark and the new size are applied to a copy, so they are not made on
            // the picture that imageNamed answered.
            DWPicture copy = Dotwell::softCopy(*picture, -1, -1);
            Dotwell::setTemplate(copy, true);
            // The plus sign is drawn half as large again as it comes: a picture of 8 x 8 points
            // becomes 12 x 12.
            if (index == 5) {
                const QSizeF size = Dotwell::pointSize(copy);
                Dotwell::setSize(copy, float(size.width() * 1.5), float(size.height() * 1.5));
            }
            Dotwell::setIcon(it.value(), copy);
        }
        it.value()->setFlat(true);
        tillerset::setBackgroundStyle(it.value(), 2);
    }

    tillerset::setControlSizes(this, 1);
    tillerset::fixControls(this);

    // Gives the iCloud group its first state from the identity the pop-up holds right now, before
    // the document has filled the window.
    m_sandboxSettings1->updateDisplay(identityMenu::isAppStoreCert(m_codeSignIdentity->signingIdentity()));

    // Every control lays itself out again.
    resize(width(), height() + 1);
    resize(width(), height() - 1);

    if (!wraprun::DMGCanvas::path().isEmpty())
        m_DMGCanvasOptions->setCurrentIndex(1);
}

// --- Control sets ------------------------------------------------------------------

QLabel* scriptEditorWindow::textLabel(int index) const { return m_textLabel.value(index, nullptr); }
// The accessors answer nullptr for a number that has no control. sectionSeperator(1), for example,
// is nullptr, since the lines are numbered 0, 2, 3 and 4.
QFrame* scriptEditorWindow::sectionSeperator(int index) const { return m_sectionSeperator.value(index, nullptr); }
QRadioButton* scriptEditorWindow::resetPermissionsOption(int index) const {
    return m_resetPermissionsOption.value(index, nullptr);
}
QPushButton* scriptEditorWindow::rightSideOptions(int index) const { return m_rightSideOptions.value(index, nullptr); }

namespace {
template <typename Map>
int indexIn(const Map& map, const QWidget* member) {
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (member && it.value() == member)
            return it.key();
    return -1;
}
} // namespace

int scriptEditorWindow::indexOfTextLabel(const QWidget* member) const { return indexIn(m_textLabel, member); }
int scriptEditorWindow::indexOfResetPermissionsOption(const QWidget* member) const {
    return indexIn(m_resetPermissionsOption, member);
}
int scriptEditorWindow::indexOfRightSideOptions(const QWidget* member) const {
    return indexIn(m_rightSideOptions, member);
}
// These two lists are kept by hand and have to match what createGeneralPane enters into the maps.
// The gaps are real: there is no label 9, 10 or 12 to 23.
QList<int> scriptEditorWindow::textLabelIndexes() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 24, 25, 26, 27}; }
QList<int> scriptEditorWindow::sectionSeperatorIndexes() { return {0, 2, 3, 4}; }

// --- What the document and the panes call ---------------------------------------------

std::shared_ptr<crateloomDocument> scriptEditorWindow::clDocument() const {
    // Nullptr when the window has no document and also when it has one of another class. The
    // shared pointer answered keeps the document alive as long as the caller holds it, so a method
    // that stores it in a local can use it to its end.
    return std::dynamic_pointer_cast<crateloomDocument>(document());
}

// The common end of an edit. While updatingInterface is set the controls are being filled from the
// document, and their change signals must not count as edits. A document still empty is first
// marked as having data and then as dirty.
void scriptEditorWindow::markAsDirty() {
    if (updatingInterface)
        return;
    const auto doc = clDocument();
    if (!doc)
        return; // a popover can outlive its document
    if (doc->status() == TWDocument::statusEmpty)
        doc->markAsHavingData();
    doc->markAsDirty();
}

// Hands the pane the document's own entitlements dictionary, which the pane then edits in place,
// or nullptr without a document.
void scriptEditorWindow::updateEntitlements() {
    const auto doc = clDocument();
    m_sandboxSettings1->setEntitlements(doc ? doc->mainEntitlements : nullptr);
}

// Hides the controls that belong to Xojo projects. For a widget inside a QToolBar the visibility
// is governed by its action, so hiding the button alone would not last; the button's action is
// looked for at the end of the toolbar and hidden too. The comparison makes sure that no other
// item is hidden should the button not be last.
void scriptEditorWindow::hideXojoElements() {
    m_scriptButton1->setVisible(false);
    if (QAction* a = m_myToolbar->actions().isEmpty() ? nullptr : m_myToolbar->actions().last();
        a && m_myToolbar->widgetForAction(a) == m_scriptButton1)
        a->setVisible(false);
    m_appIcon->setVisible(false);
    m_myOthers->hideXojoElements();
}

void scriptEditorWindow::beginWrapping() {
    // Whatever holds the focus (a text area, a field, a list's cell
    // editor) ends its edit, so the value typed reaches the settings the
    // run copies.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == this) {
        // A cell editor is a child of the view's viewport, so the list is two parents up. For any
        // other control the cast gives nullptr and the step is skipped.
        if (auto* view = qobject_cast<QAbstractItemView*>(focus->parentWidget() ? focus->parentWidget()->parentWidget()
                                                                                   : nullptr))
            view->setFocus(); // a cell editor commits when its view takes the focus back
        // Read again because the list may have taken the focus in the step before. Clearing it
        // makes a text field finish its edit in the same way.
        focus = QApplication::focusWidget();
        if (focus)
            focus->clearFocus();
    }
    // Comes after the edits have ended; started earlier, the run would work with the values from
    // before the last one typed.
    if (const auto doc = clDocument())
        doc->performAction(crateloomDocument::actionWrap, nullptr);
}

void scriptEditorWindow::verifyApplication() {
    if (const auto doc = clDocument())
        doc->performAction(crateloomDocument::actionVerify, nullptr);
}

// This method and the next two pass the call to the General pane's handlers. Without a registered
// binder m_general is nullptr and they do nothing.
void scriptEditorWindow::updateSimpleInterface() {
    if (m_general)
        m_general->updateSimpleInterface();
}

void scriptEditorWindow::updateIconPreview() {
    if (m_general)
        m_general->updateIconPreview();
}

void scriptEditorWindow::setApplicationImage(const fw::FileRef& file) {
    if (m_general)
        m_general->setApplicationImage(file);
}

// Brings the program, or failing that this window, to the front before asking, so the message
// isn't hidden behind another window. Icon 1 is the caution sign and 2 the stop sign; any other
// number gives the plain note. The dialog's answer is not used.
void scriptEditorWindow::displayPrettyError(const QString& message, const QString& explanation, int icon) {
    if (auto* app = TWDocBasedApplication::instance())
        app->activateInFront(true);
    else
        activateWindow();
    docframework::MessageDialogRequest request;
    request.message = message;
    request.explanation = explanation;
    request.icon = icon == 1   ? docframework::DialogIcon::Caution
                   : icon == 2 ? docframework::DialogIcon::Stop
                               : docframework::DialogIcon::Note;
    request.sheetParent = this;
    docframework::dialogs().showMessageDialog(request);
}

void scriptEditorWindow::updateReportDetails() { m_appReport->updateDetails(); }

// --- The contract's setters -------------------------------------------------------------

void scriptEditorWindow::setMinOSVersions(const QStringList& rows) {
    // Emptying and refilling the list changes its current row several times. With the signals
    // blocked, the handlers of the pop-up don't take these steps for choices of the user.
    // Afterwards the first row is chosen, or none (-1) when the list is empty.
    const QSignalBlocker quiet(m_minOS);
    m_minOS->clear();
    m_minOS->addItems(rows);
    m_minOS->setCurrentIndex(rows.isEmpty() ? -1 : 0);
}

// Any number other than 0 selects the entire application, so an unexpected stored value falls on
// the default. Checking one button clears the other.
void scriptEditorWindow::setResetPermissionsOption(int index) {
    if (QRadioButton* b = resetPermissionsOption(index == 0 ? 0 : 1))
        b->setChecked(true);
}

void scriptEditorWindow::setSigningIdentity(const QString& identity) { m_codeSignIdentity->setSigningIdentity(identity); }
void scriptEditorWindow::setSandboxMode(int row) { m_sandboxSettings1->setSandboxMode(row); }
void scriptEditorWindow::setAppleServices(const NSDictionaryRef& settings) {
    m_sandboxSettings1->setAppleServices(settings);
}
void scriptEditorWindow::setUseInheritance(bool on) { m_sandboxSettings1->setUseInheritance(on); }
void scriptEditorWindow::setIconInBuildOnly(bool on) { m_appIcon->setChecked(on); }
void scriptEditorWindow::setHelpDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_helpPath->setDocument(document);
}
void scriptEditorWindow::setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_propertyList->setURLAliasesDocument(document);
}
void scriptEditorWindow::setUTIDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_propertyList->setUTIDocument(document);
}
void scriptEditorWindow::setMigrationDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_migrationPaths->setDocument(document);
}
// A row outside the list is ignored and the present choice stays: with six rows, 5 is taken and 6
// is not. The signals are not blocked here, so a handler of the pop-up runs when the row really
// changes.
void scriptEditorWindow::setPackageType(int row) {
    if (row >= 0 && row < m_packing->count())
        m_packing->setCurrentIndex(row);
}
// Takes 0 or 1 and ignores the rest, in the same way as setPackageType.
void scriptEditorWindow::setVersionNumberFormat(int row) {
    if (row >= 0 && row < m_versionNumberFormat->count())
        m_versionNumberFormat->setCurrentIndex(row);
}
void scriptEditorWindow::setDocumentTypes(const NSDictionaryRef& docTypes) { m_propertyList->setDocumentTypes(docTypes); }
void scriptEditorWindow::setMainKeys(const NSDictionaryRef& plistValues) { m_propertyList->setMainKeys(plistValues); }
void scriptEditorWindow::setUTIAction(int tag) { m_propertyList->setUTIAction(tag); }
void scriptEditorWindow::setContainerMigration(bool on) { m_containerMigration->setChecked(on); }
void scriptEditorWindow::setDMGCanvasTemplate(const std::shared_ptr<TWBookmark>& bookmark) {
    m_DMGCanvasTemplate->setBookmark(bookmark);
}
void scriptEditorWindow::setWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark) {
    m_wrapToLocation->setBookmark(bookmark);
}
void scriptEditorWindow::setScriptFile(const fw::FileRef& file) { m_scriptButton1->setScriptFile(file); }

// --- Answers to the hosted panes ----------------------------------------------------------

void scriptEditorWindow::sandboxSettings1_changedValue() {
    const auto doc = clDocument();
    if (!doc)
        return;
    // Marking the document dirty alone would not tell it that its entitlements file is out of
    // date, so this flag goes with it.
    doc->entitlementsNeedSaving = true;
    markAsDirty();
}

// A value equal to the stored one ends here, so a pane that reports back what it was just given
// does not make the document dirty. codesigning() may be missing, which counts the same as having
// no document.
void scriptEditorWindow::sandboxSettings1_sandboxApplication(int value) {
    const auto doc = clDocument();
    const auto signing = doc ? doc->codesigning() : nullptr;
    if (!signing || signing->sandbox() == value)
        return;
    signing->sandbox(value);
    doc->entitlementsNeedSaving = true;
    markAsDirty();
}

// Same pattern as the sandbox value, but entitlementsNeedSaving is left alone.
void scriptEditorWindow::sandboxSettings1_inheritanceChanged(bool value) {
    const auto doc = clDocument();
    const auto signing = doc ? doc->codesigning() : nullptr;
    if (!signing || signing->useInhertiance() == value)
        return;
    signing->useInhertiance(value);
    markAsDirty();
}

void scriptEditorWindow::propertyList_changed() { markAsDirty(); }

// --- Pane switching ---------------------------------------------------------------------------

void scriptEditorWindow::setInterface(int pane, bool animate) {
    // Shows a pane in fixed steps: photograph the old pane if a slide is wanted, hand the new one
    // to the viewer and fill it, fit its width, record it in the document, push its toolbar item,
    // and at last slide or simply fill the content. A number that names no pane shows General.
    // Calling it for the current pane again is allowed: the pane is filled afresh and nothing
    // slides.
    if (!validPane(pane))
        pane = globalENums::General;
    const auto doc = clDocument();
    // Switching to the pane on screen moves nothing, so no snapshot is laid
    // over the live pane.
    const bool slide = animate && pane != m_currentPane && m_currentPane >= 0;

    QWidget* content = centralWidget();
    // The picture has to be taken before the viewer gets the new pane. It is laid over the viewer
    // at the same size and raised to the top, so the exchange beneath it can't be seen.
    if (slide) {
        // What the viewer shows now, into the last snapshot's pixels (the
        // slide before let go of them) rather than into new ones.
        CoreGraphics::snapshot(m_viewer, m_shot);
        m_animShot->setCGImageCache(m_shot);
        m_animShot->setGeometry(0, 0, m_viewer->width(), m_viewer->height());
        m_animShot->show();
        m_animShot->raise();
        m_animShot->update(); // painted before the slide's first frame, from the same event loop
    }

    tillerset::setInspectorBar(m_AboutBoxCredits, false);

    // From here until the flag is cleared, markAsDirty returns at once. A return added in between
    // would leave it set, and later edits would no longer mark the document.
    updatingInterface = true;
    switch (pane) {
    case globalENums::General:
        // The simple controls repeat values that the Info pane can change as well, so they are
        // read again on each arrival.
        updateSimpleInterface();
        m_viewer->setDocument(m_controlHolder);
        break;
    case globalENums::Info:
        m_viewer->setDocument(m_propertyList);
        // Rebuilds the key rows from the dictionary on each arrival, because setMainKeys merely
        // assigns it and draws nothing.
        m_propertyList->updateMainKeys();
        break;
    case globalENums::Capabilities:
        m_viewer->setDocument(m_sandboxSettings1);
        break;
    case globalENums::Other:
        m_viewer->setDocument(m_myOthers);
        // The document is handed over on the first arrival that finds one. After that the pane has
        // it and this step is skipped.
        if (!m_myOthers->document() && doc)
            m_myOthers->setDocument(doc);
        m_myOthers->setVisible(true);
        break;
    case globalENums::Report:
        m_viewer->setDocument(m_appReport);
        if (doc)
            m_appReport->setDocument(doc);
        // Comes after the viewer has been given the pane: fitReportPane measures the visible area
        // and tells the viewer that its document changed size.
        fitReportPane();
        if (QWidget* type = m_appReport->executableReportType())
            tillerset::setControlSize(type, 1);
        m_appReport->update();
        break;
    }
    m_currentPane = pane;
    // Needed after each change of pane, since the height of the new one decides whether a vertical
    // scroll bar takes some of the width.
    fitPaneWidth();

    int direction = 0;
    // A stored page that names no pane counts as General: showing General
    // for it writes nothing until the user switches.
    const int stored = doc ? doc->lastPage() : globalENums::General;
    const int last = validPane(stored) ? stored : globalENums::General;
    // Compares with the page stored in the document, and writes only when it differs, so returning
    // to the stored page changes nothing there. With Capabilities (3) stored, choosing Other (5)
    // gives direction 1 and choosing General (2) gives -1.
    if (pane != last) {
        direction = slidePosition(pane) > slidePosition(last) ? 1 : -1;
        if (doc)
            doc->setLastPage(pane);
    }
    // The direction of a slide follows the pane shown, also when the
    // document had no lastPage for it.
    if (slide && direction == 0)
        direction = slidePosition(pane) > slidePosition(last) ? 1 : -1;

    // A switch from the menu or from the document has pushed nothing yet, so the toolbar is
    // brought in line here. This starts no second switch, because setPushed emits no Action.
    switch (pane) {
    case globalENums::General: m_myToolbar->setPushed(m_myToolbar->basic); break;
    case globalENums::Info: m_myToolbar->setPushed(m_myToolbar->plist); break;
    case globalENums::Capabilities: m_myToolbar->setPushed(m_myToolbar->capabilities); break;
    case globalENums::Other: m_myToolbar->setPushed(m_myToolbar->otherOptions); break;
    case globalENums::Report: m_myToolbar->setPushed(m_myToolbar->binaryInfo); break;
    }
    updatingInterface = false;

    // The viewer is put back to fill the content in any case, as it may stand elsewhere or have an
    // older size.
    if (!slide) {
        m_viewer->setGeometry(0, 0, content->width(), content->height());
        return;
    }
    const int w = width();
    auto* context = NSAnimationContext::make();
    // The two movements are collected in one group so that they run side by side with the same
    // duration and curve.
    context->beginGrouping();
    context->setDuration(0.5);
    context->setTimingFunction(QStringLiteral("easeOut"));
    // The new pane waits just outside the window on the side it comes from. In a window 614 wide,
    // direction 1 puts it at 614 while the snapshot leaves towards -614; direction -1 swaps the
    // two sides.
    m_viewer->move(direction < 0 ? -w : w, 0);
    context->alter(m_animShot, direction < 0 ? w : -w, 0, 0, 0);
    context->alter(m_viewer, 0, 0, 0, 0);
    // After the slide the snapshot goes, so clicks reach the live pane.
    context->hideAtTheEnd(m_animShot);
    // The completion runs later from the event loop, when the window may have been deleted. The
    // QPointer then reads as null, and the handler returns before it touches a member.
    QPointer<scriptEditorWindow> self(this);
    // A switch during the slide starts a new one, which stops this one: the
    // snapshot and the viewer are then the new slide's.
    context->setCompletionHandler([self, slide = ++m_slides] {
        if (!self || self->m_slides != slide)
            return;
        // Takes the snapshot view's share of the image away. QImage copies share their pixels, so
        // m_shot is then the only holder and the next snapshot can draw into it without a new
        // copy.
        self->m_animShot->setCGImageCache(QImage());
        QWidget* c = self->centralWidget();
        // The content may have been resized during the slide, so the size is read again here and
        // not remembered from the start.
        self->m_viewer->setGeometry(0, 0, c->width(), c->height());
    });
    context->endGrouping();
}

void scriptEditorWindow::fitReportPane() {
    // The report fills the visible height exactly and is not scrolled as a whole. Rounding down
    // matters: a height of 480.6 gives 480, while 481 would exceed the area and call for a scroll
    // bar.
    m_appReport->resize(m_appReport->width(), int(std::floor(m_viewer->contentViewBounds().height())));
    m_viewer->docSizeChanged(true);
}

// The panes are laid out kWidth wide; in a wider window the pane shown is as
// wide as the viewer leaves it beside its vertical scroll bar, and its lists
// and fields follow. The scroll bar's room is reckoned from the pane's
// height: the area shows or hides its bars only later.
void scriptEditorWindow::fitPaneWidth() {
    QWidget* pane = m_viewer->document();
    if (!pane)
        return;
    // Say the viewer is 800 x 600 and the scroll bar 14 wide. The General pane, 724 high, doesn't
    // fit and gets 800 - 14 = 786. A pane 384 high needs no scroll bar and gets the full 800. In a
    // viewer only 590 wide the pane stays at 600 and scrolls sideways.
    int room = m_viewer->width();
    if (pane->height() > m_viewer->height())
        room -= m_viewer->scrollArea()->verticalScrollBar()->sizeHint().width();
    const int width = std::max(kWidth, room);
    // Resizes only on a real difference, so the viewer isn't told of a change that did not happen.
    if (pane->width() != width) {
        pane->resize(width, pane->height());
        m_viewer->docSizeChanged(false);
    }
}

// --- Window events --------------------------------------------------------------------------------

bool scriptEditorWindow::eventFilter(QObject* watched, QEvent* event) {
    // The Report pane follows the height of the viewer's visible area. That
    // area gets its size from the window's resizes, and its first real one
    // only when the window is shown: a pane fitted on arrival before that
    // would keep the height of an area never laid out.
    if (m_viewer && watched == m_viewer->scrollArea()->viewport() && event->type() == QEvent::Resize &&
        m_viewer->document() == m_appReport)
        fitReportPane();
    if (watched == centralWidget() && event->type() == QEvent::Resize) {
        QWidget* c = centralWidget();
        // While a slide runs the animation owns the left edge.
        m_viewer->resize(c->width(), c->height());
        if (m_viewer->x() == 0)
            m_viewer->move(0, 0);
        fitPaneWidth();
    }
    // The filter only reacts to the resizes and passes the event on, so content and viewport still
    // handle it themselves.
    return scriptEditor::eventFilter(watched, event);
}


void scriptEditorWindow::Activate() {
    // One at a time: the question about an entitlements file edited
    // elsewhere activates the window again while it is asked.
    if (m_activating)
        return;
    // Set before the first question to the document and cleared at the end. On the way out in
    // between, the window no longer exists and there is no flag left to clear.
    m_activating = true;
    QPointer<scriptEditorWindow> self(this);
    if (const auto doc = clDocument()) {
        // This check may put a question to the user, and the window can be closed while it is
        // open. That is why self is tested after it and before each further use of a member.
        if (doc->entitlementsEditedExternally() && self)
            updateEntitlements();
        // A report that never got its document has gathered nothing yet; the first arrival at the
        // pane will do it, so a refresh is worth its work only for one that has been opened.
        if (self && doc->bundleDataHasChanged() && m_appReport->hasDocument())
            m_appReport->updateDetails();
        if (self)
            m_myToolbar->wrap->setEnabled(applicationIsThere());
    }
    if (!self)
        return;
    m_myOthers->setEnabled(true);
    m_myToolbar->binaryInfo->setEnabled(true);
    // Asked at each activation, so the template well replaces the download link once DMG Canvas
    // has been installed while this window was in the background, and the link returns after its
    // removal.
    m_DMGCanvasOptions->setCurrentIndex(wraprun::DMGCanvas::path().isEmpty() ? 0 : 1);
    m_activating = false;
}

void scriptEditorWindow::closeEvent(QCloseEvent* event) {
    // Taken before the close: the document may be gone once it is over.
    const auto doc = clDocument();
    const fw::FileRef file = doc ? doc->file() : nullptr;
    scriptEditor::closeEvent(event);
    // A close that was refused, for instance at the question about unsaved changes, leaves the
    // window as it was. What follows is done only for a window that really closes.
    if (!event->isAccepted())
        return;
    // The size and place the user gave come back when the application is
    // opened again.
    TWWindowRestoration::keepWindowBounds(this, file);
    m_viewer->setDocument(nullptr);
    // The dock icon belongs to the whole program, so a preview set by this window has to be taken
    // back before the window goes.
    if (hasSetDockIcon) {
        Dotwell::setDockIcon(std::nullopt);
        hasSetDockIcon = false;
    }
}

void scriptEditorWindow::showEvent(QShowEvent* event) {
    // Placing happens before the first showing and just once. Later showings, such as after the
    // window was hidden, keep the place the user gave it.
    if (!m_placed) {
        m_placed = true;
        placeOnScreen();
    }
    scriptEditor::showEvent(event);
    // The menus follow this window's enabling step when they open, so a
    // shortcut sees the same state as the menu.
    if (QMenuBar* bar = menuBar()) {
        // showEvent can run many times, so menus already connected are remembered in
        // m_watchedMenus and passed over; otherwise the enabling step would run once more for each
        // showing.
        for (QAction* top : bar->actions()) {
            QMenu* menu = top->menu();
            if (!menu || m_watchedMenus.contains(menu))
                continue;
            m_watchedMenus << menu;
            connect(menu, &QMenu::aboutToShow, this, [this] {
                // The menu items are found by name and may serve several windows. The test keeps a
                // window in the background from setting them for its own document.
                if (isActiveWindow())
                    Event_EnableMenuItems();
            });
        }
    }
}

// With a scroll bar 14 wide this gives 614. It is asked from the style each time because the
// extent depends on the style and the screen.
int scriptEditorWindow::fittingWidth() const { return kWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

void scriptEditorWindow::placeOnScreen() {
    // Restored bounds are kept when they land on a screen; a window that
    // was never placed opens centred on the screen of the front window.
    QScreen* screen = nullptr;
    // The first choice is the screen of the active window, then the primary one. For restored
    // bounds the screen they lie on takes precedence over both.
    if (QWidget* front = QApplication::activeWindow(); front && front != this)
        screen = front->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Qt sets WA_Moved when a window has been moved explicitly, which tells restored bounds from
    // the default ones.
    const bool restored = testAttribute(Qt::WA_Moved);
    QRect frame = geometry();
    frame.setWidth(std::max(frame.width(), fittingWidth()));
    frame.setHeight(std::clamp(frame.height(), kMinHeight, kMaxHeight));
    if (restored) {
        // The centre decides which screen the bounds belong to. The top left corner is the second
        // try, for a window whose centre lies off every screen.
        QScreen* landing = QGuiApplication::screenAt(frame.center());
        if (!landing)
            landing = QGuiApplication::screenAt(frame.topLeft());
        if (landing)
            screen = landing;
    }
    // Without any screen there is nothing to place against, so just the corrected size is applied.
    if (!screen) {
        resize(frame.size());
        return;
    }
    const QRect area = screen->availableGeometry();
    // The smallest size wins over the screen: on an area 400 high the upper limit becomes 420, not
    // 400. This also keeps the upper limit from falling below the lower one, for which std::clamp
    // has no defined result.
    frame.setHeight(std::clamp(frame.height(), kMinHeight, std::max(kMinHeight, area.height())));
    frame.setWidth(std::clamp(frame.width(), fittingWidth(), std::max(fittingWidth(), area.width())));
    if (!restored || !area.intersects(frame)) {
        frame.moveCenter(area.center());
    }
    // Wholly on the screen where it fits.
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
    // QRect's bottom() and right() name the last pixel inside, hence the + 1. An area from 0 with
    // height 1040 has bottom() 1039, so a frame 640 high may start at 400 at the latest. A frame
    // taller than the area is held at its top edge, which keeps the title bar in reach.
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    setGeometry(frame);
}

// A drag that no control has taken ends here and is refused, so the window itself receives no
// files.
void scriptEditorWindow::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }
void scriptEditorWindow::dropEvent(QDropEvent* event) { event->ignore(); }

// The window adds nothing of its own to the stored data. Which pane was shown is kept by the
// document, through setLastPage.
std::optional<QJsonValue> scriptEditorWindow::storeData() { return scriptEditor::storeData(); }
void scriptEditorWindow::restoreData(const std::optional<QJsonValue>& data) { scriptEditor::restoreData(data); }

// --- Toolbar -----------------------------------------------------------------------------------------

void scriptEditorWindow::myToolbar_Action(QAction* item) {
    QPointer<scriptEditorWindow> self(this);
    // The commands are told apart by the object names that scriptEditorToolbar's constructor gives
    // its items. Renaming an item there without changing it here leaves its click without effect.
    const QString name = scriptEditorToolbar::itemName(item);
    if (name == QLatin1String("basic"))
        setInterface(globalENums::General, true);
    else if (name == QLatin1String("plist"))
        setInterface(globalENums::Info, true);
    else if (name == QLatin1String("capabilities"))
        setInterface(globalENums::Capabilities, true);
    else if (name == QLatin1String("otherOptions"))
        setInterface(globalENums::Other, true);
    else if (name == QLatin1String("binaryInfo"))
        setInterface(globalENums::Report, true);
    else if (name == QLatin1String("wrap"))
        beginWrapping();
    else if (name == QLatin1String("helpButton")) {
        if (auto* app = TWDocBasedApplication::instance())
            app->showHelp();
    }
    // A command may have closed the window by now, so it is checked before the toolbar is used.
    // For Wrap and Help, which can't be checked, setPushed does nothing.
    if (self)
        m_myToolbar->setPushed(item);
}

// --- Menus ----------------------------------------------------------------------------------------------

void scriptEditorWindow::AddMenuHandlers() {
    // The commands starting with an underscore all answer true, also when there is no document or
    // a file could not be opened. The answer therefore says that the command was dealt with, not
    // that it succeeded; problems are reported in message boxes.
    auto& table = menuHandlers();
    table.bind(QStringLiteral("EditEntitlementsinXcode"), [this] { return _EditEntitlementsinXcode_Action(); });
    table.bind(QStringLiteral("ViewInfo"), [this] { return _ViewInfo_Action(); });
    table.bind(QStringLiteral("ViewSummary"), [this] { return _ViewSummary_Action(); });
    table.bind(QStringLiteral("ViewPreviewIcononDock"), [this] { return _ViewPreviewIcononDock_Action(); });
    table.bind(QStringLiteral("ViewCapabilities"), [this] { return _ViewCapabilities_Action(); });
    table.bind(QStringLiteral("viewApplicationContainer"), [this] { return _viewApplicationContainer_Action(); });
    table.bind(QStringLiteral("ViewApplicationSettingsFolder"),
               [this] { return _ViewApplicationSettingsFolder_Action(); });
    table.bind(QStringLiteral("ViewPreBuildScript"), [this] { return _ViewPreBuildScript_Action(); });
    table.bind(QStringLiteral("ViewCleaning"), [this] { return _ViewCleaning_Action(); });
    table.bind(QStringLiteral("ViewBinaryInfo"), [this] { return _ViewBinaryInfo_Action(); });
    table.bind(QStringLiteral("viewlogdata"), [this] { return _viewlogdata_Action(); });
    table.bind(QStringLiteral("FileImportBrambletscript"), [this] { return _FileImportBrambletscript_Action(); });
    table.bind(QStringLiteral("FileExport"), [this] { return _FileExport_Action(); });
    table.bind(QStringLiteral("FileResetSettings"), [this] { return _FileResetSettings_Action(); });
    table.bind(QStringLiteral("ViewWrappedApplication"), [this] { return _ViewWrappedApplication_Action(); });
    table.bind(QStringLiteral("FileWrapApplication"), [this] { return _FileWrapApplication_Action(); });
    table.bind(QStringLiteral("fileVerifyApplication"), [this] { return _fileVerifyApplication_Action(); });
    table.bind(QStringLiteral("FileClose"), [this] { return FileClose(); });
    table.bind(QStringLiteral("FileSave"), [this] { return FileSave(); });
    table.bind(QStringLiteral("ViewFullScreen"), [this] { return ViewFullScreen(); });
    table.bind(QStringLiteral("ViewShowToolbar"), [this] { return ViewShowToolbar(); });
    editor::addRegisteredMenuHandlers(*this, table);
}

void scriptEditorWindow::EnableMenuItems() { Event_EnableMenuItems(); }

bool scriptEditorWindow::applicationIsThere() const {
    const auto doc = clDocument();
    const fw::FileRef file = doc ? doc->file() : nullptr;
    // An application bundle on macOS is a folder, so a plain file doesn't count, nor does an
    // alias. Without a document or file the answer is false. The toolbar's Wrap item and the
    // wrapping commands share this test.
    return file && file->exists() && file->isFolder() && !file->isAlias();
}

void scriptEditorWindow::Event_EnableMenuItems() {
    const auto doc = clDocument();
    // Looks an item up by name. A menu without it gives nullptr, and the test around each use then
    // passes over that item.
    auto item = [](const char* name) { return docframework::menuItem(QString::fromLatin1(name)); };
    if (QAction* a = item("EditEntitlementsinXcode"))
        a->setEnabled(true); // without settings the command says why it opens nothing
    if (QAction* a = item("ViewPreviewIcononDock")) {
        // The item works as a switch: it carries a check mark while this window's icon is shown in
        // the dock.
        a->setEnabled(doc && doc->hasValidIcon());
        a->setCheckable(true);
        a->setChecked(hasSetDockIcon);
    }
    if (QAction* a = item("ViewApplicationContainer")) {
        const fw::FileRef container = doc ? doc->applicationContainer() : nullptr;
        a->setEnabled(container && container->exists());
    }
    if (QAction* a = item("ViewWrappedApplication")) {
        a->setEnabled(bool(doc));
        a->setVisible(true);
    }
    if (QAction* a = item("ViewPreBuildScript")) {
        const fw::FileRef folder = doc ? doc->dataFolderLocation() : nullptr;
        const fw::FileRef script =
            folder ? folder->child(QStringLiteral("preBuildScript.xojo_script")) : nullptr;
        // The script applies to Xojo projects alone, so for other tools the item disappears and is
        // not just greyed. It is also hidden while the script file does not exist yet.
        const bool shown = doc && doc->developedWith == crateloomDocument::toolXojo && script && script->exists();
        a->setVisible(shown);
        a->setEnabled(shown);
    }
    // Follows the toolbar, so menu and toolbar agree on whether the report can be opened.
    if (QAction* a = item("ViewBinaryInfo"))
        a->setEnabled(m_myToolbar->binaryInfo->isEnabled());
    // Wrapping and verifying need the application, as the toolbar's Wrap does.
    const bool there = applicationIsThere();
    for (const char* name : {"FileWrapApplication", "FileVerifyApplication"})
        if (QAction* a = item(name))
            a->setEnabled(there);
    // A settings folder named by no valid identifier can't be shown.
    if (QAction* a = item("ViewApplicationSettingsFolder"))
        a->setEnabled(doc && doc->dataFolderLocation());
    editor::enableRegisteredMenuItems(*this);
}

// The five pane commands go the same way as a toolbar click. setInterface pushes the matching
// toolbar item itself, so nothing more is needed here.
bool scriptEditorWindow::_ViewBinaryInfo_Action() {
    setInterface(globalENums::Report, true);
    return true;
}
bool scriptEditorWindow::_ViewSummary_Action() {
    setInterface(globalENums::General, true);
    return true;
}
bool scriptEditorWindow::_ViewCapabilities_Action() {
    setInterface(globalENums::Capabilities, true);
    return true;
}
bool scriptEditorWindow::_ViewInfo_Action() {
    setInterface(globalENums::Info, true);
    return true;
}
bool scriptEditorWindow::_ViewCleaning_Action() {
    setInterface(globalENums::Other, true);
    return true;
}
bool scriptEditorWindow::_FileWrapApplication_Action() {
    beginWrapping();
    return true;
}
bool scriptEditorWindow::_fileVerifyApplication_Action() {
    verifyApplication();
    return true;
}

bool scriptEditorWindow::_EditEntitlementsinXcode_Action() {
    // Goes through in stages, each ending with a message when it fails: the settings folder must
    // exist, the entitlements file is written if it isn't there, edits are saved, and then the
    // file is opened. The window is watched along the way because saving may take it away.
    const auto doc = clDocument();
    if (!doc)
        return true;
    QPointer<scriptEditorWindow> self(this);
    const fw::FileRef location = doc->dataFolderLocation();
    if (!location || !location->exists() || !location->isFolder()) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The entitlements of \"%1\" can't be edited yet: its settings have not been saved.")
                .arg(doc->name()),
            this);
        return true;
    }
    fw::FileRef file = doc->entitlementsMainFile(false);
    if (file && !file->exists()) {
        // Written first, so the file opened holds what the pane shows (an
        // autosave writes only an edited document).
        doc->entitlementsNeedSaving = true;
        doc->markAsDirty();
    }
    // Also runs when the file is already there, so edits still waiting in the document reach the
    // disk before another program reads the file.
    doc->autoSave();
    if (!self)
        return true;
    // Asked again after saving, since the earlier answer may stand for a file that did not exist
    // at that time.
    file = doc->entitlementsMainFile(false);
    if (!file || !file->exists()) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The entitlements file of \"%1\" could not be written.").arg(doc->name()), this);
        return true;
    }
    // No program named "Xcode" here: the desktop's opener for the file.
    bool opened = Halyard2015::NSWorkspaceOpenFileWithApplication(file, QStringLiteral("Xcode"));
    // The second attempt is made only after the first has failed, so the file isn't opened twice.
    if (!opened)
        opened = macos::NSWorkspace::sharedWorkspace()->openFile(file->nativePath());
    if (!opened && self)
        docframework::dialogs().showMessageBox(
            QStringLiteral("The entitlements file \"%1\" could not be opened.").arg(file->name()), this);
    return true;
}

bool scriptEditorWindow::_ViewApplicationSettingsFolder_Action() {
    const auto doc = clDocument();
    if (!doc)
        return true;
    // Looked up, never made: a menu command creates no folders.
    const fw::FileRef folder = doc->dataFolderLocation();
    if (folder && folder->exists() && folder->isFolder() && !folder->isAlias())
        macos::NSWorkspace::sharedWorkspace()->openFile(folder->nativePath());
    else if (folder && folder->exists())
        Halyard2015::showInFinder(folder); // a link or a pipe is shown, never opened
    else
        docframework::dialogs().showMessageBox(kSettingsFolderMissing(doc->file() ? doc->file()->name() : doc->name()),
                                               this);
    return true;
}

bool scriptEditorWindow::_viewApplicationContainer_Action() {
    // When there is no container, the message names the application's file, or the document itself
    // if it has no file.
    const auto doc = clDocument();
    if (!doc)
        return true;
    const fw::FileRef container = doc->applicationContainer();
    if (container && container->exists())
        Halyard2015::showInFinder(container);
    else
        docframework::dialogs().showMessageBox(kContainerMissing(doc->file() ? doc->file()->name() : doc->name()), this);
    return true;
}

bool scriptEditorWindow::_ViewPreBuildScript_Action() {
    const auto doc = clDocument();
    // Whether the script exists isn't tested here; Event_EnableMenuItems disables the command
    // while it is missing.
    const fw::FileRef folder = doc ? doc->dataFolderLocation() : nullptr;
    if (folder)
        Halyard2015::showInFinder(folder->child(QStringLiteral("preBuildScript.xojo_script")));
    return true;
}

bool scriptEditorWindow::_ViewWrappedApplication_Action() {
    const auto doc = clDocument();
    if (!doc)
        return true;
    const fw::FileRef folder = doc->wrappedFolder();
    if (!folder || !folder->exists()) {
        docframework::dialogs().showMessageBox(QStringLiteral("The Wrapped folder doesn't exist"), this);
        return true;
    }
    // The wrapped copy is looked for under the same name as the original: "Foo.app" is expected as
    // the child "Foo.app" of the wrapped folder. A document without a file has no name to look for
    // and ends at the message below.
    const fw::FileRef wrapped = doc->file() ? folder->child(doc->file()->name()) : nullptr;
    if (wrapped && wrapped->exists())
        Halyard2015::showInFinder(wrapped); // selected, never read
    else
        docframework::dialogs().showMessageBox(QStringLiteral("The wrapped Application doesn't exist"), this);
    return true;
}

bool scriptEditorWindow::_viewlogdata_Action() {
    if (const auto doc = clDocument())
        doc->showLogWindow();
    return true;
}

bool scriptEditorWindow::_ViewPreviewIcononDock_Action() {
    // Switches between the two states. hasSetDockIcon becomes true only after a picture was really
    // set, so an empty well leaves everything as it was, and closeEvent knows whether there is an
    // icon to take back.
    if (!hasSetDockIcon) {
        const std::optional<DWPicture>& picture = m_ImageWell1->image();
        if (!picture)
            return true;
        Dotwell::setDockIcon(picture);
        hasSetDockIcon = true;
    } else {
        Dotwell::setDockIcon(std::nullopt);
        hasSetDockIcon = false;
    }
    return true;
}

bool scriptEditorWindow::_FileImportBrambletscript_Action() {
    const auto doc = clDocument();
    if (!doc)
        return true;
    docframework::OpenDialogRequest request;
    QStringList types;
    // A file type that isn't available is left out. The names of the others are joined with a
    // semicolon, so two types "A" and "B" give "A;B".
    for (const FileTypeRef& type : {XojoFormats::xojo_script_file(), XojoFormats::RealBasicScript()})
        if (type)
            types << type->name;
    request.fileTypes = types.join(QLatin1Char(';'));
    request.multipleSelection = false;
    request.sheetParent = this;
    const QList<fw::FileRef> chosen = docframework::dialogs().showOpenDialog(request);
    // A cancelled dialog answers an empty list, and then nothing is imported.
    if (!chosen.isEmpty() && chosen.first())
        bramblet::importBrambletScript(*doc, chosen.first());
    return true;
}

QString scriptEditorWindow::exportFileName(const QString& documentName) {
    // Turns a document name into a usable file name: "My.App/Two" becomes "My_App_Two". Control
    // characters and line breaks turn into blanks, simplified() then reduces runs of blanks to one
    // and trims the ends. The separators are replaced first, while the extension with its own dot
    // is not yet attached.
    QString base = documentName;
    // One line, no path separators, every "." an "_": the only "." left
    // is the extension's.
    base.replace(QLatin1Char('.'), QLatin1Char('_'));
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (QChar& c : base)
        if (c.category() == QChar::Other_Control || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    base = base.simplified();
    // Names longer than a file system takes are cut, keeping room for the extension.
    constexpr int kMaximumBase = 200;
    if (base.size() > kMaximumBase)
        base.truncate(kMaximumBase);
    // Tested after the cleaning, because a name made up of nothing but blanks becomes empty only
    // there.
    if (base.isEmpty())
        base = QStringLiteral("Untitled");
    const FileTypeRef type = CrateloomFiles::compressedCrateloomDataFile();
    // A type may list several extensions; the first one counts, and its leading dot is removed
    // since one is added below. ".one;.two" gives "one". The fixed extension stands in when the
    // type isn't available.
    QString extension = type ? type->extensions.section(QLatin1Char(';'), 0, 0).trimmed() : QStringLiteral("crateloomData");
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    return base + QLatin1Char('.') + extension;
}

bool scriptEditorWindow::_FileExport_Action() {
    const auto doc = clDocument();
    if (!doc)
        return true;
    docframework::SaveDialogRequest request;
    const FileTypeRef type = CrateloomFiles::compressedCrateloomDataFile();
    request.fileTypes = type ? type->name : QString();
    request.suggestedFileName = exportFileName(doc->name());
    request.sheetParent = this;
    const fw::FileRef destination = docframework::dialogs().showSaveDialog(request);
    // Cancelling the dialog answers nullptr, and no file is written.
    if (destination)
        doc->exportData(destination);
    return true;
}

bool scriptEditorWindow::_FileResetSettings_Action() {
    const auto doc = clDocument();
    if (!doc)
        return true;
    docframework::MessageDialogRequest request;
    request.message = QStringLiteral("Are you sure you want to reset the settings for \"") + doc->name() +
                      QStringLiteral("\"?");
    request.explanation = QStringLiteral("This action currently cannot be undone and all the current settings will be lost.");
    request.icon = docframework::DialogIcon::Caution;
    request.actionCaption = QStringLiteral("Reset");
    request.cancelCaption = standardConstants::cancel();
    request.cancelShown = true;
    request.sheetParent = this;
    // Any answer but the Reset button leaves the settings untouched, closing the dialog included.
    if (docframework::dialogs().showMessageDialog(request) != docframework::DialogButton::Action)
        return true;
    // Without the application there is no identifier to send.
    const auto again = clDocument();
    // The document is fetched once more because it may have gone, or lost its application, while
    // the question was open.
    if (!again || !again->applicationBundle) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The settings can't be reset while the application is missing."), this);
        return true;
    }
    const QString identifier = again->applicationBundle->bundleIdentifier();
    // The window does not reset anything itself. It sends the identifier of the application with
    // the notice, so a receiver can tell which document is meant. The pointer to the window is
    // just an address and does not keep it alive.
    twNotificationCenter::send(QStringLiteral("crateloomNotificationResetDocument"), fw::Variant(identifier),
                               fw::Variant(fw::Pointer{static_cast<void*>(this)}));
    return true;
}

// --- Registration ------------------------------------------------------------------------------------

namespace editor {
// Has to run before the first document asks for its window. The window is made without a parent,
// so it belongs to whoever calls the maker.
void registerEditorWindow() {
    document::services().makeEditorWindow = []() -> scriptEditor* { return new scriptEditorWindow; };
}
} // namespace editor
