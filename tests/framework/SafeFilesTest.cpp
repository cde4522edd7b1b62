#include "framework/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "support/Privileges.h"
#include "support/TestFiles.h"

// What a batch keeps to itself, for the tests of its one listing a folder.
class SaveBatchTest {
public:
    static size_t listings(const fw::SaveBatch& batch) { return batch.listings(); }
};

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(CheckedOpen, RefusesWhatIsNoRegularFileAndBoundsTheRead) {
    QTemporaryDir dir;
    const QString file = dir.filePath("plain");
    testfiles::writeFile(file, "0123456789");
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(file, link));

    EXPECT_EQ(fw::readRegularFile(file, 10).data, "0123456789");
    const auto tooBig = fw::readRegularFile(file, 9);
    ASSERT_TRUE(tooBig.error);
    EXPECT_EQ(tooBig.error->code, EFBIG);
    EXPECT_TRUE(tooBig.data.isEmpty());

    // A file whose size says less than it holds (as the kernel's own files
    // do) is read whole, and still only up to the limit.
    const auto proc = fw::readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_FALSE(proc.error);
    EXPECT_TRUE(proc.data.startsWith("Name:")) << proc.data.left(40).toStdString();
    EXPECT_TRUE(proc.data.endsWith('\n'));
    const auto procTooBig = fw::readRegularFile("/proc/self/status", 16);
    ASSERT_TRUE(procTooBig.error);
    EXPECT_EQ(procTooBig.error->code, EFBIG);

    // A pipe with no writer would block a plain open for ever.
    const auto pipe = fw::readRegularFile(fifo, 100);
    ASSERT_TRUE(pipe.error);
    EXPECT_TRUE(pipe.error->message.contains("not a regular file")) << pipe.error->message.toStdString();
    EXPECT_TRUE(fw::readRegularFile(dir.path(), 100).error);
    EXPECT_TRUE(fw::readRegularFile("/dev/zero", 100).error);

    EXPECT_EQ(fw::readRegularFile(link, 100).data, "0123456789");
    const auto refused = fw::readRegularFile(link, 100, fw::FinalLink::Refuse);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, ELOOP);
}

TEST(AtomicSave, ReplacesKeepsTheModeAndNeverWritesThroughALink) {
    QTemporaryDir dir;
    const QString target = dir.filePath("settings.plist");
    testfiles::writeFile(target, "old");
    ::chmod(QFile::encodeName(target).constData(), 0640);
    EXPECT_FALSE(fw::saveAtomically(target, "new"));
    EXPECT_EQ(readAll(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link is replaced by the new file; what it pointed to stays as it was.
    const QString outside = dir.filePath("outside");
    testfiles::writeFile(outside, "precious");
    const QString link = dir.filePath("link.plist");
    ASSERT_TRUE(QFile::link(outside, link));
    EXPECT_FALSE(fw::saveAtomically(link, "content"));
    EXPECT_EQ(readAll(outside), "precious");
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(link), "content");
    const QString dangling = dir.filePath("dangling");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dangling));
    EXPECT_FALSE(fw::saveAtomically(dangling, "x"));
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere")));

    EXPECT_EQ(entries(dir.path()), (QStringList{"dangling", "link.plist", "outside", "settings.plist"}));
}

// Whether the file system still holds back where the file's data goes
// (delayed allocation, as ext4 reports it): it has not been written back.
bool allocationDelayed(int fd) {
    constexpr unsigned kExtents = 8;
    alignas(fiemap) char buffer[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0)
        return false;
    for (unsigned i = 0; i < map->fm_mapped_extents && i < kExtents; ++i)
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC)
            return true;
    return false;
}

