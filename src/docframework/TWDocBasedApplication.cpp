/*
 * Turns what the desktop sends (files, URLs, a lost focus, a quit) into calls on virtual methods
 * that a subclass fills in. Files from the Open panel and from Apple events wait in filesToOpen
 * until the first Event_NewDocument sets completedOpening; from then on they go straight to
 * handleOpeningOfFiles, which asks the subclass for a file type and a document. A quit runs
 * through terminate and Event_CancelClose, which share m_quitInProgress. The same flag holds back
 * the check, started whenever a window hides, that tells when the last one has gone.
 */
#include "docframework/TWDocBasedApplication.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "bridge/ApplicationObject.h"
#include "bridge/ApplicationResources.h"
#include "bridge/MenuItems.h"
#include "docframework/DocServices.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocument.h"
#include "docframework/TWDocumentController.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/NSURL.h"
#include "macos/Runtime.h"
#include "macos/Workspace.h"

namespace {

// Returns a reference to the pointer, so the constructor and destructor can write to it through
// the same function that instance() reads. Being a local static, it exists from the first call on,
// whatever the order in which other statics are set up.
TWDocBasedApplication*& theApplication() {
    static TWDocBasedApplication* app = nullptr;
    return app;
}

// The flag is tested here and not by the callers, so a caller's line is put together even while
// tracing is off.
void trace(const QString& line) {
    if (TWDocBasedApplication::debugDocBasedFrameWork)
        fw::systemLog(line);
}

QString captionWithoutMnemonic(QString caption) { return caption.remove(QLatin1Char('&')); }

// Through the workspace, which tells the user when nothing opens it.
void openAddress(const QString& address) {
    // An address that makes no NSURL never reaches the workspace, so that case has to tell the
    // user by itself.
    macos::AutoreleasePool pool;
    if (macos::NSURL* url = macos::NSURL::URLWithString(address))
        macos::NSWorkspace::sharedWorkspace()->openURL(url);
    else
        macos::reportDesktopFailure(QStringLiteral("\u201C%1\u201D could not be opened: it is no address.").arg(address));
}

} // namespace

TWDocBasedApplication::TWDocBasedApplication() {
    theApplication() = this;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Only the Inactive state counts; other states pass without an event. Passing this as the
        // context ends the connection together with this object.
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationInactive)
                Event_Deactivate();
        });
    }
    // The menus follow the front window, whatever its class.
    docframework::watchFrontWindow();
    // Windows are watched as they hide, to tell when the last one has gone.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        qApp->installEventFilter(this);
}

TWDocBasedApplication::~TWDocBasedApplication() {
    // Clears the pointer only while it still names this object, so that destroying one object
    // cannot wipe out the registration of another.
    if (theApplication() == this)
        theApplication() = nullptr;
}

TWDocBasedApplication* TWDocBasedApplication::instance() { return theApplication(); }

// --- The last window ----------------------------------------------------------------

namespace {

// A window the user sees and can close, as opposed to menus, tool tips and
// the like (the shared menu bar is never shown).
bool isOrdinaryWindow(const QWidget* w) {
    if (!w->isWindow() || !w->isVisible())
        return false;
    // Minimized windows count too, since Qt still calls them visible. Types that are not listed,
    // such as Popup, ToolTip and SplashScreen, do not keep the program from counting as
    // windowless.
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TWDocBasedApplication::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip) {
            // Each hiding window overwrites the name, so when several go in one turn of the event
            // loop, lastWindowClosed is given the one that hid last.
            m_lastHiddenWindow = widget->objectName();
            // Asked once the close is over: another window may show in its place.
            if (!m_lastWindowCheckPending) {
                // One check serves all windows that hide before the event loop runs again: if
                // three close together, the first sets the flag and starts the timer, and the
                // other two only update the name.
                m_lastWindowCheckPending = true;
                QTimer::singleShot(0, this, [this] { checkForLastWindow(); });
            }
        }
    }
    // The event is only observed; the base class returns false, so the window still gets its Hide
    // event.
    return QObject::eventFilter(watched, event);
}

void TWDocBasedApplication::checkForLastWindow() {
    // Cleared before anything else, so that a window hidden while lastWindowClosed runs can ask
    // for a new check.
    m_lastWindowCheckPending = false;
    // While starting, restored windows come and go; a quit is on its way.
    if (!completedOpening || m_quitInProgress)
        return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (isOrdinaryWindow(w))
            return;
    }
    trace(QStringLiteral("TWDocBasedApplication.lastWindowClosed"));
    lastWindowClosed(m_lastHiddenWindow);
}

