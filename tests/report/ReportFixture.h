#pragma once
// A Report test: the shared start of tests/support/DocumentTest.h, and a
// platform root of its own whose codesign and spctl are scripts the test
// writes.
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
#include "support/DocumentTest.h"
#include "support/Screenshots.h"

class ReportFixture : public testsupport::DocumentTest {
protected:
    void SetUp() override {
        testsupport::DocumentTest::SetUp();
        QDir().mkpath(root());
        if (ownRoot())
            macos::setPlatformRoot(root());
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->property("reportViewer").toBool() || w->inherits("NSDictionaryViewer") || w->inherits("documentLogWindow"))
                w->close();
        testsupport::DocumentTest::TearDown();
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
};
