// The document log window: binding, rendering on its own document's lines,
// the toolbar, saving, copying and mailing.
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextBrowser>
#include <QThread>
#include <QToolBar>
#include <QWheelEvent>
#include <sys/stat.h>

#include "ReportFixture.h"
#include "macos/Workspace.h"
#include "report/LogRendering.h"
#include "report/documentLogWindow.h"

namespace {

class LogWindow : public ReportFixture {
protected:
    void SetUp() override {
        ReportFixture::SetUp();
        macos::WorkspaceDesktop desktop;
        desktop.showItems = [this](const QList<QUrl>& items) {
            for (const QUrl& u : items)
                shown << u.toLocalFile();
            return true;
        };
        desktop.openUrl = [](const QUrl&) { return true; };
        desktop.startProgram = [this](const QString& program, const QStringList& arguments) {
            started << (QStringList{program} + arguments);
            return true;
        };
        macos::setWorkspaceDesktop(desktop);
    }
    void TearDown() override {
        macos::setWorkspaceDesktop(macos::WorkspaceDesktop());
        ReportFixture::TearDown();
    }
    std::shared_ptr<crateloomDocument> document(const QString& name = QStringLiteral("My.App.app")) {
        auto doc = open(makeApp(name, QStringLiteral("com.example.log"), executableLinking({})));
        EXPECT_TRUE(doc);
        return doc;
    }
    static QString readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(unreadable)");
    }
    QStringList shown;
    QList<QStringList> started;
};

TEST_F(LogWindow, BoundTitledAndToolbar) {
    auto doc = document();
    auto* w = new documentLogWindow;
    w->setDocument(doc);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("\"My.App.app\" log"));
    EXPECT_EQ(w->logFileName(), QStringLiteral("\"My_App_app\" log.log"));
    EXPECT_TRUE(w->isVisible());
    QStringList items;
    for (QAction* a : w->myToolbar()->actions())
        items << a->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("save=Save Log..."), QStringLiteral("ToolItem2=Untitled"), QStringLiteral("copy=Copy"),
                                  QStringLiteral("ToolItem1=Untitled"), QStringLiteral("email=Send via E-mail...")}));
    EXPECT_EQ(w->myToolbar()->toolButtonStyle(), Qt::ToolButtonTextOnly);
    for (QAction* a : {w->myToolbar()->save, w->myToolbar()->copy, w->myToolbar()->email})
        EXPECT_TRUE(a->isEnabled());
    screenshot(w, QStringLiteral("log-empty"));

    doc->addLogMessage(QStringLiteral("// a comment"));
    doc->addLogMessage(QStringLiteral("Something failed, error: it broke"));
    doc->addLogMessage(QStringLiteral("plain <script>alert(1)</script> & more"));
    doc->addLogMessage(QStringLiteral("line one\nline two\nline three"));
    ASSERT_TRUE(waitFor([&] { return w->pageSource().contains(QLatin1String("line three")); }));
    EXPECT_EQ(w->pageSource(), report::logPage(doc->log()));
    EXPECT_TRUE(w->HTMLViewer1()->toPlainText().contains(QLatin1String("<script>alert(1)</script> & more")));
    screenshot(w, QStringLiteral("log-rows"));
    w->resize(1000, 400);
    screenshot(w, QStringLiteral("log-widened"));

    // Another document's lines leave this window alone.
    auto other = document(QStringLiteral("Other.app"));
    const QString before = w->pageSource();
    other->addLogMessage(QStringLiteral("elsewhere"));
    QTest::qWait(120);
    EXPECT_EQ(w->pageSource(), before);

    // Copy, by item name in any letter case.
    QAction renamed(QStringLiteral("anything"));
    renamed.setObjectName(QStringLiteral("COPY"));
    w->myToolbar_Action(&renamed);
    EXPECT_EQ(QApplication::clipboard()->text(), w->prepareLogText());
    EXPECT_EQ(w->prepareLogText(), report::plainLogText(doc->log()));
    w->close();
}

