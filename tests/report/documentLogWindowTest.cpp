// The document log window: binding, rendering on its own document's lines,
// the toolbar, saving, copying and mailing.
#include <QAction>
#include <QClipboard>
#include <QScrollBar>
#include <QTextBrowser>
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

} // namespace
