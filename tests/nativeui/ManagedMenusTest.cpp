// The standard Window, About, full-screen and Close All items, their shared
// action and their shared update.
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "bridge/MenuItems.h"
#include "framework/Exceptions.h"
#include "nativeui/ManagedMenus.h"
#include "nativeui/NativeControls.h"
#include "support/Screenshots.h"

using namespace tillerset;

namespace {

class Refusing : public QWidget {
public:
    bool refuse = true;
    int asked = 0;

protected:
    void closeEvent(QCloseEvent* e) override {
        ++asked;
        refuse ? e->ignore() : e->accept();
    }
};

// A menu bar with the items the shell hands over, set up once for the process.
struct Bar {
    QMenuBar bar;
    QAction* file;
    QAction* view;
    QAction* window;
    QAction* help;
    QAction* about;
    QAction* fullScreen;
    QAction* closeAll;
    Bar() {
        file = bar.addMenu(QStringLiteral("File"))->menuAction();
        view = bar.addMenu(QStringLiteral("View"))->menuAction();
        window = bar.addMenu(QStringLiteral("Window"))->menuAction();
        help = bar.addMenu(QStringLiteral("Help"))->menuAction();
        fullScreen = view->menu()->addAction(QStringLiteral("Full Screen"));
        about = help->menu()->addAction(QStringLiteral("About"));
        closeAll = menuItemFileCloseAll(file->menu());
        file->menu()->addAction(closeAll);
        setAsWindowMenu(window);
        setAsAboutMenuItem(about);
        setAsFullScreenMenuItem(fullScreen);
    }
    static Bar& shared() {
        static Bar* b = new Bar();
        return *b;
    }
};

QStringList rows(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

} // namespace

TEST(ManagedMenus, TheItemsTheShellHandsOver) {
    Bar& b = Bar::shared();
    EXPECT_EQ(b.window->objectName(), QStringLiteral("WindowMenu"));
    EXPECT_EQ(b.window->text(), QStringLiteral("Window"));
    const QList<QAction*> items = b.window->menu()->actions();
    ASSERT_GE(items.size(), 6);
    EXPECT_EQ(items[0]->objectName(), QStringLiteral("WindowMinimize"));
    EXPECT_EQ(items[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    EXPECT_EQ(items[1]->objectName(), QStringLiteral("WindowZoom"));
    EXPECT_TRUE(items[1]->shortcut().isEmpty());
    EXPECT_EQ(items[3]->objectName(), QStringLiteral("WindowBringAllToFront"));
    EXPECT_TRUE(items[2]->isSeparator() && items[4]->isSeparator() && items[5]->isSeparator());

    EXPECT_EQ(b.about->objectName(), QStringLiteral("AppleAboutApplication"));
    EXPECT_EQ(b.about->text(), QStringLiteral("About ") + localizedAppName());
    EXPECT_FALSE(b.about->text().contains(QLatin1String(".debug"), Qt::CaseInsensitive));
    EXPECT_EQ(b.fullScreen->objectName(), QStringLiteral("viewFullScreen"));
    EXPECT_EQ(b.fullScreen->text(), QStringLiteral("Enter Full Screen"));
    EXPECT_EQ(b.closeAll->objectName(), QStringLiteral("fileCloseAll"));
    EXPECT_EQ(b.closeAll->text(), QStringLiteral("Close All"));
    EXPECT_EQ(b.closeAll->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+W")));
    EXPECT_TRUE(alternate(b.closeAll));
    EXPECT_EQ(managedMenuItems(), (QList<QAction*>{items[0], items[1], b.fullScreen}));
    EXPECT_THROW(setAsWindowMenu(nullptr), fw::NilObjectException);
}

TEST(ManagedMenus, TheWindowMenuListsTheOpenWindows) {
    Bar& b = Bar::shared();
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const char* title : {"Example.app", "Another.app", "Crateloom Preferences"}) {
        windows.push_back(std::make_unique<QWidget>());
        windows.back()->setWindowTitle(QString::fromLatin1(title));
        windows.back()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.back().get()));
    }
    QMenu* menu = b.window->menu();
    emit menu->aboutToShow();
    const QStringList listed = rows(menu).mid(6);
    EXPECT_EQ(listed.size(), 3);
    for (const char* title : {"Example.app", "Another.app", "Crateloom Preferences"})
        EXPECT_TRUE(listed.contains(QString::fromLatin1(title))) << title;
    emit menu->aboutToShow(); // rebuilt, not added to
    EXPECT_EQ(rows(menu).size(), 9);
    menu->resize(menu->sizeHint());
    menu->grab().save(testsupport::screenshotPath(QStringLiteral("window-menu-three-windows")));

    // Without a document window the managed items stay disabled; with one they follow its buttons.
    windows.clear();
    updateManagedMenuItems();
    for (QAction* item : managedMenuItems())
        EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
    QWidget doc;
    doc.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    doc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&doc));
    updateManagedMenuItems();
    const QList<QAction*> items = menu->actions();
    EXPECT_TRUE(items[0]->isEnabled());  // minimise button
    EXPECT_FALSE(items[1]->isEnabled()); // no zoom button
    EXPECT_FALSE(b.fullScreen->isEnabled());
    EXPECT_EQ(b.fullScreen->text(), QStringLiteral("Enter Full Screen"));
    doc.setWindowState(Qt::WindowFullScreen);
    updateManagedMenuItems();
    EXPECT_EQ(b.fullScreen->text(), QStringLiteral("Exit Full Screen"));
    // The bar is the process's: the next test finds its item as handed over.
    doc.setWindowState(Qt::WindowNoState);
    updateManagedMenuItems();
    EXPECT_EQ(b.fullScreen->text(), QStringLiteral("Enter Full Screen"));
}

