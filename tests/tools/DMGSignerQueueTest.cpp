// The signer's queue without its window: the road of an image from
// untested to verified with the staged codesign and spctl, every way a test
// fails, readiness and the sign button, and the limits on the tools.
#include <QElapsedTimer>
#include <QMenu>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DMGSignerFixture.h"
#include "identities/Security.h"
#include "services/RecentDocumentList.h"
#include "services/TWRecentItems.h"
#include "support/RecordingTool.h"

using namespace dmgtests;
using Q = DMGSignerQueue;

namespace {

class DMGSignerQueueTest : public SignerFixture {};

// Truncating in place keeps the mode of an existing file, so a script written over the recording
// codesign can still be executed.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

// Follows three images through both rounds. Adding only queues a test for each; executeFirstAction
// starts them, and all three turn out unsigned. The sign button then queues three signings, and
// with the test that follows each success the second drain covers six tasks: sign a, b, c, then
// test a, b, c.
TEST_F(DMGSignerQueueTest, ThreeUnsignedImagesAreSignedThenTestedAfterTheWaitingTasks) {
    auto q = queue();
    const QStringList paths{image("a.dmg"), image("b.dmg"), image("c.dmg")};
    for (const QString& p : paths)
        q->addDMG(fw::FileHandle::make(p));
    EXPECT_EQ(q->count(), 3);
    EXPECT_EQ(q->entries()[0].message, QStringLiteral("Awaiting testing"));
    EXPECT_EQ(q->entries()[0].codeSignature, QStringLiteral("[Untested]"));
    q->executeFirstAction();
    drain(*q);
    for (const auto& e : q->entries()) {
        EXPECT_EQ(e.status, Q::notSigned);
        EXPECT_EQ(e.codeSignature, QStringLiteral("[Not code signed]"));
    }
    EXPECT_TRUE(q->signEnabled());
    EXPECT_EQ(q->signCaption(), Q::kCaptionSignAll);

    q->signButton_Action();
    EXPECT_FALSE(q->signEnabled());
    // The first signing runs; the other two wait, and each success appends a test.
    ASSERT_EQ(q->operationQueue().size(), 2);
    EXPECT_EQ(q->operationQueue()[0].action, Q::sign);
    drain(*q);
    for (const auto& e : q->entries()) {
        EXPECT_EQ(e.status, Q::verified) << e.message.toStdString();
        EXPECT_EQ(e.message, QStringLiteral("DMG has been signed & verified."));
        EXPECT_TRUE(e.codeSignature.contains(QStringLiteral("Developer ID Application"))) << e.codeSignature.toStdString();
        // Asks codesign itself about the file on disk, so the check doesn't rest on the status the
        // queue reports.
        EXPECT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), e.path}), 0);
    }
    // With all three verified nothing is left to sign, so the button is off and its caption goes
    // back to the plain one.
    EXPECT_FALSE(q->signEnabled());
    EXPECT_EQ(q->signCaption(), Q::kcaptionSign);
}

