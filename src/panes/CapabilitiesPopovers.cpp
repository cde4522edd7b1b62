/*
 * Two popovers that edit one row of a list, one for an application that may be scripted and one
 * for a container-migration path, plus the tool run that supplies an application's scripting
 * definition. Opening an editor disables its list, and the list is enabled again when the editor
 * is closed, abandoned or destroyed. The scripting editor works on a shared item that it changes
 * only when its button is accepted. The migration editor adds a new path from its button, but
 * writes an edited row back from its destructor. In both, m_closed marks the work as settled
 * before the popover closes.
 */
#include "panes/CapabilitiesPopovers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "docframework/standardConstants.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "macos/FileManager.h"
#include "nativeui/NativeControls.h"
#include "panes/CapabilitiesLists.h"
#include "services/ShellProcess.h"

namespace capabilities {

// Runs the tool asynchronously and polls it, so the call blocks its caller while windows still
// repaint. Returns an empty string when the tool exits with a code other than 0 or gives more than
// kSdefMaxOutput, so callers can't tell failure from an application that defines nothing.
QString scriptingDefinition(const QString& applicationPath) {
    ShellProcess shell;
    shell.mode = ShellProcess::asynchronous;
    // One argument, the path as it is: no shell reads it.
    shell.execute(QStringLiteral("/usr/bin/sdef"), {applicationPath});
    QElapsedTimer clock;
    clock.start();
    bool tooMuch = false;
    while (shell.isRunning()) {
        if (clock.elapsed() > kSdefTimeoutMs) {
            fw::systemLog(QStringLiteral("scriptableAppsEditor.updateInfoFromApplication sdef stopped after %1 s")
                              .arg(kSdefTimeoutMs / 1000));
            shell.stop(500);
            break;
        }
        // The window keeps painting while the tool works.
        QEventLoop loop;
        // Each turn lasts about 20 ms, after which the time and output limits are tested again.
        // User input is held back meanwhile, so no click or key press can re-enter the editor
        // during the scan; timers and other events still run.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (shell.result().size() > kSdefMaxOutput) {
            tooMuch = true;
            shell.stop(500);
            break;
        }
    }
    // The exit code means something only once the process has ended, and after a stop it may still
    // be winding down.
    while (shell.isRunning())
        QThread::msleep(10);
    if (tooMuch || shell.exitCode() != 0)
        return {};
    QString out = shell.result();
    // Measured again because more output can arrive between the loop's last check and the end of
    // the process.
    if (out.size() > kSdefMaxOutput)
        return {};
    return out;
}

} // namespace capabilities

namespace {

QLabel* label(QWidget* parent, const QString& text, const QRect& frame, Qt::Alignment align) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(frame);
    l->setAlignment(align | Qt::AlignVCenter);
    tillerset::setControlSize(l, 1);
    return l;
}

QColor disabledTextColor(const QWidget* w) { return w->palette().color(QPalette::Disabled, QPalette::WindowText); }
QColor normalTextColor(const QWidget* w) { return w->palette().color(QPalette::Active, QPalette::WindowText); }

// Sets the colour for every palette group, so it also shows on a disabled label. The extension's
// label relies on this.
void colourLabel(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

// Paints the picture its owner holds. It keeps only a pointer to the optional, so that must stay
// valid while the canvas can paint, and whoever changes the picture must call update().
class IconCanvas : public QWidget {
public:
    IconCanvas(QWidget* parent, const std::optional<DWPicture>* icon) : QWidget(parent), m_icon(icon) {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_icon->has_value())
            return;
        QPainter g(this);
        Dotwell::drawPicture(g, **m_icon, 0, 0, width(), height(), 0, 0, -1, -1);
    }

private:
    const std::optional<DWPicture>* m_icon;
};

} // namespace

// --- scriptableAppsEditor -------------------------------------------------------------------

