// The program's menus and windows through the keyboard: Alt and a letter
// open each menu and each item has a letter of its own there, the desktop's
// own keys stay the desktop's, Full Screen is the desktop's key, and Ctrl+W
// closes every window with a close box.
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "ShellFixture.h"
#include "docframework/DocServices.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "shell/prefsWindow.h"
#include "support/Screenshots.h"

namespace keyboard_reach_test {

// Works the program's menus and windows with simulated key presses and checks what opens, closes
// or changes state. SetUp copies the shared document services, replaces two of their hooks with
// ones that do nothing and runs the application's open event, so the menus are complete before a
// test looks at them. The tests bring a window to the front with inFront or editorInFront, send
// keys, and call settle before they read the result. TearDown puts the saved services back.
class KeyboardReach : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Copied by value before the hooks below are replaced, so TearDown can restore the whole
        // set and later tests do not inherit the empty hooks.
        savedDocServices = docframework::DocServices::shared();
        docframework::DocServices::shared().endApplication = [] {};
        docframework::DocServices::shared().storeOpenWindows = [] {};
        app->Event_Open(); // the start-up's menus: Window, About, Full Screen, the toolbar items
        settle();
    }
    void TearDown() override {
        docframework::DocServices::shared() = savedDocServices;
        ShellFixture::TearDown();
    }
    static void settle() {
        // One pass is not enough when handling an event posts another or starts a short timer, as
        // opening a menu or a window can. Five passes with 5 ms between them give such chains time
        // to finish.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(5);
        }
    }
    static bool inFront(QWidget* w) {
        w->show();
        w->raise();
        w->activateWindow();
        // Shortcuts are matched against the active window, so showing it is not enough. The result
        // is false if the window system does not activate it before the wait runs out.
        return QTest::qWaitForWindowActive(w);
    }
    QWidget* editorInFront() {
        auto doc = openDocument(makeApp(QStringLiteral("Keys.app"), QStringLiteral("com.example.keys")));
        if (!doc || !doc->window() || !inFront(doc->window()))
            return nullptr;
        return doc->window();
    }
    // The letter a caption marks, as the menu bar's shortcut takes it; empty when none.
    static QString letterOf(const QString& caption) {
        // The result is the whole sequence in lower case, not the bare letter: "&File" gives
        // "alt+f". Comparing two results therefore compares their letters without regard to case.
        const QKeySequence keys = QKeySequence::mnemonic(caption);
        return keys.isEmpty() ? QString() : keys.toString().toLower();
    }

    docframework::DocServices savedDocServices;
};

TEST_F(KeyboardReach, AltAndALetterOpenEveryMenuAndEachItemThereHasALetterOfItsOwn) {
    QWidget* window = editorInFront();
    ASSERT_TRUE(window);
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_TRUE(bar && bar->isVisible());
    QStringList topLetters;
    for (QAction* top : bar->actions()) {
        SCOPED_TRACE(top->objectName().toStdString());
        const QString letter = letterOf(top->text());
        ASSERT_FALSE(letter.isEmpty()) << top->text().toStdString();
        EXPECT_FALSE(topLetters.contains(letter)) << letter.toStdString();
        topLetters << letter;

        // The text is parsed back into a sequence, so "alt+f" yields the key F; Alt is then passed
        // separately as the modifier.
        QTest::keyClick(window, QKeySequence(letter)[0].key(), Qt::AltModifier);
        settle();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_EQ(menu, top->menu()) << "Alt+" << letter.toStdString() << " opens another menu or none";
        // Starts empty for each menu: two menus may use the same letter, but two visible items of
        // one menu may not.
        QStringList letters;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator() || !item->isVisible())
                continue;
            const QString own = letterOf(item->text());
            EXPECT_FALSE(own.isEmpty()) << item->text().toStdString() << " has no letter; " << [&] { QStringList all; for (QAction* a : menu->actions()) all << a->text() + (a->isVisible() ? "" : "(hidden)"); return all.join(" | ").toStdString(); }();
            // An item without a letter has already failed the check above, so it is left out here
            // and not reported a second time as a shared letter.
            EXPECT_FALSE(!own.isEmpty() && letters.contains(own)) << item->text().toStdString() << " shares " << own.toStdString();
            letters << own;
        }
        if (top == bar->actions().first())
            menu->grab().save(testsupport::screenshotPath(QStringLiteral("shell-file-menu-mnemonics")));
        // The menu has to be gone before the next Alt and letter, or that key would go to the open
        // popup. If Escape closes only part of it, the popup that remains is closed directly.
        QTest::keyClick(menu, Qt::Key_Escape);
        settle();
        if (QApplication::activePopupWidget())
            QApplication::activePopupWidget()->close();
    }
}