// With automatic quitting off, newDocument gives the subclass the chance to put up a window in
// place of the one that went.
void TWDocBasedApplication::lastWindowClosed(const QString&) {
    if (m_autoQuit)
        terminate();
    else
        newDocument();
}

QString TWDocBasedApplication::bundleIdentifier() const { return App().bundleIdentifier(); }

// --- Notifications --------------------------------------------------------------

bool TWDocBasedApplication::Event_CancelClose() {
    trace(QStringLiteral("TWDocBasedApplication.CancelClose"));
    // Storing the windows may itself end the program, which asks again: a
    // quit that is already under way is not handled a second time.
    if (m_quitInProgress)
        return false;
    // The subclass is asked before the flag is set or the documents are told, so its refusal
    // leaves nothing to undo.
    if (CancelClose())
        return true;
    // Set before aboutToQuit, because a call that comes back in from there has to find it. If
    // aboutToQuit refuses, the flag is cleared again so that a later quit asks afresh; if it
    // agrees, the flag stays set and keeps checkForLastWindow quiet while the windows go.
    m_quitInProgress = true;
    if (!TWDocumentController::aboutToQuit()) {
        m_quitInProgress = false;
        docframework::quitCancelled();
        return true;
    }
    return false;
}

// Asks in two rounds: first the subclass and the document controller through Event_CancelClose,
// then, unless windows are kept over a quit, each visible document window. endApplication is
// reached only when none of them refuses.
void TWDocBasedApplication::terminate() {
    if (Event_CancelClose())
        return;
    if (!docframework::quitAlwaysKeepsWindows()) {
        // Each document window asks its document, as if the user closed it;
        // one that stays open stops the quit.
        QList<QPointer<TWDocBasedWindow>> windows;
        // The windows are collected before the first one closes, since closing changes the list
        // being walked. QPointer turns null for a window that is destroyed on the way, and the
        // loop below skips it.
        for (QWidget* w : Halyard2015::windowsFrontToBack()) {
            if (auto* docWindow = qobject_cast<TWDocBasedWindow*>(w); docWindow && docWindow->isVisible())
                windows.append(docWindow);
        }
        for (const auto& w : windows) {
            // close() returns false when the window's closeEvent ignored the event. The windows
            // already closed stay closed; the flag is cleared so that the program goes on as usual
            // and can be quit later.
            if (w && !w->close()) {
                m_quitInProgress = false;
                docframework::quitCancelled();
                return;
            }
        }
    }
    docframework::endApplication();
}

void TWDocBasedApplication::Event_Deactivate() {
    trace(QStringLiteral("TWDocBasedApplication.Deactivate"));
    // Documents are saved before the subclass hears of the deactivation, so its Deactivate runs
    // after autoSave has returned.
    TWDocumentController::autoSave();
    Deactivate();
}

void TWDocBasedApplication::Event_Open() {
    trace(QStringLiteral("TWDocBasedApplication.Open"));
    // The subclass has to call setMenuBar in buildMenuBar; without a menu bar the View items are
    // not made and their pointers stay null, which is why their users test them first.
    buildMenuBar();
    if (m_menuBar) {
        for (QAction* top : m_menuBar->actions()) {
            QMenu* menu = top->menu();
            // The mnemonic mark is taken out before comparing, so "&View" and "view" both match.
            // Only the first such menu is completed, because the loop breaks after it.
            if (!menu || captionWithoutMnemonic(top->text()).compare(QLatin1String("View"), Qt::CaseInsensitive) != 0)
                continue;
            ViewHideShowToolbar = new QAction(QStringLiteral("Show Toolbar"), this);
            ViewHideShowToolbar->setObjectName(QStringLiteral("ViewShowToolbar"));
            // Ctrl+Alt+T opens a terminal on most Linux desktops.
            ViewHideShowToolbar->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+T")));
            // Both items start disabled; TWDocBasedWindow::enableMenuItems turns them on for a
            // window that has a toolbar.
            ViewHideShowToolbar->setEnabled(false);
            ViewHideShowToolbar->setProperty("autoEnabled", false);
            connect(ViewHideShowToolbar, &QAction::triggered, this, [] {
                if (auto* w = qobject_cast<TWDocBasedWindow*>(QApplication::activeWindow()))
                    w->ViewShowToolbar();
            });
            // A separator only goes in when something stands above it, so that an empty View menu
            // does not begin with one.
            if (!menu->actions().isEmpty())
                menu->addSeparator();
            menu->addAction(ViewHideShowToolbar);
            ViewCustomizeToolbarMenuItem = new QAction(QStringLiteral("Customize Toolbar..."), this);
            ViewCustomizeToolbarMenuItem->setObjectName(QStringLiteral("ViewCustomizeToolbar"));
            ViewCustomizeToolbarMenuItem->setEnabled(false);
            ViewCustomizeToolbarMenuItem->setProperty("autoEnabled", false);
            menu->addAction(ViewCustomizeToolbarMenuItem);
            break;
        }
    }
    Open();
}

