/*
 * Opens the program's tool windows, preferring the makers registered in ShellServices and falling
 * back to a plain launcher, a plain dictionary viewer or a message box. show() keeps one window
 * per Tool in a guarded pointer and looks there before it makes another; installer testers and
 * dictionary viewers are not remembered. Files picked in the plain launcher, from the recent list
 * or the dialog, go to the running application object. The makers are looked up at each call, so
 * one has to be registered before the command that needs it.
 */
#include "shell/ToolWindows.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "docframework/TWDocBasedApplication.h"
#include "macos/Runtime.h"
#include "services/Preferences.h"
#include "services/RecentDocumentList.h"
#include "document/CrateloomFiles.h"
#include "document/crateloomDocument.h"
#include "shell/ShellServices.h"
#include "shell/mainMenuBar.h"

namespace ToolWindows {
namespace {

// The argument starts the sentence, so callers pass it capitalised and with its article: "The DMG
// signer" gives "The DMG signer is not available in this edition."
void unavailable(const QString& what) {
    docframework::dialogs().showMessageBox(QStringLiteral("%1 is not available in this edition.").arg(what), nullptr);
}

// show() comes first because a window that was only hidden is still held by its pointer, and must
// be visible before it can be raised and activated.
void bringForward(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

// The plain launcher: Open... for applications, data folders and settings
// files, and the recent items, one click away.
class PlainLauncher : public QWidget {
    Q_OBJECT
public:
    PlainLauncher() {
        setWindowTitle(QStringLiteral("Open"));
        setObjectName(QString::fromLatin1(kLauncherName));
        // Closing destroys the window, which clears the pointer kept by single(); the next
        // show(Launcher) then builds a new one with the recent items of that moment.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        mainMenuBar::attachTo(this);
        // The comma drops the result of close(), so the handler returns true whether or not the
        // window agreed to close.
        docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] { return close(), true; });
        layout->addWidget(new QLabel(QStringLiteral("Choose an application, a settings folder or a settings file.")));
        recent = new QListWidget;
        recent->setObjectName(QStringLiteral("recentItems"));
        layout->addWidget(recent);
        auto* open = new QPushButton(QStringLiteral("Open..."));
        open->setObjectName(QStringLiteral("openButton"));
        layout->addWidget(open);
        connect(open, &QPushButton::clicked, this, [this] { chooseFiles(); });
        // A row shows only the file's name; the full path comes back from the user data that
        // refresh() stored with it.
        connect(recent, &QListWidget::itemActivated, this, [](QListWidgetItem* item) {
            openFiles({fw::FileHandle::make(item->data(Qt::UserRole).toString())});
        });
        refresh();
        resize(420, 320);
    }
    void refresh() {
        // Cleared first, so that a further call replaces the rows instead of doubling them.
        recent->clear();
        for (const QString& path : RecentDocumentList::paths()) {
            auto* item = new QListWidgetItem(fw::FileHandle::make(path)->name(), recent);
            item->setData(Qt::UserRole, path);
            item->setToolTip(path);
        }
    }

private:
    // Ignores an empty list, so chooseFiles() can pass on the dialog's result unchecked, and does
    // nothing while there is no application object.
    static void openFiles(const QList<fw::FileRef>& files) {
        if (auto* app = TWDocBasedApplication::instance(); app && !files.isEmpty())
            app->handleOpeningOfFiles(files);
    }
    void chooseFiles() {
        docframework::OpenDialogRequest request;
        request.title = QStringLiteral("Open");
        request.fileTypes = QStringList{Otherformats::ApplicationBundles()->name,
                                        CrateloomFiles::compressedCrateloomDataFile()->name}
                                .join(QLatin1Char(';'));
        // A settings folder is chosen whole, as an application is.
        request.folderIsDocument = [](const QString& folder) {
            return crateloomDocument::isCrateloomDataFolder(fw::FileHandle::make(folder));
        };
        request.sheetParent = this;
        openFiles(docframework::dialogs().showOpenDialog(request));
    }
    QListWidget* recent = nullptr;
};

// The plain read-only viewer of a dictionary: keys and values as a tree.
class PlainDictionaryViewer : public QWidget {
    Q_OBJECT
public:
    PlainDictionaryViewer(const NSDictionaryRef& dictionary, const QString& title) {
        setWindowTitle(title);
        setObjectName(QStringLiteral("NSDictionaryViewer"));
        // The viewer frees itself on closing, so whoever holds the pointer returned by
        // showDictionary() must not use it after that.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        mainMenuBar::attachTo(this);
        docframework::MenuHandlerTable& handlers = docframework::menuHandlers(this);
        handlers.bind(QStringLiteral("FileClose"), [this] { return close(), true; });
        handlers.bind(QStringLiteral("ViewFullScreen"), [this] {
            // Exclusive or flips the full-screen bit alone: a maximized window becomes maximized
            // and full screen, and the next call takes it back to maximized.
            setWindowState(windowState() ^ Qt::WindowFullScreen);
            return true;
        });
        auto* tree = new QTreeWidget;
        tree->setObjectName(QStringLiteral("contents"));
        tree->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Type"), QStringLiteral("Value")});
        tree->header()->setStretchLastSection(true);
        fill(tree->invisibleRootItem(), dictionary->xojoValue(), 0);
        // Expanded before the column is measured, because collapsed rows don't count towards its
        // width and nested keys are indented further.
        tree->expandAll();
        tree->resizeColumnToContents(0);
        layout->addWidget(tree);
        resize(520, 400);
    }

private:
    // Adds one row per key under the parent and calls itself for nested dictionaries, starting at
    // depth 0. A dictionary reached at depth 65 keeps its own row but gets no children, which
    // bounds the recursion. A value that is no dictionary adds nothing.
    static void fill(QTreeWidgetItem* parent, const fw::Variant& value, int depth) {
        const auto d = value.object<fw::Dictionary>();
        if (!d || depth > 64)
            return;
        for (const fw::Variant& key : d->keys()) {
            const fw::Variant& v = d->value(key);
            auto* item = new QTreeWidgetItem(parent);
            item->setText(0, key.toText());
            if (auto nested = v.object<fw::Dictionary>()) {
                item->setText(1, QStringLiteral("Dictionary"));
                fill(item, v, depth + 1);
            } else {
                // Whatever is neither a Boolean nor a number falls to Text. A true value gives
                // "Boolean" and "YES".
                item->setText(1, v.kind() == fw::Kind::Boolean ? QStringLiteral("Boolean")
                                 : v.isNumber()                ? QStringLiteral("Number")
                                                               : QStringLiteral("Text"));
                item->setText(2, v.kind() == fw::Kind::Boolean ? (v.get<bool>() ? QStringLiteral("YES") : QStringLiteral("NO"))
                                                               : v.toText());
            }
        }
    }
};

// Returned by reference, so show() can both read and fill the slot. The enum value is the index,
// from 0 for Launcher to 3 for DMGSigner; a further Tool needs a larger array. QPointer turns null
// when its window is destroyed.
QPointer<QWidget>& single(Tool tool) {
    static QPointer<QWidget> windows[4];
    return windows[tool];
}

} // namespace

