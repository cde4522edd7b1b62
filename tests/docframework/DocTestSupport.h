/*
 * Gives the tests a document whose whole content is one string and which records what the
 * framework asks of it. DocFixture points the user's folders at a temporary one, puts hooks into
 * the shared DocServices that write to its own fields, and has its responder answer the dialogs. A
 * test opens a file through TestApp, which supplies a TextDocument; the document reads the file,
 * makes its window, and is then looked up in TWDocumentController. The registry and the services
 * outlive a single test, so TearDown empties both.
 */
#pragma once
// A small text document, its window and an application object for the
// document framework's tests, with a temporary folder as the user's data
// location and the dialogs answered by a DialogResponder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "docframework/DocServices.h"
#include "docframework/FileTypes.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocument.h"
#include "docframework/TWDocumentController.h"
#include "support/DialogResponder.h"
#include "support/Screenshots.h"
#include "support/XdgFolders.h"

// Built and registered once per process, on the first call, because a static's initializer runs a
// single time. Later calls return the same pointer, which lets TestApp compare types with ==.
inline FileTypeRef textFileType() {
    static FileTypeRef type = [] {
        auto t = std::make_shared<FileType>();
        t->name = QStringLiteral("Text Document");
        t->extensions = QStringLiteral(".txt");
        FileTypeRegistry::registerFileType(t);
        return t;
    }();
    return type;
}

class TextWindow : public TWDocBasedWindow {
public:
    TextWindow() {
        setCentralWidget(editor = new QTextEdit(this));
        resize(480, 320);
    }
    QTextEdit* editor;
};

class TextDocument : public TWDocument {
public:
    QString text;
    bool failWrites = false;
    bool makeWindow = true;
    bool answerIgnoreLock = false;
    QList<int> writeActions;
    QStringList writtenPaths;
    int reads = 0;

    // The cast is unchecked and holds because createWindow() makes no other kind of window than
    // TextWindow.
    TextWindow* textWindow() const { return static_cast<TextWindow*>(window()); }

protected:
    bool writeToFolderitem(const fw::FileRef& file, const FileTypeRef&, writeAction action, QString& error) override {
        // Recorded before the failure check, so writeActions counts attempts, while writtenPaths
        // gets an entry only after the file could be opened.
        writeActions << int(action);
        if (failWrites) {
            error = QStringLiteral("disk full");
            return false;
        }
        QFile f(file->nativePath());
        if (!f.open(QIODevice::WriteOnly)) {
            error = f.errorString();
            return false;
        }
        f.write(text.toUtf8());
        writtenPaths << file->nativePath();
        return true;
    }
    bool readFromFolderitem(const fw::FileRef& file, const FileTypeRef&, QString& error) override {
        ++reads;
        QFile f(file->nativePath());
        if (!f.open(QIODevice::ReadOnly)) {
            error = f.errorString();
            return false;
        }
        text = QString::fromUtf8(f.readAll());
        // Content beginning with BAD plays the unreadable file. The text has already been replaced
        // at this point, but the caller gets false and this error.
        if (text.startsWith(QLatin1String("BAD"))) {
            error = QStringLiteral("not a text document");
            return false;
        }
        markAsDirty(); // ignored while reading
        return true;
    }
    TWDocBasedWindow* createWindow() override {
        if (!makeWindow)
            return nullptr;
        auto* w = new TextWindow;
        // The editor is filled once, from the text read so far; a later change to the text field
        // alone does not show in the window.
        w->editor->setPlainText(text);
        return w;
    }
    QString className() const override { return QStringLiteral("TextDocument"); }
    QString saveFormats() const override { return QStringLiteral("Text Document;"); }
    bool duplicate(std::shared_ptr<TWDocument>& copy) override {
        auto* other = dynamic_cast<TextDocument*>(copy.get());
        if (!other)
            return false;
        other->text = text;
        // The copy must come with its window already made, because its editor is filled here.
        // Marking it as having data takes it out of the empty state.
        other->textWindow()->editor->setPlainText(text);
        other->markAsHavingData();
        return true;
    }
    bool ignoreFileLocked(const fw::FileRef&) override { return answerIgnoreLock; }
};