void TWDocBasedApplication::Event_NewDocument() {
    trace(QStringLiteral("TWDocBasedApplication.NewDocument"));
    // The first call ends the start-up and may open queued files; later calls simply ask for a new
    // document.
    if (completedOpening) {
        newDocument();
        return;
    }
    // Set before the queue is worked through, so that files arriving from here on are opened
    // directly instead of joining a queue that nobody empties again.
    completedOpening = true;
    if (!filesToOpen.isEmpty()) {
        // The queue is copied and emptied first, so the loop over the files does not depend on a
        // list that other code can change while documents open.
        const QList<fw::FileRef> queued = filesToOpen;
        filesToOpen.clear();
        handleOpeningOfFiles(queued);
    }
    // Asked after the queue: a start with one file that opens gives only that document, while a
    // start whose files all fail still gets a new one.
    if (TWDocumentController::count() == 0)
        newDocument();
}

void TWDocBasedApplication::Event_OpenDocument(const fw::FileRef& file) {
    trace(QStringLiteral("TWDocBasedApplication.OpenDocument"));
    if (!file)
        return;
    // During start-up the file only joins the queue, and the first Event_NewDocument opens it.
    if (completedOpening)
        handleOpeningOfFiles({file});
    else
        filesToOpen.append(file);
}

