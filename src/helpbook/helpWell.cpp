/*
 * Shows a document's help book in a small well and lets the user set, edit or remove it. Folders
 * arrive by drop or from the chooser, gather in droppedFile and are handled by timerFired: a .help
 * bundle is scanned and adopted through a bookmark, while other folders go into a new manifest
 * opened in the editor. Which of bookmark and manifest the document's help settings hold decides
 * the texts, the menu and what a double-click does. updateDisplay turns that pair into the cached
 * message, second line and icon, and paintEvent draws only from those, so it must run after the
 * settings change.
 */
#include "helpbook/helpWell.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <sys/stat.h>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include "docframework/DialogService.h"
#include "docframework/Localized.h"
#include "docframework/standardConstants.h"
#include "document/crateloomDocument.h"
#include "document/helpSettings.h"
#include "editor/scriptEditorWindow.h"
#include "helpbook/helpManifestEditor.h"
#include "helpbook/helpScannerMini.h"
#include "nativeui/NativeControls.h"

namespace helpbook {

// Any miss on the way gives nullptr: no document, no window, a window of another kind, or a help
// control that is not this class. A dynamic_cast of a null pointer is itself null, so a document
// without a window needs no test of its own.
helpWell* wellOf(const std::shared_ptr<crateloomDocument>& document) {
    if (!document)
        return nullptr;
    auto* window = dynamic_cast<scriptEditorWindow*>(document->window());
    return window ? dynamic_cast<helpWell*>(window->helpPath()) : nullptr;
}

void refreshWell(const std::shared_ptr<crateloomDocument>& document) {
    if (!document)
        return;
    if (auto* window = dynamic_cast<scriptEditorWindow*>(document->window()))
        if (auto* well = window->helpPath())
            well->updateDisplay();
}

} // namespace helpbook

namespace {

// Goes by the name alone, ignoring case: "Guide.HELP" counts as a bundle. Whether it really is one
// is left to the scan.
bool isHelpBundleName(const fw::FileRef& folder) {
    return Halyard2015::nameExtension(folder).compare(u"help", Qt::CaseInsensitive) == 0;
}

// The menu is built from these captions and chooseMenuItem compares the chosen text with them, so
// both sides must take a caption from the same function.
QString kRemoveCaption() { return standardConstants::Remove(); }
QString kOnlyOnBuild() { return scriptEditorWindow::kOnlyOnBuild(); }
QString kEditHelpBook() { return QStringLiteral("Edit Help Book"); }

// Whether the user agrees to lose the help book the document is set up to
// build for the one named.
bool confirmReplacingManifest(const QString& name, QWidget* parent) {
    docframework::MessageDialogRequest request;
    request.message = QStringLiteral("Are you sure you wish to replace the help book with this one?");
    request.explanation = Halyard2015::localizedAppName() +
                          QStringLiteral(" is set up to build a help book, if you replace it with \"") + name +
                          QStringLiteral("\", it will be lost.");
    request.cancelShown = true;
    request.icon = docframework::DialogIcon::Caution;
    request.sheetParent = parent;
    // Any answer but the action button counts as a refusal.
    return docframework::dialogs().showMessageDialog(request) == docframework::DialogButton::Action;
}

} // namespace

DOCFRAMEWORK_CONSTANT(helpWell::, "helpWell", kSelectNewHelpFolderOrBundle, QStringLiteral("Choose Help book..."))

helpWell::helpWell(QWidget* parent) : editor::HelpWell(parent) {
    setObjectName(QStringLiteral("helpPath"));
    setAcceptDrops(true);
    // Lets the well take focus by Tab as well as by click, which keyPressEvent needs to open the
    // menu.
    setFocusPolicy(Qt::StrongFocus);
    resize(286, 32);
    setMinimumHeight(20);
}

helpWell::~helpWell() = default;

void helpWell::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    mDocument = document;
    updateDisplay();
}

