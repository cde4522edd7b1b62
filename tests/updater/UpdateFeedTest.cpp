/*
 * Checks the update feed from both ends: entries are written and signed with a key made for each
 * test, then read back through the public key installed in SetUp. Reading goes through size,
 * signature and entry checks before anything is offered, and the tests tell a feed refused with a
 * message from one that is silently nothing. The public key, the dialog service, the application
 * object and the test-version switch are shared by the process, so the fixture sets them before
 * each test and puts them back or clears them after it. Further tests cover filtering, file
 * digests and saving to disk.
 */
#include "updater/updateDocument.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/ApplicationObject.h"
#include "bridge/VersionNumbers.h"
#include "docframework/DialogService.h"
#include "framework/SystemLog.h"
#include "support/DialogResponder.h"
#include "support/UpdateFixtures.h"

#include "support/QtPrinters.h"

namespace {

// Holds a fresh key pair and a dialog recorder, so that each test can sign feeds and count the
// messages shown while reading them.
class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        key = fixtures::makeFeedKey();
        // feedPublicKey() returns a reference to the key the reader checks against. The old value
        // is kept, since the assignment below replaces it for the whole process.
        oldKey = updateDocument::feedPublicKey();
        updateDocument::feedPublicKey() = key.publicBase64;
        keys.ed25519PrivateKeyPem = key.privatePem;
        docframework::setDialogService(&dialogs);
        // The running program counts as build 100, version 2.0, which the update filter compares
        // the entries with.
        registerApplicationObject(std::make_shared<fixtures::Build100Application>());
        updateDocument::includeTestVersions = false;
    }
    void TearDown() override {
        updateDocument::feedPublicKey() = oldKey;
        // The service points to a member of this fixture, so it has to be unset before the fixture
        // is destroyed.
        docframework::setDialogService(nullptr);
        registerApplicationObject(nullptr);
        updateDocument::includeTestVersions = false;
    }

    // A complete, acceptable entry: an https link, whose port also puts a further colon into the
    // value, and a digest of 64 characters, the length of SHA-256 in hex.
    static std::shared_ptr<updateInfomation> entry(int build, const QString& version) {
        auto e = std::make_shared<updateInfomation>();
        e->build = build;
        e->displayVersion = version;
        e->downloadLink = QStringLiteral("https://updates.example.com:8443/pkg/Crateloom-") + version + ".pkg";
        e->fileSHA256 = QString(64, QLatin1Char('a'));
        return e;
    }
    // Counts the integrity message alone; other boxes do not show up in it.
    int integrityMessages() const { return int(dialogs.boxes().count(updateDocument::integrityMessage())); }

    fixtures::FeedKey key;
    QString oldKey;
    // Only the Ed25519 key is filled in by SetUp. The keyed hash key stays empty unless a test
    // sets it, and then no "signature:" line is written.
    FeedSigningKeys keys;
    DialogResponder dialogs;
};

TEST_F(Feed, WhatTheWriterWritesReadsBackFieldByField) {
    updateDocument doc;
    auto a = entry(120, QStringLiteral("2.2"));
    // Line feeds, a CR LF, a percent sign and markup: characters that would break a format of one
    // line per value, or its escaping, if they were written as they are.
    a->versionChanges = QStringLiteral("Line one\nline two: 100% <b>new</b>\r\nlast");
    a->downloadDisplaySize = QStringLiteral("12.5 MB");
    a->isTestVersion = true;
    a->MinOS = 101203;
    a->architectures = QStringLiteral("x86_64");
    a->fileSignature = QStringLiteral("c2lnbmF0dXJl");
    a->releaseDateString = QStringLiteral("20170305");
    auto b = entry(110, QStringLiteral("2.1"));
    b->disabled = true; // and no size: no "downloadSize" line
    doc.update << a << b;

    const QByteArray text = doc.createData(keys);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.startsWith("feedSignature:"));
    EXPECT_FALSE(text.contains("downloadSize:\n"));
    // No line end closes the text. The signature covers every byte after its line, so even one
    // added at the end makes the feed invalid, as a later test shows.
    EXPECT_FALSE(text.endsWith('\n'));
    const auto read = updateDocument::createFromData(text);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->update.size(), 2);
    // The order of the entries has to survive too, as they are compared by index.
    for (int i = 0; i < 2; ++i) {
        const updateInfomation& w = *doc.update[i];
        const updateInfomation& r = *read->update[i];
        EXPECT_EQ(r.build, w.build);
        EXPECT_EQ(r.releaseDateString, w.releaseDateString);
        EXPECT_EQ(r.downloadLink, w.downloadLink);
        EXPECT_EQ(r.MinOS, w.MinOS);
        EXPECT_EQ(r.architectures, w.architectures);
        EXPECT_EQ(r.displayVersion, w.displayVersion);
        EXPECT_EQ(r.versionChanges, w.versionChanges);
        EXPECT_EQ(r.downloadDisplaySize, w.downloadDisplaySize);
        EXPECT_EQ(r.fileSignature, w.fileSignature);
        EXPECT_EQ(r.fileSHA256, w.fileSHA256);
        EXPECT_EQ(r.isTestVersion, w.isTestVersion);
        EXPECT_EQ(r.disabled, w.disabled);
    }
    EXPECT_EQ(read->update[0]->releaseDate(), QDate(2017, 3, 5));
    EXPECT_EQ(integrityMessages(), 0);
}