// Builds one file for each way an image can be refused, plus three that count as merely unsigned,
// and puts them all through a single queue. One run over the whole list also shows that a failure
// doesn't stop the tasks behind it.
TEST_F(DMGSignerQueueTest, EveryKindOfBadImageFailsWithItsOwnMessage) {
    auto q = queue();
    const QString trash = path("home/.local/share/Trash/files/sub/in trash.dmg");
    image(QStringLiteral("home/.local/share/Trash/files/sub/in trash.dmg"));
    const QString gone = image("gone.dmg");
    const QString locked = image("locked.dmg");
    // The lock is simulated through the probe, which answers true for this one path only; the
    // other images must stay unlocked for their own messages to appear. The path is captured by
    // value, as the probe outlives this statement.
    macos::volumeProbes().locked = [locked](const QString& p) { return p == locked; };
    QDir().mkpath(path("folder.dmg"));
    // Opening a pipe for reading blocks until a writer comes, and none ever does here, so the
    // queue has to refuse it by its file type before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.dmg")).constData(), 0644), 0);
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path("socket.dmg")).constData(), sizeof address.sun_path);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QString good = image("good.dmg");
    QFile::link(good, path("link.dmg"));
    writeText(path("empty.dmg"), "");
    writeText(path("garbage.dmg"), QByteArray(4096, 'g'));
    const QString truncated = image("truncated.dmg");
    // The trailer is the last 512 bytes. With 100 bytes cut off, the last 512 bytes of the file
    // start 100 bytes ahead of the real trailer, so its mark isn't where a reader looks for it.
    QFile::resize(truncated, QFileInfo(truncated).size() - 100);
    // The trailer claims a signature beyond the end of the image.
    const QString outside = image("outside.dmg");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Eight bytes at 0x130 (304) of the 512-byte trailer become 0x40000000, big-endian. That
        // is 1 GiB, while the image was made from 300 KiB of data.
        f.seek(f.size() - 512 + 0x130);
        f.write(QByteArray::fromHex("0000000040000000"));
    }
    // Over 4 GiB (sparse), ending in the trailer of a real image.
    const QString huge = path("huge.dmg");
    {
        QFile small(image("small.dmg"));
        ASSERT_TRUE(small.open(QIODevice::ReadOnly));
        small.seek(small.size() - 512);
        const QByteArray trailer = small.read(512);
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 5 << 30 is 5368709120, which needs the 64-bit cast. The file is grown to 512 bytes less
        // than that, and the trailer then brings it to exactly 5 GiB, a size that doesn't fit in
        // 32 bits. Growing the file writes no data, so the test stays quick.
        ASSERT_TRUE(f.resize((qint64(5) << 30) - 512));
        f.seek(f.size());
        f.write(trailer);
    }
    // Signed, then its signature blob spoilt.
    const QString spoilt = image("spoilt.dmg");
    ASSERT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-s"), developerId, spoilt}), 0);
    // 900 bytes from the end is 388 bytes ahead of the 512-byte trailer. The flip therefore hits
    // the signature and leaves the trailer whole, so the image is still recognised and fails only
    // on its signature.
    flipByte(spoilt, QFileInfo(spoilt).size() - 900);
    const QString adhoc = image("adhoc.dmg");
    ASSERT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-s"), QStringLiteral("-"), adhoc}), 0);
    const QString development = image("development.dmg");
    ASSERT_EQ(tool(QStringLiteral("/usr/bin/codesign"),
                   {QStringLiteral("-s"), fixtures::defaultLabel(fixtures::IdentityKind::AppleDevelopment), development}),
              0);

    struct Case {
        QString path;
        int status;
        QString message; // a part of it
    } cases[] = {
        {trash, Q::failed, QStringLiteral("DMG file is in the Trash, please move out and try again.")},
        {gone, Q::failed, Q::kErrorMessageFileMissing},
        {locked, Q::failed, Q::kErrorMEssageLocked},
        {path("folder.dmg"), Q::failed, QStringLiteral("folder.dmg is not a regular file.")},
        {path("pipe.dmg"), Q::failed, QStringLiteral("pipe.dmg is not a regular file.")},
        {path("socket.dmg"), Q::failed, QStringLiteral("socket.dmg is not a regular file.")},
        {path("link.dmg"), Q::failed, QStringLiteral("link.dmg is not a regular file.")},
        {path("empty.dmg"), Q::failed, QStringLiteral("empty.dmg: not a disk image")},
        {path("garbage.dmg"), Q::failed, QStringLiteral("garbage.dmg: not a disk image (no koly trailer)")},
        {truncated, Q::failed, QStringLiteral("truncated.dmg: not a disk image")},
        {outside, Q::failed, QStringLiteral("outside.dmg: the disk image's signature lies outside the image")},
        {spoilt, Q::failed, QStringLiteral("-67061")},
        {adhoc, Q::notSigned, Q::kCaptionCSNotSigned},
        {development, Q::failed, QStringLiteral("\"Apple Development\" is NOT a \"Developer ID Application\" certificate.")},
        {good, Q::notSigned, Q::kCaptionCSNotSigned},
        {huge, Q::notSigned, Q::kCaptionCSNotSigned},
    };
    for (const Case& c : cases)
        q->addDMG(fw::FileHandle::make(c.path));
    // The file has to exist when it is added, because a missing one could be failed at that
    // moment; this case is about a file that vanishes while its test is waiting.
    QFile::remove(gone); // removed after it was added
    q->executeFirstAction();
    drain(*q);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto& e = q->entries()[size_t(q->findIndexViaPath(c.path))];
        EXPECT_EQ(e.status, c.status);
        EXPECT_TRUE(e.message.contains(c.message)) << e.message.toStdString();
        if (c.status == Q::failed) {
            EXPECT_EQ(e.codeSignature, QLatin1Char('[') + Q::kCaptionCSError + QLatin1Char(']'));
        }
    }
    ::close(socketFd);
    // Only the unsigned images count for the button.
    EXPECT_EQ(q->signCaption(), Q::kCaptionSignAll);
}