scriptableAppsEditor::scriptableAppsEditor(QWidget* parent) : NSPopover(parent) {
    // The signals are connected last, so nothing set here runs a handler. The starting state is
    // therefore written out by hand: button, check box and extension all disabled until their
    // conditions are met.
    resize(346, 321);
    m_labels[0] = label(this, QStringLiteral("Bundle Identifier:"), {20, 14, 98, 19}, Qt::AlignRight);
    m_labels[1] = label(this, QStringLiteral("Access Groups:"), {20, 75, 98, 21}, Qt::AlignRight);
    m_identifier = new QLineEdit(this);
    m_identifier->setGeometry(130, 14, 190, 22);
    m_identifier->setPlaceholderText(QStringLiteral("Bundle Identifier of target app"));
    m_canvas = new IconCanvas(this, &m_appIcon);
    m_canvas->setGeometry(110, 47, 16, 16);
    m_appName = label(this, QStringLiteral("Application Name"), {130, 45, 209, 19}, Qt::AlignLeft);
    m_targetField = new QPlainTextEdit(this);
    m_targetField->setGeometry(130, 83, 190, 114);
    m_targetField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_legacy = new QCheckBox(QStringLiteral("Use \"Legacy Entitlements\" also"), this);
    m_legacy->setGeometry(130, 209, 190, 20);
    m_legacy->setEnabled(false);
    m_cancelButton = new QPushButton(standardConstants::cancel(), this);
    m_cancelButton->setGeometry(188, 281, 60, 19);
    m_cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    m_addButton = new QPushButton(QStringLiteral("Add"), this);
    m_addButton->setGeometry(260, 281, 60, 19);
    m_addButton->setDefault(true);
    m_addButton->setEnabled(false);
    m_labels[2] = label(this, QStringLiteral("No Groups Found"), {20, 280, 156, 21}, Qt::AlignLeft);
    colourLabel(m_labels[2], QColor(76, 76, 76));
    m_labels[2]->hide();
    m_extension = new QComboBox(this);
    m_extension->setEditable(true);
    // Without a completer, a typed "before:10" stays as typed and isn't filled up to the preset
    // "before:10.8".
    m_extension->setCompleter(nullptr);
    m_extension->addItem(QStringLiteral("before:10.8"));
    // The first item added to an empty combo box becomes current, so the selection and text are
    // cleared to keep the preset from being stored unasked.
    m_extension->setCurrentIndex(-1);
    m_extension->setEditText(QString());
    m_extension->setGeometry(130, 241, 190, 20);
    m_extension->setEnabled(false);
    m_labels[3] = label(this, QStringLiteral("Entitlement Ext:"), {20, 242, 98, 21}, Qt::AlignRight);
    // The label stays disabled for good; legacy_Action shows its state through the text colour
    // alone.
    m_labels[3]->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(m_identifier), static_cast<QWidget*>(m_targetField),
                       static_cast<QWidget*>(m_cancelButton), static_cast<QWidget*>(m_addButton),
                       static_cast<QWidget*>(m_extension)})
        tillerset::setControlSize(w, 1);
    setTabOrder(m_identifier, m_targetField);
    setTabOrder(m_targetField, m_legacy);
    setTabOrder(m_legacy, m_cancelButton);
    setTabOrder(m_cancelButton, m_addButton);
    setTabOrder(m_addButton, m_extension);
    // Open: the label of the extension starts in the disabled colour.
    colourLabel(m_labels[3], disabledTextColor(this));
    tillerset::setControlSizes(this, 1);
    tillerset::fixControls(this);

    connect(m_identifier, &QLineEdit::textChanged, this, [this] { identifier_TextChange(); });
    connect(m_targetField, &QPlainTextEdit::textChanged, this, [this] { targetField_TextChange(); });
    connect(m_legacy, &QCheckBox::toggled, this, [this] { legacy_Action(); });
    connect(m_addButton, &QPushButton::clicked, this, [this] { addButton_Action(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelButton_Action(); });
}

scriptableAppsEditor::~scriptableAppsEditor() {
    // The window's close: the list is usable again.
    if (myTarget)
        myTarget->setEnabled(true);
}

void scriptableAppsEditor::closeEvent(QCloseEvent* event) {
    // The destructor does the same, so the list comes back whether the editor is closed first or
    // destroyed directly.
    if (myTarget)
        myTarget->setEnabled(true);
    event->accept();
}

