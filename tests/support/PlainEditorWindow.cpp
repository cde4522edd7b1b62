/*
 * Builds a settings window of five tabbed panes from stock Qt widgets and connects it to a
 * crateloomDocument in both directions. Values come in through the setter overrides, which fill
 * labels, lists, tables and boxes. Changes go out through the signal handlers connected at the end
 * of the constructor, which fetch the document with doc() and store the new value. Both directions
 * share updatingInterface: while it is true the handlers store nothing, so a caller that fills
 * connected controls has to set it first. The two menu handlers start a run of the document
 * through startRun().
 */
#include "support/PlainEditorWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "bridge/WindowHelpers.h"
#include "document/DocumentServices.h"
#include "document/DocumentSettings.h"
#include "document/crateloomDocument.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "services/TWBookmark.h"

namespace {

// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression. The object name is what findChild() looks for, so changing one breaks lookups by
// that name.
template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The row order matters to the callers: for packing and versionNumberFormat the row number itself
// is the value passed to the document.
QComboBox* popup(const char* name, const QStringList& rows) {
    auto* box = named(new QComboBox, name);
    box->addItems(rows);
    return box;
}

// A short text for a stored value of the property list.
QString describe(macos::id value) {
    NSObject binding(value, true);
    return binding.description();
}

// Old rows go first, so a null dictionary leaves an empty table rather than the previous contents.
// The keys are sorted to give the same row order on each fill; the sort is case-sensitive, so
// "Zoo" comes before "apple".
void fillTable(QTableWidget* table, const NSDictionaryRef& d) {
    table->setRowCount(0);
    if (!d)
        return;
    QStringList keys = d->allKeys();
    keys.sort();
    // The rows must exist before the loop, because setItem() does nothing for a row outside the
    // table. The table owns the items it is given.
    table->setRowCount(int(keys.size()));
    for (int row = 0; row < keys.size(); ++row) {
        table->setItem(row, 0, new QTableWidgetItem(keys.at(row)));
        table->setItem(row, 1, new QTableWidgetItem(describe(d->valueForKey(keys.at(row)))));
    }
}

} // namespace