// Covers four cases. Neither bookmark nor manifest: an invitation to drop something. Manifest
// only: a book not yet published. Bookmark only: a ready-made book, shown with its folder. Both: a
// book published from its manifest. Without a document the texts stay as they are and only a
// repaint is asked for.
void helpWell::updateDisplay() {
    const auto doc = document();
    if (doc) {
        const auto help = doc->help();
        const auto bookmark = help ? help->bookmark() : nullptr;
        const auto manifest = help ? help->manifest() : nullptr;
        // Stays true only in the two cases that have a bookmark, so the lookup below can use it
        // without a null test.
        bool resolve = true;
        if (!bookmark && !manifest) {
            message = QStringLiteral("No Help Book Specified");
            secondline = QStringLiteral("Drag & Drop a Help Book or Help folders here");
            icon.reset();
            resolve = false;
        } else if (!bookmark) {
            message = QStringLiteral("Unpublished Help Book");
            secondline = QStringLiteral("Please publish this help book");
            icon = Dotwell::imageNamed(QStringLiteral("NSImageNameCaution"));
            resolve = false;
        } else if (!manifest) {
            // Left empty on purpose: the lookup below fills it with the folder's path.
            secondline.clear();
        } else {
            secondline = QStringLiteral("Self published Help Book");
        }
        if (resolve) {
            const fw::FileRef item = bookmark->folderitemValue(0);
            if (!item) {
                icon = Dotwell::initWithClassicIcon(QStringLiteral("unfs"));
                message = QStringLiteral("File not found");
                secondline = QStringLiteral("File reference is not valid");
            } else {
                if (!item->exists()) {
                    icon = Dotwell::initWithClassicIcon(QStringLiteral("unfs"));
                    message = item->name() + QStringLiteral(" Not found");
                } else {
                    icon = Dotwell::iconForFile(item);
                    message = item->name();
                }
                // Only a ready-made book gets here with an empty line: Guide.help in /Books shows
                // its name above the shortened path of /Books. A self-published book keeps its own
                // line.
                if (secondline.isEmpty())
                    secondline = Halyard2015::shortpath(item->parent() ? item->parent()->nativePath() : QString());
            }
        }
        // The painted text may be cut off with an ellipsis; the tooltip carries all of it.
        setToolTip(message);
    }
    update();
}

void helpWell::changeEvent(QEvent* event) {
    // paintEvent dims the well according to both of these states, so a change of either needs a
    // repaint.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::EnabledChange)
        update();
    editor::HelpWell::changeEvent(event);
}

void helpWell::paintEvent(QPaintEvent*) {
    QPainter g(this);
    const int W = width();
    const int H = height();
    // With no active window in the application at all, the well still draws as active. It dims
    // when it is disabled or when another window of the application is the active one.
    const bool active = isEnabled() && (!window() || window()->isActiveWindow() || QApplication::activeWindow() == nullptr);
    g.fillRect(rect(), Qt::white);
    if (active) {
        g.setPen(palette().color(QPalette::Mid));
        // The half-pixel offsets centre a one-pixel pen on whole pixels. At 286 by 32 this inner
        // frame runs from 1.5 to 284.5 across, just inside the outer one drawn last from 0.5 to
        // 285.5.
        g.drawRect(QRectF(1.5, 1.5, W - 3, H - 3));
    }
    // The small system font, in points of the Mac's 72 per inch.
    QFont font = this->font();
    font.setPixelSize(11);
    g.setFont(font);
    const QFontMetrics metrics(font);
    const int T = metrics.height();
    // Above 20 pixels there is room for two lines, otherwise for one. With a line height of 14, a
    // well 32 high gets a block of 28 starting at 2, and one 20 high a block of 14 starting at 3.
    const int block = H > 20 ? 2 * T : T;
    const int top = (H - block) / 2;
    const int right = W - 12;
    int x = 6;
    if (icon) {
        const int s = H > 20 ? 24 : 14;
        if (!active)
            g.setOpacity(0.5);
        Dotwell::drawPicture(g, *icon, 6, (H - s) / 2.0, s, s, 0, 0, -1, -1);
        g.setOpacity(1.0);
        // Text starts four pixels after the icon: at 6 + 24 + 4 = 34 in the tall layout, at 24 in
        // the low one, and at 6 without an icon.
        x = 6 + s + 4;
    }
    g.setPen(active ? palette().color(QPalette::Text) : palette().color(QPalette::Disabled, QPalette::Text));
    // drawText takes the baseline, hence the added ascent. The text is shortened to the space
    // between x and right, which is 240 pixels for a well 286 wide with the large icon.
    g.drawText(x, top + metrics.ascent(), metrics.elidedText(message, Qt::ElideRight, right - x));
    if (H > 20) {
        QFont small = font;
        small.setPixelSize(9);
        g.setFont(small);
        const QFontMetrics smallMetrics(small);
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        g.drawText(x, top + T + smallMetrics.ascent(), smallMetrics.elidedText(secondline, Qt::ElideRight, right - x));
    }
    g.setPen(palette().color(QPalette::Dark));
    g.drawRect(QRectF(0.5, 0.5, W - 1, H - 1));
    tillerset::drawFocusRing(g, this);
}