// Fills the fields from the item and keeps the shared item itself, not a copy; a null item gets a
// fresh one. The setters fire the connected handlers, so a non-empty identifier also enables the
// button and looks up the name and icon. The list is disabled because addButton_Action later
// stores into its current row, which must still be the one opened.
void scriptableAppsEditor::editScriptableApplication(const appleScriptItemRef& item, scriptTargetsListBox* list,
                                                     bool isNew) {
    myItem = item ? item : std::make_shared<appleScriptItem>();
    myTarget = list;
    m_identifier->setText(myItem->identifier);
    m_legacy->setChecked(myItem->legacy);
    if (!myItem->target.isEmpty())
        m_targetField->setPlainText(myItem->target.join(capabilities::lineEnd()));
    m_extension->setEditText(myItem->extension);
    if (myTarget)
        myTarget->setEnabled(false);
    // The caption is also the mode: addButton_Action compares it to choose between adding a row
    // and replacing one.
    m_addButton->setText(isNew ? standardConstants::add() : standardConstants::done());
}

// Fills the editor from an application on disk. Setting the identifier also refreshes the name and
// icon through identifier_TextChange, before the scan, which can take as long as the tool's time
// limit.
void scriptableAppsEditor::updateInfoFromApplication(const QString& applicationPath) {
    m_identifier->setText(capabilities::applicationIdentifier(applicationPath));
    // Only an application is handed to the tool; anything else names no groups.
    const QStringList groups = capabilities::isApplicationFolder(applicationPath)
                                   ? capabilities::scanAccessGroups(capabilities::scriptingDefinition(applicationPath))
                                   : QStringList();
    // An empty scan leaves the text already in the field, so the "No Groups Found" label goes by
    // the field and not by the scan.
    if (!groups.isEmpty())
        m_targetField->setPlainText(groups.join(capabilities::lineEnd()));
    m_labels[2]->setVisible(m_targetField->toPlainText().isEmpty());
}

// Runs on every change of the text, so each keystroke looks the application up again. An
// identifier of spaces alone keeps the button disabled.
void scriptableAppsEditor::identifier_TextChange() {
    m_addButton->setEnabled(!m_identifier->text().trimmed().isEmpty());
    updateApplicationInfo();
}

void scriptableAppsEditor::targetField_TextChange() { m_legacy->setEnabled(!m_targetField->toPlainText().isEmpty()); }

// Only the availability of the extension changes here. Its text survives switching the box off,
// and updateTargets stores it either way.
void scriptableAppsEditor::legacy_Action() {
    const bool on = m_legacy->isChecked();
    m_extension->setEnabled(on);
    colourLabel(m_labels[3], on ? normalTextColor(this) : disabledTextColor(this));
}

void scriptableAppsEditor::updateApplicationInfo() {
    // Cleared before the lookup, so an identifier that matches no application shows neither the
    // old icon nor the old name.
    m_appIcon.reset();
    QString name;
    const QString path = Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(m_identifier->text().trimmed());
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        // Only the last suffix is dropped: "Tool 2.1.app" gives "Tool 2.1".
        name = QFileInfo(path).completeBaseName();
        m_appIcon = Dotwell::iconForFile(fw::FileHandle::make(path));
    }
    m_appName->setText(name);
    m_canvas->update();
}

// Copies the fields into the shared item, the one place where the editor changes it. Call it only
// after the input has been checked, since there is no way back to the old values.
void scriptableAppsEditor::updateTargets() {
    // An edited item still holds its earlier groups; without clearing, they would be listed twice.
    myItem->target.clear();
    // Groups one a line, trimmed; blank lines (a trailing line end) name none.
    const QStringList lines = m_targetField->toPlainText().split(capabilities::lineEnd());
    for (const QString& line : lines)
        if (!capabilities::isBlank(line))
            myItem->target << line.trimmed();
    myItem->identifier = m_identifier->text().trimmed();
    myItem->legacy = m_legacy->isChecked();
    myItem->extension = m_extension->currentText().trimmed();
}

