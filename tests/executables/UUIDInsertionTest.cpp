/*
 * Checks that a UUID load command can be put into a Mach-O file without damaging it. Files are
 * generated in a temporary folder, patched through InstallUUID, which derives the UUID from the
 * content, or insertUUID, which takes the bytes given, and then compared byte for byte with the
 * original. The refusal and failure tests expect the file to be unchanged, and the last test kills
 * insertions part-way to show that a reader finds the old content or the new, not a mixture.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "executables/MachO.h"
#include "executables/MachOFormat.h"
#include "framework/SafeFiles.h"
#include "support/MachOBuilder.h"
#include "support/Privileges.h"

using namespace fixtures;

namespace {

// A file that cannot be opened gives an empty array, which no generated Mach-O file equals, so the
// comparison fails.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads four bytes with the lowest first: 1b 00 00 00 gives 27.
quint32 le(const QByteArray& b, int pos) { return machoformat::word(b, pos, false); }

class UUIDInsertion : public ::testing::Test {
protected:
    // The default permissions amount to 0750, the mode that the install test expects to find again
    // after patching.
    QString write(const QString& name, const QByteArray& bytes,
                  QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                      | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes, mode));
        return path;
    }
    // A 32-bit Intel file without a UUID and with 40 free bytes after its load commands, enough
    // for the 24 that a UUID command takes. Tests copy it and change one property.
    static MachOBuilder patchable() {
        MachOBuilder b = MachOBuilder::intel32();
        b.segment("__PAGEZERO", 0).segment("__TEXT", 0, {std::nullopt}).dylib("/usr/lib/libSystem.B.dylib");
        b.freeSpace(40);
        return b;
    }
    // Hidden files are not listed; tests that look for hidden leftovers ask for QDir::Hidden
    // themselves.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files); }
    QTemporaryDir dir;
};

TEST_F(UUIDInsertion, InstallsADerivedUUIDInTheFreeRoom) {
    const MachOBuilder b = patchable();
    const QByteArray before = b.build();
    const QString path = write(QStringLiteral("App"), before);
    MachO m = MachO::readfile(fw::FileHandle::make(path));
    // Status 0 stands for a file that has no UUID and can be patched; after the install, reading
    // it again gives 1.
    ASSERT_EQ(m.UUIDStatus, 0);
    ASSERT_TRUE(m.InstallUUID()) << m.Error.toStdString();

    const QByteArray after = contents(path);
    EXPECT_EQ(after.size(), before.size());
    // In a Mach-O header the number of load commands is at offset 16 and their total size at
    // offset 20. Both must grow with the new command, by one and by 24 bytes, or loaders would not
    // see it. The file size stays the same because the command fills free room.
    EXPECT_EQ(le(after, 16), le(before, 16) + 1);
    EXPECT_EQ(le(after, 20), le(before, 20) + 24);
    const int at = int(b.commandsEnd());
    // 27 is the UUID load command and 24 its size: two four-byte words and the 16 bytes of the
    // UUID.
    EXPECT_EQ(le(after, at), 27u);
    EXPECT_EQ(le(after, at + 4), 24u);
    const QByteArray uuid = after.mid(at + 8, 16);
    // The upper half of byte 6 holds the version, 3 for a name-based MD5 UUID, and the top two
    // bits of byte 8 hold the variant, binary 10.
    EXPECT_EQ(uchar(uuid[6]) >> 4, 3);
    EXPECT_EQ(uchar(uuid[8]) >> 6, 2);
    // Everything past the new command is the original's.
    EXPECT_EQ(after.mid(at + 24), before.mid(at + 24));

    // The UUID is the digest of the file with the command's payload all zero.
    QByteArray zeroed = after;
    zeroed.replace(at + 8, 16, QByteArray(16, '\0'));
    QByteArray digest = QCryptographicHash::hash(zeroed, QCryptographicHash::Md5);
    // The masks keep the digest's other bits: 0xA7 becomes 0x37 in byte 6, and 0xC5 becomes 0x85
    // in byte 8.
    digest[6] = char((uchar(digest[6]) & 0x0F) | 0x30);
    digest[8] = char((uchar(digest[8]) & 0x3F) | 0x80);
    EXPECT_EQ(uuid, digest);

    // The same content gives the same UUID.
    const QString twin = write(QStringLiteral("Twin"), before);
    MachO t = MachO::readfile(fw::FileHandle::make(twin));
    ASSERT_TRUE(t.InstallUUID());
    EXPECT_EQ(contents(twin), after);

    const MachO again = MachO::readfile(fw::FileHandle::make(path));
    EXPECT_EQ(again.UUIDStatus, 1);
    EXPECT_EQ(again.UUID, MachO::convertToString(uuid));
    EXPECT_EQ(again.Error, QString());
    EXPECT_EQ(QFile::permissions(path), QFile::permissions(twin));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so
    // none of these may appear either.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("App"), QStringLiteral("Twin")}));
}

TEST_F(UUIDInsertion, RefusesFilesItCannotPatchSafely) {
    // With no file set, the install must stop with its own message before it touches a path.
    MachO none;
    EXPECT_FALSE(none.InstallUUID());
    EXPECT_EQ(none.Error, QStringLiteral("No file dimwit!"));

    QByteArray uuid(16, '\x42');
    // One reason to refuse in each: a UUID already present, 64-bit code, PowerPC code, a universal
    // wrapper around a file that is patchable by itself, and 16 free bytes where 24 are needed.
    const QByteArray files[] = {
        MachOBuilder(patchable()).uuid(uuid).build(),
        MachOBuilder::intel64().segment("__TEXT", 0, {std::nullopt}).build(),
        MachOBuilder::powerPC().segment("__TEXT", 0, {std::nullopt}).build(),
        buildFat({{kCPUIntel32, 3, patchable().build()}}),
        MachOBuilder(patchable()).freeSpace(16).build(),
    };
    int n = 0;
    for (const QByteArray& bytes : files) {
        const QString path = write(QString::number(n++), bytes);
        MachO m = MachO::readfile(fw::FileHandle::make(path));
        EXPECT_FALSE(m.InstallUUID());
        EXPECT_EQ(m.Error, QStringLiteral("It's not safe to patch the file \"") + path + QLatin1Char('"'));
        EXPECT_EQ(contents(path), bytes);
    }
    EXPECT_EQ(entries().size(), 5);
}

TEST_F(UUIDInsertion, ReplacesAnExistingUUIDInPlace) {
    const QByteArray before = MachOBuilder(patchable()).uuid(QByteArray(16, '\x11')).build();
    const QString path = write(QStringLiteral("App"), before);
    MachO m = MachO::readfile(fw::FileHandle::make(path));
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    ASSERT_TRUE(m.insertUUID(uuid));
    const QByteArray after = contents(path);
    EXPECT_EQ(after.size(), before.size());
    // An existing command is overwritten, so the number of commands must not rise.
    EXPECT_EQ(le(after, 16), le(before, 16));
    EXPECT_EQ(MachO::readfile(fw::FileHandle::make(path)).UUID, QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));

    // A UUID is 16 bytes; one byte fewer must be refused before anything is written.
    EXPECT_FALSE(m.insertUUID(QByteArray(15, '\0')));
    EXPECT_EQ(contents(path), after);
}

TEST_F(UUIDInsertion, LeavesTheFileAloneWhenTheRoomIsNotEmpty) {
    QByteArray bytes = patchable().build();
    const int at = int(patchable().commandsEnd());
    // The new command would cover the bytes from at to at + 23, so this one lies inside it and the
    // room no longer counts as free.
    bytes[at + 20] = 'X';
    const QString path = write(QStringLiteral("App"), bytes);
    // Setting only the file skips readfile, so it is insertUUID itself that has to notice the
    // occupied room.
    MachO m;
    m.binaryFile = fw::FileHandle::make(path);
    EXPECT_FALSE(m.insertUUID(QByteArray(16, '\0')));
    EXPECT_FALSE(m.Error.isEmpty());
    EXPECT_EQ(contents(path), bytes);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("App")});
}

TEST_F(UUIDInsertion, NeverWritesThroughALink) {
    const QByteArray bytes = patchable().build();
    const QString target = write(QStringLiteral("Target"), bytes);
    const QString link = dir.filePath(QStringLiteral("App"));
    ASSERT_TRUE(QFile::link(target, link));
    MachO m;
    m.binaryFile = fw::FileHandle::make(link);
    // Set by hand so that InstallUUID gets past its status check and reaches the opening of the
    // file, where the link is refused.
    m.UUIDStatus = 0;
    EXPECT_FALSE(m.InstallUUID());
    EXPECT_EQ(m.Error, QStringLiteral("Injection cannot occur as we cannot open the original file."));
    EXPECT_EQ(contents(target), bytes);
    // Replacing the link with a new regular file would leave the target unchanged too, so the link
    // itself is checked as well.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// Failures run in a child: without the file capabilities a locked folder
// binds root too, and a file-size limit makes the write fail part-way as a
// full disk would. The child's exit code names the first check that failed.
TEST_F(UUIDInsertion, FailuresLeaveTheOriginalAndNoTemporaryFile) {
    // 256 KiB of data against the 64 KiB limit below makes sure that the write starts and then
    // fails.
    const QByteArray bytes = MachOBuilder(patchable()).dataSize(256 * 1024).build();
    const QString path = write(QStringLiteral("App"), bytes);
    // An empty expected error accepts any message that begins with "ERROR: ", for failures whose
    // wording comes from the system.
    auto attempt = [&](const QString& expectedError) {
        MachO m = MachO::readfile(fw::FileHandle::make(path));
        if (m.UUIDStatus != 0)
            return 10;
        if (m.InstallUUID())
            return 11;
        if (!expectedError.isEmpty() ? m.Error != expectedError : !m.Error.startsWith(QStringLiteral("ERROR: ")))
            return 12;
        return 0;
    };

    // Without write permission on the folder the original can still be read, but no new file can
    // be created beside it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(testsupport::inChildWithoutFileCapabilities([&] {
                  return attempt(QStringLiteral("Injection cannot occur because we cannot create the new binary file."));
              }),
              0);
    // Write permission has to return before the next attempt, which must fail on the file size,
    // and before the temporary folder is removed.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(contents(path), bytes);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("App")});

    EXPECT_EQ(testsupport::inChildWithFileSizeLimit(64 * 1024, [&] { return attempt(QString()); }), 0);
    EXPECT_EQ(contents(path), bytes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("App")});
}

// Killed at any moment, an insertion leaves the old file or the new one,
// and nothing beside it that the next save would not remove.
TEST_F(UUIDInsertion, KillAtAnyMomentLeavesOldOrNewAndNoTemporaryFile) {
    const QString folder = dir.path();
    // Four MiB of data stretch the insertion, giving the kills time to land inside it.
    const QByteArray base = MachOBuilder(patchable()).uuid(QByteArray(16, '\0')).dataSize(4 * 1024 * 1024).build();
    const QString path = folder + QStringLiteral("/App");
    ASSERT_TRUE(writeFile(path, base));
    // The pattern is the UUID command's header, 27 and 24, and the payload starts 8 bytes after
    // it. If it is missing, indexOf gives -1 and at becomes 7, which the next check catches.
    const qsizetype at = base.indexOf(QByteArray::fromHex("1b00000018000000")) + 8;
    ASSERT_GT(at, 8);
    auto withUUID = [&](char fill) {
        QByteArray b = base;
        b.replace(at, 16, QByteArray(16, fill));
        return b;
    };
    auto insertInChild = [&](char fill) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        // The child leaves through _exit, so it never returns into the test or runs the parent's
        // exit handlers.
        if (child == 0) {
            MachO m;
            m.binaryFile = fw::FileHandle::make(path);
            ::_exit(m.insertUUID(QByteArray(16, fill)) ? 0 : 1);
        }
        return child;
    };
    auto waitFor = [](pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    };
    // How long one whole insertion takes here, so the kills fall throughout it.
    QElapsedTimer timer;
    timer.start();
    const int first = waitFor(insertInChild('A'));
    ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
    // Nanoseconds become microseconds, the unit of usleep, with a floor of one millisecond.
    const qint64 span = std::max<qint64>(timer.nsecsElapsed() / 1000, 1000);
    ASSERT_EQ(contents(path), withUUID('A'));

    const QByteArray versions[] = {withUUID('A'), withUUID('B')};
    std::mt19937 random(12345);
    int current = 0;
    // The delay reaches a quarter beyond the measured time, 0 to 1250 microseconds for a span of
    // 1000, so some insertions can finish before the kill.
    for (int i = 0; i < 100; ++i) {
        const int next = 1 - current;
        const pid_t child = insertInChild("AB"[next]);
        // A failed fork gives -1, and kill with -1 would signal every process this user may
        // signal, so the test has to stop here.
        ASSERT_GT(child, 0);
        ::usleep(useconds_t(std::uniform_int_distribution<qint64>(0, span * 5 / 4)(random)));
        ::kill(child, SIGKILL);
        // Waiting ensures that the child is gone before the file is read. Its status does not
        // matter, since either outcome is allowed.
        waitFor(child);
        const QByteArray now = contents(path);
        SCOPED_TRACE(i);
        ASSERT_TRUE(now == versions[current] || now == versions[next]);
        // Only an insertion that took effect changes the current version; otherwise the next round
        // tries the same UUID again.
        if (now == versions[next])
            current = next;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (name != QLatin1String("App"))
                EXPECT_TRUE(name.toUtf8().startsWith(fw::temporaryPrefix("App"))) << name.toStdString();
    }
    // Whatever a kill left, the next save removes.
    MachO m;
    m.binaryFile = fw::FileHandle::make(path);
    ASSERT_TRUE(m.insertUUID(QByteArray(16, 'C'))) << m.Error.toStdString();
    EXPECT_EQ(contents(path), withUUID('C'));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("App")});
}

} // namespace
