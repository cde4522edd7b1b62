// The launch of a document-based program: the ties to the services, the
// files and URLs of the intake, and windows stored at one quit coming back
// at the next launch.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "DocTestSupport.h"
#include "docframework/DocumentFramework.h"
#include "docframework/EventIntake.h"
#include "docframework/WindowClasses.h"
#include "framework/SystemLog.h"
#include "services/OpenDocumentRequest.h"
#include "services/ServiceDialogs.h"
#include "services/TWRestorableWindow.h"
#include "services/TWWindowRestoration.h"
#include "services/TW_Sandbox_Kit.h"
#include "support/Screenshots.h"
#include "support/XdgFolders.h"

using docframework::DialogButton;

namespace {

// A document window that survives quitting; it keeps the length of its text.
class RestorableTextWindow : public TextWindow, public TWRestorableWindow {
public:
    // Empty until restoreData hands over contents, so a test can tell a restored window from a
    // fresh one.
    std::optional<QJsonValue> restoredContents;
    int restoreCalls = 0;

    std::optional<QJsonValue> storeData() override {
        // For "alpha text" this stores {"length": 10}, the number the next launch must hand back.
        return QJsonObject{{QStringLiteral("length"), editor->toPlainText().size()}};
    }
    // The fixture registers no window class of this name: such a window comes back by opening its
    // document's file.
    QString classIdentifier() override { return QStringLiteral("textEditor"); }
    void restoreData(const std::optional<QJsonValue>& data) override {
        ++restoreCalls;
        restoredContents = data;
    }
    void prepareToShow() override {}
};

// A window without a document, made again by its class identifier.
class ToolWindow : public QWidget, public TWRestorableWindow {
public:
    std::optional<QJsonValue> restoredContents;
    // Counts the calls, so a test can see that a restored window was prepared exactly once.
    int prepared = 0;

    std::optional<QJsonValue> storeData() override { return QJsonObject{{QStringLiteral("pane"), QStringLiteral("signing")}}; }
    // Must match the name registered in SetUp, since a stored entry without a file finds its
    // window through this identifier.
    QString classIdentifier() override { return QStringLiteral("prefsWindow"); }
    void restoreData(const std::optional<QJsonValue>& data) override { restoredContents = data; }
    void prepareToShow() override { ++prepared; }
};

// A text document whose window can be restored, and which notes whether a stored entry was found
// for its file.
class RestorableTextDocument : public TextDocument {
public:
    bool tookStoredEntry = false;

protected:
    TWDocBasedWindow* createWindow() override {
        auto* w = new RestorableTextWindow;
        w->editor->setPlainText(text);
        return w;
    }
    // Runs once the file is loaded. The window takes over the stored entry here, and the result
    // tells whether there was one.
    void loadedFile(const fw::FileRef& file) override {
        // As the program's documents do: the window takes what was stored for its file.
        tookStoredEntry = TWWindowRestoration::restoreWindowData(window(), file);
    }
};

// Makes restorable documents for the text type and none for other types, so a file of another type
// is left unopened.
class RestoringApp : public TestApp {
protected:
    std::shared_ptr<TWDocument> documentFromFileTypeOrClassName(const FileTypeRef& type, const QString&) override {
        return type == textFileType() ? std::make_shared<RestorableTextDocument>() : nullptr;
    }
};

// Plays several program launches within one test process. SetUp puts counters and factories into
// process-wide hooks, endProcess clears away what a real exit would, and TearDown takes the hooks
// out again.
class StartupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        xdg.use(temp.path());
        textFileType();
        TW_Sandbox_Kit::forceWindowRestoration = true;
        // Both this handler and endApplication only count, so a quit under test does not end the
        // test process.
        TWWindowRestoration::setTerminateHandler([this] { ++terminated; });
        docframework::DocServices::shared().endApplication = [this] { ++ended; };
        // The fixture owns each window made here and the caller gets a plain pointer, so tools
        // must be cleared before the next launch is counted.
        WindowClasses::registerWindowClass(QStringLiteral("prefsWindow"), [this]() -> QWidget* {
            tools.push_back(std::make_unique<ToolWindow>());
            return tools.back().get();
        });
    }
    void TearDown() override {
        // First the windows go, while the hooks are still in place; then the hooks, because they
        // capture this fixture and would outlive it.
        endProcess();
        WindowClasses::unregisterWindowClass(QStringLiteral("prefsWindow"));
        TW_Sandbox_Kit::forceWindowRestoration = false;
        TWWindowRestoration::setTerminateHandler({});
        docframework::DocServices::shared() = {};
    }

    // What the end of a process does to the windows and documents.
    void endProcess() {
        // Walks a copy, because removeDocument changes the controller's list. The copy's shared
        // pointer also keeps the document alive until its window has been deleted.
        for (const auto& doc : QList(TWDocumentController::documents())) {
            TWDocumentController::removeDocument(doc.get());
            delete doc->window();
        }
        tools.clear();
        // Objects given to deleteLater() go only when this event is delivered, and no event loop
        // runs between two launches. The null receiver means the objects of the whole thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TWWindowRestoration::quitCancelled(); // the next process stores afresh
    }

    // The file is closed on return, so its content is on disk before a caller opens it.
    fw::FileRef writeFile(const QString& name, const QByteArray& content) {
        const QString path = temp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return fw::FileHandle::make(path);
    }
    QString restorationFile() const {
        return temp.filePath(QStringLiteral("state/com.crateloom.Crateloom/TWWindowRestoration.json"));
    }
    // Matches by path, so it finds the document again after a relaunch. The result is null when no
    // document has the file or when it is not a RestorableTextDocument.
    static std::shared_ptr<RestorableTextDocument> documentOf(const fw::FileRef& file) {
        for (const auto& d : TWDocumentController::documents())
            if (d->file() && d->file()->nativePath() == file->nativePath())
                return std::dynamic_pointer_cast<RestorableTextDocument>(d);
        return nullptr;
    }
    // Waits until the window is really active, because the order of activation decides the order
    // in which windows are stored.
    static void activate(QWidget* w) {
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    }

    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg;
    // Declared before useDialogs, which takes it in its initialiser and is destroyed before it.
    DialogResponder dialogs;
    docframework::ScopedDialogService useDialogs{dialogs};
    std::vector<std::unique_ptr<ToolWindow>> tools;
    int terminated = 0;
    int ended = 0;
};

