// Editor windows across a quit: stored with their document's file, brought
// back at the next launch with their document, once.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ShellFixture.h"
#include "docframework/CLWindowRestore.h"
#include "docframework/DocumentFramework.h"
#include "document/scriptEditor.h"
#include "services/TWWindowRestoration.h"
#include "services/TW_Sandbox_Kit.h"

namespace {

// Quit and relaunch both happen inside one process: quit() removes the documents and closes their
// editors, launch() builds a new App and framework, and what the windows were is carried between
// them by the JSON file at stateFile(). A test either lets AutoSave() write that file or puts its
// own entries there with writeState() before calling launch().
class WindowRestoreTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // This flag is static and outlives the test object, so TearDown() has to clear it or later
        // tests in the same process would run with restoration forced on.
        TW_Sandbox_Kit::forceWindowRestoration = true;
        bundle = makeApp(QStringLiteral("Editor App.app"), QStringLiteral("com.example.editor"));
        saveSettings(QStringLiteral("com.example.editor"));
    }
    void TearDown() override {
        TW_Sandbox_Kit::forceWindowRestoration = false;
        ShellFixture::TearDown();
    }
    QString stateFile() const {
        return TW_Sandbox_Kit::appSupport()->child(QString::fromLatin1(TWWindowRestoration::kFileName))->nativePath();
    }
    // The folder is created first because QFile::open() doesn't make missing directories. The file
    // is flushed and closed when f goes out of scope, so launch() can read it right after. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    void writeState(const QJsonObject& top) {
        QDir().mkpath(QFileInfo(stateFile()).path());
        QFile f(stateFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(top).toJson());
    }
    // Closes every document and window, as quitting would.
    void quit() {
        // Walks a copy of the list, so removing documents can't disturb the iteration.
        for (const auto& doc : QList(TWDocumentController::documents()))
            TWDocumentController::removeDocument(doc.get());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<scriptEditor*>(w))
                w->close();
        // A widget given to deleteLater() stays alive, and listed by topLevelWidgets(), until this
        // event is delivered; no event loop runs here to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A fresh application object launched the way the program starts,
    // then the queued windows shown.
    void launch() {
        // Destroys the old App before the new one is built. Assigning directly would construct the
        // second while the first still existed.
        app.reset();
        app = std::make_unique<App>();
        shell::registerApplication(*app);
        framework = DocumentFramework::start(*app);
        TW_Sandbox_Kit::showWindowsNow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Hidden editors are counted too, since topLevelWidgets() doesn't filter by visibility. A size
    // of 1 therefore also rules out a leftover window that was never shown.
    static QList<scriptEditor*> editors() {
        QList<scriptEditor*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = qobject_cast<scriptEditor*>(w))
                found << e;
        return found;
    }
    QString bundleURL() const { return fw::FileHandle::make(bundle)->urlPath(); }

    QString bundle;
    std::unique_ptr<DocumentFramework> framework;
};

TEST_F(WindowRestoreTest, AnEditorWindowIsStoredWithItsFileAndComesBackWithItsDocument) {
    auto doc = openDocument(bundle);
    ASSERT_TRUE(doc && doc->window());
    doc->window()->setGeometry(120, 140, 700, 520);
    TWWindowRestoration::AutoSave();

    QFile f(stateFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
    ASSERT_EQ(top.size(), 1);
    const QJsonObject entry = top.value(QStringLiteral("0")).toObject();
    EXPECT_EQ(entry.value(QStringLiteral("classIdentifier")).toString(), QStringLiteral("scriptEditor"));
    EXPECT_EQ(entry.value(QStringLiteral("fileURL")).toString(), bundleURL());
    EXPECT_EQ(entry.value(QStringLiteral("contents")).toObject().value(QStringLiteral("file")).toString(), bundleURL());

    // Drops the test's own reference, which would otherwise keep the document alive through
    // quit().
    doc.reset();
    quit();
    // With no editor left here, one found after launch() must come from the stored state.
    ASSERT_TRUE(editors().isEmpty());
    launch();
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(TWDocumentController::documents().first()->file()->nativePath(), bundle);
    const QList<scriptEditor*> shown = editors();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(), TWDocumentController::documents().first()->window());
    EXPECT_TRUE(shown.first()->isVisible());
    EXPECT_EQ(shown.first()->geometry().size(), QSize(700, 520));
}

TEST_F(WindowRestoreTest, AWindowMadeByItsClassIdentifierBringsItsDocumentOnceAndNeverShowsItself) {
    // The same document stored twice, once by file and once by class only,
    // and entries by class whose document can't come back.
    QJsonObject byFile{{QStringLiteral("fileURL"), bundleURL()},
                       {QStringLiteral("classIdentifier"), QStringLiteral("scriptEditor")},
                       {QStringLiteral("dimensions"), QStringLiteral("100 100 640 480")},
                       {QStringLiteral("title"), QStringLiteral("Editor App.app")},
                       {QStringLiteral("contents"), QJsonObject{{QStringLiteral("file"), bundleURL()}}}};
    QJsonObject byClass = byFile;
    // Without fileURL, the path inside contents is the only link to the document.
    byClass.remove(QStringLiteral("fileURL"));
    QJsonObject untitled = byClass;
    untitled.insert(QStringLiteral("contents"), QJsonValue::Null);
    QJsonObject gone = byClass;
    gone.insert(QStringLiteral("contents"),
                QJsonObject{{QStringLiteral("file"), fw::FileHandle::make(temp.filePath(QStringLiteral("gone.app")))->urlPath()}});
    QJsonObject hostile = byClass;
    // An array where an object is expected: malformed contents must not stop the other entries
    // from being restored.
    hostile.insert(QStringLiteral("contents"), QJsonArray{QStringLiteral("file"), 7});
    writeState({{QStringLiteral("0"), byClass},
                {QStringLiteral("1"), byFile},
                {QStringLiteral("2"), untitled},
                {QStringLiteral("3"), gone},
                {QStringLiteral("4"), hostile}});

    launch();
    // Five entries give one document: 0 and 1 name the same bundle, 2 has null contents, 3 names a
    // file that was never created, and 4 is malformed.
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(TWDocumentController::documents().first()->file()->nativePath(), bundle);
    const QList<scriptEditor*> left = editors();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first(), TWDocumentController::documents().first()->window());
    EXPECT_TRUE(left.first()->isVisible());
}

TEST_F(WindowRestoreTest, OnlyTheClassIdentifierEntryStillReopensTheDocument) {
    // The identifier is in capitals, while AutoSave() stores "scriptEditor", so this also requires
    // matching without regard to case. Title and dimensions are left out, so neither may be needed
    // to reopen the document.
    writeState({{QStringLiteral("0"),
                 QJsonObject{{QStringLiteral("classIdentifier"), QStringLiteral("SCRIPTEDITOR")},
                             {QStringLiteral("contents"), QJsonObject{{QStringLiteral("file"), bundleURL()}}}}}});
    launch();
    ASSERT_EQ(TWDocumentController::count(), 1);
    ASSERT_EQ(editors().size(), 1);
    EXPECT_EQ(editors().first(), TWDocumentController::documents().first()->window());
}

} // namespace
