#pragma once
// A settings-document test: the shared start of tests/support/DocumentTest.h,
// and helpers to read documents, their data folder and property lists.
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
#include "support/DocumentTest.h"
#include "support/Screenshots.h"

class DocumentFixture : public testsupport::DocumentTest {
protected:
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
    static void screenshot(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(name));
    }

};
