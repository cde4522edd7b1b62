// The program's style reads its standard icons when they are first used:
// every icon still shows, as the style it stands for draws it.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

#include "shell/DeferredIconStyle.h"
#include "support/Screenshots.h"

namespace {

class DeferredIconStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        styleName = plainStyleName();
        shell::deferStandardIcons();
    }
    void TearDown() override { QApplication::setStyle(styleName); }

    // The name of the style the application's stands for.
    static QString plainStyleName() {
        const QStyle* style = QApplication::style();
        if (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
            style = proxy->baseStyle();
        return style->name();
    }

    // The icon as the style the program's style stands for gives it.
    static QImage plainIcon(QStyle::StandardPixmap which, const QWidget* widget, const QSize& size) {
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(plainStyleName()));
        QStyleOption option;
        option.initFrom(widget);
        return plain->standardIcon(which, &option, widget).pixmap(size).toImage();
    }
    // Whether the picture of a widget holds a pixel other than its background.
    static bool drawsSomething(QWidget* widget) {
        const QImage shot = widget->grab().toImage();
        const QColor background = shot.pixelColor(0, 0);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) != background)
                    return true;
        return false;
    }

    QString styleName;
};

// A toolbar and a menu bar too wide for their window show their overflow
// buttons with the style's icons, and the menu bar's opens with a click.
TEST_F(DeferredIconStyleTest, OverflowButtonsShowTheStylesIconsWhenTheWindowNarrows) {
    ASSERT_TRUE(qobject_cast<shell::DeferredIconStyle*>(QApplication::style()));
    QMainWindow window;
    auto* bar = new QMenuBar(&window);
    for (const char* title : {"&File", "&Edit", "&View", "&Window", "&Help", "&Tools", "&Extras"})
        bar->addMenu(QString::fromLatin1(title))->addAction(QStringLiteral("Item"));
    window.setMenuBar(bar);
    auto* tools = window.addToolBar(QStringLiteral("Tools"));
    for (int i = 0; i < 5; ++i)
        tools->addAction(QStringLiteral("Action %1").arg(i));
    // Wide enough for both, and within the offscreen screen, which windows
    // are kept inside once an application has opened.
    window.resize(std::max({bar->sizeHint().width(), tools->sizeHint().width(), 600}) + 40, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* toolbarMore = tools->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    auto* menuMore = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(toolbarMore, nullptr);
    ASSERT_NE(menuMore, nullptr);
    EXPECT_FALSE(toolbarMore->isVisible()) << window.width();
    EXPECT_FALSE(menuMore->isVisible()) << window.width();

    window.resize(160, 300);
    for (int i = 0; i < 50 && !(toolbarMore->isVisible() && menuMore->isVisible()); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(toolbarMore->isVisible());
    ASSERT_TRUE(menuMore->isVisible());
    for (QToolButton* more : {toolbarMore, menuMore}) {
        SCOPED_TRACE(more->objectName().toStdString());
        const QSize size = more->iconSize();
        const QImage expected = plainIcon(QStyle::SP_ToolBarHorizontalExtensionButton, more, size);
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(more->icon().pixmap(size).toImage(), expected);
        EXPECT_TRUE(drawsSomething(more));
    }
    window.grab().save(testsupport::screenshotPath(QStringLiteral("shell_deferred_icons_narrow")));

    // The menu bar's overflow opens the menus that don't fit (its menu runs
    // a loop of its own, so it is looked at and closed from inside it).
    QStringList titles;
    bool opened = false;
    QTimer::singleShot(0, &window, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        opened = popup != nullptr;
        if (!popup)
            return;
        for (QAction* a : popup->actions())
            titles << a->text();
        popup->grab().save(testsupport::screenshotPath(QStringLiteral("shell_deferred_icons_menu_overflow")));
        popup->close();
    });
    QTest::mouseClick(menuMore, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(titles.contains(QStringLiteral("&Extras"))) << titles.join(QLatin1Char(' ')).toStdString();
}

// Every standard icon reads as the style it stands for gives it, whatever
// is asked first of it.
TEST_F(DeferredIconStyleTest, EveryStandardIconIsTheStylesOwn) {
    QWidget widget;
    for (int which = QStyle::SP_TitleBarMenuButton; which <= QStyle::SP_RestoreDefaultsButton; ++which) {
        const auto icon = QStyle::StandardPixmap(which);
        SCOPED_TRACE(which);
        const QIcon deferred = QApplication::style()->standardIcon(icon, nullptr, &widget);
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(plainStyleName()));
        const QIcon own = plain->standardIcon(icon, nullptr, &widget);
        EXPECT_EQ(deferred.isNull(), own.isNull());
        EXPECT_EQ(deferred.availableSizes(), own.availableSizes());
        EXPECT_EQ(deferred.pixmap(QSize(32, 32)).toImage(), own.pixmap(QSize(32, 32)).toImage());
        EXPECT_EQ(deferred.pixmap(QSize(16, 16), QIcon::Disabled).toImage(),
                  own.pixmap(QSize(16, 16), QIcon::Disabled).toImage());
    }
}

} // namespace
