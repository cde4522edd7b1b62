// The icon-family editor as a sheet on a document window: the program's
// menu items, their shortcuts and the viewer's contextual menu reach it.
#include <QBuffer>
#include <QClipboard>
#include <QImageReader>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScopeGuard>
#include <QTimer>

#include "ShellFixture.h"
#include "docframework/MenuHandlers.h"
#include "icons/ICNSEditor.h"
#include "macos/Graphics.h"
#include "shell/mainMenuBar.h"
#include "support/IconFixtures.h"
#include "support/Screenshots.h"

namespace iconeditormenus {

class IconEditorMenusTest : public ShellFixture {
protected:
    static QSize pngOnTheClipboard() {
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        if (!clip || !clip->hasFormat(QStringLiteral("image/png")))
            return {};
        QByteArray bytes = clip->data(QStringLiteral("image/png"));
        if (!bytes.startsWith("\x89PNG"))
            return {};
        QBuffer buffer(&bytes);
        return QImageReader(&buffer, "png").size();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(5);
        }
    }
    // Opens the viewer's contextual menu with the right button and clicks
    // the item of that name in it.
    static void chooseFromContextualMenu(QWidget* viewer, const QString& name, QStringList* captions,
                                         const QString& shot = {}) {
        QTimer::singleShot(100, viewer, [=] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction* target = nullptr;
            for (QAction* a : menu->actions()) {
                *captions << (a->isSeparator() ? QStringLiteral("-")
                                               : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
                if (a->objectName() == name)
                    target = a;
            }
            if (!shot.isEmpty())
                menu->grab().save(testsupport::screenshotPath(shot));
            if (target)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
            else
                menu->close();
        });
        const QPoint at(viewer->width() / 2, viewer->height() / 2);
        // Through the window, as the window system delivers a click: the
        // right button's press asks for the contextual menu.
        QTest::mouseClick(viewer->window()->windowHandle(), Qt::RightButton, {}, viewer->mapTo(viewer->window(), at));
    }
};

TEST_F(IconEditorMenusTest, TheMenusTheirShortcutsAndTheContextualMenuReachTheSheet) {
    auto doc = openDocument(makeApp(QStringLiteral("Iconic.app"), QStringLiteral("com.example.iconic")));
    ASSERT_TRUE(doc);
    QWidget* window = doc->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto family = std::make_shared<iconGen>();
    for (const char* type : {"ic10", "is32"})
        family->setCGImage(QLatin1String(type), macos::CGImage::make(testsupport::photoLikePicture(1024, 1024)), true);
    const qint64 ownIcon = QApplication::windowIcon().cacheKey();

    ICNSEditor editor;
    QStringList captions;
    QTimer::singleShot(0, &editor, [&] {
        auto finish = qScopeGuard([&] { editor.cancelButton()->click(); });
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        settle();
        ASSERT_EQ(docframework::frontWindow(), &editor);
        ASSERT_TRUE(editor.menuBar() && editor.menuBar()->isVisible());
        editor.grab().save(testsupport::screenshotPath(QStringLiteral("icon_editor_sheet_menus")));
        // The first element is selected: Edit > Copy puts it on the clipboard as PNG.
        QAction* copy = mainMenuBar::item(QStringLiteral("EditCopy"));
        EXPECT_TRUE(copy->isEnabled());
        copy->trigger();
        EXPECT_EQ(pngOnTheClipboard(), QSize(1024, 1024));

        // Its shortcut, typed in the sheet.
        QGuiApplication::clipboard()->setText(QStringLiteral("words"));
        settle();
        EXPECT_FALSE(mainMenuBar::item(QStringLiteral("EditPaste"))->isEnabled());
        QTest::keyClick(editor.viewer(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(pngOnTheClipboard(), QSize(1024, 1024));
        settle();

        // Cut from the viewer's contextual menu: the element is gone.
        chooseFromContextualMenu(editor.viewer(), QStringLiteral("EditCut"), &captions,
                                 QStringLiteral("icon_editor_contextual_menu"));
        EXPECT_FALSE(family->hasRepresentation(QStringLiteral("ic10")));
        EXPECT_EQ(editor.status(0), QStringLiteral("WARN"));
        settle();
        EXPECT_FALSE(copy->isEnabled()) << "nothing left to copy";

        // Edit > Paste brings it back, Ctrl+Backspace (Edit > Delete) removes it again.
        QAction* paste = mainMenuBar::item(QStringLiteral("EditPaste"));
        EXPECT_TRUE(paste->isEnabled());
        paste->trigger();
        EXPECT_TRUE(family->hasRepresentation(QStringLiteral("ic10")));
        settle();
        QTest::keyClick(editor.viewer(), Qt::Key_Backspace, Qt::ControlModifier);
        EXPECT_FALSE(family->hasRepresentation(QStringLiteral("ic10")));

        // View > Preview Icon on Dock: the program's icon becomes the family's.
        QAction* dock = mainMenuBar::item(QStringLiteral("ViewPreviewIcononDock"));
        settle();
        EXPECT_TRUE(dock->isEnabled());
        dock->trigger();
        EXPECT_NE(QApplication::windowIcon().cacheKey(), ownIcon);
        EXPECT_FALSE(QApplication::windowIcon().isNull());
    });
    EXPECT_EQ(editor.edit(family, window), nullptr);
    EXPECT_EQ(captions, (QStringList{"Cut", "Copy", "Paste", "&Delete", "-", "Preview Icon on Dock"}));
    // Cancelled: the program has its own icon back, and the family what the user did to it.
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), ownIcon);
    EXPECT_TRUE(family->hasRepresentation(QStringLiteral("is32")));
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

} // namespace iconeditormenus
