/*
 * Checks the storing of a list of paths as a property list file, in an array under the key "Move",
 * and the working out of an application's container folder from its identifier and a home folder.
 * The tests share no state; those that touch files use a temporary folder of their own and reach
 * the file through one handle. A written list must come back unchanged, a list made from null
 * removes the file, and damaged content reads as null. The failing write is tried in a child
 * process, which reports back through a number.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/Halyard2015.h"
#include "document/containerMigration.h"
#include "support/Privileges.h"

namespace {

TEST(ContainerMigration, WriteReadDelete) {
    QTemporaryDir tmp;
    auto file = fw::FileHandle::make(tmp.filePath(containerMigration::kFileName));
    EXPECT_EQ(containerMigration::read(file), nullptr);
    EXPECT_TRUE(containerMigration::write(file, nullptr)); // nothing there: nothing to do
    EXPECT_FALSE(file->exists());

    auto list = NSArray::make(Halyard2015::NSArrayRef({QStringLiteral("~/Library/Viewer"), QStringLiteral("/tmp/x y")}), true);
    ASSERT_TRUE(containerMigration::write(file, list));
    auto root = NSDictionary::dictionaryWithContentsOfFolderItem(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->allKeys(), QStringList{QStringLiteral("Move")});
    auto back = containerMigration::read(file);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(SettingsView::textsIn(*back), (QStringList{QStringLiteral("~/Library/Viewer"), QStringLiteral("/tmp/x y")}));

    EXPECT_TRUE(containerMigration::write(file, NSArray::make(nullptr, true)));
    EXPECT_FALSE(file->exists());
    EXPECT_EQ(containerMigration::read(file), nullptr);
}

TEST(ContainerMigration, BadFilesReadAsNoList) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(containerMigration::kFileName);
    auto file = fw::FileHandle::make(path);
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (const QByteArray& body : {QByteArray("<dict/>"), QByteArray("<dict><key>Move</key><string>a</string></dict>"),
                                   QByteArray("<dict><key>Move</key><array/></dict>"),
                                   QByteArray("<dict><key>Move</key><array><integer>1</integer></array></dict>"),
                                   QByteArray("<array/>"), QByteArray("<dict><key>Move</key><arr")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The tail follows even the cut body, which then ends in "<arr</plist>" and cannot be
        // parsed.
        f.write(head + body + "</plist>");
        f.close();
        EXPECT_EQ(containerMigration::read(file), nullptr) << body.constData();
    }
    // A pipe of that name is refused at once, never waited on.
    QFile::remove(path);
    // Nobody opens the writing end, so a plain open for reading would hang the test rather than
    // fail it.
    ASSERT_EQ(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(containerMigration::read(file), nullptr);
    QFile::remove(path);
    // Only texts are paths.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(head + "<dict><key>Move</key><array><integer>1</integer><string>/a</string></array></dict></plist>");
    f.close();
    auto list = containerMigration::read(file);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SettingsView::textsIn(*list), QStringList{QStringLiteral("/a")});
}

TEST(ContainerMigration, FailedWriteIsReported) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("locked"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    // A process with root's capabilities may write despite the folder's mode, so the write is
    // tried without them.
    const int status = testsupport::inChildWithoutFileCapabilities([&]() -> int {
        QStringList logged;
        auto file = fw::FileHandle::make(folder + QLatin1Char('/') + containerMigration::kFileName);
        auto list = NSArray::make(Halyard2015::NSArrayRef({QStringLiteral("/a")}), true);
        const bool written = containerMigration::write(file, list, [&](const QString& s) { logged << s; });
        // An EXPECT that failed in the child would not count in this process, so the conditions
        // are folded into 0 or 1: false was returned and exactly one message came, starting with
        // "error:".
        return !written && logged.size() == 1 && logged[0].startsWith(QStringLiteral("error:")) ? 0 : 1;
    });
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(status, 0);
}

TEST(ContainerMigration, ApplicationContainer) {
    auto c = containerMigration::applicationContainer(QStringLiteral("com.example.viewer"), QStringLiteral("/home/me"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nativePath(), QStringLiteral("/home/me/Library/Containers/com.example.viewer"));
    // Joined to the Containers folder, "." would name that folder itself, ".." its parent and
    // "a/b" something two levels down.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(containerMigration::applicationContainer(QString::fromLatin1(bad), QStringLiteral("/home/me")), nullptr);
}

} // namespace
