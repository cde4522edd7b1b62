// The report of a publish with problems, as the user meets it: pressing
// Publish in the editor, then closing the report by its button, Escape or
// Ctrl+W; it opens over the document's window and later publishes reuse it.
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "WellAndEditorFixture.h"
#include "docframework/MenuHandlers.h"
#include "macos/PlatformRoot.h"
#include "services/Preferences.h"

namespace {

class PublishReport : public WellAndEditor {
protected:
    // The editor opened from its menu command, with one language folder
    // added by its add button and the index page typed in.
    helpManifestEditor* openFilledEditor() {
        EXPECT_TRUE(docframework::menuHandlers(window).run(QStringLiteral("ViewHelpmanifest")).value_or(false));
        EXPECT_TRUE(QTest::qWaitFor([this] { return openEditor() != nullptr; }, 10000));
        helpManifestEditor* editor = openEditor();
        if (!editor)
            return nullptr;
        responder.answerFolder(fw::FileHandle::make(folder(QStringLiteral("help/English"), QStringLiteral("w"))));
        QTest::mouseClick(editor->languageControl->addButton(), Qt::LeftButton);
        EXPECT_EQ(editor->bookContentsData.size(), 1);
        editor->bookIndexPage->setFocus();
        editor->bookIndexPage->lineEdit()->selectAll();
        QTest::keyClicks(editor->bookIndexPage, QStringLiteral("index.html"));
        return editor;
    }
    // The reports open now.
    static QList<multiErrorDialog*> reports() {
        QList<multiErrorDialog*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<multiErrorDialog*>(w); d && d->isVisible())
                open << d;
        return open;
    }
    static void publish(helpManifestEditor* editor) {
        QPointer<helpManifestEditor> watch(editor);
        QTest::mouseClick(editor->publishButton, Qt::LeftButton);
        // Publishing runs on a worker; its results arrive through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watch || !helpManifestEditorTest::isPublishing(watch); }, 60000));
        QCoreApplication::processEvents();
    }
};

TEST_F(PublishReport, OpensOverItsWindowClosesByButtonEscapeOrCtrlWAndIsReused) {
    // A frame remembered in a corner of the screen from an earlier publish.
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("0 0 420 228")),
                                 QStringLiteral("NSWindow Frame helpManifestEditor.publishButton.Action"));
    // The window away from that corner, wholly on the screen.
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.right() - window->frameGeometry().width() - 10, screen.bottom() - window->frameGeometry().height() - 10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(screen.contains(window->frameGeometry())) << "the window fits the test's screen";
    helpManifestEditor* editor = openFilledEditor();
    ASSERT_TRUE(editor);

    publish(editor); // the book has no icon: published, with a report
    ASSERT_EQ(reports().size(), 1);
    QPointer<multiErrorDialog> report = reports().first();
    EXPECT_EQ(report->message(), QStringLiteral("Help Book Published, with some errors."));
    const QPoint centre = report->frameGeometry().center();
    EXPECT_LE((centre - window->frameGeometry().center()).manhattanLength(), 4)
        << "report at " << centre.x() << "," << centre.y();
    ASSERT_TRUE(report->closeButton()->isVisible());
    EXPECT_TRUE(report->rect().contains(report->closeButton()->geometry()));
    shotOf(report, QStringLiteral("publish-report-close-button"));

    // Publishing again shows the new results in the same window.
    ASSERT_TRUE(openEditor()) << "the editor stays open beside its report";
    publish(openEditor());
    ASSERT_EQ(reports().size(), 1);
    EXPECT_EQ(reports().first(), report.data());
    EXPECT_EQ(report->glb()->topLevelItemCount(), 1) << "the earlier lines are gone";

    // Each way out closes it; a new publish opens it again.
    struct Way {
        const char* name;
        std::function<void(multiErrorDialog*)> close;
    } ways[] = {
        {"Escape", [](multiErrorDialog* d) { QTest::keyClick(d->glb(), Qt::Key_Escape); }},
        {"Ctrl+W", [](multiErrorDialog* d) { QTest::keyClick(d->glb(), Qt::Key_W, Qt::ControlModifier); }},
        {"Close", [](multiErrorDialog* d) { QTest::mouseClick(d->closeButton(), Qt::LeftButton); }},
    };
    for (const Way& way : ways) {
        if (!report) {
            if (!openEditor())
                editor = openFilledEditor();
            ASSERT_TRUE(openEditor());
            publish(openEditor());
            ASSERT_EQ(reports().size(), 1) << way.name;
            report = reports().first();
        }
        report->activateWindow();
        QCoreApplication::processEvents();
        way.close(report);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(reports().isEmpty()) << way.name;
        EXPECT_FALSE(report) << way.name << ": a closed report is deleted";
    }
}