// The handlers are connected last, after the boxes have their rows. Adding the first row to an
// empty combo box moves its index from -1 to 0, and an earlier connection would report that as a
// change.
PlainEditorWindow::PlainEditorWindow(QWidget* parent) : scriptEditor(parent) {
    setObjectName(QStringLiteral("scriptEditor"));
    m_panes = named(new QTabWidget, "panes");
    setCentralWidget(m_panes);

    // General.
    auto* general = new QWidget;
    auto* form = new QFormLayout(general);
    m_minOS = named(new QComboBox, "minOS");
    m_minOS->setEditable(true);
    form->addRow(QStringLiteral("Minimum system version:"), m_minOS);
    auto* permissions = named(new QWidget, "resetPermissionsOption");
    auto* permissionsLayout = new QHBoxLayout(permissions);
    permissionsLayout->setContentsMargins(0, 0, 0, 0);
    // The group is no widget and sits in no layout, so the window is its parent and deletes it. It
    // is exclusive by default: checking one button unchecks the other.
    m_resetPermissions = new QButtonGroup(this);
    auto* keep = named(new QRadioButton(QStringLiteral("Keep")), "resetPermissionsOption0");
    auto* reset = named(new QRadioButton(QStringLiteral("Reset")), "resetPermissionsOption1");
    // The ids are the option numbers used by setResetPermissionsOption(), and the toggle handler
    // takes id 1 as true.
    m_resetPermissions->addButton(keep, 0);
    m_resetPermissions->addButton(reset, 1);
    permissionsLayout->addWidget(keep);
    permissionsLayout->addWidget(reset);
    form->addRow(QStringLiteral("File permissions:"), permissions);
    m_identity = named(new QLabel, "codeSignIdentity");
    form->addRow(QStringLiteral("Signing identity:"), m_identity);
    m_appIcon = named(new QCheckBox(QStringLiteral("Custom icon in release builds only")), "appIcon");
    form->addRow(QString(), m_appIcon);
    m_iconPreview = named(new QLabel, "iconPreview");
    form->addRow(QStringLiteral("Icon:"), m_iconPreview);
    m_helpPath = named(new QLabel, "helpPath");
    form->addRow(QStringLiteral("Help book:"), m_helpPath);
    // The row number is the packaging type: choosing "Apple Installer & Zip file" calls type(3). A
    // row inserted in the middle would shift the meaning of those after it.
    m_packing = popup("packing", {QStringLiteral("None"), QStringLiteral("Apple Installer package"),
                                  QStringLiteral("Zip file"), QStringLiteral("Apple Installer & Zip file"),
                                  QStringLiteral("DMG Canvas"), QStringLiteral("DMG Canvas & Apple Installer")});
    form->addRow(QStringLiteral("Packaging:"), m_packing);
    m_dmgTemplate = named(new QLabel, "DMGCanvasTemplate");
    form->addRow(QStringLiteral("Disk image template:"), m_dmgTemplate);
    m_versionFormat = popup("versionNumberFormat", {QStringLiteral("Trim to 3 decimal places -- x.x.x"),
                                                    QStringLiteral("Recommended Format -- x.x.x ( x )")});
    form->addRow(QStringLiteral("Version numbers:"), m_versionFormat);
    m_wrapTo = named(new QLabel, "wrapToLocation");
    form->addRow(QStringLiteral("Wrap to:"), m_wrapTo);
    m_containerMigration = named(new QCheckBox(QStringLiteral("Migrate files into the container")), "containerMigration");
    form->addRow(QString(), m_containerMigration);
    m_migrationPaths = named(new QListWidget, "migrationPaths");
    form->addRow(QStringLiteral("Migration paths:"), m_migrationPaths);
    m_credits = named(new QTextEdit, "AboutBoxCredits");
    form->addRow(QStringLiteral("About box credits:"), m_credits);
    m_scriptButton = named(new QPushButton(QStringLiteral("Build script")), "scriptButton1");
    form->addRow(QString(), m_scriptButton);
    m_panes->addTab(general, QStringLiteral("General"));

    // Info.
    auto* info = named(new QWidget, "propertyList");
    auto* infoLayout = new QVBoxLayout(info);
    m_mainKeys = named(new QTableWidget(0, 2), "mainKeys");
    m_mainKeys->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    m_mainKeys->horizontalHeader()->setStretchLastSection(true);
    infoLayout->addWidget(m_mainKeys);
    m_docTypes = named(new QListWidget, "documentTypesList");
    m_urlTypes = named(new QListWidget, "URlAlises");
    m_utis = named(new QListWidget, "UTITypes");
    m_utiAction = named(new QComboBox, "UTIAction");
    // The row tag is the value stored.
    Halyard2014::addRow(m_utiAction, QStringLiteral("Merge with the application's declarations"), fw::Variant(int32_t(0)));
    Halyard2014::addRow(m_utiAction, QStringLiteral("Replace the application's declarations"), fw::Variant(int32_t(1)));
    Halyard2014::addRow(m_utiAction, QStringLiteral("Leave declarations out"), fw::Variant(int32_t(2)));
    auto* lists = new QHBoxLayout;
    lists->addWidget(m_docTypes);
    lists->addWidget(m_urlTypes);
    lists->addWidget(m_utis);
    infoLayout->addLayout(lists);
    infoLayout->addWidget(m_utiAction);
    m_panes->addTab(info, QStringLiteral("Info"));

    // Capabilities.
    auto* capabilities = named(new QWidget, "sandboxSettings1");
    auto* capLayout = new QVBoxLayout(capabilities);
    m_sandbox = popup("appSandboxEnabled", {QStringLiteral("App Store Only"), QStringLiteral("Always"), QStringLiteral("Never")});
    m_inheritance = named(new QCheckBox(QStringLiteral("Helpers inherit the sandbox")), "useInheritance");
    m_services = named(new QLabel, "appleServices");
    m_entitlements = named(new QTableWidget(0, 2), "entitlements");
    m_entitlements->setHorizontalHeaderLabels({QStringLiteral("Entitlement"), QStringLiteral("Value")});
    m_entitlements->horizontalHeader()->setStretchLastSection(true);
    capLayout->addWidget(m_sandbox);
    capLayout->addWidget(m_inheritance);
    capLayout->addWidget(m_services);
    capLayout->addWidget(m_entitlements);
    m_panes->addTab(capabilities, QStringLiteral("Capabilities"));

    // The last two panes are empty but hold indexes 3 and 4, so a pane number from 0 to 4 passed
    // to setInterface() has a tab to show.
    m_panes->addTab(named(new QWidget, "otherOptions"), QStringLiteral("Other"));
    m_panes->addTab(named(new QWidget, "report"), QStringLiteral("Report"));
    resize(760, 620);

    // Plain controls write their changes back.
    connect(m_appIcon, &QCheckBox::toggled, this, [this](bool on) {
        // The pointer declared in the condition keeps the document alive for the whole branch. No
        // document, or a fill in progress, means nothing is stored.
        if (auto d = doc(); d && !updatingInterface) {
            d->setIconInBuildOnly(on);
            edited();
        }
    });
    connect(m_containerMigration, &QCheckBox::toggled, this, [this](bool on) {
        if (auto d = doc(); d && !updatingInterface)
            d->setUseContainerMigration(on);
    });
    // Switching from Keep to Reset raises the signal twice, as (0, false) and (1, true). The test
    // of `on` lets only the newly checked button through, so the document is set once, here to
    // true.
    connect(m_resetPermissions, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (auto d = doc(); d && on && !updatingInterface) {
            d->setResetPermissions(id == 1);
            edited();
        }
    });
    // What is stored is the tag of the chosen row, not its position, so these rows could be
    // reordered without changing stored values.
    connect(m_utiAction, &QComboBox::currentIndexChanged, this, [this](int) {
        if (auto d = doc(); d && !updatingInterface)
            d->setUTIAction(int(Halyard2014::rowTag(m_utiAction, m_utiAction->currentIndex()).toInt64()));
    });
    // The index becomes -1 when the box has no current row, which is no packaging type and is
    // ignored. The packaging settings may also be null.
    connect(m_packing, &QComboBox::currentIndexChanged, this, [this](int row) {
        if (auto d = doc(); d && row >= 0 && !updatingInterface) {
            if (auto packaging = d->packaging()) {
                packaging->type(row);
                edited();
            }
        }
    });
    connect(m_versionFormat, &QComboBox::currentIndexChanged, this, [this](int row) {
        if (auto d = doc(); d && row >= 0 && !updatingInterface) {
            if (auto version = d->versionNumber()) {
                version->format(row);
                edited();
            }
        }
    });
    // Only a flag is set; the text stays in the widget, which AboutBoxCredits() hands out.
    // textChanged also fires when code sets the text, so filling the credits needs
    // updatingInterface set.
    connect(m_credits, &QTextEdit::textChanged, this, [this] {
        if (auto d = doc(); d && !updatingInterface) {
            d->creditsChanged = true;
            edited();
        }
    });
    connect(m_panes, &QTabWidget::currentChanged, this, [this](int pane) {
        if (auto d = doc(); d && !updatingInterface)
            d->setLastPage(pane);
    });
}

