/*
 * Builds the one menu bar that windows share from tables of rows, and keeps its text-editing items
 * in step with the focused field. Each action carries an object name, by which lookups, Edit
 * commands and a window's own answers reach it. bar() builds on first use, and item() and
 * attachTo() go through it. When the Edit menu is about to open, the focused text field decides
 * undo, redo and the clipboard items, and then the active window may overrule them by name; the
 * View menu asks only the window.
 */
#include "shell/mainMenuBar.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

#include "docframework/Localized.h"
#include "docframework/MenuHandlers.h"
#include "docframework/standardConstants.h"
#include "nativeui/ManagedMenus.h"
#include "shell/AppTexts.h"

namespace mainMenuBar {
namespace {

// One menu item as data. The name is the key for lookups and for handlers bound by name, so
// renaming a row cuts it off from them. A text of "-" makes a separator, which still has a name.
struct Row {
    const char* name;
    QString text;
    const char* shortcut; // in Qt's portable text form; nullptr: none
    bool autoEnabled;
    QAction::MenuRole role = QAction::NoRole;
    bool visible = true;
};

// The name goes on both the menu and its action. findIn() compares actions, so without the second
// one a menu such as "FileMenu" could not be found by name.
QMenu* addMenu(QMenuBar* bar, const char* name, const QString& text, const QList<Row>& rows) {
    QMenu* menu = bar->addMenu(text);
    menu->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    for (const Row& row : rows) {
        QAction* action = row.text == QLatin1String("-") ? menu->addSeparator() : menu->addAction(row.text);
        action->setObjectName(QString::fromLatin1(row.name));
        if (row.shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        // Set even when it is NoRole: Qt's default role lets macOS move an item by its wording, so
        // one called "Preferences" could leave its menu unasked.
        action->setMenuRole(row.role);
        action->setVisible(row.visible);
        // An item that is not enabled automatically waits for a handler of
        // the frontmost window or of the application to enable it.
        action->setEnabled(row.autoEnabled);
        // The current enabled state changes as menus open, so the row's original choice is kept as
        // a property that can still be read afterwards.
        action->setProperty("autoEnabled", row.autoEnabled);
    }
    return menu;
}

// Built during static initialisation, so build() must not be reached from the static initialiser
// of another source file.
const QString kQuote = QStringLiteral("\"");

// Gives the focused widget only if it is one of Qt's three text editors or derived from them, else
// nullptr, also when nothing has the focus. Read-only fields are returned too; updateEditItems()
// checks for that itself.
QWidget* focusedText() {
    QWidget* w = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
        return w;
    return nullptr;
}

// The Edit command on the focused field.
void editCommand(const QString& name) {
    QWidget* w = focusedText();
    if (!w)
        return;
    // Handled apart because the three classes share no slot for deleting. Without a selection,
    // del() removes the character after the cursor, while removeSelectedText() does nothing.
    // textCursor() returns a copy, but its edits go to the document, so it need not be set back.
    if (name == QLatin1String("EditClear")) {
        if (auto* line = qobject_cast<QLineEdit*>(w))
            line->del();
        else if (auto* text = qobject_cast<QTextEdit*>(w))
            text->textCursor().removeSelectedText();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            plain->textCursor().removeSelectedText();
        return;
    }
    // These slot names exist in all three editor classes, so one call by name serves them without
    // a cast: "EditCut" on a QTextEdit invokes its cut().
    static const QHash<QString, const char*> methods = {
        {QStringLiteral("EditUndo"), "undo"},  {QStringLiteral("EditRedo"), "redo"},
        {QStringLiteral("EditCut"), "cut"},    {QStringLiteral("EditCopy"), "copy"},
        {QStringLiteral("EditPaste"), "paste"}, {QStringLiteral("EditSelectAll"), "selectAll"},
    };
    // A name not in the table gives a null pointer, and the command is ignored.
    if (const char* slot = methods.value(name))
        QMetaObject::invokeMethod(w, slot);
}

// Declared ahead because build() needs it before its definition.
QAction* findIn(const QList<QAction*>& actions, const QString& name);

// Makes a complete new bar with no parent; theBar() keeps track of it. Code that runs in here has
// to search through the local bar, as the About lookup does. item() would call the function bar(),
// which finds no finished bar yet and would start building again without end.
QMenuBar* build() {
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("mainMenuBar"));
    // Save is the one row here that starts disabled, so it stays grey until something enables it
    // by name.
    addMenu(bar, "FileMenu", QStringLiteral("&File"),
            {
                {"FileOpen", QStringLiteral("Open..."), "Ctrl+O", true},
                {"UntitledSeparator", QStringLiteral("-"), nullptr, true},
                {"FileClose", standardConstants::FileClose(), "Ctrl+W", true},
                {"FileCloseAll", standardConstants::fileCloseAll(), "Ctrl+Alt+W", true},
                {"FileSave", standardConstants::fileSave(), "Ctrl+S", false},
                {"UntitledSeparator6", QStringLiteral("-"), nullptr, true},
                {"FileWrapApplication", QStringLiteral("Wrap Application"), "Ctrl+B", true},
                {"FileVerifyApplication", QStringLiteral("Verify Application"), "Ctrl+K", true},
                {"UntitledSeparator8", QStringLiteral("-"), nullptr, true},
                {"ViewSimpleScript", QStringLiteral("Simple Script..."), nullptr, true},
                {"FileImportBrambletscript", QStringLiteral("Import ") + kQuote + QStringLiteral("Bramblet") + kQuote +
                                                 QStringLiteral(" script..."),
                 nullptr, true},
                {"FileExport", QStringLiteral("Export Settings..."), nullptr, true},
                {"UntitledSeparator1", QStringLiteral("-"), nullptr, true},
                {"FileResetSettings", QStringLiteral("Reset Settings..."), nullptr, true},
                {"UntitledSeparator5", QStringLiteral("-"), nullptr, true},
                {"FileQuit", QStringLiteral("&Quit"), "Ctrl+Q", true, QAction::QuitRole},
            });
    // The items that depend on the focused field start disabled and are first worked out when the
    // menu opens. Select All starts enabled, and updateEditItems() leaves it alone.
    QMenu* edit = addMenu(bar, "EditMenu", QStringLiteral("&Edit"),
                          {
                              {"EditUndo", standardConstants::editUndo(), "Ctrl+Z", false},
                              {"EditRedo", standardConstants::editRedo(), "Ctrl+Shift+Z", false},
                              {"UntitledMenu1", QStringLiteral("-"), nullptr, true},
                              {"EditCut", standardConstants::editCut(), "Ctrl+X", false},
                              {"EditCopy", standardConstants::editCopy(), "Ctrl+C", false},
                              {"EditPaste", standardConstants::editPaste(), "Ctrl+V", false},
                              {"EditClear", QStringLiteral("&Delete"), "Ctrl+Backspace", false},
                              {"UntitledMenu0", QStringLiteral("-"), nullptr, true},
                              {"EditSelectAll", standardConstants::editSelectAll(), "Ctrl+A", true},
                              {"UntitledSeparator0", QStringLiteral("-"), nullptr, true},
                              {"EditEntitlementsinXcode", AppTexts::kEditEntitlementsInXcode(), nullptr, false},
                              {"UntitledSeparator4", QStringLiteral("-"), nullptr, true},
                              {"EditPreferences", QStringLiteral("Preferences"), "Ctrl+,", true,
                               QAction::PreferencesRole},
                          });
    // Only these names are wired to the focused field. Preferences and the entitlements item are
    // left unconnected here, and a new text command needs an entry both here and in editCommand().
    static const QStringList kEditCommands = {QStringLiteral("EditUndo"),  QStringLiteral("EditRedo"),
                                              QStringLiteral("EditCut"),   QStringLiteral("EditCopy"),
                                              QStringLiteral("EditPaste"), QStringLiteral("EditClear"),
                                              QStringLiteral("EditSelectAll")};
    for (QAction* a : edit->actions()) {
        const QString n = a->objectName();
        // The name is captured by value and the action is the context object, so the connection
        // ends when the bar is deleted.
        if (kEditCommands.contains(n))
            QObject::connect(a, &QAction::triggered, a, [n] { editCommand(n); });
    }
    // Focus and selection may have changed since the last opening, so the state is worked out
    // afresh before the menu is seen.
    QObject::connect(edit, &QMenu::aboutToShow, edit, [] { updateEditItems(); });
    // Select All goes to the focused field, which binds no handler by name.
    for (QAction* a : edit->actions())
        if (a->objectName() == QLatin1String("EditSelectAll"))
            a->setProperty("answeredWithoutHandler", true);
    // The two rows with a final false are hidden as well as disabled, but still exist: item()
    // finds them, and they can be made visible later.
    QMenu* view = addMenu(bar, "ViewMenu", QStringLiteral("View"),
            {
                {"ViewBinaryInfo", AppTexts::kcaptionBinaryInfo(), "Ctrl+1", false},
                {"ViewSummary", AppTexts::kcaptionGeneral(), "Ctrl+2", true},
                {"ViewCapabilities", AppTexts::kcaptionCapabilities(), "Ctrl+3", true},
                {"ViewInfo", AppTexts::kcaptionInfo(), "Ctrl+4", true},
                {"ViewCleaning", AppTexts::kcaptionCleaning(), "Ctrl+5", true},
                {"UntitledSeparator2", QStringLiteral("-"), nullptr, true},
                {"ViewWrappedApplication", QStringLiteral("Wrapped Application"), nullptr, false, QAction::NoRole, false},
                {"ViewApplicationSettingsFolder", QStringLiteral("Application Settings Folder"), nullptr, true},
                {"ViewApplicationContainer", QStringLiteral("Application Container"), nullptr, false},
                {"ViewPreBuildScript", QStringLiteral("Pre-Build Script"), nullptr, false, QAction::NoRole, false},
                {"ViewLogdata", QStringLiteral("Log data..."), nullptr, true},
                {"UntitledSeparator7", QStringLiteral("-"), nullptr, true},
                {"ViewPreviewIcononDock", standardConstants::previewIconOnDock(), nullptr, false},
                {"UntitledSeparator3", QStringLiteral("-"), nullptr, true},
                {"ViewFullScreen", QStringLiteral("Full Screen"), nullptr, true},
            });
    QObject::connect(view, &QMenu::aboutToShow, view, [] { updateFrontWindowItems(); });
    // Full Screen acts on any front window (App::connectMenuItems).
    for (QAction* a : view->actions())
        if (a->objectName() == QLatin1String("ViewFullScreen"))
            a->setProperty("answeredWithoutHandler", true);
    // An empty table still gives a named menu, so "WindowMenu" can be looked up although it starts
    // without items.
    addMenu(bar, "WindowMenu", QStringLiteral("Window"), {});
    addMenu(bar, "HelpMenu", QStringLiteral("Help"),
            {
                {"HelpAboutAppName", QStringLiteral("AboutAppName"), nullptr, true, QAction::AboutRole},
                {"UntitledSeparator9", QStringLiteral("-"), nullptr, true},
                {"ViewCheckforUpdate", QStringLiteral("Check for Updates..."), nullptr, true},
                {"AppleCodeSignIdentities", AppTexts::codesignDiagnosticsWindowTitle(), nullptr, true},
                {"HelpDMGSigner", QStringLiteral("DMG Signer"), nullptr, true},
                {"UntitledSeparator10", QStringLiteral("-"), nullptr, true},
            });
    // About becomes the managed About item when the program opens, which
    // answers it under another name than the application's handler.
    if (QAction* about = findIn(bar->actions(), QStringLiteral("HelpAboutAppName")))
        about->setProperty("answeredWithoutHandler", true);
    // Alt and a letter reach every menu and, once it is open, every item.
    tillerset::keepMnemonics(bar);
    return bar;
}

// Searches depth first, comparing an action before the items of its submenu, and returns the first
// match or nullptr. Case is ignored: "fileopen" passes the File menu's own action, enters its
// submenu and stops at "FileOpen". The prefix of a name says nothing about its place, as
// "ViewSimpleScript" sits in the File menu.
QAction* findIn(const QList<QAction*>& actions, const QString& name) {
    for (QAction* action : actions) {
        if (action->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return action;
        if (QMenu* sub = action->menu()) {
            if (QAction* found = findIn(sub->actions(), name))
                return found;
        }
    }
    return nullptr;
}

} // namespace

namespace {
// A guarded pointer, because the bar may be destroyed by a widget that has become its parent as
// well as by reset(). Either way it turns null, and the next bar() builds a new one.
QPointer<QMenuBar>& theBar() {
    static QPointer<QMenuBar> made; // lives as long as the program, or until reset()
    return made;
}
} // namespace

QMenuBar* bar() {
    if (!theBar())
        theBar() = build();
    return theBar();
}

// Deleting null is harmless, so this may be called before any bar exists. Actions obtained from
// item() die with the bar and must be looked up again.
void reset() { delete theBar(); }

// Builds the bar if there is none yet; the result is nullptr for an unknown name, so callers have
// to check it.
QAction* item(const QString& name) { return findIn(bar()->actions(), name); }

// Callers should use the returned pointer as the window's bar, since the framework decides what it
// gives back.
QMenuBar* attachTo(QWidget* window) { return docframework::attachMenuBar(window, bar()); }

void updateEditItems() {
    QWidget* w = focusedText();
    // These starting values stand when no text field has the focus, and switch off all six items
    // set below.
    bool readOnly = true, hasSelection = false, undo = false, redo = false;
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        readOnly = line->isReadOnly();
        hasSelection = line->hasSelectedText();
        undo = line->isUndoAvailable();
        redo = line->isRedoAvailable();
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
        readOnly = text->isReadOnly();
        hasSelection = text->textCursor().hasSelection();
        // The multi-line editors have no undo query of their own, unlike QLineEdit, so their
        // document is asked.
        undo = text->document()->isUndoAvailable();
        redo = text->document()->isRedoAvailable();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        readOnly = plain->isReadOnly();
        hasSelection = plain->textCursor().hasSelection();
        undo = plain->document()->isUndoAvailable();
        redo = plain->document()->isRedoAvailable();
    }
    // Copy is the one item that does not need a writable field. In a read-only QTextEdit with a
    // selection, Copy is enabled while Cut, Paste, Delete, Undo and Redo are off.
    const auto set = [](const char* name, bool on) {
        if (QAction* a = item(QString::fromLatin1(name)))
            a->setEnabled(on);
    };
    set("EditUndo", w && !readOnly && undo);
    set("EditRedo", w && !readOnly && redo);
    set("EditCut", w && !readOnly && hasSelection);
    set("EditCopy", w && hasSelection);
    set("EditPaste", w && !readOnly);
    set("EditClear", w && !readOnly && hasSelection);
    // Has to stay last, because the window's answers overwrite what was just set from the text
    // field.
    updateFrontWindowItems();
}

void updateFrontWindowItems() {
    // A window that decides some items itself (the icon-family editor)
    // answers by item name; its answer holds over the text field's.
    QWidget* front = QApplication::activeWindow();
    // Looks for the method first, as most windows need not have it and invokeMethod() would log a
    // warning for each of those. The method must be a slot or marked invokable, take no arguments
    // and be spelled exactly like this.
    if (!front || front->metaObject()->indexOfMethod("menuItemStates()") < 0)
        return;
    QVariantMap states;
    // The call fails if the method's return type is not QVariantMap; the items then keep their
    // state.
    if (!QMetaObject::invokeMethod(front, "menuItemStates", Q_RETURN_ARG(QVariantMap, states)))
        return;
    // An answer of {"EditCopy": false} disables Copy even if the field has a selection. Names the
    // bar doesn't know are skipped, and items the map leaves out stay as they were.
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (QAction* a = item(it.key()))
            a->setEnabled(it.value().toBool());
}

} // namespace mainMenuBar