TEST_F(StartupFixture, WindowsStoredAtQuitComeBackAtTheNextLaunch) {
    const fw::FileRef alpha = writeFile(QStringLiteral("Alpha.txt"), "alpha text");
    const fw::FileRef beta = writeFile(QStringLiteral("Beta.txt"), "beta");
    const QRect alphaFrame(40, 60, 420, 300), betaFrame(200, 120, 500, 340), toolFrame(300, 200, 320, 240);

    {
        // This block is the first process. The framework is declared after the application, so it
        // is destroyed first.
        RestoringApp first;
        const auto framework = DocumentFramework::start(first);
        EXPECT_FALSE(framework->restoredWindows());
        EXPECT_EQ(first.newDocuments, 1); // nothing stored, nothing open
        // The desktop and Open Recent hand files over through the request.
        ASSERT_TRUE(OpenDocumentRequest::open(alpha));
        ASSERT_TRUE(OpenDocumentRequest::open(beta));
        ASSERT_EQ(TWDocumentController::count(), 2);
        documentOf(alpha)->window()->setGeometry(alphaFrame);
        documentOf(beta)->window()->setGeometry(betaFrame);
        QWidget* tool = WindowClasses::make(QStringLiteral("prefsWindow"));
        tool->setWindowTitle(QStringLiteral("Preferences"));
        tool->setGeometry(toolFrame);
        tool->show();
        // Activated from back to front: the tool window ends up in front, then Alpha, then Beta.
        // These become the entries 0, 1 and 2 checked below.
        activate(documentOf(beta)->window());
        activate(documentOf(alpha)->window());
        activate(tool);
        QWidget plain; // not restorable: not stored
        plain.show();

        fw::SystemLogCapture log;
        first.terminate();
        // A quit may end through either hook, so the sum is checked and not one of them.
        EXPECT_GE(terminated + ended, 1);
        ASSERT_TRUE(QFile::exists(restorationFile()));
        // A quit that comes back (ending the program asks again) stores nothing more.
        QFile::remove(restorationFile());
        // The file was removed first, so if it exists again after this call, the second quit has
        // stored something.
        first.terminate();
        EXPECT_FALSE(QFile::exists(restorationFile()));
        EXPECT_EQ(log.lines().count(QStringLiteral("TWWindowRestoration.AutoSave")), 1);
        // Put the stored file back for the next launch, as the first store wrote it.
        TWWindowRestoration::quitCancelled();
        // The quit had already stored its windows and would not do so again. quitCancelled() lifts
        // that, and this call writes the file anew.
        TWWindowRestoration::AutoSave();

        QFile f(restorationFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
        // Three entries for four windows, as the plain widget is left out. The keys are the
        // positions from front to back, written as text.
        ASSERT_EQ(top.size(), 3);
        const QJsonObject front = top.value(QStringLiteral("0")).toObject();
        EXPECT_EQ(front.value(QStringLiteral("classIdentifier")).toString(), QStringLiteral("prefsWindow"));
        EXPECT_FALSE(front.contains(QStringLiteral("fileURL")));
        // The frame is stored as x, y, width and height: QRect(300, 200, 320, 240) becomes "300
        // 200 320 240".
        EXPECT_EQ(front.value(QStringLiteral("dimensions")).toString(), QStringLiteral("300 200 320 240"));
        EXPECT_EQ(top.value(QStringLiteral("1")).toObject().value(QStringLiteral("fileURL")).toString(), alpha->urlPath());
        EXPECT_EQ(top.value(QStringLiteral("2")).toObject().value(QStringLiteral("fileURL")).toString(), beta->urlPath());
        // Clears documents and windows away, so that whatever the second launch shows can only
        // come from the stored file.
        endProcess();
    }

    RestoringApp second;
    const auto framework = DocumentFramework::start(second);
    EXPECT_TRUE(framework->restoredWindows());
    // An untitled document is made only when nothing was restored.
    EXPECT_EQ(second.newDocuments, 0);
    ASSERT_EQ(TWDocumentController::count(), 2);
    // The lengths are those of the stored texts: "alpha text" has 10 characters and "beta" has 4.
    for (const auto& [file, frame, length] : {std::tuple{alpha, alphaFrame, 10}, std::tuple{beta, betaFrame, 4}}) {
        const auto doc = documentOf(file);
        ASSERT_TRUE(doc) << file->name().toStdString();
        EXPECT_TRUE(doc->tookStoredEntry);
        // createWindow() of RestorableTextDocument makes this type, so the static cast holds.
        auto* window = static_cast<RestorableTextWindow*>(doc->window());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->geometry(), frame);
        EXPECT_EQ(window->windowTitle(), file->name());
        ASSERT_TRUE(window->restoredContents);
        EXPECT_EQ(window->restoredContents->toObject().value(QStringLiteral("length")).toInt(), length);
    }
    ASSERT_EQ(tools.size(), 1u);
    ToolWindow* tool = tools.front().get();
    QTRY_VERIFY(tool->isVisible()); // on the next turn of the event loop
    EXPECT_EQ(tool->prepared, 1);
    EXPECT_EQ(tool->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(tool->geometry(), toolFrame);
    ASSERT_TRUE(tool->restoredContents);
    EXPECT_EQ(tool->restoredContents->toObject().value(QStringLiteral("pane")).toString(), QStringLiteral("signing"));
    // Each stored entry is taken once.
    EXPECT_FALSE(TWWindowRestoration::restoreWindowData(documentOf(alpha)->window(), alpha));
    // A restoration that works asks nothing and reports nothing.
    EXPECT_TRUE(dialogs.shown().isEmpty());
    documentOf(alpha)->window()->grab().save(testsupport::screenshotPath(QStringLiteral("startup-restored-document")));
}

TEST_F(StartupFixture, RestorationProblemsAndTheOptionKeyQuestionGoThroughTheDialogService) {
    // No launch has stored anything in this test yet, so the folder must be made by hand.
    QDir().mkpath(QFileInfo(restorationFile()).path());
    {
        QFile f(restorationFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text breaks off inside an object, so it cannot be parsed as JSON.
        f.write("{\"0\": {\"classIdentifier\": ");
    }
    {
        TestApp app;
        const auto framework = DocumentFramework::start(app);
        EXPECT_EQ(dialogs.boxes(),
                  QStringList{QStringLiteral("Unable to restore windows\n\nCouldn't read the window restoration data.")});
        EXPECT_EQ(app.newDocuments, 1); // the program goes on
        endProcess();
    }

    {
        QFile f(restorationFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The entry names no file, so the window can only come from the registered class, and
        // tools shows whether it was made.
        f.write(R"({"0":{"dimensions":"10 10 200 100","title":"Preferences","classIdentifier":"prefsWindow","contents":null}})");
    }
    // Each answer gets a launch of its own on the same stored file. Cancel comes first and must
    // leave the file in place for the second pass.
    for (const DialogButton answer : {DialogButton::Cancel, DialogButton::Action}) {
        dialogs.clear();
        dialogs.holdOptionKey(true);
        // Queued before the start, because the question is asked while the framework starts.
        dialogs.answer(answer);
        TestApp app;
        const auto framework = DocumentFramework::start(app);
        const auto asked = dialogs.shownOf(DialogResponder::Shown::Message);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.at(0).message.actionCaption, QStringLiteral("Re-open Windows"));
        EXPECT_EQ(asked.at(0).message.cancelCaption, QStringLiteral("Don't Re-open"));
        EXPECT_TRUE(asked.at(0).message.cancelShown);
        EXPECT_EQ(framework->restoredWindows(), answer == DialogButton::Action);
        // endProcess empties tools after each pass, so the window of one launch is not counted in
        // the next.
        EXPECT_EQ(tools.size(), answer == DialogButton::Action ? 1u : 0u);
        EXPECT_TRUE(QFile::exists(restorationFile()));
        endProcess();
    }
    dialogs.holdOptionKey(false);
}

TEST_F(StartupFixture, TheIntakesFilesAndLinksReachTheApplicationAndTheTiesEndWithTheFramework) {
    const fw::FileRef first = writeFile(QStringLiteral("First.txt"), "1");
    const fw::FileRef later = writeFile(QStringLiteral("Later.txt"), "2");
    const fw::FileRef image = writeFile(QStringLiteral("Picture.dmg"), "");
    const QString server = temp.filePath(QStringLiteral("intake"));
    {
        TestApp app;
        EventIntake intake(server);
        // The intake starts before there is a framework and keeps its events until
        // DocumentFramework::start takes them over. The bare file names are resolved against the
        // folder given as second argument.
        ASSERT_EQ(intake.start({QStringLiteral("First.txt"), QStringLiteral("Picture.dmg"),
                                QStringLiteral("crateloom://wrap=%2FApplications%2FA.app")},
                               temp.path()),
                  EventIntake::Role::Primary);
        const auto framework = DocumentFramework::start(app, {&intake, false});
        // Of the three arguments only First.txt becomes a document. The image is reported as
        // unopened and the link goes to lastURL, and since something was opened no untitled
        // document is made.
        EXPECT_EQ(TWDocumentController::count(), 1);
        EXPECT_EQ(app.newDocuments, 0);
        ASSERT_EQ(app.unopened.size(), 1);
        EXPECT_EQ(app.unopened.at(0).at(0)->nativePath(), image->nativePath());
        ASSERT_TRUE(app.lastURL);
        // The value arrives decoded: %2FApplications%2FA.app has become /Applications/A.app.
        EXPECT_EQ(app.lastURL->value(fw::Variant(QStringLiteral("wrap"))).toText(), QStringLiteral("/Applications/A.app"));

        // A second start hands its file over; it opens at once.
        EventIntake secondStart(server);
        // The first intake already listens under this server name, so the second one forwards,
        // although both live in this process.
        EXPECT_EQ(secondStart.start({later->nativePath()}, temp.path()), EventIntake::Role::Forwarded);
        // The file arrives through the event loop, so the count is polled and not read once.
        QTRY_COMPARE(TWDocumentController::count(), 2);

        // The services' own message boxes are answered like the framework's.
        ServiceDialogs::showMessage(QStringLiteral("From a service"));
        EXPECT_TRUE(dialogs.boxes().contains(QStringLiteral("From a service")));
        dialogs.answer(DialogButton::Action);
        // The Action answer comes back as true, so a service sees only whether its question was
        // agreed to.
        EXPECT_TRUE(ServiceDialogs::ask({QStringLiteral("Q"), QStringLiteral("E"), QStringLiteral("Go"), QStringLiteral("Stop")}));
        EXPECT_TRUE(OpenDocumentRequest::hasHandler());
        endProcess();
    }
    // The framework was destroyed at the end of the block and took its handler with it.
    EXPECT_FALSE(OpenDocumentRequest::hasHandler());
    EXPECT_TRUE(dialogs.allAnswersUsed());
    EXPECT_EQ(dialogs.unexpected(), 0);
}

} // namespace
