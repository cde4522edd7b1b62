#pragma once
#include "support/Screenshots.h"
// A settings-document test: a temporary folder as the user's data and
// configuration location, applications made by the bundle builders, the
// dialogs answered by a DialogResponder, and helpers to open documents.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "bridge/ApplicationResources.h"
#include "docframework/DialogService.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "document/DocumentSettings.h"
#include "document/crateloomDocument.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "services/twNotificationCenter.h"
#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/MachOBuilder.h"
#include "support/PlainEditorWindow.h"

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_STATE_HOME", temp.filePath(QStringLiteral("state")).toUtf8());
        qputenv("XDG_CACHE_HOME", temp.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("data")));
        QDir().mkpath(temp.filePath(QStringLiteral("apps")));
        saved = document::services();
        document::registerDefaultServices();
        testsupport::usePlainEditorWindow();
    }
    void TearDown() override {
        for (const auto& doc : QList(TWDocumentController::documents()))
            TWDocumentController::removeDocument(doc.get());
        document::services() = saved;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An application in the test's "apps" folder; answers its path.
    QString makeApp(const QString& name, const QString& identifier, const QByteArray& executable = fixtures::plainExecutable(),
                    const std::vector<std::pair<QString, QString>>& extraKeys = {}) {
        const QString path = temp.filePath(QStringLiteral("apps/") + name);
        fixtures::writeApplication(path, QStringLiteral("Tool"), identifier, executable, QStringLiteral("APPL"), extraKeys);
        return path;
    }
    static QByteArray executableLinking(const QList<QByteArray>& libraries) {
        auto builder = fixtures::MachOBuilder::intel64().uuid(QByteArray(16, '\x21'));
        for (const auto& l : libraries)
            builder.dylib(l);
        return builder.build();
    }

    // Opens through the framework, as the application does; nil when refused.
    std::shared_ptr<crateloomDocument> open(const QString& path) {
        auto doc = std::make_shared<crateloomDocument>();
        if (!doc->initWithFile(fw::FileHandle::make(path), nullptr, false))
            return nullptr;
        return doc;
    }
    // Reads without the framework, for the read side alone.
    struct Read {
        std::shared_ptr<crateloomDocument> doc;
        bool ok;
        QString error;
    };
    Read read(const QString& path) {
        struct Reader : crateloomDocument {
            bool run(const QString& p, QString& e) { return readFromFolderitem(fw::FileHandle::make(p), nullptr, e); }
        };
        auto doc = std::make_shared<Reader>();
        QString error;
        const bool ok = doc->run(path, error);
        return {doc, ok, error};
    }

    // A path inside the program's data folder.
    static QString dataPath(const QString& relative = {}) {
        return QDir(Halyard2015::applicationSupport(true)->nativePath()).filePath(relative);
    }

    static QByteArray plist(const QString& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body.toUtf8() + "\n</plist>\n";
    }
    static bool writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The property list in the file as a Cocoa dictionary binding; nil when it is none.
    static NSDictionaryRef readPlist(const QString& path) {
        return NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(path));
    }
    // Log lines without their time.
    static QStringList messages(const crateloomDocument& doc) {
        QStringList out;
        for (const QString& line : doc.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.section(QLatin1Char('\t'), 1);
        return out;
    }
    static void screenshot(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(name));
    }

    QTemporaryDir temp;
    DialogResponder dialogs;
    docframework::ScopedDialogService useDialogs{dialogs};
    document::DocumentServices saved;
};
