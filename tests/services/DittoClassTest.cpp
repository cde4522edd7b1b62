// The ditto class against the staged ditto stand-in: copies with the chosen
// metadata, zip archives made and expanded, and paths no shell may read.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "support/TestFiles.h"
#include "framework/Exceptions.h"
#include "macos/PlatformRoot.h"
#include "services/ditto.h"

namespace {

fw::FileRef at(const QString& path) { return fw::FileHandle::make(path); }

using testfiles::writeFile;

// Gives a marker instead of an empty array when the file can't be opened, so a missing file never
// compares equal to an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// macOS attributes live in Linux "user." attributes.
void setAttribute(const QString& path, const char* macName, const QByteArray& value) {
    const QByteArray name = QByteArray("user.") + macName;
    // A fatal assertion returns only from this helper, so a failed call is recorded while the
    // calling test runs on.
    ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), name.constData(), value.constData(), size_t(value.size()), 0), 0)
        << name.constData();
}

// listxattr packs the names one after another, each ended by a NUL, so the loop steps by the
// name's length plus one. "user.org.example.tag" comes out as "org.example.tag".
QStringList attributes(const QString& path) {
    char names[4096];
    const ssize_t n = ::listxattr(QFile::encodeName(path).constData(), names, sizeof names);
    QStringList out;
    for (ssize_t i = 0; i < n; i += ssize_t(std::strlen(names + i)) + 1)
        out << QString::fromUtf8(names + i).mid(5); // without "user."
    // The system promises no order for the names. Sorting is case-sensitive, so
    // "com.apple.ResourceFork" comes before "com.apple.quarantine", and expected lists have to be
    // written in that order.
    out.sort();
    return out;
}