void helpWell::keyPressEvent(QKeyEvent* event) {
    // The keyboard's way to the action menu: Space, or Down as on a pop-up.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Down)) {
        event->accept();
        showActionMenu();
        return;
    }
    editor::HelpWell::keyPressEvent(event);
}

void helpWell::focusInEvent(QFocusEvent* event) {
    // The focus ring is part of paintEvent, so gaining or losing focus must repaint.
    update();
    editor::HelpWell::focusInEvent(event);
}

void helpWell::focusOutEvent(QFocusEvent* event) {
    update();
    editor::HelpWell::focusOutEvent(event);
}

// Accepts anything that carries URLs; sorting out folders waits until the drop.
void helpWell::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void helpWell::dropEvent(QDropEvent* event) {
    QList<fw::FileRef> folders;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile())
            continue;
        auto file = fw::FileHandle::make(url.toLocalFile());
        if (file->isFolder())
            folders.append(file);
    }
    // Accepted even if no local folder was among the URLs; queueFolders then ignores the empty
    // list.
    event->acceptProposedAction();
    queueFolders(folders);
}

// Puts off the work so that the drop event can return before any sheet or question opens. The
// first call arms the timer and later ones within the 15 ms only append, so their folders are
// handled as one batch.
void helpWell::queueFolders(const QList<fw::FileRef>& folders) {
    if (folders.isEmpty())
        return;
    droppedFile.append(folders);
    if (!dropTimer) {
        dropTimer = new QTimer(this);
        dropTimer->setSingleShot(true);
        dropTimer->setInterval(15);
        connect(dropTimer, &QTimer::timeout, this, &helpWell::timerFired);
        dropTimer->start();
    }
}