// Open Recent lists the images the signer takes, not a pipe or a link it
// refuses as no regular file.
TEST_F(DMGSignerQueueTest, OpenRecentListsOnlyTheImagesTaken) {
    QMenu fileMenu(QStringLiteral("File"));
    fileMenu.addAction(QStringLiteral("Close"));
    TWRecentItems::InstallRecentMenu(&fileMenu, 1);
    // Cleared first so that the comparison below sees only what this test adds, and again at the
    // end so that nothing is left for a later test.
    ASSERT_TRUE(RecentDocumentList::clear());
    auto q = queue();
    const QString good = image("good.dmg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.dmg")).constData(), 0644), 0);
    // The link points to an image the queue accepts, so it can be refused only for being a link.
    ASSERT_TRUE(QFile::link(good, path("link.dmg")));
    for (const QString& p : {path("pipe.dmg"), path("link.dmg"), good})
        q->addDMG(fw::FileHandle::make(p));
    q->executeFirstAction();
    drain(*q);
    EXPECT_TRUE(q->entries()[0].message.contains(QStringLiteral("is not a regular file")));
    EXPECT_EQ(RecentDocumentList::paths(), QStringList{good});
    ASSERT_TRUE(RecentDocumentList::clear());
}

// The version string isn't given to the queue; the loop turns it into two flags. "13.6.0" gives
// isSierra and canSign, "10.11.6" gives canSign alone, and "10.11.4" gives neither. The last case
// has both an old system and an unusable identity, and shows that the message about the system
// wins.
TEST_F(DMGSignerQueueTest, ReadinessFollowsTheSystemAndTheIdentity) {
    struct Case {
        const char* version;
        bool usable;
        int status;
        QString message;
    } cases[] = {
        {"13.6.0", true, Q::signAndVerify, QStringLiteral("Ready to sign & verify DMG image files")},
        {"10.11.6", true, Q::signOnly,
         QStringLiteral("Ready to sign DMG image files. \U0001F4AC Full verification requires macOS Sierra.")},
        {"10.11.4", true, Q::unavailable, QStringLiteral("DMG signing requires OS X 10.11.5 or newer")},
        {"13.6.0", false, Q::unavailable, QStringLiteral("Please select a valid Developer ID identity")},
        {"10.11.4", false, Q::unavailable, QStringLiteral("DMG signing requires OS X 10.11.5 or newer")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Each case needs a new image, since a case that can sign leaves its file signed.
        const QString unsignedImage = image(QStringLiteral("u%1.dmg").arg(++n));
        auto q = queue(c.usable);
        q->isSierra = QByteArray(c.version).startsWith("13");
        q->canSign = QByteArray(c.version) != "10.11.4";
        q->addDMG(fw::FileHandle::make(unsignedImage));
        q->executeFirstAction();
        drain(*q);
        EXPECT_EQ(q->signerStatus(), c.status);
        EXPECT_EQ(q->signerStatusMessage(), c.message);
        EXPECT_EQ(q->signEnabled(), c.status != Q::unavailable);
        EXPECT_EQ(q->signCaption(), c.status != Q::unavailable ? Q::kCaptionSignDMG : Q::kcaptionSign);
        // Nothing is signed while signing is unavailable.
        q->signButton_Action();
        EXPECT_EQ(q->hasTasks() || q->isBusy(), c.status != Q::unavailable);
        drain(*q);
    }
    // Before 10.12 a signed image stays unverified: no assessment runs.
    auto q = queue();
    q->isSierra = false;
    q->addDMG(fw::FileHandle::make(image(QStringLiteral("old system.dmg"))));
    q->executeFirstAction();
    drain(*q);
    q->signButton_Action();
    drain(*q);
    EXPECT_EQ(q->entries()[0].status, Q::signedUnverified);
    EXPECT_EQ(q->entries()[0].message,
              QStringLiteral("Signed, but unable to verify on this system. Please run macOS Sierra 10.12 or newer"));
}

TEST_F(DMGSignerQueueTest, OnlyAValidDeveloperIdApplicationCertificateCanSign) {
    fixtures::IdentitySpec expired;
    expired.expired = true;
    // A name of its own lets certificateNamed find the expired certificate and not the valid one.
    expired.commonName = QStringLiteral("Developer ID Application: Expired Maker (TEAM123456)");
    identities->add(expired);
    struct Case {
        QString label;
        bool usable;
    } cases[] = {
        {developerId, true},
        {expired.commonName, false},
        {fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdInstaller), false},
        {fixtures::defaultLabel(fixtures::IdentityKind::AppleDevelopment), false},
        {fixtures::defaultLabel(fixtures::IdentityKind::AppleDistribution), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        QString error;
        const Security::SecCertificateRef certificate = Security::certificateNamed(c.label, error);
        // The certificate must be found first, so that a false answer below is a judgement on the
        // certificate and not a failed lookup.
        ASSERT_TRUE(certificate) << error.toStdString();
        EXPECT_EQ(Q::usableIdentity(*certificate), c.usable);
    }
}

// The two names differ only in case and must get separate rows, so the temporary directory has to
// be on a case-sensitive file system. Adding the first path again makes no third row: it selects
// row 0 and queues another test, which gives three tasks for two rows.
TEST_F(DMGSignerQueueTest, OneEntryPerFileAndEachResultOnItsOwnRow) {
    auto q = queue();
    const QString upper = image("Case.dmg");
    const QString lower = image("case.dmg");
    ASSERT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-s"), developerId, lower}), 0);
    QSignalSpy selected(q.get(), &Q::entrySelected);
    q->addDMG(fw::FileHandle::make(upper));
    q->addDMG(fw::FileHandle::make(lower));
    q->addDMG(fw::FileHandle::make(upper));
    EXPECT_EQ(q->count(), 2);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toInt(), 0);
    EXPECT_EQ(q->operationQueue().size(), 3);
    q->executeFirstAction();
    drain(*q);
    EXPECT_EQ(q->entries()[0].status, Q::notSigned);
    EXPECT_EQ(q->entries()[1].status, Q::verified);

    // A remembered path whose file is gone: failed at once, no task, and
    // never signed.
    q->addDMGFromPath(path("Old/Gone.dmg"));
    // The second call must find the row the first one made, so the count goes from two to three
    // and not to four.
    q->addDMGFromPath(path("Old/Gone.dmg"));
    ASSERT_EQ(q->count(), 3);
    EXPECT_EQ(q->entries()[2].fileName, QStringLiteral("Gone.dmg"));
    EXPECT_EQ(q->entries()[2].message, Q::kErrorMessageFileMissing);
    EXPECT_FALSE(q->hasTasks());

    // A row removed while its task runs drops the result; the others stay.
    q->signButton_Action();
    ASSERT_TRUE(q->isBusy());
    // Only Case.dmg was unsigned, so the running task is its signing. Once row 0 is gone, case.dmg
    // moves up to index 0; a result stored by the old index would land on it, and the checks below
    // would see its verified status overwritten.
    q->removeRows({0});
    drain(*q);
    ASSERT_EQ(q->count(), 2);
    EXPECT_EQ(q->entries()[0].path, lower);
    EXPECT_EQ(q->entries()[0].status, Q::verified);
}

