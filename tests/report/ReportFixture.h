#pragma once
// A Report test: the user's data and configuration in a temporary folder, a
// platform root of its own whose codesign and spctl are scripts the test
// writes, applications made by the bundle builders, documents opened as the
// application opens them, and the dialogs answered by a DialogResponder.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "docframework/DialogService.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "macos/PlatformRoot.h"
#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/MachOBuilder.h"
#include "support/PlainEditorWindow.h"
#include "support/Screenshots.h"

class ReportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_STATE_HOME", temp.filePath(QStringLiteral("state")).toUtf8());
        qputenv("XDG_CACHE_HOME", temp.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("data")));
        QDir().mkpath(temp.filePath(QStringLiteral("apps")));
        QDir().mkpath(root());
        if (ownRoot())
            macos::setPlatformRoot(root());
        saved = document::services();
        document::registerDefaultServices();
        testsupport::usePlainEditorWindow();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->property("reportViewer").toBool() || w->inherits("NSDictionaryViewer") || w->inherits("documentLogWindow"))
                w->close();
        for (const auto& doc : QList(TWDocumentController::documents()))
            TWDocumentController::removeDocument(doc.get());
        document::services() = saved;
        macos::setPlatformRoot(QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString root() const { return temp.filePath(QStringLiteral("root")); }
    // False: the staged platform root with the real tool stand-ins.
    virtual bool ownRoot() const { return true; }

    // A tool of the platform root: a shell script with the given body.
    void scriptTool(const QString& macPath, const QByteArray& body) {
        const QString path = root() + macPath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n" + body);
        f.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    // codesign answering its signature query and its entitlements query.
    void codesignAnswers(const QByteArray& signature, const QByteArray& entitlements, int status = 0) {
        scriptTool(QStringLiteral("/usr/bin/codesign"),
                   "case \"$*\" in\n"
                   "  *--entitlements*) " + print(entitlements) + "  ;;\n"
                   "  *) " + print(signature) + "  ;;\n"
                   "esac\nexit " + QByteArray::number(status) + "\n");
    }
    void spctlAnswers(const QByteArray& output, int status) {
        scriptTool(QStringLiteral("/usr/sbin/spctl"), print(output) + "exit " + QByteArray::number(status) + "\n");
    }
    // A shell command printing the text as it is (nothing for an empty one).
    static QByteArray print(const QByteArray& text) {
        return text.isEmpty() ? QByteArray(":\n") : "cat <<'EOT'\n" + text + "\nEOT\n";
    }
    static QByteArray entitlementsPlist(const QByteArray& body) {
        return "Executable=/x\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" +
               body + "</dict></plist>";
    }

    // An application in the test's "apps" folder; answers its path.
    QString makeApp(const QString& name, const QString& identifier, const QByteArray& executable,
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
    std::shared_ptr<crateloomDocument> open(const QString& path) {
        auto doc = std::make_shared<crateloomDocument>();
        if (!doc->initWithFile(fw::FileHandle::make(path), nullptr, false))
            return nullptr;
        return doc;
    }
    static QStringList messages(const crateloomDocument& doc) {
        QStringList out;
        for (const QString& line : doc.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.section(QLatin1Char('\t'), 1);
        return out;
    }
    static void screenshot(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(QStringLiteral("report-") + name));
    }
    // Lets queued calls and timers run until the condition holds.
    template <class F>
    static bool waitFor(F condition, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }

    QTemporaryDir temp;
    DialogResponder dialogs;
    docframework::ScopedDialogService useDialogs{dialogs};
    document::DocumentServices saved;
};