void helpWell::timerFired() {
    if (dropTimer) {
        dropTimer->stop();
        // This usually runs inside the timer's own timeout signal, where deleting it at once would
        // destroy the sender. Clearing the pointer lets the next drop arm a new timer.
        dropTimer->deleteLater();
        dropTimer = nullptr;
    }
    const auto doc = document();
    if (!doc) {
        droppedFile.clear();
        return;
    }
    auto help = doc->help();
    // Turns null by itself if the editor is destroyed while the loop runs, so a dead editor is not
    // used for the next folder.
    QPointer<helpManifestEditor> editor;
    bool asked = false;
    while (!droppedFile.isEmpty()) {
        const fw::FileRef folder = droppedFile.takeFirst();
        // The first usable bundle ends the batch. With Guide.help and Extra.help dropped,
        // Guide.help is adopted and Extra.help is discarded; if Guide.help fails its scan,
        // Extra.help gets its turn.
        if (isHelpBundleName(folder)) {
            helpScannerMini scanner(window());
            const auto result = scanner.scanHelp(folder, window());
            // Nil covers a failed scan and a cancelled one. The settings are still untouched here,
            // so the loop can simply move on to the next folder.
            if (!result) {
                docframework::dialogs().showMessageBox(
                    QStringLiteral("Unable to use this Help Book, please ensure it is correctly formatted before trying again."),
                    window());
                continue;
            }
            // Asked only after the scan has succeeded, so the user is not questioned about a
            // bundle that could not be used anyway.
            if (help->manifest()) {
                if (!confirmReplacingManifest(folder->name(), window())) {
                    droppedFile.clear();
                    return; // nothing changed, nothing redrawn
                }
            }
            // A bookmark without a manifest is what marks a ready-made book for updateDisplay and
            // for the menu, so the manifest must go when a bundle is adopted.
            help->manifest(nullptr);
            help->bookmark(std::make_shared<TWBookmark>(folder, 0));
            // The identifier comes from the scanned book, with an empty text as the fallback of
            // the lookup.
            help->identifier(result->lookup(fw::Variant(QStringLiteral("AppleTitle")), fw::Variant(QString())).toText());
            help->foldername(folder->name());
            doc->markAsDirty();
            droppedFile.clear();
            break;
        }
        if (!editor) {
            // A manifest would be replaced: ask first, once per batch, naming
            // the first folder (a settings file's folders are worth a question).
            if (help->manifest() && !asked) {
                asked = true;
                if (!confirmReplacingManifest(folder->name(), window())) {
                    droppedFile.clear();
                    return;
                }
            }
            editor = new helpManifestEditor(window());
            // The new manifest is in place before the editor opens on the document. Clearing the
            // bookmark afterwards makes the well read "Unpublished Help Book".
            help->manifest(std::make_shared<helpManifest>());
            editor->showEditor(doc, this);
            help->bookmark(nullptr);
        }
        // Each further plain folder of the batch goes to the same editor: three dropped folders
        // give one editor and three calls.
        editor->addChosenFolder(folder);
        editor->updatePageNames();
    }
    droppedFile.clear();
    updateDisplay();
}

// The manifest is tested first, so a self-published book, which has both, offers editing and not
// the Finder and build items. "-" stands for a separator. Without a book the chooser is the only
// entry.
QStringList helpWell::actionMenuItems() const {
    QStringList items{kSelectNewHelpFolderOrBundle()};
    const auto doc = document();
    const auto help = doc ? doc->help() : nullptr;
    if (help && help->manifest())
        items << QStringLiteral("-") << kEditHelpBook() << QStringLiteral("-") << kRemoveCaption();
    else if (help && help->bookmark())
        items << QStringLiteral("-") << standardConstants::showInFinder() << QStringLiteral("-") << kOnlyOnBuild()
              << QStringLiteral("-") << kRemoveCaption();
    return items;
}

void helpWell::showActionMenu() {
    QMenu menu(this);
    const auto doc = document();
    const auto help = doc ? doc->help() : nullptr;
    for (const QString& item : actionMenuItems()) {
        if (item == QStringLiteral("-")) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item);
        if (item == kOnlyOnBuild() && help) {
            action->setCheckable(true);
            action->setChecked(help->onlyOnBuild());
        }
    }
    // exec returns null when the menu is dismissed. The choice travels as its caption, so no two
    // items may share one.
    if (QAction* chosen = menu.exec(tillerset::menuPosition(this)))
        chooseMenuItem(chosen->text());
}

void helpWell::openEditor() {
    const auto doc = document();
    if (!doc)
        return;
    auto* editor = new helpManifestEditor(window());
    editor->showEditor(doc, this);
}