TEST_F(DMGSignerQueueTest, ToolsGetTheIdentityAsOneArgumentAndAreBoundedInTimeAndOutput) {
    QTemporaryDir root;
    useRoot(root.path());
    testsupport::RecordingTool codesign(root.path(), QStringLiteral("/usr/bin/codesign"));
    auto q = queue();
    // A shell would act on the quotes and on $(touch x). The name must arrive unchanged as a
    // single argument, which holds only if the tool is started from an argument list.
    const QString name = QStringLiteral("Developer ID Application: O'Brien \"$(touch x)\" (TEAM)");
    q->setIdentity(name, true);
    const QString file = image("quote's.dmg");
    q->addTask(Q::sign, fw::FileHandle::make(file), true);
    drain(*q);
    EXPECT_EQ(codesign.lastArguments(), (QStringList{QStringLiteral("--force"), QStringLiteral("--sign"), name, file}));

    // The first signing ran without a row in the list. From here one is needed, because the checks
    // below read the status and message from entries()[0].
    q->addDMG(fw::FileHandle::make(file));
    q->executeFirstAction();
    drain(*q);
    // A tool that says megabytes and fails: the message keeps the start.
    writeText(codesign.localPath(), "#!/bin/sh\nhead -c 5000000 /dev/zero | tr '\\0' e\nexit 1\n");
    q->addTask(Q::sign, fw::FileHandle::make(file), true);
    drain(*q);
    EXPECT_EQ(q->entries()[0].status, Q::failed);
    // The script prints five million times the letter e, one byte per character, so the kept part
    // can be compared with the limit exactly.
    EXPECT_EQ(q->entries()[0].message.size(), Q::kMaxToolOutput);

    // One that never ends is stopped and the queue goes on.
    writeText(codesign.localPath(), "#!/bin/sh\nexec sleep 60\n");
    // The limit is 300 ms against a sleep of 60 s. The script uses exec, so the sleep takes the
    // place of the shell and stopping that one process ends it.
    q->toolTimeLimitMs = 300;
    q->addTask(Q::sign, fw::FileHandle::make(file), true);
    q->addTask(Q::test, fw::FileHandle::make(file), false);
    QElapsedTimer clock;
    clock.start();
    drain(*q);
    // Ten seconds leaves room for a slow machine but is far below the 60 s the script would take
    // if nobody stopped it.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(q->entries()[0].status, Q::notSigned);
    // The test ran after the stop: the failure came first.
    q->addTask(Q::sign, fw::FileHandle::make(file), true);
    drain(*q);
    // The text speaks of 10 minutes even though the limit is 300 ms here, so it is fixed and
    // doesn't follow toolTimeLimitMs.
    EXPECT_EQ(q->entries()[0].message, QStringLiteral("codesign did not finish within 10 minutes."));

    // Dropping the queue with a tool running stops it at once.
    q->addTask(Q::sign, fw::FileHandle::make(file), true);
    // Passing false leaves this one waiting behind the first, so the queue is destroyed with one
    // task running and one pending.
    q->addTask(Q::sign, fw::FileHandle::make(file), false);
    clock.restart();
    q.reset();
    EXPECT_LT(clock.elapsed(), 5000);
}