// Readers that know only the keyed hash remove the first "signature:" line
// and its line end and hash the rest: that must still match.
TEST_F(Feed, WithTheKeyedHashKeysOlderReadersStillAcceptTheFeed) {
    keys.feedHmacKey = QByteArray(36, 'k');
    updateDocument doc;
    doc.update << entry(120, QStringLiteral("2.2"));
    const QByteArray text = doc.createData(keys);
    ASSERT_TRUE(text.startsWith("signature:"));
    // The feed now has two signature lines. Cutting after the first line feed leaves the
    // feedSignature line and the entries, which is exactly what the keyed hash covers.
    const qsizetype end = text.indexOf('\n');
    const QByteArray signedText = text.mid(end + 1);
    const QByteArray mac = QMessageAuthenticationCode::hash(signedText, keys.feedHmacKey, QCryptographicHash::Sha256);
    // "signature:" has 10 characters, so the hash runs from index 10 to the line feed: 64 hex
    // digits for SHA-256.
    EXPECT_EQ(text.mid(10, end - 10), mac.toHex());
    EXPECT_TRUE(signedText.startsWith("feedSignature:"));
    // And this reader ignores the keyed hash, whatever it says.
    QByteArray wrongMac = text;
    // Index 12 is the third hex digit. Choosing between '0' and '1' makes sure that the digit
    // really changes.
    wrongMac[12] = wrongMac[12] == '0' ? '1' : '0';
    EXPECT_NE(updateDocument::createFromData(wrongMac), nullptr);

    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("p.pkg"));
    QFile f(package);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("package bytes");
    f.close();
    const QString fileSignature = updateDocument::createFileSignature(fw::FileHandle::make(package), QByteArray(44, 'f'));
    // A SHA-256 value has 32 bytes, which Base64 writes as 44 characters. That the key is 44 bytes
    // long as well has no part in it.
    EXPECT_EQ(fileSignature.size(), 44);
    EXPECT_EQ(fileSignature, QString::fromLatin1(QMessageAuthenticationCode::hash("package bytes", QByteArray(44, 'f'),
                                                                                  QCryptographicHash::Sha256)
                                                     .toBase64()));
    // Without a key there is no signature, rather than one made with an empty key.
    EXPECT_TRUE(updateDocument::createFileSignature(fw::FileHandle::make(package), {}).isEmpty());
}

