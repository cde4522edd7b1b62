// Files that are not Mach-O (a script, a data file) signed with and without
// entitlements, alone and inside a bundle's MacOS folder: their signature
// sits in extended attributes, and what codesign wrote codesign verifies.
#include "SigningFixture.h"

#include "signing/Cms.h"
#include "signing/CodeSigner.h"

#include "support/SignableMachO.h"

#include <QDir>
#include <QFile>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

using namespace signingtests;

namespace datafiletests {

const QString kCodesign = QStringLiteral("/usr/bin/codesign");

const QByteArray kEntitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>com.apple.security.app-sandbox</key>
	<true/>
	<key>com.apple.security.inherit</key>
	<true/>
</dict>
</plist>
)";

struct DataFile {
    const char* name;
    QByteArray content;
};

const DataFile kFiles[] = {
    {"run.sh", "#!/bin/sh\necho hi\n"},
    {"data.bin", QByteArray::fromHex("000102036e6f7420636f6465")},
};

class DataFileSigningTest : public SigningTest {
protected:
    void expectValid(const QString& target) {
        const ToolResult r = runTool(kCodesign, {"--verify", "-vvvv", target});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
        EXPECT_TRUE(r.err.contains(target + ": valid on disk")) << r.all().toStdString();
    }
    QStringList signArguments(bool withEntitlements) {
        QStringList arguments{"-f", "--timestamp=none", "-s", developerId};
        if (withEntitlements) {
            writeAll(path("e.plist"), kEntitlements);
            arguments << "--entitlements" << path("e.plist");
        }
        return arguments;
    }
};

TEST_F(DataFileSigningTest, AFileThatIsNotCodeVerifiesWithAndWithoutEntitlements) {
    for (const DataFile& file : kFiles) {
        for (const bool withEntitlements : {false, true}) {
            SCOPED_TRACE(std::string(file.name) + (withEntitlements ? " with entitlements" : " without entitlements"));
            const QString target = path(QString::fromUtf8(file.name));
            writeAll(target, file.content);
            const ToolResult signing = runTool(kCodesign, signArguments(withEntitlements) << target);
            ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
            const auto stored = signing::readDetached(target);
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->entitlementsDer.isEmpty(), !withEntitlements);
            expectValid(target);
            if (withEntitlements) {
                const ToolResult shown = runTool(kCodesign, {"-d", "--entitlements", "-", target});
                EXPECT_EQ(shown.exitCode, 0) << shown.all().toStdString();
                EXPECT_TRUE(shown.out.contains("com.apple.security.app-sandbox")) << shown.all().toStdString();
            }
            // A changed byte still fails.
            flipByte(target, 1);
            EXPECT_EQ(runTool(kCodesign, {"--verify", target}).exitCode, 1);
        }
    }
}

// Each file of MacOS signed on its own with the inherited entitlements, as
// a sandboxed wrap signs them, then the bundle: the bundle verifies.
TEST_F(DataFileSigningTest, ABundleHoldingThemInMacOSVerifies) {
    for (const bool withEntitlements : {false, true}) {
        SCOPED_TRACE(withEntitlements ? "with entitlements" : "without entitlements");
        const QString app = fixtures::writeSignableApp(path(withEntitlements ? "With/Sample.app" : "Without/Sample.app"),
                                                       {.withNestedCode = false});
        for (const DataFile& file : kFiles) {
            const QString target = app + "/Contents/MacOS/" + QString::fromUtf8(file.name);
            writeAll(target, file.content);
            const ToolResult signing = runTool(kCodesign, signArguments(withEntitlements) << target);
            ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
            expectValid(target);
        }
        const ToolResult signing = runTool(kCodesign, signArguments(withEntitlements) << app);
        ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
        expectValid(app);
        const ToolResult deep = runTool(kCodesign, {"--verify", "--deep", "--strict", "-vvvv", app});
        EXPECT_EQ(deep.exitCode, 0) << deep.all().toStdString();
        EXPECT_FALSE(deep.all().contains("sealed resource is missing or invalid", Qt::CaseInsensitive)) << deep.all().toStdString();
    }
}

// Pages signed many to a call, as a wrap signs them, and signed again: each
// page's signature carries the same certificates as the first page's (where
// the file system has no room for the whole chain, the signer's alone, then
// chosen before anything is written), each verifies, and a changed page
// fails while the others still verify.
TEST_F(DataFileSigningTest, PagesSignedManyToACallEachVerify) {
    QStringList pages;
    ASSERT_TRUE(QDir().mkpath(path("web")));
    for (int i = 0; i < 12; ++i) {
        pages << path(QStringLiteral("web/page%1.html").arg(i));
        writeAll(pages.back(), "<html><body>page " + QByteArray::number(i) + QByteArray(2000 + 300 * i, 'w') + "</body></html>\n");
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ToolResult signing = runTool(kCodesign, signArguments(false) << pages);
        ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
        std::optional<size_t> carried;
        for (const QString& page : pages) {
            const auto stored = signing::readDetached(page);
            ASSERT_TRUE(stored.has_value()) << page.toStdString();
            const signing::CmsCheck check =
                signing::verifyCodeDirectorySignature(stored->signature.mid(8), stored->codeDirectory);
            EXPECT_TRUE(check.valid) << check.problem.toStdString();
            if (!carried)
                carried = check.certificates.size();
            EXPECT_EQ(check.certificates.size(), *carried) << page.toStdString();
            expectValid(page);
        }
    }
    flipByte(pages[5], 20);
    EXPECT_EQ(runTool(kCodesign, {"--verify", pages[5]}).exitCode, 1);
    expectValid(pages[6]);
}

// Signed again without entitlements, a file that had them loses both of
// their attributes, says its signature was replaced, and keeps what else
// its attributes hold; a file signed for the first time says nothing of
// a replacement.
TEST_F(DataFileSigningTest, SigningAgainWithoutEntitlementsRemovesThemAndKeepsOtherAttributes) {
    const QString target = path("page.html");
    writeAll(target, "<html><body>a page</body></html>\n");
    const QByteArray native = QFile::encodeName(target);
    ASSERT_EQ(lsetxattr(native.constData(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
    const ToolResult first = runTool(kCodesign, signArguments(true) << target);
    ASSERT_EQ(first.exitCode, 0) << first.all().toStdString();
    EXPECT_FALSE(first.all().contains("replacing existing signature")) << first.all().toStdString();
    ASSERT_FALSE(signing::readDetached(target)->entitlements.isEmpty());
    const ToolResult again = runTool(kCodesign, signArguments(false) << target);
    ASSERT_EQ(again.exitCode, 0) << again.all().toStdString();
    EXPECT_TRUE(again.all().contains(target + ": replacing existing signature")) << again.all().toStdString();
    for (const char* name : {signing::kXattrEntitlements, signing::kXattrEntitlementsDer}) {
        EXPECT_EQ(lgetxattr(native.constData(), name, nullptr, 0), -1) << name;
        EXPECT_EQ(errno, ENODATA) << name;
    }
    char note[8] = {};
    EXPECT_EQ(lgetxattr(native.constData(), "user.note", note, sizeof note), 4);
    EXPECT_STREQ(note, "kept");
    expectValid(target);
}

} // namespace datafiletests