// A save without a sync (a signed executable) takes the target's place as a
// rename would: a file is replaced (a reader of the old one keeps reading
// it) and, where the file system delays writing, the new one is not written
// back by the replacement itself; a link is replaced as a link; a folder in
// the target's place stays, and the save fails as a rename fails.
TEST(AtomicSave, AnUnsyncedSaveTakesTheTargetsPlaceAsARenameWould) {
    QTemporaryDir dir;
    auto save = [](const QString& target, const QByteArray& content, bool* delayedBefore = nullptr) {
        fw::AtomicFile file(target);
        file.skipSync();
        if (!file.open() || !file.write(content))
            return std::optional<int>(-1);
        if (delayedBefore)
            *delayedBefore = allocationDelayed(file.fd());
        return file.commit() ? std::optional<int>() : std::optional<int>(file.error() ? file.error()->code : -1);
    };
    const QString target = dir.filePath("libKit.dylib");
    testfiles::writeFile(target, "old");
    ::chmod(QFile::encodeName(target).constData(), 0755);
    const fw::UniqueFd reader(::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    const QByteArray content(256 * 1024, 'n');
    bool delayedBefore = false;
    EXPECT_EQ(save(target, content, &delayedBefore), std::nullopt);
    EXPECT_EQ(readAll(target), content);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    char old[8] = {};
    EXPECT_EQ(::pread(reader.get(), old, sizeof old, 0), 3);
    EXPECT_STREQ(old, "old");
    const fw::UniqueFd saved(::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC));
    if (delayedBefore)
        EXPECT_TRUE(allocationDelayed(saved.get()));

    const QString outside = dir.filePath("outside");
    testfiles::writeFile(outside, "precious");
    const QString link = dir.filePath("link.dylib");
    ASSERT_TRUE(QFile::link(outside, link));
    EXPECT_EQ(save(link, "signed"), std::nullopt);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(link), "signed");
    EXPECT_EQ(readAll(outside), "precious");

    const QString folder = dir.filePath("Plugin.bundle");
    ASSERT_TRUE(QDir().mkpath(folder + "/Contents"));
    EXPECT_EQ(save(folder, "signed"), std::optional<int>(EISDIR));
    EXPECT_TRUE(QFileInfo(folder + "/Contents").isDir());

    EXPECT_EQ(entries(dir.path()), (QStringList{"Plugin.bundle", "libKit.dylib", "link.dylib", "outside"}));
}

// Saves of one batch: each file is in place at its commit, each folder is
// listed once for leftovers and synced once, and a killed save's leftover
// is still removed by the batch's save of its target (and only by that).
TEST(AtomicSave, ABatchListsAndSyncsEachFolderOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a")) && QDir().mkpath(dir.filePath("b")));
    const QString leftover = dir.filePath("a/" + QString::fromLatin1(fw::temporaryPrefix("two")) + "abc");
    const QString othersLeftover = dir.filePath("a/" + QString::fromLatin1(fw::temporaryPrefix("other")) + "def");
    testfiles::writeFile(leftover, "partial");
    testfiles::writeFile(othersLeftover, "partial");
    fw::SaveBatch batch;
    for (const char* name : {"a/one", "a/two", "b/three", "a/four"}) {
        fw::AtomicFile file(dir.filePath(name));
        file.joinBatch(&batch);
        ASSERT_TRUE(file.open() && file.write(QByteArray(name)) && file.commit());
        EXPECT_EQ(readAll(dir.filePath(name)), name);
    }
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(othersLeftover));
    EXPECT_EQ(SaveBatchTest::listings(batch), 2u);
    EXPECT_EQ(batch.sync(), 2u);
    EXPECT_EQ(batch.sync(), 0u);
}