TEST_F(Feed, EveryTamperingOrMisplacedSignatureGivesTheIntegrityMessageAndNothing) {
    updateDocument doc;
    doc.update << entry(120, QStringLiteral("2.2")) << entry(110, QStringLiteral("2.1"));
    const QByteArray good = doc.createData(keys);
    // The signature line ends at the first line feed. Its line end stays with signatureLine, so
    // the pieces can be joined again in other orders.
    const qsizetype bodyStart = good.indexOf('\n') + 1;
    const QByteArray body = good.mid(bodyStart);
    const QByteArray signatureLine = good.left(bodyStart);
    QByteArray changedChar = good;
    // Skips the 6 characters of "build:" and turns build 120 into 920, a value that would parse
    // well.
    changedChar[good.indexOf("build:120") + 6] = '9';
    QByteArray changedSignature = good;
    // "feedSignature:" takes 14 characters, so index 20 is inside the Base64 text. Swapping one
    // letter for another keeps it decodable: the check itself has to fail, not the decoding.
    changedSignature[20] = changedSignature[20] == 'A' ? 'B' : 'A';
    QByteArray crlf = good;
    // Only the entries change, after signing. The copy is needed because replace() works in place
    // and body is used again below.
    crlf.replace(bodyStart, body.size(), QByteArray(body).replace("\n", "\r\n"));
    // A valid signature from a key pair whose public half the reader does not have.
    const auto otherKey = fixtures::makeFeedKey();
    FeedSigningKeys other;
    other.ed25519PrivateKeyPem = otherKey.privatePem;

    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"a changed character", changedChar},
        {"a changed signature", changedSignature},
        {"no signature line", body},
        {"the signature twice", signatureLine + good},
        {"the signature after an entry", "beginUpdate\n" + good},
        {"line ends changed after signing", crlf},
        {"a line end added at the end", good + "\n"},
        {"signed by another key", doc.createData(other)},
        {"an entry appended", good + "\nbeginUpdate\nbuild:999"},
        {"a signature that is no Base64", "feedSignature:***\n" + body},
        {"only the keyed hash of older feeds", "signature:00\n" + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count below is this case's own: one message, not none
        // and not two.
        dialogs.clear();
        EXPECT_EQ(updateDocument::createFromData(c.text), nullptr);
        EXPECT_EQ(integrityMessages(), 1);
    }
    // The same entries, signed with CR LF line ends, read the same.
    QByteArray crlfBody = body;
    crlfBody.replace("\n", "\r\n");
    // Signed after the change of line ends. The signature covers the bytes as they stand, so the
    // refusal above came from changing them later, not from CR LF itself.
    const auto crlfRead = updateDocument::createFromData(updateDocument::signText(crlfBody, keys));
    ASSERT_NE(crlfRead, nullptr);
    EXPECT_EQ(crlfRead->update.size(), 2);
    // A lone CR ends a line as well.
    const auto crRead = updateDocument::createFromData(updateDocument::signText(QByteArray(body).replace('\n', '\r'), keys));
    ASSERT_NE(crRead, nullptr);
    // The second entry's link comes out whole only if every line before it was split correctly.
    EXPECT_EQ(crRead->update[1]->downloadLink, doc.update[1]->downloadLink);
}

TEST_F(Feed, TextsWithoutEntriesAreNothingWithoutAMessage) {
    // The text is signed and then made too long, so its signature no longer fits. That no
    // integrity message appears shows that the size is checked before the signature.
    QByteArray huge = updateDocument::signText("beginUpdate\nbuild:200\nchanges:", keys);
    huge += QByteArray(updateDocument::kMaximumFeedSize, 'x');
    // A server's error page has no signature either, yet it is no tampered feed: without an entry
    // the result is nothing, and the user is not alarmed.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty", {}},
        {"an error page", "<html><body><h1>404 Not Found</h1></body></html>"},
        {"signed, no entry", updateDocument::signText("build:200\nminOS:1", keys)},
        {"over 1 MiB", huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        EXPECT_EQ(updateDocument::createFromData(c.text), nullptr);
        // Here no box of any kind may appear, not just no integrity message.
        EXPECT_TRUE(dialogs.boxes().isEmpty());
    }
}

TEST_F(Feed, KeysIgnoreLetterCaseAndValuesKeepTheirColons) {
    // Each line tries one rule of the parser. Only the first colon separates key and value,
    // unknown keys and blank lines are skipped, and a key given twice in an entry takes its last
    // value, so build 1 and then 2 gives 2.
    const QByteArray entries = "build:77\n"            // before any entry: changes nothing
                               "beginUpdate\n"
                               "BUILD:120\n"
                               "Download:https://h.example.com:8443/a:b/C.pkg\n"
                               "isTestVersion:yes\n"
                               "disabled:NO\n"
                               "minOS:abc\n"           // no number: 0
                               "changes:caf%C3%A9 %FF%FE\n" // invalid UTF-8 stays readable
                               "unknownKey:value\n"
                               "\n"
                               "beginUpdate\n"
                               "build:1\n"
                               "build:2\n"
                               "fileSHA256:ABCDEF";
    const auto doc = updateDocument::createFromData(updateDocument::signText(entries, keys));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->update.size(), 2);
    const updateInfomation& a = *doc->update[0];
    EXPECT_EQ(a.build, 120);
    EXPECT_EQ(a.downloadLink, QStringLiteral("https://h.example.com:8443/a:b/C.pkg"));
    EXPECT_TRUE(a.isTestVersion);
    EXPECT_FALSE(a.disabled);
    EXPECT_EQ(a.MinOS, 0);
    // Only the valid start is compared: %C3%A9 is the UTF-8 form of the accented e. What stands
    // for the two invalid bytes after it is left open.
    EXPECT_TRUE(a.versionChanges.startsWith(QStringLiteral("caf\u00e9 ")));
    EXPECT_EQ(doc->update[1]->build, 2);
    // Written in capitals in the feed and read back in small letters, so that digests can be
    // compared as plain text.
    EXPECT_EQ(doc->update[1]->fileSHA256, QStringLiteral("abcdef"));
}

