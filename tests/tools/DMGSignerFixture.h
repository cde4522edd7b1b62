/*
 * Gives every test a temporary directory and points the process at it: SetUp saves the environment
 * variables, redirects them and creates the identities, and TearDown undoes this. A test makes
 * files with image(), hands them to a queue from queue(), starts it, and calls drain() to run the
 * event loop until the work is done. tool() runs the staged programs directly, so a test can
 * prepare a signed image or check a result without the queue.
 */
#pragma once
// The disk-image signer's surroundings: a home of its own (Trash, user
// defaults), test identities that the process and the staged codesign and
// spctl use, the staged platform root, and UDIF images made by code.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "macos/PlatformRoot.h"
#include "macos/VolumeInfo.h"
#include "packaging/Udif.h"
#include "support/Identities.h"
#include "tools/DMGSignerQueue.h"

#include "support/QtPrinters.h"

namespace dmgtests {

class SignerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Saved before the first qputenv. The flag is kept beside the value because qgetenv
        // returns an empty array both for an unset variable and for an empty one.
        // CRATELOOM_SYSTEM_VERSION isn't changed here, but a test that sets it gets it put back.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "CRATELOOM_PLATFORM_ROOT", "CRATELOOM_SYSTEM_VERSION"})
            saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("HOME", path("home").toUtf8());
        qputenv("XDG_DATA_HOME", path("home/.local/share").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("home/.config").toUtf8());
        QDir().mkpath(path("home/.local/share/Trash/files"));
        QDir().mkpath(path("home/.config"));
        staged = qEnvironmentVariable("CRATELOOM_STAGED_ROOT");
        useRoot(staged);
        identities = std::make_unique<fixtures::TestIdentities>(path("Identities"), path("Trust"));
        identities->addStandardSet();
        environment = std::make_unique<fixtures::IdentityEnvironment>(path("Identities"), path("Trust"));
        developerId = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    }
    void TearDown() override {
        // The probes and the platform root belong to the process, not to the fixture, so a test's
        // replacement would reach the next test if it weren't cleared here.
        macos::volumeProbes() = {};
        macos::setPlatformRoot({});
        environment.reset();
        for (const Saved& s : saved)
            s.wasSet ? qputenv(s.name, s.value) : qunsetenv(s.name);
    }
    void useRoot(const QString& root) {
        qputenv("CRATELOOM_PLATFORM_ROOT", root.toUtf8());
        macos::setPlatformRoot(root);
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // An unsigned UDIF image of random content.
    QString image(const QString& name, qsizetype rawBytes = 300 * 1024) {
        // The counter names the raw file and also seeds the generator, so the images of one test
        // differ from each other but are the same in each run.
        const QString raw = path(QStringLiteral("raw-%1.img").arg(++rawCount));
        {
            QFile f(raw);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray bytes(rawBytes, '\0');
            QRandomGenerator(rawCount).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            f.write(bytes);
        }
        const QString out = path(name);
        QDir().mkpath(QFileInfo(out).absolutePath());
        const fw::Expected<void> written = packaging::writeUdif(raw, out);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns a QString.
        EXPECT_TRUE(written.ok()) << written.message().toStdString();
        QFile::remove(raw);
        return out;
    }
    // Runs a staged tool; its exit code, the merged output in `output`.
    int tool(const QString& macPath, const QStringList& arguments, QString* output = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(staged + macPath, arguments);
        // -1 stands for a tool that didn't start, ran over two minutes or crashed; in the first
        // two cases output is left untouched.
        if (!p.waitForFinished(120000))
            return -1;
        if (output)
            *output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    void flipByte(const QString& file, qint64 at) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(at);
        char c = 0;
        f.getChar(&c);
        f.seek(at);
        f.putChar(char(c ^ 0x20));
    }
    // A queue ready as the window's Open leaves it, signing as developerId.
    std::unique_ptr<DMGSignerQueue> queue(bool usable = true) {
        auto q = std::make_unique<DMGSignerQueue>();
        q->isSierra = true;
        q->trashPath = path("home/.local/share/Trash");
        q->setIdentity(developerId, usable);
        return q;
    }
    static void drain(DMGSignerQueue& q, int timeoutMs = 60000) {
        // An idle queue has no work left to announce, so waiting for the signal would use up the
        // whole time limit and fail.
        if (!q.isBusy() && !q.hasTasks())
            return;
        QSignalSpy drained(&q, &DMGSignerQueue::queueDrained);
        ASSERT_TRUE(drained.wait(timeoutMs));
    }

    QTemporaryDir dir;
    QString staged;
    QString developerId;
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Saved> saved;
    int rawCount = 0;
};

} // namespace dmgtests