class TestApp : public TWDocBasedApplication {
public:
    int newDocuments = 0;
    QList<QList<fw::FileRef>> unopened;
    std::shared_ptr<fw::Dictionary> lastURL;
    bool refuseQuit = false;

protected:
    void newDocument() override { ++newDocuments; }
    FileTypeRef fileTypeFromExtension(const QString& extension) override {
        return textFileType()->isFileType(extension) ? textFileType() : nullptr;
    }
    std::shared_ptr<TWDocument> documentFromFileTypeOrClassName(const FileTypeRef& type,
                                                                const QString& className) override {
        // Either the type or the class name is enough to get a new document; anything else gives a
        // null pointer.
        if (type == textFileType() || className == QLatin1String("TextDocument"))
            return std::make_shared<TextDocument>();
        return nullptr;
    }
    bool openDocuments(const QList<fw::FileRef>& files) override {
        unopened << files;
        return true;
    }
    bool HandleURL(const std::shared_ptr<fw::Dictionary>& values) override {
        lastURL = values;
        return true;
    }
    bool CancelClose() override { return refuseQuit; }
};

class DocFixture : public ::testing::Test {
protected:
    // The hooks capture this fixture, so they may not stay in the shared services after the test;
    // TearDown replaces them with empty ones.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        xdg.use(temp.path());
        // Called for its side effect: the text type has to be registered before a test opens or
        // saves a file.
        textFileType();
        auto& s = docframework::DocServices::shared();
        s.addToRecentMenu = [this](const fw::FileRef& f) { recent << f->nativePath(); };
        s.storeOpenWindows = [this] { ++stores; };
        s.closeAlwaysConfirmsChanges = [this] { return confirmChanges; };
        s.quitAlwaysKeepsWindows = [this] { return keepWindows; };
        s.endApplication = [this] { ++ended; };
    }
    void TearDown() override {
        // Loops over a copy of the list, because removeDocument() changes the registry during the
        // loop.
        for (const auto& doc : QList(TWDocumentController::documents()))
            TWDocumentController::removeDocument(doc.get());
        docframework::DocServices::shared() = {};
        // Objects given to deleteLater() are destroyed only when these events are delivered, and
        // no event loop runs between tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    fw::FileRef writeFile(const QString& name, const QByteArray& content) {
        const QString path = temp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return fw::FileHandle::make(path);
    }
    fw::FileRef pathIn(const QString& name) { return fw::FileHandle::make(temp.filePath(name)); }
    // A file that cannot be opened gives an empty string, just as an empty file does, so check
    // existence separately where it matters.
    static QString readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    std::shared_ptr<TextDocument> docAt(int i) {
        return std::dynamic_pointer_cast<TextDocument>(TWDocumentController::documents().at(i));
    }
    // Opens the file the way the program does, then finds the document by its path. Returns null
    // when nothing was registered for that path.
    std::shared_ptr<TextDocument> openedDocument(const fw::FileRef& file) {
        app.completedOpening = true;
        app.handleOpeningOfFiles({file});
        for (const auto& d : TWDocumentController::documents())
            if (d->file() && d->file()->nativePath() == file->nativePath())
                return std::dynamic_pointer_cast<TextDocument>(d);
        return nullptr;
    }
    std::shared_ptr<TextDocument> blankDocument() {
        auto doc = std::make_shared<TextDocument>();
        EXPECT_TRUE(doc->initWithFileType(textFileType()));
        doc->showWindow();
        return doc;
    }
    static void screenshot(QWidget* w, const QString& name) {
        QApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(name));
    }

    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg;
    DialogResponder dialogs;
    // Holds a reference to dialogs, so it must stay declared after it and is destroyed before it.
    docframework::ScopedDialogService useDialogs{dialogs};
    TestApp app;
    QStringList recent;
    int stores = 0;
    int ended = 0;
    bool confirmChanges = false;
    bool keepWindows = false;
};