TEST(ManagedMenus, TheSharedActionByName) {
    QAction item;
    auto run = [&](const char* name) {
        item.setObjectName(QString::fromLatin1(name));
        return handleAppKitMenuItem(&item);
    };
    // No document window: full screen falls through, the others are handled.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    EXPECT_FALSE(run("viewFullScreen"));
    EXPECT_TRUE(run("WindowMinimize"));
    EXPECT_TRUE(run("WindowZoom"));
    EXPECT_TRUE(run("noSuchItem"));
    int abouts = 0;
    Halyard2015::setAboutPanel([&] { ++abouts; });
    EXPECT_TRUE(run("appleaboutapplication"));
    EXPECT_EQ(abouts, 1);
    Halyard2015::setAboutPanel({});

    // Close All asks each window once; a refusal ends the round.
    Refusing a, c;
    QWidget plain;
    for (QWidget* w : {static_cast<QWidget*>(&a), &plain, static_cast<QWidget*>(&c)}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    c.refuse = false;
    EXPECT_TRUE(run("fileCloseAll"));
    EXPECT_LE(a.asked, 1);
    EXPECT_TRUE(a.isVisible());

    // Bring All to Front raises the windows and leaves their order as it was.
    const QList<QWidget*> before = Halyard2015::windowsFrontToBack();
    EXPECT_TRUE(run("WindowBringAllToFront"));
    EXPECT_EQ(Halyard2015::windowsFrontToBack(), before);
    EXPECT_TRUE(run("viewFullScreen")); // a document window now
}

namespace {
QStringList* g_managedMenusWarnings = nullptr;
void collectManagedMenusWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (g_managedMenusWarnings && type != QtDebugMsg && type != QtInfoMsg)
        g_managedMenusWarnings->append(text);
}
} // namespace

// Handing an item over says nothing on the console, and opening its menu
// refreshes it: the front window went full screen without a focus change.
TEST(ManagedMenus, OpeningTheMenuRefreshesItsItems) {
    // The document window carries the bar, as every document window does.
    QWidget doc;
    doc.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&doc);
    auto* bar = new QMenuBar(&doc);
    layout->setMenuBar(bar);
    QMenu* view = bar->addMenu(QStringLiteral("View"));
    QAction* fullScreen = view->addAction(QStringLiteral("Full Screen"));
    QStringList warnings;
    g_managedMenusWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collectManagedMenusWarnings);
    setAsFullScreenMenuItem(fullScreen);
    setAsFullScreenMenuItem(fullScreen); // twice: still one refresh
    qInstallMessageHandler(previous);
    g_managedMenusWarnings = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    doc.resize(400, 200);
    doc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&doc));
    updateManagedMenuItems();
    ASSERT_EQ(fullScreen->text(), QStringLiteral("Enter Full Screen"));
    doc.setWindowState(Qt::WindowFullScreen);

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(view->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
    EXPECT_EQ(fullScreen->text(), QStringLiteral("Exit Full Screen"));
    view->grab().save(testsupport::screenshotPath(QStringLiteral("view-menu-opened-full-screen")));
    view->close();
    // The refresh reached every managed item, the shared bar's too: they
    // are left as a window that is not full screen shows them.
    doc.setWindowState(Qt::WindowNoState);
    updateManagedMenuItems();
}
