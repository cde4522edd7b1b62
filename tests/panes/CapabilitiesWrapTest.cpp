// From the pane to a signed copy: the keys set in the pane are in the
// wrapped application's signature, and the migration manifest goes with it.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "document/DocumentFixture.h"
#include "document/codeSigningSettings.h"
#include "document/documentSnapshot.h"
#include "document/packagingSettings.h"
#include "macos/PlatformRoot.h"
#include "panes/CapabilitiesLists.h"
#include "panes/sandboxSettings.h"
#include "support/GeneratedApp.h"
#include "support/WrapJob.h"

namespace {

// Drives one generated application from the sandbox pane to a signed copy and reads the copy's
// entitlements back with the system's codesign tool. The document is the shared state: the pane
// edits its main entitlements, the migration list adds a path to it, and the wrap engine receives
// a snapshot of it. The order matters, because the snapshot is taken after the edits and the save,
// so the engine sees the finished settings. The result is judged from the signature and the
// manifest inside the copy, not from the document.
class CapabilitiesWrap : public DocumentFixture {};

TEST_F(CapabilitiesWrap, TheCopySignsTheKeysSetInThePane) {
    fixtures::WrapIdentities identities(temp.path());
    fixtures::GeneratedAppSpec spec;
    spec.name = QStringLiteral("Signed");
    spec.identifier = QStringLiteral("com.example.signed");
    spec.executables = 3;
    const QString app = fixtures::generateApp(temp.filePath(QStringLiteral("apps")), spec).path;
    ASSERT_FALSE(app.isEmpty());
    auto doc = open(app);
    ASSERT_TRUE(doc);
    if (!doc->codesigning())
        doc->setCodesigning(std::make_shared<codeSigningSettings>());
    auto signing = doc->codesigning();
    signing->signingIdentity(identities.signingIdentity());
    signing->timeStamp(false);
    signing->sandbox(1);
    signing->useInhertiance(false);

    sandboxSettings pane;
    pane.setDocumentRequest([doc] { return doc; });
    // The pane reports an edit by signal, and this connection turns that into the document's flag.
    // It has to exist before the clicks below, or those edits would leave the flag unset.
    QObject::connect(&pane, &editor::CapabilitiesPane::changedValue, [doc] { doc->entitlementsNeedSaving = true; });
    pane.setEntitlements(doc->mainEntitlements);
    pane.networkingClient->click();
    pane.hardwareCamera->click();
    // Index 2 is the read-write choice: the signature is expected to hold pictures.read-write and
    // no pictures.read-only.
    pane.picturesFolder->setCurrentIndex(2);

    migrationPathList migration;
    migration.setDocument(doc);
    migration.addEntry(QStringLiteral("${Documents}/Signed"), false);
    doc->setUseContainerMigration(true);
    ASSERT_TRUE(doc->Save());

    const QString destination = temp.filePath(QStringLiteral("Wrapped"));
    auto engine = fixtures::wrapEngine(doc->makeSnapshot(), destination);
    QStringList critical;
    // A direct connection runs the lambda at the moment of the emit, so the list is complete when
    // runHere returns, without an event loop to deliver queued messages.
    QObject::connect(engine.get(), &WrapEngine::message, engine.get(),
                     [&critical](int type, const fw::Variant& value) {
                         if (type == RunContext::kCriticalError)
                             critical << value.toText();
                     },
                     Qt::DirectConnection);
    engine->runHere();
    EXPECT_TRUE(critical.isEmpty()) << critical.join(QLatin1Char('\n')).toStdString();
    const QString copy = destination + QStringLiteral("/Signed.app");
    ASSERT_TRUE(QFileInfo(copy).isDir());

    QProcess codesign;
    codesign.start(macos::platformPath(QStringLiteral("/usr/bin/codesign")),
                   {QStringLiteral("-d"), QStringLiteral("--entitlements"), QStringLiteral("-"), copy});
    ASSERT_TRUE(codesign.waitForFinished(60000));
    const QByteArray xml = codesign.readAllStandardOutput();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import plistlib, json, sys\nprint(json.dumps(plistlib.loads(sys.stdin.buffer.read()), sort_keys=True))")});
    python.waitForStarted();
    python.write(xml);
    // The script reads its input to the end, so it prints nothing until this channel is closed;
    // left open, the wait below would run into its 30 second limit.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    const QJsonObject signedKeys = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // A key that is absent reads as false here, so a missing entitlement fails just as a false one
    // does.
    for (const char* key : {"com.apple.security.app-sandbox", "com.apple.security.network.client",
                            "com.apple.security.device.camera", "com.apple.security.assets.pictures.read-write"})
        EXPECT_TRUE(signedKeys.value(QString::fromLatin1(key)).toBool()) << key << "\n" << xml.constData();
    // Presence alone fails this check, even with the value false.
    EXPECT_FALSE(signedKeys.contains(QStringLiteral("com.apple.security.assets.pictures.read-only")));

    // The manifest in the copy equals the document's.
    const QString manifest = doc->containerMigrationFile(false)->nativePath();
    EXPECT_EQ(readFile(copy + QStringLiteral("/Contents/Resources/container-migration.plist")), readFile(manifest));
}

} // namespace