void scriptableAppsEditor::addButton_Action() {
    // Once the editor is settled, a further click must not store the item again.
    if (m_closed || !myItem)
        return;
    if (m_identifier->text().trimmed().isEmpty())
        return;
    // The extension becomes part of an entitlement's name. One read from the
    // entitlements is kept as it was; a typed one must be a plain suffix.
    const QString extension = m_extension->currentText().trimmed();
    // Unchanged text passes whatever it holds, so an entry with an unusual extension can still
    // have its other fields edited. A refusal returns before updateTargets, leaving the item
    // untouched and the popover open with the text selected for correction.
    if (extension != myItem->extension && !capabilities::isAppleEventsExtension(extension)) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("\"%1\" can't extend the entitlement's name: use only letters, digits, \".\", \":\", \"-\" "
                           "and \"_\", such as before:10.8.")
                .arg(extension),
            this);
        activateWindow();
        m_extension->setFocus();
        m_extension->lineEdit()->selectAll();
        return;
    }
    const bool adding = m_addButton->text().compare(standardConstants::add(), Qt::CaseInsensitive) == 0;
    const bool done = m_addButton->text().compare(standardConstants::done(), Qt::CaseInsensitive) == 0;
    if (adding || done) {
        updateTargets();
        if (myTarget) {
            if (adding) {
                // addItem is asked to update as well, so this branch makes no updateEntitlements
                // call of its own.
                myTarget->addItem(myItem, true);
            } else {
                if (QTreeWidgetItem* row = myTarget->currentItem())
                    scriptTargetsListBox::setItemOf(row, myItem);
                // This can ask the user before rewriting, and on refusal the rows go back to what
                // the entitlements hold.
                myTarget->updateEntitlements();
                myTarget->viewport()->update();
            }
        }
    }
    m_closed = true;
    closePopover();
}

void scriptableAppsEditor::cancelButton_Action() {
    // Nothing needs undoing, because the item is changed only in updateTargets.
    m_closed = true;
    closePopover();
}

// For a list whose contents are being replaced: closes without storing the fields and frees the
// list at once, without waiting for the window to go.
void scriptableAppsEditor::abandon() {
    m_closed = true;
    if (myTarget)
        myTarget->setEnabled(true);
    closePopover();
}

// --- migrationEditor -------------------------------------------------------------------------

migrationEditor::migrationEditor(QWidget* parent) : NSPopover(parent) {
    resize(600, 69);
    m_directory = new QComboBox(this);
    m_directory->setGeometry(20, 14, 160, 18);
    m_directory->addItem(capabilities::kAbsolutePath());
    // The separator takes index 1, so the folder variables start at index 2 and index 0 is the
    // absolute path, the fallback for an unknown folder.
    m_directory->insertSeparator(1);
    for (const QString& variable : capabilities::migrationFolderVariables())
        m_directory->addItem(variable);
    m_directory->setCurrentIndex(0);
    m_path = new QLineEdit(QStringLiteral("${BundleId}"), this);
    m_path->setGeometry(192, 14, 317, 20);
    m_path->setPlaceholderText(QStringLiteral("Sub path or ${BundleId} for application identifer"));
    m_addButton = new QPushButton(QStringLiteral("Add"), this);
    m_addButton->setGeometry(521, 14, 50, 19);
    m_addButton->setDefault(true);
    // Shown only for a new path. An edited row has no button and is written back when the editor
    // goes.
    m_addButton->hide();
    m_pathPreview = new QLabel(this);
    m_pathPreview->setGeometry(20, 41, 552, 14);
    m_pathPreview->setTextInteractionFlags(Qt::NoTextInteraction);
    for (QWidget* w : {static_cast<QWidget*>(m_path), static_cast<QWidget*>(m_addButton),
                       static_cast<QWidget*>(m_pathPreview)})
        tillerset::setControlSize(w, 1);
    tillerset::setControlSizes(this, 1);
    tillerset::fixControls(this);
    home = QDir::homePath();
    connect(m_directory, &QComboBox::currentIndexChanged, this, [this] {
        // This signal also fires when code changes the index, so editMigrationPath blocks it while
        // loading a row.
        m_touched = true;
        updatePathPreview();
    });
    // textEdited fires for the user's typing only, while textChanged below also fires for setText.
    // Loading a path thus refreshes the preview without counting as an edit.
    connect(m_path, &QLineEdit::textEdited, this, [this] { m_touched = true; });
    connect(m_path, &QLineEdit::textChanged, this, [this] {
        m_addButton->setEnabled(!m_path->text().isEmpty());
        updatePathPreview();
    });
    connect(m_path, &QLineEdit::returnPressed, this, [this] {
        // While a row is edited the button is hidden, so Return does nothing here.
        if (m_addButton->isVisible() && m_addButton->isEnabled())
            addButton_Action();
    });
    connect(m_addButton, &QPushButton::clicked, this, [this] { addButton_Action(); });
}