class DittoClass : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so a missing tool shows up as
        // this message and not as a row of failed copies.
        ASSERT_TRUE(QFileInfo(macos::platformPath(QStringLiteral("/usr/bin/ditto"))).isExecutable())
            << "the ditto stand-in is not staged; build the platform-root target";
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // gtest builds a new fixture for each test, so each one gets an empty directory of its own,
    // deleted with the fixture; short names such as "a" can't clash between tests.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DittoClass, CopyKeepsTheMetadataTheOptionsAskFor) {
    const QString source = path(QStringLiteral("Source/Tool"));
    writeFile(source, "#!/bin/sh\n");
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setAttribute(source, "com.apple.quarantine", "0081;5e0;Safari;");
    setAttribute(source, "com.apple.ResourceFork", "fork");
    setAttribute(source, "org.example.tag", "blue");

    struct Case {
        const char* name;
        // Changes a freshly made ditto before the copy; an empty function leaves the defaults in
        // place.
        std::function<void(ditto&)> setUp;
        bool stripAll;
        QString options; // between "/usr/bin/ditto " and the paths
        QStringList kept;
    };
    // The switches work separately: turning xattrs off drops only org.example.tag, while the
    // quarantine and resource fork attributes each follow their own flag. The options come in a
    // fixed order, --norsrc, --noextattr, --noacl, --noqtn, whichever flags are off. Each options
    // text ends with its own blank, so the empty one for the defaults still leaves a single blank
    // before the source path.
    const std::vector<Case> cases{
        {"defaults", [](ditto&) {}, false, {}, {"com.apple.ResourceFork", "com.apple.quarantine", "org.example.tag"}},
        {"no extended attributes", [](ditto& d) { d.xattrs = false; }, false, "--noextattr ",
         {"com.apple.ResourceFork", "com.apple.quarantine"}},
        {"no quarantine, no forks", [](ditto& d) { d.quarantine = d.resourceForks = false; }, false,
         "--norsrc --noqtn ", {"org.example.tag"}},
        {"strip all", [](ditto&) {}, true, "--norsrc --noextattr --noacl --noqtn ", {}},
        // Each architecture reaches the tool as its own two words; a thin
        // binary is copied as it is.
        {"architectures", [](ditto& d) { d.architectures = {"x86_64", "arm64"}; }, false,
         "--arch x86_64 --arch arm64 ", {"com.apple.ResourceFork", "com.apple.quarantine", "org.example.tag"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Copy1 to Copy5: a destination of its own for each case, so attributes kept by an earlier
        // copy can't be mistaken for this one's.
        const QString destination = path(QStringLiteral("Copy%1/Tool").arg(++n));
        ditto tool;
        c.setUp(tool);
        // Filled beforehand, so the empty string expected below shows that copyitem clears old
        // text when the tool prints nothing.
        QString output = QStringLiteral("stale");
        EXPECT_TRUE(tool.copyitem(at(source), at(destination), output, c.stripAll)) << c.name << output.toStdString();
        EXPECT_EQ(output, QString()) << c.name;
        EXPECT_EQ(tool.command, QStringLiteral("/usr/bin/ditto ") + c.options + source + ' ' + destination) << c.name;
        EXPECT_EQ(readFile(destination), "#!/bin/sh\n") << c.name;
        EXPECT_TRUE(QFileInfo(destination).isExecutable()) << c.name;
        EXPECT_EQ(attributes(destination), c.kept) << c.name;
    }
}

TEST_F(DittoClass, StripAllChangesTheObjectForLaterCalls) {
    writeFile(path(QStringLiteral("a")), "a");
    setAttribute(path(QStringLiteral("a")), "org.example.tag", "x");
    ditto tool;
    QString output;
    ASSERT_TRUE(tool.copyitem(at(path(QStringLiteral("a"))), at(path(QStringLiteral("b"))), output, true));
    // The true passed as the last argument has switched off all four flags on the object itself,
    // and copyitem doesn't restore them.
    EXPECT_FALSE(tool.ACLS || tool.quarantine || tool.resourceForks || tool.xattrs);
    // Passing false doesn't bring the metadata back: the source still carries org.example.tag, yet
    // the copy has no attributes. To keep metadata after a stripping copy, use a new ditto or set
    // the flags again.
    ASSERT_TRUE(tool.copyitem(at(path(QStringLiteral("a"))), at(path(QStringLiteral("c"))), output, false));
    EXPECT_TRUE(tool.command.startsWith(QStringLiteral("/usr/bin/ditto --norsrc --noextattr --noacl --noqtn ")));
    EXPECT_EQ(attributes(path(QStringLiteral("c"))), QStringList());
}

TEST_F(DittoClass, ZipAndUnzipRoundTrip) {
    const QString app = path(QStringLiteral("Out/Tool.app"));
    writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    writeFile(app + QStringLiteral("/Contents/MacOS/Tool"), "binary");
    QFile::setPermissions(app + QStringLiteral("/Contents/MacOS/Tool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ditto zip;
    zip.compression = ditto::kCreateArchive;
    QString output;
    const QString archive = path(QStringLiteral("Out/Tool.zip"));
    ASSERT_TRUE(zip.copyitem(at(app), at(archive), output, false)) << output.toStdString();
    // A bundle is a directory, so --keepParent is added and Tool.app itself becomes the archive's
    // top entry. That is why the expanded files are found below Expanded/Tool.app and not directly
    // in Expanded.
    EXPECT_EQ(zip.command, QStringLiteral("/usr/bin/ditto -ck --sequesterRsrc --keepParent ") + app + ' ' + archive);
    // Zip files begin with the bytes "PK", which tells a real archive from a plain copy of the
    // input.
    EXPECT_EQ(readFile(archive).left(2), "PK");

    ditto unzip;
    unzip.compression = ditto::kExtractArchive;
    const QString destination = path(QStringLiteral("Expanded"));
    ASSERT_TRUE(unzip.copyitem(at(archive), at(destination), output, false)) << output.toStdString();
    // Extraction takes -xk and no --keepParent, since the archive already holds the parent's name.
    EXPECT_EQ(unzip.command, QStringLiteral("/usr/bin/ditto -xk --sequesterRsrc ") + archive + ' ' + destination);
    EXPECT_EQ(readFile(destination + QStringLiteral("/Tool.app/Contents/Info.plist")), "<plist/>");
    EXPECT_EQ(readFile(destination + QStringLiteral("/Tool.app/Contents/MacOS/Tool")), "binary");
    // The execute permission set on the source has to survive both the archive and the expansion,
    // or the unpacked program couldn't be started.
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/Tool.app/Contents/MacOS/Tool")).isExecutable());

    // A single file is archived without its parent; without resource forks
    // nothing is sequestered.
    ditto single;
    single.compression = ditto::kCreateArchive;
    single.resourceForks = false;
    const QString plist = app + QStringLiteral("/Contents/Info.plist");
    ASSERT_TRUE(single.copyitem(at(plist), at(path(QStringLiteral("Info.zip"))), output, false)) << output.toStdString();
    EXPECT_EQ(single.command, QStringLiteral("/usr/bin/ditto -ck ") + plist + ' ' + path(QStringLiteral("Info.zip")));
}

TEST_F(DittoClass, PathsWithQuotesBlanksAndShellCharactersStayOnePath) {
    // One directory name with both kinds of quotes, blanks, a semicolon and a command
    // substitution. If a shell expanded it, `touch` would leave a file called "pwned".
    const QString name = QStringLiteral("it's a \"quoted\" $(touch pwned) app;.app");
    const QString source = path(QStringLiteral("In/") + name);
    writeFile(source + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    const QString destination = path(QStringLiteral("Out dir/") + name);

    ditto tool;
    QString output;
    ASSERT_TRUE(tool.copyitem(at(source), at(destination), output, false)) << output.toStdString();
    EXPECT_EQ(readFile(destination + QStringLiteral("/Contents/Info.plist")), "<plist/>");
    // The relative path looks in the test's working directory, which a child process inherits by
    // default; the next check covers the temporary directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("pwned"))));
    // The command text shows the paths as a shell would need them.
    EXPECT_EQ(tool.command, QStringLiteral("/usr/bin/ditto ") + at(source)->shellPath() + ' ' + at(destination)->shellPath());
    EXPECT_TRUE(tool.command.contains(QStringLiteral("it\\'s\\ a\\ \\\"quoted\\\"")));

    // And through an archive.
    ditto zip;
    zip.compression = ditto::kCreateArchive;
    const QString archive = path(QStringLiteral("Out dir/it's \"an\" archive.zip"));
    ASSERT_TRUE(zip.copyitem(at(source), at(archive), output, false)) << output.toStdString();
    ditto unzip;
    unzip.compression = ditto::kExtractArchive;
    ASSERT_TRUE(unzip.copyitem(at(archive), at(path(QStringLiteral("Back 'here'"))), output, false)) << output.toStdString();
    // The bundle's full name comes back from the archive as the top entry, with its quotes, blanks
    // and semicolon unchanged.
    EXPECT_EQ(readFile(path(QStringLiteral("Back 'here'/")) + name + QStringLiteral("/Contents/Info.plist")), "<plist/>");
}

TEST_F(DittoClass, FailuresReturnFalseWithTheToolsMessage) {
    ditto tool;
    QString output;
    const QString missing = path(QStringLiteral("no such item"));
    EXPECT_FALSE(tool.copyitem(at(missing), at(path(QStringLiteral("copy"))), output, false));
    // The message names the path as it is, blanks unescaped, unlike the text in `command`.
    EXPECT_TRUE(output.contains(missing)) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("copy"))));

    // A file that is no archive fails to expand.
    writeFile(path(QStringLiteral("not.zip")), "plain text");
    ditto unzip;
    unzip.compression = ditto::kExtractArchive;
    EXPECT_FALSE(unzip.copyitem(at(path(QStringLiteral("not.zip"))), at(path(QStringLiteral("x"))), output, false));
    // Only some text is required here, so the check doesn't depend on the tool's wording.
    EXPECT_FALSE(output.isEmpty());

    // A null file on either side raises an exception, while a failure of the tool only returns
    // false. In the second call the source doesn't exist either, and the null destination still
    // raises.
    EXPECT_THROW(tool.copyitem(nullptr, at(missing), output, false), fw::NilObjectException);
    EXPECT_THROW(tool.copyitem(at(missing), nullptr, output, false), fw::NilObjectException);
}
