#pragma once
// One whole wrap of an application with the real steps, set up the way the
// run window sets it up: a document snapshot over the application with
// signing, cleaning, packaging (the permission reset by the document's default) and a document value for
// the Info.plist, throwaway signing and installer identities in a temporary
// identity store, and an engine whose destination is given.
// Header-only, so that only programs that link the wrapping run use it.
#include <QDir>
#include <QString>
#include <memory>

#include "document/documentSnapshot.h"
#include "services/TWBundle.h"
#include "support/Identities.h"
#include "support/PlistFixtures.h"
#include "wraprun/WrapEngine.h"

namespace fixtures {

// Package types of the document's packaging settings.
enum WrapPackaging : int { kPackageInstaller = 1, kPackageZip = 2, kPackageInstallerAndZip = 3 };

// The document value the run must write into the copy's Info.plist.
inline QString wrapBundleVersion() { return QStringLiteral("42"); }

inline testsupport::PList wrapSettings(const QString& identity, int packaging) {
    using testsupport::PArray;
    using testsupport::PList;
    return {{"codesigning", PList{{"signingIdentity", identity},
                                  {"installerIdentity", defaultLabel(IdentityKind::DeveloperIdInstaller)},
                                  {"timeStamp", false},
                                  {"useInhertiance", false}}},
            {"packaging", PList{{"packageType", packaging}}},
            {"plistValues", PList{{"CFBundleVersion", wrapBundleVersion()}}},
            {"others", PList{{"cleaning", PList{{"cleanByFileExtension", PArray{"bak"}}}}}}};
}

// The identities a wrap signs with, in a store of their own under folder,
// which the process and the tools it starts use while the object lives.
struct WrapIdentities {
    explicit WrapIdentities(const QString& folder)
        : identities(QDir(folder).filePath(QStringLiteral("ids")), QDir(folder).filePath(QStringLiteral("trust"))) {
        identities.writeTrustStore();
        identities.add({});
        IdentitySpec installer;
        installer.kind = IdentityKind::DeveloperIdInstaller;
        identities.add(installer);
        environment = std::make_unique<IdentityEnvironment>(identities.identitiesFolder(), identities.trustFolder());
    }
    QString signingIdentity() const { return defaultLabel(IdentityKind::DeveloperIdApplication); }

    TestIdentities identities;
    std::unique_ptr<IdentityEnvironment> environment;
};

// A snapshot of a document over the application at appPath.
inline std::shared_ptr<documentSnapshot> wrapSnapshot(const QString& appPath, const testsupport::PList& settings) {
    auto snapshot = std::make_shared<documentSnapshot>();
    snapshot->settings = testsupport::plistDictionary(settings, true);
    snapshot->entitlements = testsupport::plistDictionary({}, true);
    snapshot->file = fw::FileHandle::make(appPath);
    snapshot->bundle = std::make_shared<TWBundle>(snapshot->file);
    snapshot->cleanAppName = QFileInfo(appPath).completeBaseName();
    return snapshot;
}

// An engine with the real steps over the snapshot, wrapping into target.
// Without a document window nobody applies the run's changes to the
// document, so they are let go as they are announced.
// steps: the real ones unless given.
inline std::unique_ptr<WrapEngine> wrapEngine(const std::shared_ptr<documentSnapshot>& snapshot, const QString& target,
                                              std::unique_ptr<WrapSteps> steps = nullptr) {
    auto engine = std::make_unique<WrapEngine>(snapshot, steps ? std::move(steps) : std::make_unique<WrapSteps>());
    WrapRun& run = engine->run();
    run.wrappingAction = WrapRun::kWrap;
    run.targetFolder = fw::FileHandle::make(target);
    if (snapshot->bundle && snapshot->bundle->infoDictionary)
        run.applicationPropertyList = snapshot->bundle->infoDictionary->mutableCopy();
    WrapEngine* raw = engine.get();
    QObject::connect(
        raw, &WrapEngine::message, raw,
        [raw](int type, const fw::Variant&) {
            if (type == RunContext::kDocumentUpdated)
                raw->run().abandonWriteBacks();
        },
        Qt::DirectConnection);
    return engine;
}

} // namespace fixtures