migrationEditor::~migrationEditor() {
    // The window's close: an edit is written back, then the list is usable.
    if (!m_closed) {
        m_closed = true;
        // Only an edit that was neither abandoned nor settled is written. A path that didn't parse
        // is written only if the user touched it, so opening and closing the editor leaves such a
        // row as it was.
        if (target && !m_isNew && !m_abandoned && (m_matched || m_touched)) {
            // The fields can still be read here, because child widgets are deleted later, in the
            // QWidget destructor.
            const QString p = getCurrentPath();
            if (!p.isEmpty())
                target->updateRow(p);
        }
    }
    if (target)
        target->setEnabled(true);
}

// Writes nothing itself; the write-back waits for the destructor.
void migrationEditor::closeEvent(QCloseEvent* event) { event->accept(); }

void migrationEditor::editMigrationPath(migrationPathList* list, bool isNew) {
    setBehavior(Halyard2015::NSPopoverBehavior::SemiTransient);
    target = list;
    m_isNew = isNew;
    // Holds until the method returns, so choosing the folder neither marks an edit nor refreshes
    // the preview. The path field isn't blocked.
    const QSignalBlocker blockDirectory(m_directory);
    if (isNew) {
        m_addButton->show();
    } else if (list && list->currentItem()) {
        const capabilities::MigrationPathParts parts = capabilities::parseMigrationPath(list->currentItem()->text(0));
        m_matched = parts.matched;
        m_path->setText(parts.subPath);
        // The match ignores letter case. A folder that isn't in the list gives -1 and falls back
        // to index 0, the absolute path.
        const int row = m_directory->findText(parts.folder, Qt::MatchFixedString);
        m_directory->setCurrentIndex(row < 0 ? 0 : row);
        // Closes the gap left by the hidden button: with the path field at 192 and 317 wide, the
        // popover becomes 529 wide instead of 600.
        resize(m_path->x() + m_path->width() + 20, height());
    }
    if (list) {
        list->setEnabled(false);
        if (const auto doc = list->document(); doc && doc->applicationBundle)
            bundleIdentifier = doc->applicationBundle->bundleIdentifier();
    }
    userName = macos::NSUserName();
    // Reset after the fields are filled, so that only what the user does from here on counts as an
    // edit.
    m_touched = false;
    // Needed even though setText may have refreshed the preview already: the bundle identifier
    // wasn't known then, and the folder's signal was blocked.
    updatePathPreview();
}

// The preview, the button and the destructor all take the path from here, so what is previewed is
// what gets stored, before expansion.
QString migrationEditor::getCurrentPath() const {
    return capabilities::composeMigrationPath(m_directory->currentText(), m_path->text());
}

void migrationEditor::updatePathPreview() {
    const QString p = capabilities::expandMigrationPath(getCurrentPath(), bundleIdentifier, home);
    QPalette palette = m_pathPreview->palette();
    // Starts from the editor's own text colour each time, so the green goes away once the path no
    // longer exists. The local variable hides the method palette(), hence "this->".
    palette.setColor(QPalette::WindowText, this->palette().color(QPalette::Active, QPalette::WindowText));
    QString text = p;
    // Only a stat: nothing at the path is opened or read.
    if (!p.isEmpty() && QFileInfo::exists(p)) {
        text += QStringLiteral("  (Exists)");
        palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    }
    m_pathPreview->setPalette(palette);
    m_pathPreview->setText(text);
}

// Adds the unexpanded path, so a variable such as ${BundleId} stays in the entry. An empty path
// leaves the editor open.
void migrationEditor::addButton_Action() {
    const QString p = getCurrentPath();
    if (p.isEmpty())
        return;
    // Set before closing, so the destructor skips its write-back.
    m_closed = true;
    if (target)
        target->addEntry(p, false);
    closePopover();
}

// Both flags are set before closing because the destructor would otherwise write the edited path
// into a list that may already show other rows.
void migrationEditor::abandon() {
    m_abandoned = true;
    m_closed = true;
    if (target)
        target->setEnabled(true);
    closePopover();
}