// A signed feed can still name a link the download would refuse: such an
// entry never reaches an offer, and the log says which and why.
TEST_F(Feed, EntriesWhoseDownloadIsNotHttpsAreDroppedWithALogLine) {
    // Has to exist before the feed is read, as it collects the lines logged from here on.
    fw::SystemLogCapture log;
    // Six entries. The first four fail by scheme or, for build 127, by having no host; build 126
    // shows that the scheme's letter case does not matter.
    const QByteArray entries = "beginUpdate\nbuild:130\ndownload:http://updates.example.com/C.pkg\n"
                               "beginUpdate\nbuild:129\ndownload:file:///etc/passwd\n"
                               "beginUpdate\nbuild:128\ndownload:javascript:alert(1)\n"
                               "beginUpdate\nbuild:127\ndownload:https:///no-host.pkg\n"
                               "beginUpdate\nbuild:126\ndownload:HTTPS://updates.example.com/C.pkg\n"
                               "beginUpdate\nbuild:125\n";
    const auto doc = updateDocument::createFromData(updateDocument::signText(entries, keys));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->update.size(), 2);
    EXPECT_EQ(doc->update[0]->build, 126);
    EXPECT_EQ(doc->update[1]->build, 125); // no link: nothing to refuse
    // One line for each dropped entry, none for the two kept.
    EXPECT_EQ(log.count(), 4);
    for (const char* link : {"http://updates.example.com/C.pkg", "file:///etc/passwd", "javascript:alert(1)", "https:///no-host.pkg"})
        EXPECT_TRUE(log.contains(QStringLiteral("its download address is not https: ") + QLatin1String(link))) << link;
    EXPECT_TRUE(log.contains(QStringLiteral("the entry of build 130 is dropped")));
    // Only such entries: nothing at all is offered.
    EXPECT_EQ(updateDocument::createFromData(
                  updateDocument::signText("beginUpdate\nbuild:130\ndownload:http://updates.example.com/C.pkg\n", keys)),
              nullptr);
}

TEST_F(Feed, TheEntriesOfferedFollowBuildSystemArchitectureAndFlags) {
    updateDocument doc;
    // Sets only the fields the filter looks at; the argument order is build, lowest system,
    // architectures, test version, withdrawn.
    auto add = [&doc](int build, int minOS, const char* arch, bool test, bool disabled) {
        auto e = std::make_shared<updateInfomation>();
        e->build = build;
        e->MinOS = minOS;
        e->architectures = QString::fromLatin1(arch);
        e->isTestVersion = test;
        e->disabled = disabled;
        doc.update << e;
    };
    add(100, 100900, "i386, x86_64", false, false); // 0: same build
    add(101, 101000, "i386, x86_64", false, false); // 1: minOS equal
    add(102, 101001, "i386, x86_64", false, false); // 2: needs a newer system
    add(103, 100900, "ppc", false, false);           // 3: other processor
    add(104, 100900, "x86_64", false, true);         // 4: withdrawn
    add(105, 100900, "x86_64", true, false);         // 5: test version
    auto builds = [](const QList<std::shared_ptr<updateInfomation>>& list) {
        QList<int> out;
        for (const auto& e : list)
            out << e->build;
        return out;
    };
    // For build 100 on system 10.10.0 only 101 is left: a build has to be higher than the current
    // one, a lowest system equal to the running one is enough, and the architecture matches
    // whatever its letter case.
    EXPECT_EQ(builds(doc.availableUpdates(100, 101000, QStringLiteral("X86_64"))), (QList<int>{101}));
    // The switch adds 105 and nothing else: the withdrawn 104 stays out. TearDown turns it off
    // again.
    updateDocument::includeTestVersions = true;
    EXPECT_EQ(builds(doc.availableUpdates(100, 101000, QStringLiteral("X86_64"))), (QList<int>{101, 105}));

    // Only "i386" entries still reach a 64-bit machine through the retry.
    updateDocument old;
    auto e = std::make_shared<updateInfomation>();
    e->build = 200;
    e->architectures = QStringLiteral("i386");
    old.update << e;
    EXPECT_EQ(builds(old.updatesForThisMachine()), (QList<int>{200}));
}