void helpWell::chooseMenuItem(const QString& item) {
    const auto doc = document();
    if (!doc)
        return;
    auto help = doc->help();
    if (item == kSelectNewHelpFolderOrBundle()) {
        docframework::FolderDialogRequest request;
        // Named after the row it fills, so the chooser says what it is for,
        // and opened beside the application, where its help usually lives.
        request.title = QStringLiteral("Help Book");
        request.prompt = QStringLiteral("Choose");
        if (const fw::FileRef app = doc->file())
            request.startFolder = app->parent();
        request.sheetParent = window();
        if (const fw::FileRef folder = docframework::dialogs().showFolderDialog(request)) {
            // The chosen folder takes the same path as a drop, only without the delay: a .help
            // bundle is scanned, any other folder starts a manifest. Folders still waiting from a
            // drop are handled in the same run, ahead of it.
            droppedFile.append(folder);
            timerFired();
        }
    } else if (item == kEditHelpBook()) {
        openEditor();
    } else if (item == standardConstants::showInFinder()) {
        if (const auto bookmark = help->bookmark())
            if (const fw::FileRef file = bookmark->folderitemValue(0); file && file->exists())
                Halyard2015::showInFinder(file);
    } else if (item == kOnlyOnBuild()) {
        // Needs no updateDisplay, because the well's texts and icon do not depend on this setting.
        help->onlyOnBuild(!help->onlyOnBuild());
        doc->markAsDirty();
    } else if (item == kRemoveCaption()) {
        if (!removeHelpBook())
            return;
        // Cleared only after removeHelpBook, which reads the bookmark to find the published
        // bundle. If it returns false, the user kept the book and nothing may change.
        help->bookmark(nullptr);
        doc->markAsDirty();
        updateDisplay();
    }
}

// With a manifest the deletion is asked first; Cancel changes nothing. Only
// the manifest's own bundle in the data folder goes to the Trash: a
// bookmark naming anything else (a settings file is outside input) is only
// detached.
bool helpWell::removeHelpBook() {
    // Relies on the caller having checked for a document, as chooseMenuItem does.
    const auto doc = document();
    auto help = doc->help();
    const auto manifest = help->manifest();
    // Without a manifest nothing was built here, so there is nothing to ask or delete; true lets
    // the caller detach the bookmark.
    if (!manifest)
        return true;
    if (!helpManifestEditor::deleteHelpBook())
        return false;
    // The local pointer taken above keeps the manifest alive, and its bundle name is still needed
    // below.
    help->manifest(nullptr);
    const auto bookmark = help->bookmark();
    const fw::FileRef item = bookmark ? bookmark->folderitemValue(0) : nullptr;
    const fw::FileRef dataFolder = doc->dataFolder();
    if (item && dataFolder) {
        // A manifest whose bundle name is "Guide" owns Guide.help directly inside the data folder,
        // and nothing else.
        const fw::FileRef own = dataFolder->child(manifest->bundleName() + QStringLiteral(".help"));
        struct stat st;
        // Both conditions must hold: the bookmark's path equals the manifest's own bundle path,
        // and a real directory lies there. lstat does not follow links, so a symbolic link of that
        // name is left alone.
        const bool isOwn = own && QFileInfo(item->nativePath()).absoluteFilePath() == own->nativePath() &&
                           ::lstat(QFile::encodeName(own->nativePath()).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        if (isOwn)
            Halyard2015::moveToTrash(own);
    }
    // Also true when nothing was moved to the Trash: the manifest is detached either way, and the
    // caller goes on to clear the bookmark.
    return true;
}

void helpWell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier)))
        showActionMenu();
    // Runs for every button, and after a menu has closed, since exec returns only then.
    setFocus(Qt::MouseFocusReason);
    editor::HelpWell::mousePressEvent(event);
}

// Opens the editor only when there is a manifest to edit; for a ready-made book or an empty well
// the double-click is accepted and does nothing.
void helpWell::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto doc = document();
    if (doc && doc->help() && doc->help()->manifest())
        openEditor();
    event->accept();
}