bool TWDocBasedApplication::Event_HandleAppleEvent(const AppleEvent& event) {
    trace(QStringLiteral("TWDocBasedApplication.HandleAppleEvent eventClass:") + event.eventClass +
          QStringLiteral(" eventID:") + event.eventID);
    // Codes are compared without regard to case. The events handled here return before
    // HandleAppleEvent, so the subclass's general handler sees only what is left.
    const auto is = [](const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    if (is(event.eventClass, "aevt") && is(event.eventID, "rapp")) {
        // With a document already open this event adds nothing; with none it brings up a new one.
        if (TWDocumentController::count() == 0)
            newDocument();
        return false;
    }
    if (is(event.eventID, "GURL"))
        return HandleURL(parseURL(event.text));
    if (is(event.eventID, "odoc")) {
        if (event.fileList) {
            QList<fw::FileRef> files;
            for (const fw::FileRef& f : *event.fileList) {
                // Null references are dropped before the files are opened or queued. The event
                // counts as handled even when no list came with it.
                if (f)
                    files.append(f);
            }
            if (completedOpening)
                handleOpeningOfFiles(files);
            else
                filesToOpen.append(files);
        }
        return true;
    }
    return HandleAppleEvent(event);
}

void TWDocBasedApplication::Event_EnableMenuItems() {
    QAction* closeAll = docframework::menuItem(QStringLiteral("FileCloseAll"));
    QAction* closeItem = docframework::menuItem(QStringLiteral("FileClose"));
    if (closeAll && closeItem) {
        // The two items share one place in the menu: holding Alt shows Close All and hides Close,
        // and letting go swaps them back. If either item is missing, neither is touched, so Close
        // cannot vanish without its counterpart.
        const bool option = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
        closeAll->setVisible(option);
        closeItem->setVisible(!option);
    }
    EnableMenuItems();
}

// --- URLs -----------------------------------------------------------------------

std::shared_ptr<fw::Dictionary> TWDocBasedApplication::parseURL(const QString& url) {
    auto values = fw::Dictionary::make();
    const QStringList pieces = url.split(QStringLiteral("://"));
    if (pieces.size() < 2)
        return values;
    QString rest = pieces.at(1);
    // Turning "?" into "&" lets one split handle both the part before the query and the pairs in
    // it.
    rest.replace(QLatin1Char('?'), QLatin1Char('&'));
    for (const QString& pair : rest.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // The value is all that follows the first "=": a value may itself
        // hold "=" (a base64 text, a path with "=" in a name).
        const QString key = eq < 0 ? pair : pair.left(eq);
        const QString value = eq < 0 ? QString() : pair.mid(eq + 1);
        // Decoding comes after the splitting, so an encoded "&" or "=" (%26, %3D) stays part of
        // its key or value.
        values->setValue(fw::Variant(QUrl::fromPercentEncoding(key.toUtf8())),
                         fw::Variant(QUrl::fromPercentEncoding(value.toUtf8())));
    }
    return values;
}

// --- Opening files --------------------------------------------------------------

void TWDocBasedApplication::handleOpeningOfFiles(const QList<fw::FileRef>& files) {
    trace(QStringLiteral("TWDocBasedApplication.handleOpeningOfFiles"));
    QList<fw::FileRef> unhandled;
    for (const fw::FileRef& file : files) {
        // A null reference or a file that is already open is skipped silently and does not reach
        // openDocuments either.
        if (!file || TWDocumentController::hasOpenDocument(file))
            continue;
        const QString extension = TWDocumentController::fileExtension(file);
        const FileTypeRef type = getFileTypeFromExtension(extension);
        // Files without a known type, or whose type yields no document, are gathered and handed to
        // openDocuments in one call after the loop. Of three files with one unknown type, two are
        // tried here and one is passed on.
        if (!type) {
            trace(QStringLiteral("TWDocBasedApplication.handleOpeningOfFiles doesn't know how to handle \"") +
                  extension + QStringLiteral("\" files."));
            unhandled.append(file);
            continue;
        }
        std::shared_ptr<TWDocument> document = documentFromFileTypeOrClassName(type, QString());
        if (!document) {
            trace(QStringLiteral("TWDocBasedApplication.handleOpeningOfFiles doesn't know how to handle \"") +
                  type->name + QStringLiteral("\" files."));
            unhandled.append(file);
            continue;
        }
        // A document that fails to load is not shown and does not count as unhandled. The last
        // argument is the same for every file.
        if (document->initWithFile(file, type, false))
            document->showWindow();
    }
    if (!unhandled.isEmpty())
        openDocuments(unhandled);
}

FileTypeRef TWDocBasedApplication::getFileTypeFromExtension(const QString& extension) {
    trace(QStringLiteral("TWDocBasedApplication.getFileTypeFromExtension:") + extension);
    FileTypeRef type = fileTypeFromExtension(extension);
    if (!type)
        trace(QStringLiteral("TWDocBasedApplication.getFileTypeFromExtension unable to find a matching FileType for "
                             "the extension \"") +
              extension + QStringLiteral("\"."));
    return type;
}

std::shared_ptr<TWDocument> TWDocBasedApplication::getDocument(const FileTypeRef& type, const QString& className) {
    return documentFromFileTypeOrClassName(type, className);
}

// --- Menu handlers --------------------------------------------------------------

bool TWDocBasedApplication::FileNew() {
    newDocument();
    return true;
}

bool TWDocBasedApplication::FileOpen() {
    docframework::OpenDialogRequest dialog;
    prepareOpenPanel(dialog);
    // Goes through Event_OpenDocument like files from outside, so the null test and the start-up
    // queue hold here as well.
    for (const fw::FileRef& file : docframework::dialogs().showOpenDialog(dialog))
        Event_OpenDocument(file);
    return true;
}

bool TWDocBasedApplication::FormatShowColors() {
    showColorPicker();
    return true;
}

bool TWDocBasedApplication::HelpAboutApplication() {
    // The bridge's standard item knows the About panel by its name.
    QAction about;
    about.setObjectName(QStringLiteral("AppleAboutApplication"));
    Halyard2015::handleAppKitMenuItem(&about);
    return true;
}

bool TWDocBasedApplication::HelpApplicationHelp() {
    showHelp();
    return true;
}

bool TWDocBasedApplication::windowBringAllToFront() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Minimized windows are left alone, though Qt reports them as visible.
        if (w->isVisible() && !w->isMinimized())
            w->raise();
    }
    return true;
}

bool TWDocBasedApplication::OtherProducts() {
    if (!otherProductsAddress.isEmpty())
        openAddress(otherProductsAddress);
    return true;
}

