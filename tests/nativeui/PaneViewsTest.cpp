// The pane scroll view and the search field, as the editor window and the
// launcher use them.
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "macos/Foundation.h"
#include "macos/UserDefaults.h"
#include "nativeui/TWScrollView.h"
#include "nativeui/TWSearchField.h"
#include "support/Screenshots.h"

namespace {

// A pane with something to see: a grid of labelled cells.
class Pane : public QWidget {
public:
    // The size is set once and no layout manages the pane, so a later change of size would have to
    // come from the scroll view.
    explicit Pane(QWidget* parent, QSize size) : QWidget(parent) { resize(size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(250, 250, 240));
        for (int y = 0; y < height(); y += 50)
            for (int x = 0; x < width(); x += 100) {
                // A one-pixel outline of 99 by 49 covers 100 by 50 pixels, so neighbouring cells
                // touch without overlapping. The label is the cell's top-left corner, which lets a
                // screenshot show how far the pane is scrolled.
                p.drawRect(x, y, 99, 49);
                p.drawText(QRect(x, y, 100, 50), Qt::AlignCenter, QStringLiteral("%1,%2").arg(x).arg(y));
            }
    }
};

} // namespace

TEST(TWScrollView, BorderInsetsTheAreaAndScrollsTheDocument) {
    QWidget window;
    window.resize(320, 220);
    auto* view = new TWScrollView(&window);
    view->setGeometry(10, 10, 300, 200);

    EXPECT_FALSE(view->scrollRange()); // no document
    auto* pane = new Pane(&window, QSize(600, 900));
    view->setHasVerticalScroller(true);
    view->setDocument(pane);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(view->scrollArea()->geometry(), QRect(0, 0, 300, 200));
    view->setHasBorder(true);
    view->borderColor = QColor(200, 0, 0);
    // The border takes one pixel on each side: the area starts at (1, 1) and 300 by 200 shrinks to
    // 298 by 198.
    EXPECT_EQ(view->scrollArea()->geometry(), QRect(1, 1, 298, 198));
    EXPECT_EQ(view->document(), pane);
    EXPECT_EQ(pane->size(), QSize(600, 900)) << "the area never resizes its document";
    EXPECT_TRUE(view->holder()->isFlipped());

    const QSize range = *view->scrollRange();
    // The visible height is asked from the view instead of being written as 198, so the check
    // holds whatever room a scroll bar takes.
    EXPECT_EQ(range.height(), 900 - int(view->contentViewBounds().height()));
    // With true the point is limited to the scroll range: x goes from -5 to 0, and y from 5000 to
    // the full range height.
    view->scrollToPoint(-5, 5000, true);
    EXPECT_EQ(view->scrollPoint(), QPoint(0, range.height()));
    view->scrollToPoint(120, 100, false);
    EXPECT_EQ(view->scrollPoint(), QPoint(120, 100)); // unclamped, as asked
    QApplication::processEvents();
    window.grab().save(testsupport::screenshotPath(QStringLiteral("scrollview-border-scrolled")));
    const QImage shot = view->grab().toImage();
    // Column 0 belongs to the border, halfway down the left edge. It must keep the border colour
    // although the document beneath is scrolled.
    EXPECT_EQ(shot.pixelColor(0, 100), QColor(200, 0, 0));

    // A document smaller than the visible area does not scroll.
    auto* small = new Pane(&window, QSize(50, 50));
    view->setDocument(small);
    // Document size less visible size would be negative here; the range stops at zero.
    EXPECT_EQ(*view->scrollRange(), QSize(0, 0));
}

// The scroll view only borrows its document. A pane that is replaced or taken out goes back to the
// parent it came from and is hidden, so it does not suddenly appear loose in the window.
TEST(TWScrollView, AReplacedHolderGivesItsPaneBackHidden) {
    QWidget window;
    auto* view = new TWScrollView(&window);
    view->resize(300, 300);
    // A QPointer turns null when its widget is destroyed, so the test can tell a pane that was
    // handed back from one that was deleted.
    QPointer<QWidget> general = new Pane(&window, QSize(300, 400));
    QPointer<QWidget> info = new Pane(&window, QSize(300, 500));
    view->setDocument(general);
    view->setDocument(info);
    ASSERT_TRUE(general);
    EXPECT_EQ(general->parentWidget(), &window);
    EXPECT_TRUE(general->isHidden());
    view->setDocument(info); // the same pane again: it stays shown
    EXPECT_EQ(view->document(), info);
    EXPECT_FALSE(info->isHidden());
    // Null takes the document out: the pane returns to the window and the holder shrinks to
    // nothing.
    view->setDocument(nullptr);
    EXPECT_EQ(view->document(), nullptr);
    EXPECT_EQ(info->parentWidget(), &window);
    EXPECT_EQ(view->holder()->size(), QSize(0, 0));

    // A document destroyed while shown reads as none.
    view->setDocument(general);
    delete general;
    EXPECT_EQ(view->document(), nullptr);
    // The scroll view going first leaves the pane with the window.
    view->setDocument(info);
    // The pane must survive although it sits inside the view being deleted. Its return to the
    // window is polled with events running, so it may happen a little after the delete.
    delete view;
    ASSERT_TRUE(info);
    QTRY_COMPARE(info->parentWidget(), &window);
    EXPECT_TRUE(info->isHidden());

    // A window closing with its scroll view takes the shown pane along.
    auto* other = new QWidget;
    auto* view2 = new TWScrollView(other);
    QPointer<QWidget> pane = new Pane(other, QSize(10, 10));
    view2->setDocument(pane);
    delete other;
    QTRY_VERIFY(pane.isNull());
}