TEST_F(Feed, DatesVersionsAndDigests) {
    updateInfomation e;
    // An entry without a date counts as released today.
    EXPECT_EQ(e.releaseDate(), QDate::currentDate());
    e.releaseDateString = QStringLiteral("20170305");
    EXPECT_EQ(e.releaseDate(), QDate(2017, 3, 5));
    e.setReleaseDate(QDate(2017, 3, 5));
    EXPECT_EQ(e.releaseDateString, QStringLiteral("20170305"));
    // A date that is present but not of the form yyyyMMdd is invalid; it does not fall back to
    // today.
    e.releaseDateString = QStringLiteral("2017");
    EXPECT_FALSE(e.releaseDate().isValid());
    // Two digits a part, read from the right: 101203 is 10, 12 and 03. A last part of zero is not
    // shown, so 100900 gives 10.9.
    const struct { int minOS; const char* text; } versions[] = {{100900, "10.9"}, {101000, "10.10"}, {101203, "10.12.3"}};
    for (const auto& v : versions) {
        e.MinOS = v.minOS;
        EXPECT_EQ(e.minOSDisplayString(), QString::fromLatin1(v.text));
    }
    // The platform's version, two digits a part: 13.6.0 is 130600.
    const auto v = Halyard2015::operatingSystemVersion();
    EXPECT_EQ(updateDocument::OSVersion(), v.majorVersion * 10000 + v.minorVersion * 100 + v.patchVersion);
    EXPECT_EQ(updateDocument::BuildVersion(), 100);
    EXPECT_EQ(updateDocument::versionString(), QStringLiteral("2.0"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("abc"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    // The well-known SHA-256 test value for the text "abc", so the digest is checked against the
    // standard and not against Qt's own hash.
    EXPECT_EQ(updateDocument::fileSHA256(file),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QString pipe = dir.filePath(QStringLiteral("pipe.pkg"));
    // Opening a pipe for reading waits for a writer, and there is none here. The kind of file has
    // to be checked before opening, or this test would hang.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    EXPECT_TRUE(updateDocument::fileSHA256(pipe).isEmpty()); // at once: a pipe is never read
    EXPECT_TRUE(updateDocument::fileSHA256(dir.path()).isEmpty());
    // The link leads to the very file hashed above, so the empty result comes from its being a
    // link, not from its target.
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link.pkg"))));
    EXPECT_TRUE(updateDocument::fileSHA256(dir.filePath(QStringLiteral("link.pkg"))).isEmpty());
}

TEST_F(Feed, WriteFileSignsWithTheWritersSettingsAndOpenFileReadsIt) {
    QTemporaryDir dir;
    const QString pem = dir.filePath(QStringLiteral("feed-key.pem"));
    QFile k(pem);
    ASSERT_TRUE(k.open(QIODevice::WriteOnly));
    // Closed right after writing, so that the key is on disk when writeFile looks for it.
    k.write(key.privatePem);
    k.close();
    updateDocument doc;
    doc.update << entry(120, QStringLiteral("2.2"));
    const auto feed = fw::FileHandle::make(dir.filePath(QStringLiteral("Crateloom.v7Update")));

    EXPECT_FALSE(doc.writeFile(feed)); // no signing key set
    // Exactly this one message: a missing key is reported as a failed save.
    EXPECT_EQ(dialogs.boxes(), QStringList{QStringLiteral("Unable to save the file, sorry")});
    // The variable holds the path of the key file, not the key. It is looked up at each write: the
    // same document fails before it is set and succeeds after.
    qputenv("CRATELOOM_FEED_SIGNING_KEY", pem.toUtf8());
    EXPECT_TRUE(doc.writeFile(feed));
    // Unset before the assertions below, which can leave the test early, so that later tests do
    // not find a key.
    qunsetenv("CRATELOOM_FEED_SIGNING_KEY");
    // Checks against the public half of the same key pair, installed in SetUp.
    const auto read = updateDocument::openFile(feed);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->update[0]->build, 120);
    EXPECT_EQ(updateDocument::openFile(fw::FileHandle::make(dir.filePath(QStringLiteral("missing")))), nullptr);
}

} // namespace