bool TWDocBasedApplication::HelpSendFeedback() {
    emailSupport();
    return true;
}

bool TWDocBasedApplication::FileCloseAll() {
    // The list is complete before the first window closes; a window whose
    // close is cancelled stays open and the next one is still asked.
    QList<QPointer<TWDocBasedWindow>> windows;
    for (QWidget* w : Halyard2015::windowsFrontToBack()) {
        if (auto* docWindow = qobject_cast<TWDocBasedWindow*>(w); docWindow && docWindow->isVisible())
            windows.append(docWindow);
    }
    for (const auto& w : windows) {
        // Closing one window may destroy another that is still in the list; its QPointer is then
        // null.
        if (w)
            w->close();
    }
    return true;
}

bool TWDocBasedApplication::windowZoom() {
    // mainWindow() is null when no listed window is active, and the command then does nothing but
    // still counts as handled.
    if (QWidget* w = mainWindow())
        w->isMaximized() ? w->showNormal() : w->showMaximized();
    return true;
}

bool TWDocBasedApplication::windowMinimize() {
    if (QWidget* w = mainWindow())
        w->showMinimized();
    return true;
}

// --- Methods --------------------------------------------------------------------

void TWDocBasedApplication::showHelp() { Halyard2015::showHelp(); }

void TWDocBasedApplication::showColorPicker() {
    auto* picker = new QColorDialog;
    // The picker has no parent and no other owner, so it frees itself when closed. It is shown
    // without blocking, and each call makes a new one.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QColorDialog::NoButtons);
    picker->show();
}

void TWDocBasedApplication::AddPreferencesMenuItem() {
    // Needs a menu bar that already has menus, so call it after the bar is built; otherwise it
    // returns without adding anything.
    if (!m_menuBar || m_menuBar->actions().isEmpty())
        return;
    QMenu* last = m_menuBar->actions().last()->menu();
    if (!last)
        return;
    QAction* prefs = last->addAction(QStringLiteral("Preferences"));
    prefs->setObjectName(QStringLiteral("HelpPreferences"));
    prefs->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    // The role lets Qt move the item to the application menu on macOS; on other desktops it stays
    // in the last menu.
    prefs->setMenuRole(QAction::PreferencesRole);
    last->addSeparator();
}

void TWDocBasedApplication::requestAttention(int) {
    // The active window is preferred; without one, the first top-level window stands in, and with
    // no windows at all nothing happens.
    if (QWidget* w = QApplication::activeWindow())
        QApplication::alert(w);
    else if (!QApplication::topLevelWidgets().isEmpty())
        QApplication::alert(QApplication::topLevelWidgets().first());
}

void TWDocBasedApplication::activateInFront(bool) {
    // The list runs from front to back, so the first visible window is the one nearest the front,
    // and only that one is raised and activated.
    for (QWidget* w : Halyard2015::windowsFrontToBack()) {
        if (w->isVisible()) {
            w->raise();
            w->activateWindow();
            return;
        }
    }
}

float TWDocBasedApplication::buildVersion() const {
    const ApplicationVersion v = App().version();
    // A positive nonRelease number wins over the major version: nonRelease 12 with major 3 gives
    // 12, nonRelease 0 with major 3 gives 3.
    return float(v.nonRelease > 0 ? v.nonRelease : v.major);
}

fw::FileRef TWDocBasedApplication::dataFolder() const {
    fw::FileRef folder = Halyard2015::applicationSupport(true);
    if (!folder)
        throw fw::NilObjectException("TWDocBasedApplication.dataFolder");
    // mkpath also creates missing parent folders, so the first use on a new account works without
    // preparation.
    if (!folder->exists())
        QDir().mkpath(folder->nativePath());
    return folder;
}

QWidget* TWDocBasedApplication::mainWindow() const {
    QWidget* active = QApplication::activeWindow();
    if (active) {
        // The active window is returned only if it is in the bridge's own window list; another
        // active window, such as a dialog not listed there, gives null.
        for (QWidget* w : Halyard2015::windowsFrontToBack()) {
            if (w == active)
                return w;
        }
    }
    trace(QStringLiteral("TWDocBasedApplication.mainWindow unable to find the mainWindow - weird!"));
    return nullptr;
}

bool TWDocBasedApplication::handleWebLink(QAction* item) {
    // The address travels in the action's data. The result is false whether or not an address was
    // opened.
    if (item)
        openAddress(item->data().toString());
    return false;
}