// The indexer holds every publish until the test opens its gate (or gives
// up after 30 seconds).
class GatedPublish : public PublishReport {
protected:
    void SetUp() override {
        PublishReport::SetUp();
        const QString staged = QString::fromLocal8Bit(qgetenv("CRATELOOM_STAGED_ROOT"));
        ASSERT_FALSE(staged.isEmpty());
        const QString root = temp.filePath(QStringLiteral("gated-root"));
        gate = temp.filePath(QStringLiteral("gate"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/usr/bin")));
        ASSERT_TRUE(QFile::link(staged + QStringLiteral("/usr/bin/ditto"), root + QStringLiteral("/usr/bin/ditto")));
        QFile hiutil(root + QStringLiteral("/usr/bin/hiutil"));
        ASSERT_TRUE(hiutil.open(QIODevice::WriteOnly));
        hiutil.write("#!/bin/sh\ni=0\nwhile [ ! -e '" + QFile::encodeName(gate) + "' ]; do\n"
                     "  i=$((i+1)); [ $i -gt 300 ] && { echo 'the gate never opened' >&2; exit 1; }\n  sleep 0.1\ndone\n"
                     "exec '" + QFile::encodeName(staged) + "/usr/bin/hiutil' \"$@\"\n");
        hiutil.close();
        hiutil.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        previousRoot = macos::platformRoot();
        macos::setPlatformRoot(root);
    }
    void TearDown() override {
        openGate(); // nothing waits for the indexer's time limit
        PublishReport::TearDown();
        macos::setPlatformRoot(previousRoot);
    }
    void openGate() { QFile(gate).open(QIODevice::WriteOnly); }
    QString gate;
    QString previousRoot;
};

// The click returns at once, the window stays live with the busy bar
// showing, and the results arrive once the indexer has done.
TEST_F(GatedPublish, PublishingRunsBesideALiveWindowWithProgress) {
    helpManifestEditor* editor = openFilledEditor();
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->publishButton, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(gate));
    auto* progress = editor->findChild<QProgressBar*>(QStringLiteral("publishProgress"));
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(editor->publishButton->isEnabled()) << "one publish at a time";
    bool ticked = false;
    QTimer::singleShot(50, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 5000)) << "the event loop runs while the book is published";
    shotOf(editor, QStringLiteral("publishing-progress"));
    EXPECT_TRUE(reports().isEmpty());

    openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openEditor() || !helpManifestEditorTest::isPublishing(openEditor()); }, 60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(reports().size(), 1);
    EXPECT_EQ(reports().first()->message(), QStringLiteral("Help Book Published, with some errors."));
    if (openEditor()) {
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(editor->publishButton->isEnabled());
    }
    EXPECT_TRUE(QFileInfo::exists(doc->dataFolder()->nativePath() + QStringLiteral("/Tool.help/Contents/Info.plist")));
}

// A click in the editor window closes the editor while its book is being
// published: the program stays live (nothing waits for the indexer), and
// the publish, which outlives its editor, still reaches the document and
// shows its report over the window.
TEST_F(GatedPublish, ClosingTheEditorWhilePublishingKeepsTheProgramLiveAndThePublish) {
    QPointer<helpManifestEditor> editor = openFilledEditor();
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->publishButton, Qt::LeftButton);
    ASSERT_TRUE(helpManifestEditorTest::isPublishing(editor));

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(8, window->height() - 8));
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked && editor.isNull(); }, 20000));
    // The indexer is held for 30 seconds: a loop that waited for it took that long.
    ASSERT_LT(clock.elapsed(), 10000) << "the event loop stood still while the book was published";
    EXPECT_FALSE(QFileInfo::exists(gate));
    EXPECT_FALSE(help()->bookmark()) << "the book is not published yet";
    EXPECT_TRUE(reports().isEmpty());

    openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return help()->bookmark() != nullptr && !reports().isEmpty(); }, 60000));
    EXPECT_EQ(help()->foldername(), QStringLiteral("Tool.help"));
    EXPECT_TRUE(QFileInfo::exists(doc->dataFolder()->nativePath() + QStringLiteral("/Tool.help/Contents/Info.plist")));
    EXPECT_EQ(well->message, QStringLiteral("Tool.help"));
    ASSERT_EQ(reports().size(), 1);
    EXPECT_EQ(reports().first()->message(), QStringLiteral("Help Book Published, with some errors."));
    EXPECT_EQ(reports().first()->parentWidget(), window);
    shotOf(reports().first(), QStringLiteral("publish-report-after-editor-closed"));

    // The editor opened again shows the published book; a publish from it works as before.
    ASSERT_TRUE(docframework::menuHandlers(window).run(QStringLiteral("ViewHelpmanifest")).value_or(false));
    ASSERT_TRUE(QTest::qWaitFor([this] { return openEditor() != nullptr; }, 10000));
    EXPECT_FALSE(helpManifestEditorTest::isPublishing(openEditor()));
    EXPECT_EQ(openEditor()->bookIndexPage->currentText(), QStringLiteral("index.html"));
    EXPECT_TRUE(openEditor()->publishButton->isEnabled());
}

} // namespace
