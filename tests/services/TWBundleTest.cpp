// The bundle reader: the layouts it accepts, the faults it reports in
// `error`, and the names from an Info.plist it refuses to make paths of.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "framework/Exceptions.h"
#include "macos/Runtime.h"
#include "services/TWBundle.h"
#include "support/BundleBuilder.h"
#include "support/Privileges.h"

using fixtures::BundleBuilder;

#include "support/QtPrinters.h"

namespace {

// Gives each test a temporary folder of its own, which QTemporaryDir deletes with its contents
// when the fixture goes. Tests put a bundle on disk first and open it afterwards; the reader fills
// error and its file members while it is constructed, so a change on disk needs a second open.
class TWBundleTest : public ::testing::Test {
protected:
    QString at(const QString& name) const { return m_dir.filePath(name); }
    TWBundle open(const QString& path) const { return TWBundle(fw::FileHandle::make(path)); }

    macos::AutoreleasePool m_pool;
    QTemporaryDir m_dir;
};

TEST_F(TWBundleTest, ReadsASoundApplication) {
    BundleBuilder app(at(QStringLiteral("My.APP")));
    app.application(QStringLiteral("com.example.my"), QStringLiteral("My"))
        .string(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2"))
        .string(QStringLiteral("CFBundleVersion"), QStringLiteral("45"));
    ASSERT_TRUE(app.write());
    const TWBundle b = open(app.path());
    EXPECT_EQ(b.error, QString());
    EXPECT_EQ(b.bundleIdentifier(), QStringLiteral("com.example.my"));
    EXPECT_EQ(b.executableName(), QStringLiteral("My"));
    EXPECT_EQ(b.packageType(), QStringLiteral("APPL"));
    EXPECT_EQ(b.versionString(), QStringLiteral("1.2 (45)"));
    ASSERT_TRUE(b.executableFile);
    EXPECT_EQ(b.executableFile->nativePath(), app.executableFolder() + QStringLiteral("/My"));
    EXPECT_EQ(b.ResourcesFolder->nativePath(), app.resourcesPath());
    EXPECT_EQ(b.plistFile->nativePath(), app.infoPlistPath());
}

TEST_F(TWBundleTest, FrameworksKeepTheirPartsAtTheTop) {
    // In this layout the property list is in Resources and the executable sits directly in the
    // bundle folder, where an application has Contents and Contents/MacOS.
    BundleBuilder fmwk(at(QStringLiteral("Kit.framework")), BundleBuilder::Layout::Framework);
    fmwk.application(QStringLiteral("com.example.kit"), QStringLiteral("Kit"), QStringLiteral("FMWK"));
    ASSERT_TRUE(fmwk.write());
    const TWBundle b = open(fmwk.path());
    EXPECT_EQ(b.error, QString());
    EXPECT_EQ(b.plistFile->nativePath(), fmwk.path() + QStringLiteral("/Resources/Info.plist"));
    ASSERT_TRUE(b.executableFile);
    EXPECT_EQ(b.executableFile->nativePath(), fmwk.path() + QStringLiteral("/Kit"));
}

TEST_F(TWBundleTest, LayoutFaults) {
    QFile plain(at(QStringLiteral("plain.app")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const TWBundle notFolder = open(plain.fileName());
    EXPECT_EQ(notFolder.error, QStringLiteral("This file is not a bundle."));
    // The bundle's own file is kept even on this fault, while the members for its parts stay null
    // and must be tested before use.
    EXPECT_TRUE(notFolder.bundleFile);
    EXPECT_FALSE(notFolder.plistFile);
    EXPECT_FALSE(notFolder.ResourcesFolder);

    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Empty.app"))));
    EXPECT_EQ(open(at(QStringLiteral("Empty.app"))).error, QStringLiteral("Contents Folder not found."));
    // This folder is as empty as Empty.app; without a known ending the fault is a different one,
    // so the ending chooses the check.
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Unknown"))));
    EXPECT_EQ(open(at(QStringLiteral("Unknown"))).error, QStringLiteral("Unable to understand the bundle from this file."));

    // An unlisted kind with Contents is read without a package-type test.
    BundleBuilder odd(at(QStringLiteral("Thing")));
    odd.application(QStringLiteral("com.example.thing"), QStringLiteral("Thing"), QStringLiteral("????"));
    ASSERT_TRUE(odd.write());
    const TWBundle thing = open(odd.path());
    EXPECT_EQ(thing.error, QString());
    EXPECT_TRUE(thing.executableFile);

    BundleBuilder noPlist(at(QStringLiteral("NoPlist.app")));
    ASSERT_TRUE(noPlist.noPlist().write());
    EXPECT_EQ(open(noPlist.path()).error, QStringLiteral("\"Info.plist\" is missing."));
}

TEST_F(TWBundleTest, PropertyListFaults) {
    // The reader's reason follows the fault.
    const struct {
        const char* name;
        // A QByteArray can hold data that is empty or not text: the binary row is the eight
        // characters bplist00 and three bytes of 0xff, 11 in all.
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"Damaged.app", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "Line 1: The element <dict> does not end."},
        {"ArrayRoot.app", BundleBuilder::plistXML({}).replace("<dict>", "<array>").replace("</dict>", "</array>"),
         "Its top level is not a dictionary."},
        {"Empty.bundle", QByteArray(), "isn't in the correct format"},
        {"Binary.app", QByteArray("bplist00\xff\xff\xff", 11), "isn't in the correct format"},
    };
    for (const auto& c : cases) {
        BundleBuilder b(at(QString::fromLatin1(c.name)));
        ASSERT_TRUE(b.plistBytes(c.bytes).write());
        const TWBundle read = open(b.path());
        EXPECT_TRUE(read.error.startsWith(QStringLiteral("Failed to open the plist file. "))) << c.name;
        EXPECT_TRUE(read.error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << read.error.toStdString();
        EXPECT_FALSE(read.infoDictionary) << c.name;
    }
}

// The application's Info.plist is bounded when it is first read, as signing
// bounds it (8 MiB): one of that size is read, a larger one (a sound list
// of entries, or 100 MB that mostly is a hole) is refused with the reason
// before it is read, rather than held as objects many times its size.
TEST_F(TWBundleTest, AnInfoPlistLargerThanSigningTakesIsRefusedWithTheReason) {
    // 8 << 20 is 8388608, the number of bytes that the refusal below names.
    const qint64 limit = qint64(8) << 20;
    // A sound property list of exactly size bytes, most of them one text.
    const auto plistOfSize = [](qint64 size) {
        QByteArray head =
            BundleBuilder::plistXML({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("<string>com.example.big</string>")},
                                     {QStringLiteral("Padding"), QStringLiteral("<string></string>")}});
        // The identifier's text is not empty, so the first empty string element is Padding's.
        // Adding 8, the length of the opening tag, puts the position between the two tags.
        const qsizetype at = head.indexOf("<string></string>") + 8;
        // A head of 300 bytes would get 8388308 letters for a size of 8388608. The size asked for
        // must not be below the head's own, as a negative count adds nothing and the list would
        // come out longer than asked.
        return head.insert(at, QByteArray(qsizetype(size - head.size()), 'p'));
    };
    BundleBuilder atLimit(at(QStringLiteral("AtLimit.app")));
    // Exactly the limit is accepted and one byte more, below, is refused, which fixes the
    // comparison as larger than.
    ASSERT_TRUE(atLimit.plistBytes(plistOfSize(limit)).write());
    const TWBundle read = open(atLimit.path());
    ASSERT_TRUE(read.infoDictionary) << read.error.toStdString();
    EXPECT_EQ(read.bundleIdentifier(), QStringLiteral("com.example.big"));

    BundleBuilder over(at(QStringLiteral("Over.app")));
    ASSERT_TRUE(over.plistBytes(plistOfSize(limit + 1)).write());
    BundleBuilder huge(at(QStringLiteral("Huge.app")));
    ASSERT_TRUE(huge.plistBytes(BundleBuilder::plistXML({})).write());
    // Stretches the small list already written to 104857600 bytes, so write() has to come first.
    ASSERT_TRUE(QFile::resize(huge.infoPlistPath(), qint64(100) << 20));
    for (const BundleBuilder* refused : {&over, &huge}) {
        const TWBundle b = open(refused->path());
        EXPECT_FALSE(b.infoDictionary);
        EXPECT_EQ(b.error,
                  QStringLiteral("Failed to open the plist file. \u201cInfo.plist\u201d is larger than 8388608 bytes."))
            << b.error.toStdString();
    }
}

TEST_F(TWBundleTest, PackageTypeIsComparedIgnoringCaseAndLaterFaultsWin) {
    BundleBuilder lower(at(QStringLiteral("Lower.app")));
    ASSERT_TRUE(lower.application(QStringLiteral("com.example.lower"), QStringLiteral("Lower"), QStringLiteral("appl")).write());
    EXPECT_EQ(open(lower.path()).error, QString());

    BundleBuilder wrong(at(QStringLiteral("Wrong.app")));
    ASSERT_TRUE(wrong.application(QStringLiteral("com.example.wrong"), QStringLiteral("Wrong"), QStringLiteral("BNDL")).write());
    // A wrong package type does not stop the reading: the dictionary, the executable and the
    // identifier are still filled in. Callers must therefore look at error, not at whether
    // executableFile is set.
    const TWBundle w = open(wrong.path());
    EXPECT_EQ(w.error, TWBundle::kerrorIncorrectPackageType());
    EXPECT_TRUE(w.infoDictionary);
    EXPECT_TRUE(w.executableFile);
    EXPECT_EQ(w.bundleIdentifier(), QStringLiteral("com.example.wrong"));

    // Two faults at once: the type BNDL does not suit an .app, and no file Foo exists. error holds
    // a single text, and the executable check, coming after the type check, replaces what was
    // there.
    BundleBuilder wrongAndMissing(at(QStringLiteral("Both.app")));
    ASSERT_TRUE(wrongAndMissing.application(QStringLiteral("com.example.both"), QStringLiteral("Foo"), QStringLiteral("BNDL"))
                    .noExecutable()
                    .write());
    const TWBundle both = open(wrongAndMissing.path());
    EXPECT_EQ(both.error, QStringLiteral("The executable file  \"Foo\" wasn't found."));
    EXPECT_FALSE(both.executableFile);

    BundleBuilder noId(at(QStringLiteral("NoId.app")));
    ASSERT_TRUE(noId.string(QStringLiteral("CFBundleExecutable"), QStringLiteral("NoId"))
                    .string(QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL"))
                    .write());
    EXPECT_EQ(open(noId.path()).error, QStringLiteral("Missing bundle identifier"));
}

TEST_F(TWBundleTest, TheExecutableCheckIsSkippedWithoutANameOrAMacOSFolder) {
    BundleBuilder noName(at(QStringLiteral("NoName.app")));
    // No CFBundleExecutable is given. The reader then has nothing to look for and reports no
    // fault, so an empty error does not promise an executableFile.
    ASSERT_TRUE(noName.string(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.noname"))
                    .string(QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL"))
                    .write());
    const TWBundle a = open(noName.path());
    EXPECT_EQ(a.error, QString());
    EXPECT_FALSE(a.executableFile);

    BundleBuilder noMacOS(at(QStringLiteral("NoMacOS.app")));
    // With true the MacOS folder is left out too; the plain noExecutable() elsewhere leaves the
    // folder in place, and there a missing file is a fault.
    ASSERT_TRUE(noMacOS.application(QStringLiteral("com.example.nomacos"), QStringLiteral("X")).noExecutable(true).write());
    const TWBundle b = open(noMacOS.path());
    EXPECT_EQ(b.error, QString());
    EXPECT_FALSE(b.executableFile);
}

TEST_F(TWBundleTest, NamesThatWouldLeaveTheBundleAreFaultsAndNeverPaths) {
    // A file beside the bundle that a hostile name would reach.
    ASSERT_TRUE(BundleBuilder::writeFile(at(QStringLiteral("outside")), "x"));
    // From Hostile.app/Contents/MacOS, three steps up lead to Contents, to Hostile.app and to the
    // temporary folder, where the file outside really exists, so the refusal cannot come from a
    // failed search. The others are the parent folder, an absolute path and the folder itself.
    for (const char* name : {"..", "../../../outside", "/bin/sh", "."}) {
        BundleBuilder b(at(QStringLiteral("Hostile.app")));
        ASSERT_TRUE(b.application(QStringLiteral("com.example.hostile"), QString::fromUtf8(name)).write());
        const TWBundle read = open(b.path());
        // The refused name is shown in the message only; executableName() gives empty text, so a
        // caller joining it to a path gets nothing of the name.
        EXPECT_EQ(read.error, QStringLiteral("The executable name \"%1\" is not valid.").arg(QString::fromUtf8(name)));
        EXPECT_FALSE(read.executableFile) << name;
        EXPECT_EQ(read.executableName(), QString()) << name;
        // The next name uses the same path, so the bundle is cleared away to keep its files from
        // mixing with the new ones.
        QDir(b.path()).removeRecursively();
    }
    // A separator anywhere in the identifier is enough for refusal, even in com/example, which
    // climbs nowhere; dots between words are accepted, as in com.example.my.
    for (const char* id : {"..", "com/example", "/", "."}) {
        BundleBuilder b(at(QStringLiteral("BadId.app")));
        ASSERT_TRUE(b.application(QString::fromUtf8(id), QStringLiteral("BadId")).write());
        const TWBundle read = open(b.path());
        EXPECT_EQ(read.error, QStringLiteral("The bundle identifier \"%1\" is not valid.").arg(QString::fromUtf8(id)));
        EXPECT_EQ(read.bundleIdentifier(), QString()) << id;
        QDir(b.path()).removeRecursively();
    }
}

TEST_F(TWBundleTest, ValuesOfWrongKindsReadAsEmptyText) {
    BundleBuilder b(at(QStringLiteral("Kinds.app")));
    // A dictionary and an array are not turned into text, but the integer 45 is, and the version
    // survives below.
    b.raw(QStringLiteral("CFBundleIdentifier"), QStringLiteral("<dict><key>a</key><string>b</string></dict>"))
        .raw(QStringLiteral("CFBundleExecutable"), QStringLiteral("<array><string>Kinds</string></array>"))
        .raw(QStringLiteral("CFBundlePackageType"), QStringLiteral("<true/>"))
        .raw(QStringLiteral("CFBundleVersion"), QStringLiteral("<integer>45</integer>"));
    ASSERT_TRUE(b.write());
    const TWBundle read = open(b.path());
    EXPECT_EQ(read.bundleIdentifier(), QString());
    EXPECT_EQ(read.executableName(), QString());
    EXPECT_FALSE(read.executableFile);
    EXPECT_EQ(read.versionString(), QStringLiteral("45"));
    EXPECT_EQ(read.error, QStringLiteral("Missing bundle identifier"));
}

TEST_F(TWBundleTest, VersionTexts) {
    const struct {
        // A null pointer here or in version means the key is left out of the list, not written
        // with empty text.
        const char* shortVersion;
        const char* version;
        const char* expected;
    } cases[] = {{"1.2", "45", "1.2 (45)"}, {nullptr, "45", "45"}, {nullptr, nullptr, ""}};
    int n = 0;
    for (const auto& c : cases) {
        BundleBuilder b(at(QStringLiteral("V%1.app").arg(n++)));
        b.application(QStringLiteral("com.example.v"), QStringLiteral("V"));
        if (c.shortVersion)
            b.string(QStringLiteral("CFBundleShortVersionString"), QString::fromUtf8(c.shortVersion));
        if (c.version)
            b.string(QStringLiteral("CFBundleVersion"), QString::fromUtf8(c.version));
        ASSERT_TRUE(b.write());
        EXPECT_EQ(open(b.path()).versionString(), QString::fromUtf8(c.expected));
    }
}

TEST_F(TWBundleTest, SymbolicLinkLoopsInsideABundleAreFaultsNotHangs) {
    // Contents pointing at itself.
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Loop.app"))));
    // A relative target is resolved beside the link, so Contents leads to Contents without end.
    // The link itself counts as present, and the fault comes one step later, at the property list.
    ASSERT_TRUE(QFile::link(QStringLiteral("Contents"), at(QStringLiteral("Loop.app/Contents"))));
    EXPECT_EQ(open(at(QStringLiteral("Loop.app"))).error, QStringLiteral("\"Info.plist\" is missing."));

    // Info.plist and the executable as loops.
    BundleBuilder b(at(QStringLiteral("Links.app")));
    ASSERT_TRUE(b.application(QStringLiteral("com.example.links"), QStringLiteral("Links")).noExecutable().noPlist().write());
    ASSERT_TRUE(QFile::link(QStringLiteral("Info.plist"), b.infoPlistPath()));
    // An entry that exists but cannot be followed is unreadable, not missing, which has a separate
    // message.
    EXPECT_EQ(open(b.path()).error, QStringLiteral("Unable to read the \"Info.plist\" file."));
    // Removes the link itself. It has to go first, as writing through the loop would fail.
    QFile::remove(b.infoPlistPath());
    ASSERT_TRUE(BundleBuilder::writeFile(b.infoPlistPath(),
                                         BundleBuilder::plistXML({{"CFBundleIdentifier", "<string>com.example.links</string>"},
                                                                  {"CFBundleExecutable", "<string>Links</string>"},
                                                                  {"CFBundlePackageType", "<string>APPL</string>"}})));
    ASSERT_TRUE(QFile::link(QStringLiteral("Links"), b.executableFolder() + QStringLiteral("/Links")));
    const TWBundle links = open(b.path());
    // The link is there, so the executable is found; reading it is the caller's fault to meet.
    EXPECT_EQ(links.error, QString());
}

TEST_F(TWBundleTest, UnreadableInfoPlistAndMacOSFolder) {
    BundleBuilder b(at(QStringLiteral("Locked.app")));
    ASSERT_TRUE(b.application(QStringLiteral("com.example.locked"), QStringLiteral("Locked")).write());
    // Opened as an ordinary user would, without the capabilities that pass over permissions.
    const auto errorAsUser = [&](const QString& expected) {
        // A plain number comes back: 0 for the expected text, 1 for another, which is printed
        // first so that a failure can be understood.
        return testsupport::inChildWithoutFileCapabilities([&] {
            const QString error = open(b.path()).error;
            if (error == expected)
                return 0;
            std::fprintf(stderr, "got: %s\n", qPrintable(error));
            return 1;
        });
    };
    QFile::setPermissions(b.infoPlistPath(), QFileDevice::WriteOwner);
    EXPECT_EQ(errorAsUser(QStringLiteral("Unable to read the \"Info.plist\" file.")), 0);
    // Reading is given back first, so the next fault can come only from the folder.
    QFile::setPermissions(b.infoPlistPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Without the execute bit a folder cannot be searched, so the executable inside it cannot be
    // reached whatever its own permissions are.
    QFile::setPermissions(b.executableFolder(), QFileDevice::WriteOwner);
    EXPECT_EQ(errorAsUser(QStringLiteral("The permissions are wrong on the executable file.")), 0);
    // QTemporaryDir could not empty a folder it may not search. The checks above are expectations,
    // not assertions, so this line is reached even when they fail.
    QFile::setPermissions(b.executableFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A null file is thrown as an exception, unlike the faults of a bundle, which are left in error.
TEST_F(TWBundleTest, ANilFileRaises) { EXPECT_THROW(TWBundle(nullptr), fw::NilObjectException); }

} // namespace