TEST_F(KeyboardReach, FullScreenIsTheDesktopsKeyAndNoItemTakesAKeyTheDesktopReserves) {
    QWidget* window = editorInFront();
    ASSERT_TRUE(window);
    // The keys most Linux desktops keep for themselves.
    const QList<QKeySequence> reserved{QKeySequence(QStringLiteral("Ctrl+Alt+T")), QKeySequence(QStringLiteral("Ctrl+Alt+L")),
                                       QKeySequence(QStringLiteral("Ctrl+Alt+D")), QKeySequence(QStringLiteral("Ctrl+Alt+Del")),
                                       QKeySequence(QStringLiteral("Alt+Tab")),    QKeySequence(QStringLiteral("Alt+F2")),
                                       QKeySequence(QStringLiteral("Alt+F4")),     QKeySequence(QStringLiteral("Alt+F7")),
                                       QKeySequence(QStringLiteral("Alt+F8")),     QKeySequence(QStringLiteral("Alt+F10"))};
    // The search goes down through all descendants of the bar, so actions owned by its menus and
    // submenus are checked too, with each of their shortcuts and not just the first.
    for (QAction* a : mainMenuBar::bar()->findChildren<QAction*>())
        for (const QKeySequence& keys : a->shortcuts()) {
            SCOPED_TRACE(a->objectName().toStdString() + " " + keys.toString().toStdString());
            EXPECT_FALSE(reserved.contains(keys));
            EXPECT_FALSE(keys[0].keyboardModifiers().testFlag(Qt::MetaModifier)) << "the Super key belongs to the desktop";
        }
    // Guards the other side of the rule: keeping clear of the desktop's keys must not leave the
    // toolbar item without a shortcut.
    QAction* toolbar = mainMenuBar::item(QStringLiteral("ViewShowToolbar"));
    ASSERT_TRUE(toolbar);
    EXPECT_FALSE(toolbar->shortcut().isEmpty());

    QTest::keyClick(window, Qt::Key_F11);
    settle();
    EXPECT_TRUE(window->isFullScreen());
    // The same key has to lead back out, so the second press checks the other half of the toggle.
    QTest::keyClick(window, Qt::Key_F11);
    settle();
    EXPECT_FALSE(window->isFullScreen());
}

// (The code signing diagnostics window, which has no menu bar, is tried
// with the identities' tests.)
TEST_F(KeyboardReach, CtrlWClosesEveryWindowWithACloseBox) {
    struct Case {
        const char* name;
        // A function and not a ready widget, so each window is made only when its turn comes and
        // does not compete with the others for activation.
        std::function<QWidget*()> show;
    };
    const Case cases[] = {
        {"editor", [this] { return editorInFront(); }},
        {"launcher", [] { return ToolWindows::show(ToolWindows::Launcher); }},
        {"preferences", [] { return static_cast<QWidget*>(prefsWindow::instance()); }},
        // A window with the menu bar that answers no command of its own (the
        // property-list viewers are such windows).
        {"plain window", [] {
             auto* plain = new QMainWindow;
             // Closing deletes this window, so nothing here has to free it; the loop sees the
             // deletion through its QPointer.
             plain->setAttribute(Qt::WA_DeleteOnClose);
             plain->setCentralWidget(new QWidget);
             plain->resize(300, 200);
             mainMenuBar::attachTo(plain);
             return static_cast<QWidget*>(plain);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ctrl+W may hide a window or destroy it. The QPointer turns null on destruction, so the
        // final check can accept either outcome without touching a dead widget.
        QPointer<QWidget> w = c.show();
        ASSERT_TRUE(w);
        ASSERT_TRUE(inFront(w));
        settle();
        // A real key press goes to the widget with the focus, which may handle it before the
        // window does. The window itself is the target only when nothing has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.data(), Qt::Key_W, Qt::ControlModifier);
        settle();
        EXPECT_TRUE(!w || !w->isVisible()) << "still open after Ctrl+W";
    }
}

} // namespace keyboard_reach_test