// Null both when the window has no document and when its document is of another class, so callers
// test the result before using it.
std::shared_ptr<crateloomDocument> PlainEditorWindow::doc() const {
    return std::dynamic_pointer_cast<crateloomDocument>(document());
}

void PlainEditorWindow::AddMenuHandlers() {
    menuHandlers().bind(QStringLiteral("FileWrapApplication"), [this] { return startRun(crateloomDocument::actionWrap); });
    menuHandlers().bind(QStringLiteral("fileVerifyApplication"), [this] { return startRun(crateloomDocument::actionVerify); });
}

// focusWidget() is this window's own focus child and may be null. The result is true even without
// a document, so it says nothing about whether a run started or how it ended.
bool PlainEditorWindow::startRun(int action) {
    // A field being edited hands its text over before the run reads the settings.
    if (QWidget* editing = focusWidget())
        editing->clearFocus();
    if (auto d = doc())
        d->performAction(crateloomDocument::documentAction(action), fw::Dictionary::make());
    return true;
}

// Doesn't look at updatingInterface itself; each handler tests that before calling, and a new
// caller must do the same.
void PlainEditorWindow::edited() {
    if (auto d = doc())
        d->markAsDirty();
}

// Filling the emptied box selects its first row and puts that row's text in the edit field.
// updateSimpleInterface() therefore has to come after this for the stored version to show.
void PlainEditorWindow::setMinOSVersions(const QStringList& rows) {
    m_minOS->clear();
    m_minOS->addItems(rows);
}
// An index without a button, such as 2, leaves the choice as it is. Checking a button raises
// idToggled, so without updatingInterface set the handler stores the value and marks the document
// dirty.
void PlainEditorWindow::setResetPermissionsOption(int index) {
    if (auto* b = m_resetPermissions->button(index))
        b->setChecked(true);
}
void PlainEditorWindow::setSigningIdentity(const QString& identity) {
    m_identity->setText(identity.isEmpty() ? QStringLiteral("(not signed)") : identity);
}
// A row outside the list is clamped to the nearest one: with three rows, 7 shows row 2 and -1
// shows row 0.
void PlainEditorWindow::setSandboxMode(int row) { m_sandbox->setCurrentIndex(qBound(0, row, m_sandbox->count() - 1)); }
void PlainEditorWindow::setAppleServices(const NSDictionaryRef& settings) {
    m_services->setText(QStringLiteral("Online services: %1").arg(settings ? settings->count() : 0));
}
void PlainEditorWindow::setUseInheritance(bool on) { m_inheritance->setChecked(on); }
// Without a document the table keeps its rows; with one whose entitlements are null, fillTable()
// empties it.
void PlainEditorWindow::updateEntitlements() {
    if (auto d = doc())
        fillTable(m_entitlements, d->mainEntitlements);
}
void PlainEditorWindow::setIconInBuildOnly(bool on) { m_appIcon->setChecked(on); }
// A missing document, missing settings and an empty dictionary all show as no help book.
void PlainEditorWindow::setHelpDocument(const std::shared_ptr<crateloomDocument>& document) {
    const NSDictionaryRef help = document ? document->settingsDictionary(QStringLiteral("help")) : nullptr;
    m_helpPath->setText(help && help->count() ? QStringLiteral("Help book set") : QStringLiteral("No help book"));
}
// Entries are added in array order to a cleared list, so row i stands for entry i. A null document
// leaves the list empty.
void PlainEditorWindow::setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_urlTypes->clear();
    if (const NSArrayRef types = document ? document->URlAliases() : nullptr)
        for (int64_t i = 0; i < types->count(); ++i)
            m_urlTypes->addItem(settings::textAt(NSDictionary::make(types->objectAtIndex(i), true),
                                                 QStringLiteral("CFBundleURLName"), QStringLiteral("URL type")));
}
void PlainEditorWindow::setUTIDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_utis->clear();
    if (const NSArrayRef utis = document ? document->UTI() : nullptr)
        for (int64_t i = 0; i < utis->count(); ++i)
            m_utis->addItem(settings::textAt(NSDictionary::make(utis->objectAtIndex(i), true),
                                             QStringLiteral("UTTypeIdentifier"), QStringLiteral("UTI")));
}
void PlainEditorWindow::setMigrationDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_migrationPaths->clear();
    if (const NSArrayRef list = document ? document->containerMigration() : nullptr)
        m_migrationPaths->addItems(SettingsView::textsIn(*list));
}
// Clamped to the six rows, so 9 shows row 5. If that moves the index while updatingInterface is
// false, the handler stores the clamped number.
void PlainEditorWindow::setPackageType(int row) { m_packing->setCurrentIndex(qBound(0, row, m_packing->count() - 1)); }
void PlainEditorWindow::setVersionNumberFormat(int row) {
    m_versionFormat->setCurrentIndex(qBound(0, row, m_versionFormat->count() - 1));
}
void PlainEditorWindow::setDocumentTypes(const NSDictionaryRef& docTypes) {
    m_docTypes->clear();
    if (docTypes) {
        QStringList names = docTypes->allKeys();
        names.sort();
        m_docTypes->addItems(names);
    }
}
void PlainEditorWindow::setMainKeys(const NSDictionaryRef& plistValues) { fillTable(m_mainKeys, plistValues); }
// Looks the row up by its tag, with the same int32 variant type the constructor gave the tags.
void PlainEditorWindow::setUTIAction(int tag) { CoreImageHelpers::selectViaRowTag(m_utiAction, fw::Variant(int32_t(tag))); }
// Sets only the edit text, so a version that isn't among the rows can be shown too.
void PlainEditorWindow::updateSimpleInterface() {
    if (auto d = doc())
        m_minOS->setEditText(settings::textAt(d->plistValues(), QStringLiteral("LSMinimumSystemVersion"), kdontChange()));
}
void PlainEditorWindow::updateIconPreview() {
    auto d = doc();
    m_iconPreview->setText(d && d->hasValidIcon() ? QStringLiteral("Custom icon") : QStringLiteral("Application's own icon"));
}
// The earlier flag is put back rather than false. When this is called in the middle of a larger
// fill, the flag stays true for the controls that follow.
void PlainEditorWindow::setContainerMigration(bool on) {
    const bool was = updatingInterface;
    updatingInterface = true; // showing the stored value is no edit
    m_containerMigration->setChecked(on);
    updatingInterface = was;
}
// Switches at once and ignores the second argument. The flag keeps the tab handler from recording
// this pane as the last page, and a number past the end, such as 9, shows pane 4.
void PlainEditorWindow::setInterface(int pane, bool) {
    const bool was = updatingInterface;
    updatingInterface = true;
    m_panes->setCurrentIndex(qBound(0, pane, m_panes->count() - 1));
    updatingInterface = was;
}
int PlainEditorWindow::currentPane() const { return m_panes->currentIndex(); }
// Both controls sit in form rows with an empty label, so hiding them leaves no stray text. The
// flag is what xojoElementsHidden() reports.
void PlainEditorWindow::hideXojoElements() {
    m_xojoHidden = true;
    m_scriptButton->hide();
    m_appIcon->hide();
}
void PlainEditorWindow::setDMGCanvasTemplate(const std::shared_ptr<TWBookmark>& bookmark) {
    m_dmgTemplate->setText(bookmark ? bookmark->name() : QStringLiteral("Choose..."));
}
void PlainEditorWindow::setWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark) {
    m_wrapTo->setText(bookmark ? bookmark->path() : QStringLiteral("Beside the application"));
}
// The file shows only as the button's tool tip; a null file clears it.
void PlainEditorWindow::setScriptFile(const fw::FileRef& file) {
    m_scriptButton->setToolTip(file ? file->nativePath() : QString());
}

// Each call of the factory makes a new window without a parent, so its lifetime is up to whoever
// asked for it. Install it before a document creates its window, since it has no effect on windows
// that already exist.
void testsupport::usePlainEditorWindow() {
    document::services().makeEditorWindow = [] { return new PlainEditorWindow; };
}
