#pragma once
// A shell test: the user's data, configuration and Trash in a temporary
// folder, a platform root of the test's own (the staged tools copied in
// when asked), one application object, the dialogs answered by a
// DialogResponder and the shell's outside services replaced by recorders.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include "docframework/DialogService.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "services/Preferences.h"
#include "services/twNotificationCenter.h"
#include "shell/App.h"
#include "shell/ShellServices.h"
#include "shell/mainMenuBar.h"
#include "shell/Startup.h"
#include "support/XdgFolders.h"
#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/PlainEditorWindow.h"

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        for (const char* d : {"data", "config", "apps", "root/usr/bin"})
            QDir().mkpath(temp.filePath(QString::fromLatin1(d)));
        xdg.use(temp.path());
        qputenv("HOME", temp.path().toUtf8());
        savedShell = shell::services();
        savedDocument = document::services();
        testsupport::usePlainEditorWindow();
        shell::services().openURL = [this](const QUrl& u) { openedURLs << u; };
        shell::services().checkForUpdate = [this](bool silent) { updateChecks << silent; };
        shell::services().now = [this] { return clock; };
        // No keys are held: the hard-reset offer stays away without asking the keyboard.
        Preferences::setHardResetHooks([] { return false; }, [](const Preferences::HardResetQuestion&) { return false; });
        shell::initFileTypes();
        app = std::make_unique<App>();
        shell::registerApplication(*app);
        useStagedTools(true);
    }
    void TearDown() override {
        for (const auto& doc : QList(TWDocumentController::documents()))
            TWDocumentController::removeDocument(doc.get());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && !qobject_cast<QMenuBar*>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.reset();
        // The next test's start-up changes a fresh bar, as the program's does.
        mainMenuBar::reset();
        shell::services() = savedShell;
        document::services() = savedDocument;
        macos::setPlatformRoot({});
        Preferences::setHardResetHooks({}, {});
    }

    // The platform root of this test; with tools, the staged tools are
    // linked in, and a tool the stage lacks yet is a script that only fails
    // (the launch checks only that it is there).
    void useStagedTools(bool withTools) {
        const QString root = temp.filePath(QStringLiteral("root"));
        if (withTools) {
            const QString staged = QString::fromLocal8Bit(qgetenv("CRATELOOM_STAGED_ROOT"));
            for (const char* tool : {"codesign", "codesign_allocate", "productbuild", "ditto", "xattr", "defaults"}) {
                const QString name = QStringLiteral("usr/bin/") + QString::fromLatin1(tool);
                const QString to = QDir(root).filePath(name);
                if (QFileInfo::exists(to))
                    continue;
                const QString from = QDir(staged).filePath(name);
                if (QFileInfo::exists(from)) {
                    QFile::link(from, to);
                    continue;
                }
                QFile script(to);
                script.open(QIODevice::WriteOnly);
                script.write("#!/bin/sh\nexit 1\n");
                script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        }
        macos::setPlatformRoot(root);
    }
    void removeTool(const char* tool) {
        QFile::remove(temp.filePath(QStringLiteral("root/usr/bin/") + QString::fromLatin1(tool)));
    }

    QString makeApp(const QString& name, const QString& identifier) {
        const QString path = temp.filePath(QStringLiteral("apps/") + name);
        fixtures::writeApplication(path, QStringLiteral("Tool"), identifier);
        return path;
    }
    QString dataFolderOf(const QString& identifier) const {
        return QDir(app->dataFolder()->nativePath()).filePath(identifier);
    }
    // Saved settings for the identifier: "mainDataFile.plist" with the given entries.
    void saveSettings(const QString& identifier, const QString& body = {}) {
        QDir().mkpath(dataFolderOf(identifier));
        QFile f(QDir(dataFolderOf(identifier)).filePath(QStringLiteral("mainDataFile.plist")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>%1</dict></plist>\n")
                    .arg(body)
                    .toUtf8());
    }
    std::shared_ptr<crateloomDocument> openDocument(const QString& path) {
        app->handleOpeningOfFiles({fw::FileHandle::make(path)});
        for (const auto& doc : TWDocumentController::documents())
            if (auto d = std::dynamic_pointer_cast<crateloomDocument>(doc); d && d->file() && d->file()->nativePath() == path)
                return d;
        return nullptr;
    }

    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg;
    DialogResponder dialogs;
    docframework::ScopedDialogService dialogScope{dialogs};
    fw::SystemLogCapture log;
    std::unique_ptr<App> app;
    QList<QUrl> openedURLs;
    QList<bool> updateChecks;
    QDateTime clock = QDateTime(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());
    shell::ShellServices savedShell;
    document::DocumentServices savedDocument;
};