TEST(AtomicSave, AFailureKeepsTheOldFileAndLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString target = dir.filePath("data");
    testfiles::writeFile(target, "old content");
    // A file-size limit makes the write fail part-way, as a full disk would.
    const int code = testsupport::inChildWithFileSizeLimit(4, [&] {
        const auto error = fw::saveAtomically(target, "a much longer new content");
        return error && error->code == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readAll(target), "old content");
    EXPECT_EQ(entries(dir.path()), QStringList{"data"});

    // A leftover of a killed save is removed by the next save of that target.
    testfiles::writeFile(dir.filePath(QString::fromLatin1(fw::temporaryPrefix("data")) + "abc"), "partial");
    EXPECT_FALSE(fw::saveAtomically(target, "next"));
    EXPECT_EQ(entries(dir.path()), QStringList{"data"});
}

// The files saves replace are let go of after the saves return, a few at a
// time at most: saves in quick succession never pile up open descriptors,
// and once they are done none stays open.
TEST(AtomicSave, ReplacedFilesAreLetGoOfAndNeverPileUp) {
    const auto openDescriptors = [] { return entries(QStringLiteral("/proc/self/fd")).size(); };
    QTemporaryDir dir;
    const QString target = dir.filePath("data");
    testfiles::writeFile(target, "first");
    const qsizetype before = openDescriptors();
    qsizetype most = before;
    QByteArray content;
    for (int i = 0; i < 60; ++i) {
        content = QByteArray(256 * 1024, char('a' + i % 26));
        ASSERT_FALSE(fw::saveAtomically(target, content));
        most = std::max(most, openDescriptors());
    }
    EXPECT_LE(most, before + 16);
    EXPECT_EQ(readAll(target), content);
    EXPECT_EQ(entries(dir.path()), QStringList{"data"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (openDescriptors() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openDescriptors(), before);
}

// A folder entry takes at most 255 bytes; a temporary that held the whole
// target name left no room beside a long one. Every target's temporaries
// have names of one short length, a killed save's leftover (of the earlier
// form too) still goes with the next save of its target, and a name is
// told for a leftover only in the form a save gives it.
TEST(AtomicSave, TargetsOfEveryNameLengthAreReplacedAndTheirLeftoversRecognised) {
    QTemporaryDir dir;
    for (const int length : {1, 200, 230, 255}) {
        const QString target = dir.filePath(QString(length, QLatin1Char('t')));
        for (const char* content : {"first", "second"})
            EXPECT_FALSE(fw::saveAtomically(target, content)) << length;
        EXPECT_EQ(readAll(target), "second") << length;
        EXPECT_EQ(fw::temporaryPrefix(QFile::encodeName(QFileInfo(target).fileName())).size(),
                  fw::temporaryPrefix("t").size());
    }
    const QByteArray longest(255, 't');
    const QString current = dir.filePath(QString::fromLatin1(fw::temporaryPrefix(longest)) + "k1lled0001");
    const QString earlier = dir.filePath(".t.tmp-crateloom-k1lled0002");
    const QString others = dir.filePath(QString::fromLatin1(fw::temporaryPrefix("other")) + "k1lled0003");
    for (const QString& leftover : {current, earlier, others})
        testfiles::writeFile(leftover, "partial");
    EXPECT_FALSE(fw::saveAtomically(dir.filePath(QString::fromLatin1(longest)), "third"));
    EXPECT_FALSE(fw::saveAtomically(dir.filePath("t"), "third"));
    EXPECT_FALSE(QFile::exists(current));
    EXPECT_FALSE(QFile::exists(earlier));
    EXPECT_TRUE(QFile::exists(others));

    const std::pair<QByteArray, bool> names[] = {
        {fw::temporaryPrefix(longest) + "k1lled0001", true},
        {".libKit.dylib.tmp-crateloom-0123456789", true},
        {"libKit.dylib.tmp-crateloom-0123456789", false},   // not hidden
        {".libKit.dylib.tmp-crateloom-012345678", false},   // suffix too short
        {".libKit.dylib.tmp-crateloom-0123ABCDEF", false},  // not a save's letters
        {".libKit.dylib.tmp-crateloom-0123456789.txt", false},
        {".tmp-crateloom-0123456789", false},
    };
    for (const auto& [name, leftover] : names)
        EXPECT_EQ(fw::isSaveTemporary(name), leftover) << name.constData();

    // Removing one takes a leftover's file only, never a link or another name.
    const QString link = dir.filePath(".x.tmp-crateloom-aaaaaaaaaa");
    ASSERT_TRUE(QFile::link(dir.filePath("t"), link));
    EXPECT_TRUE(fw::removeSaveLeftover(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(fw::removeSaveLeftover(dir.filePath("t")));
    EXPECT_EQ(readAll(dir.filePath("t")), "third");
    EXPECT_FALSE(fw::removeSaveLeftover(others));
    EXPECT_FALSE(QFile::exists(others));
    EXPECT_FALSE(fw::removeSaveLeftover(others)); // gone already
}

TEST(AtomicSave, ALockedFolderGivesAnErrorAsForAnyUser) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(folder));
    testfiles::writeFile(folder + "/file", "old");
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    const int code = testsupport::inChildWithoutFileCapabilities([&] {
        const auto error = fw::saveAtomically(folder + "/file", "new");
        return error && error->code == EACCES ? 0 : 1;
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readAll(folder + "/file"), "old");
}

TEST(TreeRemoval, RemovesLinksAsThemselves) {
    QTemporaryDir dir;
    const QString keep = dir.filePath("keep");
    testfiles::writeFile(keep + "/precious", "x");
    const QString tree = dir.filePath("tree");
    testfiles::writeFile(tree + "/a/b/c", "y");
    ASSERT_TRUE(QFile::link(keep, tree + "/a/linkToKeep"));
    std::uint64_t removed = 0;
    EXPECT_FALSE(fw::removeTree(tree, &removed));
    EXPECT_EQ(removed, 5u);  // c, b, the link, a, tree
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFile::exists(keep + "/precious"));
    EXPECT_TRUE(fw::removeTree(tree));  // gone already: an error
    EXPECT_TRUE(fw::removeTree("/"));
}

}  // namespace

namespace {

TEST(FileLock, SerialisesReadModifyWrite) {
    QTemporaryDir dir;
    const QString target = dir.filePath("counter");
    testfiles::writeFile(target, "0");
    // Children increment the number under the lock; without it some
    // increments would be lost.
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int n = 0; n < 20; ++n) {
                fw::FileLock lock(target);
                const int value = readAll(target).toInt();
                fw::saveAtomically(target, QByteArray::number(value + 1));
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    EXPECT_EQ(readAll(target), "160");
    EXPECT_EQ(entries(dir.path()), (QStringList{"counter", "counter.lock"}));
}

}  // namespace

namespace {

// A pipe of one page takes a large write a piece at a time, and signals
// (without restart) keep breaking into both ends' calls: each loop goes on
// from where the interrupted or short call stopped.
void noteSignal(int) {}

TEST(FullReadsAndWrites, PiecesGoOnWhereTheLastCallStopped) {
    struct sigaction interrupting {}, ignoring {}, before {}, beforePipe {};
    interrupting.sa_handler = noteSignal; // no SA_RESTART: calls return early
    ignoring.sa_handler = SIG_IGN;        // a reader gone early: the write fails
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &before), 0);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignoring, &beforePipe), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    fw::UniqueFd from(ends[0]), to(ends[1]);
    ::fcntl(to.get(), F_SETPIPE_SZ, 4096);
    QByteArray first(1000000, Qt::Uninitialized), second(500001, Qt::Uninitialized);
    for (qsizetype i = 0; i < first.size(); ++i) first[i] = char(i % 251);
    for (qsizetype i = 0; i < second.size(); ++i) second[i] = char(i % 241);
    const QByteArray whole = first + second;

    QByteArray heard;
    std::thread reader([&] {
        // Pieces larger than the pipe: each read waits for the writer.
        std::vector<char> piece(65536);
        for (;;) {
            const ssize_t got = fw::readFully(from.get(), piece.data(), piece.size());
            if (got > 0) heard.append(piece.data(), got);
            if (got < ssize_t(piece.size())) break;
        }
        from.reset();
    });
    std::atomic<bool> done{false};
    const pthread_t writer = ::pthread_self();
    std::thread signaller([&, readerThread = reader.native_handle()] {
        while (!done) {
            ::pthread_kill(readerThread, SIGUSR1);
            ::pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
    });
    char none = 0;
    iovec parts[] = {{&none, 0}, {first.data(), size_t(first.size())}, {&none, 0}, {second.data(), size_t(second.size())},
                     {&none, 0}};
    EXPECT_TRUE(fw::writeFully(to.get(), parts, int(std::size(parts))));
    done = true;
    signaller.join();
    to.reset(); // the reader's end of file
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    ::sigaction(SIGPIPE, &beforePipe, nullptr);
    ASSERT_EQ(heard.size(), whole.size());
    EXPECT_TRUE(heard == whole);

    // At an offset: up to the end, the count short of what was asked.
    QTemporaryDir dir;
    const QString file = dir.filePath("bytes");
    testfiles::writeFile(file, whole);
    const fw::CheckedOpen opened = fw::openRegularFile(file);
    ASSERT_FALSE(opened.error);
    QByteArray tail(200, '\0');
    EXPECT_EQ(fw::readFully(opened.fd.get(), tail.data(), size_t(tail.size()), off_t(whole.size() - 150)), 150);
    EXPECT_EQ(tail.left(150), whole.right(150));
}

// A running tool's pipe: what has arrived now, nothing yet, the end.
TEST(SomeReads, WhatHasArrivedNothingYetAndTheEnd) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    fw::UniqueFd from(ends[0]), to(ends[1]);
    char buffer[100];
    EXPECT_EQ(fw::readSome(from.get(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_TRUE(fw::writeFully(to.get(), "abc", 3));
    ASSERT_EQ(fw::readSome(from.get(), buffer, sizeof buffer), 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));
    to.reset();
    EXPECT_EQ(fw::readSome(from.get(), buffer, sizeof buffer), 0);
}

// The kernel's copy: to the end at the descriptors' positions, a range at
// an offset (the positions left alone), a range past the end cut short.
TEST(KernelCopies, ToTheEndOrARangeAtAnOffset) {
    QTemporaryDir dir;
    QByteArray whole((3 << 20) + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < whole.size(); ++i) whole[i] = char(i % 251);
    testfiles::writeFile(dir.filePath("source"), whole);
    const fw::CheckedOpen source = fw::openRegularFile(dir.filePath("source"));
    ASSERT_FALSE(source.error);
    const auto target = [&](const char* name) {
        return fw::UniqueFd(::open(QFile::encodeName(dir.filePath(name)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    };
    const auto contentOf = [&](const char* name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    fw::UniqueFd all = target("all");
    const fw::RangeCopy copied = fw::copyFileRange(source.fd.get(), all.get(), -1, -1);
    EXPECT_EQ(copied.error, 0);
    EXPECT_EQ(copied.copied, std::uint64_t(whole.size()));
    EXPECT_EQ(::lseek(source.fd.get(), 0, SEEK_CUR), off_t(whole.size()));
    EXPECT_TRUE(contentOf("all") == whole);

    fw::UniqueFd part = target("part");
    ASSERT_EQ(::ftruncate(part.get(), off_t(whole.size())), 0);
    const fw::RangeCopy range = fw::copyFileRange(source.fd.get(), part.get(), 1000, 5000);
    EXPECT_EQ(range.error, 0);
    EXPECT_EQ(range.copied, 5000u);
    EXPECT_EQ(::lseek(part.get(), 0, SEEK_CUR), 0);
    EXPECT_TRUE(contentOf("part").mid(1000, 5000) == whole.mid(1000, 5000));

    const fw::RangeCopy tail = fw::copyFileRange(source.fd.get(), part.get(), off_t(whole.size() - 10), 100);
    EXPECT_EQ(tail.error, 0);
    EXPECT_EQ(tail.copied, 10u);

    const fw::RangeCopy refused = fw::copyFileRange(-1, part.get(), 0, 10);
    EXPECT_EQ(refused.error, EBADF);
    EXPECT_EQ(refused.copied, 0u);
}

}  // namespace
