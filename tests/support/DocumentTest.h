#pragma once
// The start that the tests of settings documents share: the user's data and
// configuration in a temporary folder (an "apps" folder beside them for the
// applications the test makes), the document services as the program
// registers them with the plain editor window, the dialogs answered by a
// DialogResponder, and documents opened as the application opens them.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "docframework/DialogService.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/MachOBuilder.h"
#include "support/PlainEditorWindow.h"
#include "support/XdgFolders.h"

namespace testsupport {

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        xdg.use(temp.path());
        QDir().mkpath(temp.filePath(QStringLiteral("apps")));
        saved = document::services();
        document::registerDefaultServices();
        usePlainEditorWindow();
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
    // Log lines without their time.
    static QStringList messages(const crateloomDocument& doc) {
        QStringList out;
        for (const QString& line : doc.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.section(QLatin1Char('\t'), 1);
        return out;
    }

    QTemporaryDir temp;
    PrivateXdgFolders xdg;
    DialogResponder dialogs;
    docframework::ScopedDialogService useDialogs{dialogs};
    document::DocumentServices saved;
};

} // namespace testsupport