QWidget* show(Tool tool) {
    if (QWidget* open = single(tool)) {
        bringForward(open);
        return open;
    }
    const shell::ShellServices& s = shell::services();
    QWidget* made = nullptr;
    switch (tool) {
    case Launcher:
        // Of the four tools only the launcher has a plain substitute; the other cases show the
        // message and return before the slot is touched.
        made = s.openWindow ? s.openWindow() : new PlainLauncher;
        break;
    case SimpleScript:
        if (!s.simpleScriptGenerator) {
            unavailable(QStringLiteral("The simple script generator"));
            return nullptr;
        }
        made = s.simpleScriptGenerator();
        break;
    case CodesignDiagnostics:
        if (!s.codesigningDiagnostics) {
            unavailable(QStringLiteral("The code signing diagnostics"));
            return nullptr;
        }
        made = s.codesigningDiagnostics();
        break;
    case DMGSigner:
        if (!s.DMGSigner) {
            unavailable(QStringLiteral("The DMG signer"));
            return nullptr;
        }
        made = s.DMGSigner();
        break;
    }
    // A maker may return no window; the slot then stays empty and the next call asks again.
    if (!made)
        return nullptr;
    // Kept before it is shown, so a call for the same tool made while the window comes up finds
    // this one instead of making a second.
    single(tool) = made;
    bringForward(made);
    return made;
}

void showInstallerTester(const fw::FileRef& package) {
    // No slot is kept here: each call goes to the maker with its own package.
    if (!shell::services().installerTester) {
        unavailable(QStringLiteral("The installer tester (for \"%1\")").arg(package->nativePath()));
        return;
    }
    if (QWidget* w = shell::services().installerTester(package))
        bringForward(w);
}

void addDMGFiles(const QList<fw::FileRef>& images) {
    if (shell::services().addDMGFiles) {
        shell::services().addDMGFiles(images);
        return;
    }
    QStringList paths;
    for (const fw::FileRef& f : images)
        paths << f->nativePath();
    docframework::dialogs().showMessageBox(
        QStringLiteral("The DMG signer is not available in this edition; these disk images were not signed:\n\n%1")
            .arg(paths.join(QLatin1Char('\n'))),
        nullptr);
}

QWidget* showDictionary(const NSDictionaryRef& dictionary, const QString& title, bool entitlements) {
    // The entitlements flag reaches only a registered viewer; the plain one shows the same tree
    // for either value.
    QWidget* w = shell::services().dictionaryViewer ? shell::services().dictionaryViewer(dictionary, title, entitlements)
                                                    : new PlainDictionaryViewer(dictionary, title);
    if (w)
        bringForward(w);
    return w;
}

int listFilter() {
    // The class of the stored object is checked before the integer is read: the text "3" gives 0,
    // while the number 3 comes back as 3.
    macos::id object = Preferences::objectForKey(QStringLiteral("openWindow.listFilter"));
    const macos::Class* number = macos::NSClassFromString(QStringLiteral("NSNumber"));
    if (!object || !number || !object->isKindOfClass(number))
        return 0;
    return Preferences::integerForKey(QStringLiteral("openWindow.listFilter"));
}

// Stores the value as given, without checking its bits, under the key that listFilter() reads; the
// two must stay the same.
void setListFilter(int value) { Preferences::setIntegerforKey(value, QStringLiteral("openWindow.listFilter")); }

} // namespace ToolWindows

#include "ToolWindows.moc"