TEST(TWScrollView, LockingWidthTrackingAndMagnification) {
    TWScrollView view;
    view.resize(300, 200);
    QWidget owner;
    auto* list = new QListWidget(&owner);
    list->resize(100, 100);
    view.setDocument(list);

    // One expanding direction is enough to count as locked, horizontal in the first row and
    // vertical in the second. Preferred lets a widget grow but doesn't ask for it, so the third
    // row is not locked.
    struct Lock {
        QSizePolicy::Policy h, v;
        bool locked;
    } locks[] = {{QSizePolicy::Expanding, QSizePolicy::Fixed, true},
                 {QSizePolicy::Fixed, QSizePolicy::MinimumExpanding, true},
                 {QSizePolicy::Fixed, QSizePolicy::Preferred, false}};
    for (const Lock& l : locks) {
        list->setSizePolicy(l.h, l.v);
        EXPECT_EQ(view.holder()->xojoControlHasLocking(), l.locked);
    }

    view.autoWidthResizing = true;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // With width tracking on, the document and its holder follow the visible width, cut to whole
    // pixels, each time the view is resized.
    view.resize(260, 200);
    EXPECT_EQ(list->width(), int(view.contentSize().width()));
    EXPECT_EQ(view.holder()->width(), list->width());

    int changes = 0;
    view.magnificationChanged = [&] { ++changes; };
    // Magnification is limited to 0.25 through 4, and the callback runs when the stored value
    // changes. Asking for 10 twice stores 4 both times, so the count stays at 2 for the second
    // request.
    struct Mag {
        float asked, stored;
        int changes;
    } mags[] = {{0, 0.25f, 1}, {10, 4.0f, 2}, {10, 4.0f, 2}, {1.5f, 1.5f, 3}};
    for (const Mag& m : mags) {
        view.setMagnification(m.asked);
        EXPECT_FLOAT_EQ(view.magnification(), m.stored);
        EXPECT_FLOAT_EQ(view.viewScale(), m.stored);
        EXPECT_EQ(changes, m.changes);
    }

    // Setting a colour also switches background drawing on. The document set next is the one
    // already shown, and even that switches it off again, so a colour has to be set after the
    // document.
    view.setBackgroundColor(QColor(20, 40, 60));
    EXPECT_TRUE(view.drawsBackground());
    view.setDocument(list); // a new document turns background drawing off
    EXPECT_FALSE(view.drawsBackground());
}

TEST(TWSearchField, PlaceholderTextAndRecentSearches) {
    macos::NSUserDefaults* defaults = macos::NSUserDefaults::standardUserDefaults();
    // The key is a fixed prefix followed by the autosave name set further down. User defaults
    // outlive the test, so the entry is removed both before and after.
    const QString key = QStringLiteral("NSSearchField Recents launcherTest");
    defaults->removeObjectForKey(key);

    QWidget window;
    window.resize(260, 90);
    auto* empty = new TWSearchField(&window);
    empty->setGeometry(10, 5, 240, 24);
    empty->setPlaceholderString(QStringLiteral("  Search applications "));
    // Blanks around the placeholder are trimmed.
    EXPECT_EQ(empty->placeholderString(), QStringLiteral("Search applications"));
    auto* typed = new TWSearchField(&window);
    typed->setGeometry(10, 32, 240, 24);
    auto* disabled = new TWSearchField(&window);
    disabled->setGeometry(10, 59, 240, 24);
    disabled->setPlaceholderString(QStringLiteral("Search"));
    disabled->setEnabled(false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // textEdited reports typing and not text set by code, so five key clicks give five signals.
    QSignalSpy edited(typed, &QLineEdit::textEdited);
    typed->setFocus();
    EXPECT_FALSE(typed->isClearButtonEnabled()); // made with the first text
    QTest::keyClicks(typed, QStringLiteral("Crate"));
    EXPECT_EQ(edited.count(), 5);
    // The clear button shows over the text.
    ASSERT_TRUE(typed->isClearButtonEnabled());
    EXPECT_EQ(typed->stringValue(), QStringLiteral("Crate"));
    window.grab().save(testsupport::screenshotPath(QStringLiteral("searchfield-empty-typed-disabled")));

    // No recents name: nothing is kept.
    typed->noteSearch(QStringLiteral("Crate"));
    EXPECT_TRUE(typed->recentSearches().isEmpty());

    typed->setRecentsAutosaveName(QStringLiteral("launcherTest"));
    // Twelve different searches are enough to fill the list, and the oldest drop out beyond its
    // limit. The newest comes first, so after "search 5" is repeated, "search 11" stands second.
    for (int i = 0; i < 12; ++i)
        typed->noteSearch(QStringLiteral("search %1").arg(i));
    typed->noteSearch(QStringLiteral("search 5")); // again: to the front, once
    const QStringList recents = typed->recentSearches();
    ASSERT_EQ(recents.size(), TWSearchField::kMaximumRecents);
    EXPECT_EQ(recents.first(), QStringLiteral("search 5"));
    EXPECT_EQ(recents.count(QStringLiteral("search 5")), 1);
    EXPECT_EQ(recents.at(1), QStringLiteral("search 11"));

    // Another kind stored under the name counts as no searches, and a new search replaces it.
    defaults->setObject(macos::NSString::stringWithString(QStringLiteral("not a list")), key);
    EXPECT_TRUE(typed->recentSearches().isEmpty());
    typed->noteSearch(QStringLiteral("again"));
    EXPECT_EQ(typed->recentSearches(), QStringList{QStringLiteral("again")});
    defaults->removeObjectForKey(key);
}
