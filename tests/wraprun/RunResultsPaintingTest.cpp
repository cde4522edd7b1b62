// The run window's results painted through its own handlers: groups with
// icons and summaries, item rows with dimmed folders, loose rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTest>
#include <algorithm>

#include "controls/groupListBox.h"
#include "support/Screenshots.h"
#include "wraprun/RunContext.h"
#include "wraprun/wrappingWindow.h"

// Posts messages to a run window through notificationReceived, shows it at a fixed size, then
// checks what its notices list holds and paints. The first test reads the list's groups, summary
// and tips. The second renders the list's viewport into TextRecorder, a paint device whose engine
// ignores shapes and pixmaps and collects each text drawn, so elided strings can be compared with
// the full ones. Both wait until the window is exposed before they look at the list, and both save
// a screenshot that no expectation reads.
TEST(RunResultsPainting, GroupsItemsAndLooseRows) {
    wrappingWindow::Window window;
    window.notificationReceived(RunContext::kSuccessRow, fw::Variant("Signature verified"));
    window.notificationReceived(RunContext::kPotentialIssue, fw::Variant("/Contents/Frameworks/F.framework/Versions/A/F"));
    window.notificationReceived(RunContext::kPotentialIssue,
                                fw::Variant(QString("A finding whose text is longer than the row can show, ") +
                                            QString(300, QLatin1Char('x'))));
    window.notificationReceived(RunContext::kAutoFix, fw::Variant("Added NSHighResolutionCapable"));
    window.notificationReceived(RunContext::kCriticalError, fw::Variant("<b>not bold</b> <img src=\"/dev/zero\">"));
    window.resize(560, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    groupListBox* notices = window.notices();
    ASSERT_FALSE(notices->isHidden());
    // Two of the five messages are kPotentialIssue, hence "2 Issues"; the other types don't add to
    // this group's count.
    EXPECT_EQ(notices->group(wrappingWindow::kPotentialIssues())->summary, "2 Issues");
    window.grab().save(testsupport::screenshotPath("wrappingWindow_results"));
    // The long row keeps its whole text, as plain text, for its help tag.
    QTreeWidgetItem* issues = nullptr;
    for (int i = 0; i < notices->topLevelItemCount(); ++i)
        if (notices->topLevelItem(i)->text(0) == wrappingWindow::kPotentialIssues())
            issues = notices->topLevelItem(i);
    ASSERT_NE(issues, nullptr);
    // Stops the test here on a wrong count, since child(1) below would otherwise be null and be
    // dereferenced.
    ASSERT_EQ(issues->childCount(), 2);
    EXPECT_TRUE(issues->child(1)->toolTip(0).contains("longer than the row"));
    // The tip appears only on the row that doesn't fit: the short path, posted first, has none.
    EXPECT_TRUE(issues->child(0)->toolTip(0).isEmpty());
}

namespace runResultsPainting {

// A paint device that keeps the texts painted on it, in order.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        // Qt expects this ratio as a fixed-point integer, so a ratio of 1 is the scale factor
        // itself.
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 1000;
        }
    }

private:
    struct Engine : QPaintEngine {
        QStringList texts;
        // QPainter paints only if the engine's begin reports success, so this must return true
        // though there is nothing to set up.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        // Text arrives as the widget passed it to the painter, after eliding, one entry per piece
        // drawn.
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return User; }
    };
    QSize m_size;
    // Mutable because paintEngine() is const but must hand out a non-const engine that gathers
    // texts.
    mutable Engine m_engine;
};

} // namespace runResultsPainting

// A row longer than the list ends in an ellipsis within the list's width,
// its dimmed folder part included, and keeps its whole text as its tip.
TEST(RunResultsPainting, LongRowsAreElidedAtTheirEnd) {
    wrappingWindow::Window window;
    const QString longPath = "/Contents/Frameworks/sharp-darwin-arm64-" + QString(80, QLatin1Char('x')) +
                             "/Versions/A/sharp.node is not code signed";
    const QString longText = "A finding whose text is longer than the row can show " + QString(120, QLatin1Char('y'));
    window.notificationReceived(RunContext::kPotentialIssue, fw::Variant(longPath));
    window.notificationReceived(RunContext::kPotentialIssue, fw::Variant(longText));
    window.resize(560, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    groupListBox* notices = window.notices();
    QWidget* viewport = notices->viewport();
    runResultsPainting::TextRecorder recorder(viewport->size());
    // Paints at once into the recorder, so its texts are complete when this returns.
    viewport->render(&recorder);
    const QStringList painted = recorder.texts();
    const QFontMetrics metrics(notices->font());
    // The path row is painted in two pieces: its folder, then the rest.
    const QString shownPath = longPath.mid(9);
    // The shown path lacks the nine characters of "/Contents", so the search is for
    // "/Frameworks/". With no match this stays -1 and the assertion prints all that was painted.
    qsizetype at = -1;
    // Stops one short of the end because the piece after the match is read too.
    for (qsizetype i = 0; i + 1 < painted.size(); ++i)
        if (painted[i].startsWith("/Frameworks/sharp-darwin-arm64-"))
            at = i;
    ASSERT_GE(at, 0) << painted.join(" | ").toStdString();
    const QString pathRow = painted[at] + painted[at + 1];
    EXPECT_TRUE(pathRow.endsWith(QChar(0x2026))) << pathRow.toStdString();
    // Without its one-character ellipsis, the painted row must be an exact beginning of the shown
    // path.
    EXPECT_TRUE(shownPath.startsWith(pathRow.chopped(1))) << pathRow.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(pathRow), viewport->width());
    const auto plain = std::find_if(painted.begin(), painted.end(), [](const QString& t) { return t.startsWith("A finding"); });
    ASSERT_NE(plain, painted.end());
    EXPECT_TRUE(plain->endsWith(QChar(0x2026))) << plain->toStdString();
    EXPECT_LE(metrics.horizontalAdvance(*plain), viewport->width());
    window.grab().save(testsupport::screenshotPath("wrappingWindow_elided"));
    // The whole texts are the rows' tips.
    QTreeWidgetItem* issues = notices->topLevelItem(0);
    ASSERT_EQ(issues->childCount(), 2);
    EXPECT_EQ(issues->child(0)->toolTip(0), shownPath);
    EXPECT_EQ(issues->child(1)->toolTip(0), longText);
}