TEST_F(LogWindow, SavingWritesThePlainTextOrSaysWhyNot) {
    auto doc = document();
    doc->addLogMessage(QStringLiteral("first\nsecond"));
    auto* w = new documentLogWindow;
    w->setDocument(doc);

    // The sheet: the suggested name and the log-file filter; cancel writes nothing.
    dialogs.answerSave(nullptr);
    EXPECT_FALSE(w->saveLogFile(nullptr));
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Save).size(), 1);
    const auto request = dialogs.shownOf(DialogResponder::Shown::Save).first().save;
    EXPECT_EQ(request.suggestedFileName, QStringLiteral("\"My_App_app\" log.log"));
    EXPECT_EQ(request.fileTypes, QStringLiteral("Log File"));
    EXPECT_EQ(request.sheetParent, w);

    const QString target = temp.filePath(QStringLiteral("saved.log"));
    dialogs.answerSave(fw::FileHandle::make(target));
    EXPECT_TRUE(w->saveLogFile(nullptr));
    EXPECT_EQ(readAll(target), w->prepareLogText());
    EXPECT_TRUE(shown.contains(target));

    // Never through a link; a pipe, a missing folder: the message.
    const QString victim = temp.filePath(QStringLiteral("victim"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("untouched");
    v.close();
    const QString link = temp.filePath(QStringLiteral("link.log"));
    QFile::link(victim, link);
    EXPECT_TRUE(w->saveLogFile(fw::FileHandle::make(link)));
    EXPECT_EQ(readAll(victim), QStringLiteral("untouched"));
    const QString locked = temp.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    dialogs.clear();
    const bool asRoot = ::geteuid() == 0;
    EXPECT_FALSE(w->saveLogFile(fw::FileHandle::make(temp.filePath(QStringLiteral("no/such/x.log")))));
    if (!asRoot)
        EXPECT_FALSE(w->saveLogFile(fw::FileHandle::make(locked + QStringLiteral("/x.log"))));
    for (const QString& box : dialogs.boxes())
        EXPECT_EQ(box, QStringLiteral("Unable to write the log data to that location, please choose a different location."));
    EXPECT_EQ(dialogs.boxes().size(), asRoot ? 1 : 2);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    w->close();
}

TEST_F(LogWindow, MailGoesFromThePrivateFolder) {
    auto doc = document();
    doc->addLogMessage(QStringLiteral("to mail"));
    auto* w = new documentLogWindow;
    w->setDocument(doc);
    w->myToolbar_Action(w->myToolbar()->email);
    ASSERT_EQ(started.size(), 1);
    ASSERT_EQ(started[0].size(), 3);
    EXPECT_EQ(started[0][0], QStringLiteral("xdg-email"));
    EXPECT_EQ(started[0][1], QStringLiteral("--attach"));
    const QString file = started[0][2];
    EXPECT_TRUE(file.endsWith(QStringLiteral("/\"My_App_app\" log.log")));
    EXPECT_EQ(readAll(file), w->prepareLogText());
    const fw::FileRef folder = documentLogWindow::mailFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(QFileInfo(file).absolutePath(), folder->nativePath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder->nativePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(documentLogWindow::mailFolder()->nativePath(), folder->nativePath()); // once per run

    // A second mail replaces the file; a link put in its place is replaced, not followed.
    doc->addLogMessage(QStringLiteral("more"));
    const QString victim = temp.filePath(QStringLiteral("victim"));
    QFile vf(victim);
    ASSERT_TRUE(vf.open(QIODevice::WriteOnly));
    vf.write("untouched");
    vf.close();
    QFile::remove(file);
    QFile::link(victim, file);
    w->myToolbar_Action(w->myToolbar()->email);
    EXPECT_EQ(started.size(), 2);
    EXPECT_EQ(readAll(file), w->prepareLogText());
    EXPECT_EQ(readAll(victim), QStringLiteral("untouched"));
    w->close();
}

TEST_F(LogWindow, LongLogsShowAWindowOfTheirEntries) {
    auto doc = document();
    QString many;
    for (int i = 0; i < 3000; ++i)
        doc->addLogMessage(QStringLiteral("line %1").arg(i));
    auto* w = new documentLogWindow;
    w->setDocument(doc);
    QCoreApplication::processEvents();
    // The page holds a window of the entries, not all of them.
    EXPECT_TRUE(w->pageSource().contains(QLatin1String("line 2999")));
    EXPECT_FALSE(w->pageSource().contains(QLatin1String("line 10<")));
    auto* scroller = w->findChild<QScrollBar*>(QStringLiteral("logScroller"));
    ASSERT_TRUE(scroller);
    scroller->setValue(0);
    EXPECT_TRUE(w->pageSource().contains(QLatin1String(">line 0<")));
    EXPECT_EQ(w->prepareLogText().count(QLatin1Char('\n')), report::logLines(doc->log()).size() - 1);
    w->close();
}

TEST_F(LogWindow, ThePageIsTheViewOfTheWholeLogAsItGrows) {
    auto doc = document();
    for (int i = 0; i < 200; ++i)
        doc->addLogMessage(QStringLiteral("early %1").arg(i));
    auto* w = new documentLogWindow;
    w->setDocument(doc);
    QCoreApplication::processEvents();
    // Lines arrive in bursts, one of them an entry of several lines: the page
    // is always the end of what the whole log reads as.
    auto pageOfWholeLog = [&] {
        const std::vector<report::LogEntry> entries = report::logEntries(doc->log());
        const qsizetype count = w->pageEntries();
        return report::logPage(entries, qsizetype(entries.size()) - count, count);
    };
    doc->addLogMessage(QStringLiteral("first of three\nsecond of three\nthird of three"));
    ASSERT_TRUE(waitFor([&] { return w->pageSource().contains(QLatin1String("third of three")); }));
    EXPECT_EQ(w->pageSource(), pageOfWholeLog());
    for (int i = 0; i < 30; ++i)
        doc->addLogMessage(QStringLiteral("late %1 error: x").arg(i));
    ASSERT_TRUE(waitFor([&] { return w->pageSource().contains(QLatin1String("late 29 ")); }));
    EXPECT_EQ(w->pageSource(), pageOfWholeLog());
    EXPECT_LT(w->pageEntries(), 100);
    screenshot(w, QStringLiteral("log-following"));

    // The wheel at the page's top moves the window over the log.
    auto* scroller = w->findChild<QScrollBar*>(QStringLiteral("logScroller"));
    ASSERT_TRUE(scroller);
    const int before = scroller->value();
    w->HTMLViewer1()->verticalScrollBar()->setValue(0);
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w->HTMLViewer1()->viewport(), &up);
    EXPECT_EQ(scroller->value(), before - 3);
    EXPECT_FALSE(w->pageSource().contains(QLatin1String("late 29 ")));

    // A taller window holds more rows.
    const qsizetype rows = w->pageEntries();
    w->resize(600, 800);
    EXPECT_GT(w->pageEntries(), rows);
    w->close();
}

// The page as the window showed it before its rows had a layout of their
// own: the page's HTML table in a text view of the viewer's size, scrolled
// as far. The text view takes the table's width and padding from its
// attributes only.
QImage tableImage(const QString& pageSource, QTextBrowser* viewer) {
    QString page = pageSource;
    page.replace(QLatin1String("<table cellspacing=\"0\">"),
                 QLatin1String("<table cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">"));
    page.replace(QLatin1String("<td class=\"dateCol\">"), QLatin1String("<td class=\"dateCol\" width=\"80\">"));
    QTextBrowser table;
    table.resize(viewer->size());
    table.show();
    table.setHtml(page);
    QCoreApplication::processEvents();
    table.verticalScrollBar()->setValue(viewer->verticalScrollBar()->value());
    QCoreApplication::processEvents();
    return table.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The viewer's pixels equal the table's; both saved when they don't.
::testing::AssertionResult looksLikeTheTable(documentLogWindow* w, const QString& name) {
    QCoreApplication::processEvents();
    const QImage shown = w->HTMLViewer1()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage table = tableImage(w->pageSource(), w->HTMLViewer1());
    if (shown == table)
        return ::testing::AssertionSuccess();
    shown.save(testsupport::screenshotPath(QStringLiteral("report-") + name + QStringLiteral("-shown")));
    table.save(testsupport::screenshotPath(QStringLiteral("report-") + name + QStringLiteral("-table")));
    return ::testing::AssertionFailure() << name.toStdString() << ": the viewer differs from the table";
}

// The page's entries as text: each time and its message's lines, a line each.
QString pageText(const std::vector<report::LogEntry>& entries, qsizetype first, qsizetype count) {
    QStringList lines;
    for (qsizetype i = first; i < first + count; ++i)
        lines << entries[size_t(i)].time << entries[size_t(i)].lines;
    return lines.join(QLatin1Char('\n'));
}

// A locale whose long time is wider than the time column at every hour, so
// every time wraps within its column.
class LogWindowWrappedTimes : public LogWindow {
protected:
    void SetUp() override {
        LogWindow::SetUp();
        before = QLocale();
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    }
    void TearDown() override {
        QLocale::setDefault(before);
        LogWindow::TearDown();
    }
    static QString message(int i) {
        if (i % 5 == 0)
            return QStringLiteral("// comment %1").arg(i);
        if (i % 7 == 0)
            return QStringLiteral("step %1 failed, Error: it broke").arg(i);
        if (i % 11 == 0)
            return QStringLiteral("first of %1\nsecond of %1\nthird of %1").arg(i);
        if (i % 13 == 0)
            return QStringLiteral("line %1 with a message long enough to wrap at the message column's width, as a path "
                                  "/Applications/Some.app/Contents/Frameworks/A.framework/Versions/A/A would")
                .arg(i);
        return QStringLiteral("line %1 with <markup> & text").arg(i);
    }
    QLocale before;
};

TEST_F(LogWindowWrappedTimes, ATallWindowShowsTheTableAndFollowsARun) {
    auto doc = document();
    for (int i = 0; i < 1200; ++i)
        doc->addLogMessage(message(i));
    auto* w = new documentLogWindow;
    w->setDocument(doc);
    // A window taller than any page: the page is at its largest.
    w->resize(600, 8300);
    ASSERT_TRUE(waitFor([&] { return w->pageSource().count(QLatin1String("<tr")) == documentLogWindow::kPageEntries; }));
    EXPECT_EQ(w->pageEntries(), documentLogWindow::kPageEntries);
    QTextBrowser* viewer = w->HTMLViewer1();
    // The times wrap within their column: some rows are taller than a line.
    QAbstractTextDocumentLayout* layout = viewer->document()->documentLayout();
    EXPECT_GT(layout->blockBoundingRect(viewer->document()->firstBlock()).height(), 20);
    EXPECT_TRUE(looksLikeTheTable(w, QStringLiteral("log-tall")));
    screenshot(w, QStringLiteral("log-tall"));

    // A run logs from its worker; the window at the log's end follows it,
    // and its newest line is the one at the view's bottom.
    QThread* run = QThread::create([&] {
        for (int i = 0; i < 300; ++i)
            doc->addLogMessage(QStringLiteral("run line %1 %2").arg(i).arg(i % 9 == 0 ? QStringLiteral("error: none") : QString()));
    });
    run->start();
    ASSERT_TRUE(run->wait(20000));
    delete run;
    ASSERT_TRUE(waitFor([&] { return w->pageSource().contains(QLatin1String("run line 299<")); }));
    const QTextCursor bottom = viewer->cursorForPosition(QPoint(300, viewer->viewport()->height() - 8));
    EXPECT_TRUE(bottom.block().text().endsWith(QLatin1String("run line 299"))) << bottom.block().text().toStdString();
    EXPECT_TRUE(looksLikeTheTable(w, QStringLiteral("log-tall-following")));

    // Select All and Copy, by their keys: the page's entries as text.
    const std::vector<report::LogEntry> entries = report::logEntries(doc->log());
    const qsizetype count = w->pageEntries();
    const qsizetype first = qsizetype(entries.size()) - count;
    viewer->setFocus();
    QTest::keyClick(viewer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(viewer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), pageText(entries, first, count));
    w->close();
}

TEST_F(LogWindowWrappedTimes, WheelKeysAndTheMouseOverThePage) {
    auto doc = document();
    for (int i = 0; i < 400; ++i)
        doc->addLogMessage(message(i));
    auto* w = new documentLogWindow;
    w->setDocument(doc);
    ASSERT_TRUE(waitFor([&] { return w->pageSource().contains(QLatin1String("step 399 ")); }));
    QTextBrowser* viewer = w->HTMLViewer1();
    QScrollBar* inner = viewer->verticalScrollBar();
    auto* scroller = w->findChild<QScrollBar*>(QStringLiteral("logScroller"));
    ASSERT_TRUE(scroller);
    ASSERT_GT(inner->maximum(), 0);
    // Shown at the log's end, once the window has its size.
    EXPECT_TRUE(waitFor([&] { return inner->value() == inner->maximum(); }));
    EXPECT_TRUE(looksLikeTheTable(w, QStringLiteral("log-end")));

    // The wheel scrolls the page to its top, then moves the page over the log,
    // which then shows from its top.
    const int page = scroller->value();
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(200, 50), viewer->viewport()->mapToGlobal(QPointF(200, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewer->viewport(), &e);
    };
    for (int i = 0; i < 200 && inner->value() > 0; ++i)
        wheel(120);
    ASSERT_EQ(inner->value(), 0);
    EXPECT_EQ(scroller->value(), page);
    wheel(120);
    EXPECT_EQ(scroller->value(), page - 3);
    EXPECT_EQ(inner->value(), 0);
    EXPECT_TRUE(looksLikeTheTable(w, QStringLiteral("log-wheeled")));

    // Page Down scrolls the page as in the table.
    viewer->setFocus();
    QTest::keyClick(viewer, Qt::Key_PageDown);
    EXPECT_GT(inner->value(), 0);
    EXPECT_TRUE(looksLikeTheTable(w, QStringLiteral("log-paged")));
    inner->setValue(0);

    // A drag from a message's start to the end of the next row's message
    // selects that text; a press on a time and a drag within it, the time.
    const std::vector<report::LogEntry> entries = report::logEntries(doc->log());
    const qsizetype first = scroller->value();
    QAbstractTextDocumentLayout* layout = viewer->document()->documentLayout();
    const QTextBlock row = viewer->document()->findBlockByNumber(2);
    const QTextBlock next = row.next();
    const QRectF rowRect = layout->blockBoundingRect(row);
    const QRectF nextRect = layout->blockBoundingRect(next);
    auto drag = [&](QPointF from, QPointF to) {
        QWidget* port = viewer->viewport();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, from.toPoint());
        QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &move);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to.toPoint());
        return viewer->textCursor().selection().toPlainText();
    };
    const qreal messageX = viewer->document()->documentMargin() + 80 + 2;
    const QString both = drag(QPointF(messageX + 1, rowRect.top() + 6), QPointF(viewer->viewport()->width() - 4, nextRect.top() + 6));
    const report::LogEntry& a = entries[size_t(first + 2)];
    const report::LogEntry& b = entries[size_t(first + 3)];
    EXPECT_EQ(both, a.lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + b.time + QLatin1Char('\n') + b.lines.first())
        << both.toStdString();
    const QString time = drag(QPointF(viewer->document()->documentMargin() + 2, rowRect.top() + 6),
                              QPointF(messageX - 6, rowRect.bottom() - 6));
    EXPECT_EQ(time, a.time) << time.toStdString();
    screenshot(w, QStringLiteral("log-selected"));
    w->close();
}

} // namespace
