// The zip writer that compresses on every core: the archives' form (checked
// field by field against what libarchive's writer makes of the same tree),
// their independent readers, and hostile trees.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ParallelZip.h"
#include "ToolRunner.h"
#include "framework/SafeFiles.h"

using namespace commandtests;

namespace {

const QString kDitto = QStringLiteral("/usr/bin/ditto");

uint32_t le32(const QByteArray& b, qint64 at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + i]);
    return v;
}
uint16_t le16(const QByteArray& b, qint64 at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }
uint64_t le64(const QByteArray& b, qint64 at) { return uint64_t(le32(b, at)) | (uint64_t(le32(b, at + 4)) << 32); }
void zero(QByteArray& b, qint64 at, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = 0;
}

// Reading the tree to archive it moves its access times; they are the one
// field that differs between two archives of one tree.
void blankAccessTime(QByteArray& record, qint64 field, uint16_t id) {
    if (id == 0x5455 && (uint8_t(record[field + 4]) & 3) == 3)
        zero(record, field + 9, 4);
}

struct Central {
    QByteArray name;
    uint16_t method = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint32_t mode = 0;
};

struct Layout {
    // Every byte but the compressed data, its sizes and offsets: of each
    // entry (local header and data descriptor; central record), and the end.
    std::vector<QByteArray> locals;
    std::vector<QByteArray> centrals;
    QByteArray tail;
    std::vector<Central> entries;
    QString problem;
};

// Reads an archive by its central directory and puts together what must not
// change when only the compression does: each local header, data descriptor
// and central record with compressed sizes and offsets blanked, the data left
// out, and the end records likewise.
Layout layoutOf(const QByteArray& zip) {
    Layout out;
    const qint64 eocd = zip.size() - 22;
    if (eocd < 0 || le32(zip, eocd) != 0x06054b50) {
        out.problem = "no end record";
        return out;
    }
    uint64_t count = le16(zip, eocd + 10);
    uint64_t cdOffset = le32(zip, eocd + 16);
    QByteArray tail = zip.mid(eocd);
    zero(tail, 12, 8);
    if (count == 0xffff || cdOffset == 0xffffffffu) {
        const qint64 locator = eocd - 20;
        const qint64 z64 = qint64(le64(zip, locator + 8));
        count = le64(zip, z64 + 32);
        cdOffset = le64(zip, z64 + 48);
        QByteArray records = zip.mid(z64, eocd - z64);
        zero(records, 40, 16);     // size and offset of the directory
        zero(records, 56 + 8, 8);  // where the zip64 record lies
        tail = records + tail;
    }
    qint64 at = qint64(cdOffset);
    for (uint64_t i = 0; i < count; ++i) {
        if (le32(zip, at) != 0x02014b50) {
            out.problem = "bad central record";
            return out;
        }
        Central c;
        c.method = le16(zip, at + 10);
        c.compressed = le32(zip, at + 20);
        c.size = le32(zip, at + 24);
        const int n = le16(zip, at + 28), e = le16(zip, at + 30), k = le16(zip, at + 32);
        c.mode = le32(zip, at + 38) >> 16;
        c.offset = le32(zip, at + 42);
        c.name = zip.mid(at + 46, n);
        QByteArray record = zip.mid(at, 46 + n + e + k);
        // The zip64 field holds the large values in a fixed order.
        for (qint64 x = at + 46 + n; x < at + 46 + n + e;) {
            const uint16_t id = le16(zip, x), len = le16(zip, x + 2);
            blankAccessTime(record, x - at, id);
            if (id == 1) {
                qint64 v = x + 4;
                if (c.size == 0xffffffffu) c.size = le64(zip, v), v += 8;
                if (c.compressed == 0xffffffffu) {
                    c.compressed = le64(zip, v);
                    zero(record, v - at, 8);
                    v += 8;
                }
                if (c.offset == 0xffffffffu) {
                    c.offset = le64(zip, v);
                    zero(record, v - at, 8);
                }
            }
            x += 4 + len;
        }
        zero(record, 20, 4);
        zero(record, 42, 4);
        out.centrals.push_back(record);
        // The entry itself.
        const qint64 local = qint64(c.offset);
        if (le32(zip, local) != 0x04034b50) {
            out.problem = "bad local header";
            return out;
        }
        const int ln = le16(zip, local + 26), le = le16(zip, local + 28);
        QByteArray header = zip.mid(local, 30 + ln + le);
        zero(header, 18, 4);
        for (qint64 x = 30 + ln; x < 30 + ln + le;) {
            const uint16_t id = le16(header, x), len = le16(header, x + 2);
            if (id == 1 && len >= 16)
                zero(header, x + 12, 8);
            blankAccessTime(header, x, id);
            x += 4 + len;
        }
        QByteArray skeleton = header;
        if (le16(zip, local + 6) & 8) {
            const qint64 d = local + 30 + ln + le + qint64(c.compressed);
            const bool wide = le16(zip, local + 4) == 45;
            QByteArray descriptor = zip.mid(d, wide ? 24 : 16);
            zero(descriptor, 8, wide ? 8 : 4);
            skeleton += descriptor;
        }
        out.locals.push_back(skeleton);
        out.entries.push_back(c);
        at += 46 + n + e + k;
    }
    out.tail = tail;
    return out;
}

QByteArray rawRead(const QByteArray& path) {
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY);
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, qsizetype(n));
    if (fd >= 0)
        ::close(fd);
    return out;
}

bool rawWrite(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

// The archive libarchive's writer makes of the same tree, walked in the same
// order (names sorted bytewise, a folder before its contents), each entry
// all stored or all deflated, metadata entries copied from `ours`.
bool referenceZip(const QString& source, const QString& top, const QString& path, const QByteArray& ours,
                  const Layout& layout, bool store) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(a.get());
    archive_write_set_format_option(a.get(), "zip", "compression", store ? "store" : "deflate");
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const Central& c : layout.entries) {
        QByteArray relative = c.name;
        if (relative.endsWith('/'))
            relative.chop(1);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        QByteArray data;
        if (relative.startsWith("__MACOSX/")) {
            // Metadata: its bytes come from our archive; its form is libarchive's.
            std::unique_ptr<archive, decltype(&archive_read_free)> r(archive_read_new(), &archive_read_free);
            archive_read_support_format_zip_seekable(r.get());
            archive_read_open_memory(r.get(), ours.constData(), size_t(ours.size()));
            archive_entry* e = nullptr;
            while (archive_read_next_header(r.get(), &e) == ARCHIVE_OK) {
                if (QByteArray(archive_entry_pathname(e)) == c.name) {
                    data.resize(qsizetype(archive_entry_size(e)));
                    archive_read_data(r.get(), data.data(), size_t(data.size()));
                    break;
                }
            }
            struct stat owner {};
            QByteArray ownerPath = relative.mid(9);
            const qint64 slash = ownerPath.lastIndexOf('/');
            ownerPath = slash < 0 ? ownerPath.mid(2) : ownerPath.left(slash + 1) + ownerPath.mid(slash + 3);
            const QByteArray base = QFile::encodeName(QFileInfo(source).path()) + "/" + ownerPath;
            if (::lstat(base.constData(), &owner) != 0) {
                ADD_FAILURE() << "no owner " << base.toStdString();
                return false;
            }
            archive_entry_set_pathname(entry.get(), relative.constData());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), data.size());
            archive_entry_set_mtime(entry.get(), owner.st_mtim.tv_sec, owner.st_mtim.tv_nsec);
        } else {
            QByteArray onDisk = QFile::encodeName(source);
            const QByteArray prefix = QFile::encodeName(top);
            if (relative != prefix)
                onDisk += relative.mid(prefix.size());
            struct stat st {};
            if (::lstat(onDisk.constData(), &st) != 0) {
                ADD_FAILURE() << "no item " << onDisk.toStdString();
                return false;
            }
            archive_entry_copy_stat(entry.get(), &st);
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t n = ::readlink(onDisk.constData(), target, sizeof target);
                archive_entry_copy_symlink(entry.get(), QByteArray(target, int(n)).constData());
                archive_entry_set_size(entry.get(), 0);
            } else if (S_ISDIR(st.st_mode)) {
                archive_entry_set_size(entry.get(), 0);
                relative += '/';
            } else {
                data = rawRead(onDisk);
            }
            archive_entry_copy_pathname(entry.get(), relative.constData());
            archive_entry_set_uname(entry.get(), nullptr);
            archive_entry_set_gname(entry.get(), nullptr);
        }
        if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN) {
            ADD_FAILURE() << relative.toStdString() << ": " << archive_error_string(a.get());
            return false;
        }
        if (!data.isEmpty() && archive_write_data(a.get(), data.constData(), size_t(data.size())) < 0)
            return false;
    }
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

// Where two skeletons part, with the bytes around it; empty when equal.
QString firstDifference(const QByteArray& ours, const QByteArray& theirs) {
    if (ours == theirs)
        return {};
    qsizetype i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i])
        ++i;
    const qsizetype from = std::max<qsizetype>(0, i - 48);
    return QStringLiteral("at %1 of %2/%3: ours %4 theirs %5")
        .arg(i)
        .arg(ours.size())
        .arg(theirs.size())
        .arg(QString::fromLatin1(ours.mid(from, 80).toHex()), QString::fromLatin1(theirs.mid(from, 80).toHex()));
}

// Our archive's form against the serial writer's, entry by entry: each
// entry as the reference of its method wrote it.
void expectSameForm(const QString& source, const QString& top, const QString& folder, const QByteArray& ours,
                    const Layout& layout) {
    Layout refs[2];
    for (int store = 0; store < 2; ++store) {
        const QString path = folder + (store ? "/stored.zip" : "/deflated.zip");
        ASSERT_TRUE(referenceZip(source, top, path, ours, layout, store));
        refs[store] = layoutOf(readFile(path));
        ASSERT_TRUE(refs[store].problem.isEmpty());
        ASSERT_EQ(refs[store].entries.size(), layout.entries.size());
        QFile::remove(path);
    }
    int failures = 0;
    for (size_t i = 0; i < layout.entries.size() && failures < 5; ++i) {
        const Layout& ref = refs[layout.entries[i].method == 0 ? 1 : 0];
        const QString local = firstDifference(layout.locals[i], ref.locals[i]);
        const QString central = firstDifference(layout.centrals[i], ref.centrals[i]);
        EXPECT_TRUE(local.isEmpty()) << layout.entries[i].name.toStdString() << " local " << local.toStdString();
        EXPECT_TRUE(central.isEmpty()) << layout.entries[i].name.toStdString() << " central " << central.toStdString();
        failures += !local.isEmpty() || !central.isEmpty();
    }
    EXPECT_TRUE(firstDifference(layout.tail, refs[0].tail).isEmpty()) << firstDifference(layout.tail, refs[0].tail).toStdString();
}

QByteArray randomBytes(qsizetype n) {
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator gen(n);
    for (qsizetype i = 0; i < n; i += 4) {
        const uint32_t v = gen.generate();
        for (qsizetype k = 0; k < 4 && i + k < n; ++k)
            out[i + k] = char(v >> (8 * k));
    }
    return out;
}

QByteArray textBytes(qsizetype n) {
    QByteArray out;
    for (int i = 0; out.size() < n; ++i)
        out += "<key>CFBundleVersion</key><string>" + QByteArray::number(i * 7919 % 10007) + "</string>\n";
    out.truncate(n);
    return out;
}

void setTime(const QString& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// What a reader other than ours says of an archive; empty when it accepts it.
QString readerComplaint(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(600000))
        return program + " did not finish";
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(p.readAll()).right(2000);
    return {};
}

QStringList unzipListing(const QString& zip) {
    QProcess p;
    p.start("unzip", {"-Z1", zip});
    p.waitForFinished(600000);
    QStringList names = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return names;
}

// Every name below root in the order ditto walks it: sorted bytewise, a
// folder before what it holds.
void walkOrder(const QByteArray& root, const QByteArray& name, QList<QByteArray>& out) {
    struct stat st {};
    ::lstat(root.constData(), &st);
    out << (S_ISDIR(st.st_mode) ? name + "/" : name);
    if (!S_ISDIR(st.st_mode))
        return;
    QList<QByteArray> children;
    if (DIR* dir = ::opendir(root.constData())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                children << QByteArray(e->d_name);
        ::closedir(dir);
    }
    std::sort(children.begin(), children.end());
    for (const QByteArray& child : children)
        walkOrder(root + "/" + child, name + "/" + child, out);
}

} // namespace

TEST(ParallelZip, FormMatchesTheSerialWriterAndEveryReaderAcceptsIt) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath("Form.app");
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/Resources/Empty.lproj"));
    ASSERT_TRUE(writeFile(app + "/Contents/Info.plist", textBytes(3000)));
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/Form", randomBytes(600000), 0755)); // stored
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/tiny", "hello hello hello hello hello\n", 0700));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/empty", QByteArray()));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/Big.txt", textBytes(9 << 20)));          // in pieces
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/Big.bin", randomBytes((5 << 20) + 17))); // pieces, then stored
    // Random at the head only: the rest still shrinks, so it is deflated.
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/Mixed.bin", randomBytes(100000) + QByteArray(900000, 'z')));
    // Packed data between parts that shrink, as in code with its headers,
    // whole and in pieces: deflated, the packed part in stored blocks.
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/Headed", QByteArray(4096, '\0') + randomBytes(700000) + QByteArray(512, '\0'), 0755));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/Layered.bin", textBytes(2 << 20) + randomBytes(3 << 20) + textBytes(1 << 20)));
    // Large and packed but for its head and tail: whether its stream would
    // come out smaller is found before anything of it is written. Headers
    // too small to pay for the stored blocks' framing: stored; a head that
    // pays for it: deflated.
    ASSERT_TRUE(writeFile(app + "/Contents/MacOS/Coded", QByteArray(256, '\0') + randomBytes(6 << 20) + QByteArray(256, 'Z'), 0755));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/Padded.bin", QByteArray(256 << 10, '\0') + randomBytes((6 << 20) + 3)));
    // Bytes as evenly spread as packed data's, but repeating within a sample.
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/Repeated.bin", randomBytes(300).repeated(3000)));
    ASSERT_TRUE(writeFile(app + "/Contents/Resources/\xc3\xa9t\xc3\xa9.txt", "composed"));
    ASSERT_TRUE(rawWrite(QFile::encodeName(app) + "/Contents/Resources/raw\xff", "not UTF-8"));
    ASSERT_TRUE(QFile::link("MacOS/Form", app + "/Contents/Alias"));
    ASSERT_TRUE(QFile::link("/etc/passwd", app + "/Contents/Outside"));  // kept as a link, never followed
    ASSERT_TRUE(QFile::link("../../../..", app + "/Contents/Up"));
    ASSERT_TRUE(setUserAttribute(app + "/Contents/Info.plist", "user.com.apple.FinderInfo", QByteArray(32, 'f')));
    ASSERT_TRUE(setUserAttribute(app, "user.com.example.note", "note"));
    setTime(app + "/Contents/MacOS/tiny", 100000000);          // before 1980: the format's first day
    setTime(app + "/Contents/Resources/empty", 4200000000LL);   // beyond 2106
    setTime(app + "/Contents/Outside", 1500000001);

    const QString zip = tmp.filePath("Form.zip");
    const ToolRun made = runTool(kDitto, {"-ck", "--sequesterRsrc", "--keepParent", app, zip});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_TRUE(made.err.isEmpty()) << made.err.toStdString();
    const QByteArray ours = readFile(zip);
    const Layout layout = layoutOf(ours);
    ASSERT_TRUE(layout.problem.isEmpty()) << layout.problem.toStdString();

    // Stored where deflate gains nothing, and only there.
    std::map<QByteArray, Central> byName;
    for (const Central& c : layout.entries)
        byName[c.name] = c;
    EXPECT_EQ(byName["Form.app/Contents/MacOS/Form"].method, 0);
    EXPECT_EQ(byName["Form.app/Contents/Resources/Big.bin"].method, 0);
    EXPECT_EQ(byName["Form.app/Contents/Resources/Big.bin"].compressed, uint64_t((5 << 20) + 17));
    EXPECT_EQ(byName["Form.app/Contents/Resources/empty"].method, 0);
    EXPECT_EQ(byName["Form.app/Contents/Resources/Mixed.bin"].method, 8);
    EXPECT_EQ(byName["Form.app/Contents/MacOS/Headed"].method, 8);
    EXPECT_LT(byName["Form.app/Contents/MacOS/Headed"].compressed, uint64_t(700000 + 512));
    EXPECT_EQ(byName["Form.app/Contents/Resources/Layered.bin"].method, 8);
    EXPECT_LT(byName["Form.app/Contents/Resources/Layered.bin"].compressed, uint64_t((3 << 20) + (1 << 20)));
    EXPECT_EQ(byName["Form.app/Contents/MacOS/Coded"].method, 0);
    EXPECT_EQ(byName["Form.app/Contents/MacOS/Coded"].compressed, uint64_t(256 + (6 << 20) + 256));
    EXPECT_EQ(byName["Form.app/Contents/Resources/Padded.bin"].method, 8);
    EXPECT_LT(byName["Form.app/Contents/Resources/Padded.bin"].compressed, uint64_t((6 << 20) + 3 + (16 << 10)));
    EXPECT_EQ(byName["Form.app/Contents/Resources/Repeated.bin"].method, 8);
    EXPECT_LT(byName["Form.app/Contents/Resources/Repeated.bin"].compressed, uint64_t(300 * 3000 / 50));
    EXPECT_EQ(byName["Form.app/Contents/Info.plist"].method, 8);
    EXPECT_EQ(byName["Form.app/Contents/MacOS/tiny"].method, 8);
    EXPECT_EQ(byName["Form.app/Contents/Resources/Big.txt"].method, 8);
    EXPECT_LT(byName["Form.app/Contents/Resources/Big.txt"].compressed, uint64_t(2 << 20));
    EXPECT_EQ(byName["Form.app/Contents/Outside"].mode, uint32_t(S_IFLNK | 0777));

    // Every byte but the data is what the serial writer makes of the tree.
    expectSameForm(app, "Form.app", tmp.path(), ours, layout);

    // The walk's order, each entry once, as the central directory and
    // Info-ZIP list them; then the independent readers.
    QList<QByteArray> order;
    walkOrder(QFile::encodeName(app), "Form.app", order);
    QList<QByteArray> names;
    for (const Central& c : layout.entries)
        if (!c.name.startsWith("__MACOSX/"))
            names << c.name;
    EXPECT_EQ(names, order);
    // The readers other than ours take names as UTF-8 where the flag says
    // so; a name that is not is left to the form check above.
    ASSERT_EQ(::unlink((QFile::encodeName(app) + "/Contents/Resources/raw\xff").constData()), 0);
    ASSERT_EQ(runTool(kDitto, {"-ck", "--sequesterRsrc", "--keepParent", app, zip}).exitCode, 0);
    QStringList listed;
    for (const Central& c : layoutOf(readFile(zip)).entries)
        listed << QString::fromUtf8(c.name);
    EXPECT_EQ(unzipListing(zip), listed);
    EXPECT_EQ(readerComplaint("unzip", {"-tq", zip}).toStdString(), "");
    EXPECT_EQ(readerComplaint("bsdtar", {"-tf", zip}).toStdString(), "");
    EXPECT_EQ(readerComplaint("python3", {"-c", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                                "bad = z.testzip()\nsys.exit(1 if bad else 0)",
                                          zip})
                  .toStdString(),
              "");

    // And ours gives the tree back: contents, modes, links as links.
    const QString dest = tmp.filePath("dest");
    const ToolRun back = runTool(kDitto, {"-xk", "--sequesterRsrc", zip, dest});
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    for (const char* file : {"/Contents/Info.plist", "/Contents/MacOS/Form", "/Contents/Resources/Big.txt",
                             "/Contents/Resources/Big.bin", "/Contents/Resources/Mixed.bin", "/Contents/MacOS/tiny",
                             "/Contents/MacOS/Headed", "/Contents/Resources/Layered.bin", "/Contents/MacOS/Coded",
                             "/Contents/Resources/Padded.bin"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readFile(dest + "/Form.app" + file), readFile(app + file));
        EXPECT_EQ(modeOf(dest + "/Form.app" + file), modeOf(app + file));
    }
    EXPECT_EQ(QFileInfo(dest + "/Form.app/Contents/Outside").symLinkTarget(), QStringLiteral("/etc/passwd"));
    EXPECT_EQ(attributeValue(dest + "/Form.app/Contents/Info.plist", "user.com.apple.FinderInfo"), QByteArray(32, 'f'));
}

TEST(ParallelZip, ManySmallFilesKeepTheirOrderPastTheSixteenBitCount) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath("Many");
    const int folders = 100, perFolder = 1000; // 100,000 files and 100 folders
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/f%1").arg(f, 3, 10, QChar('0'));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < perFolder; ++i) {
            const QByteArray path = QFile::encodeName(folder + QStringLiteral("/%1").arg(i, 4, 10, QChar('0')));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            const QByteArray data = "file " + QByteArray::number(f * perFolder + i) + " of many many many\n";
            ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
            ::close(fd);
        }
    }
    const QString zip = tmp.filePath("many.zip");
    const ToolRun made = runTool(kDitto, {"-ck", "--keepParent", root, zip});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QByteArray ours = readFile(zip);
    const Layout layout = layoutOf(ours);
    ASSERT_TRUE(layout.problem.isEmpty()) << layout.problem.toStdString();
    ASSERT_EQ(layout.entries.size(), size_t(1 + folders + folders * perFolder));
    QList<QByteArray> order;
    walkOrder(QFile::encodeName(root), "Many", order);
    QList<QByteArray> names;
    for (const Central& c : layout.entries)
        names << c.name;
    EXPECT_EQ(names, order);
    EXPECT_EQ(unzipListing(zip).size(), qsizetype(order.size()));
    EXPECT_EQ(readerComplaint("unzip", {"-tq", zip}).toStdString(), "");

    // The zip64 end records, as the serial writer makes them.
    expectSameForm(root, "Many", tmp.path(), ours, layout);
}

TEST(ParallelZip, FilesThatShrinkOrVanishAreRefusedByName) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("file.bin");
    ASSERT_TRUE(writeFile(file, textBytes(1000)));
    struct Case {
        const char* what;
        QString path;
        uint64_t size; // what the walk saw
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"shrank, whole", file, 2000, "file.bin: the file shrank while it was archived"},
        {"shrank, in pieces", file, 20 << 20, "file.bin: the file shrank while it was archived"},
        {"vanished", tmp.filePath("gone.bin"), 10, "gone.bin: No such file or directory"},
        {"vanished, large", tmp.filePath("gone.bin"), 20 << 20, "gone.bin: No such file or directory"},
        // A pipe is refused without waiting for a writer that never comes.
        {"became a pipe", tmp.filePath("pipe"), 10, "pipe: not a regular file"},
        {"became a pipe, large", tmp.filePath("pipe"), 20 << 20, "pipe: not a regular file"},
    };
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath("pipe")).constData(), 0644), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = tmp.filePath("out.zip");
        fw::AtomicFile output(out);
        ASSERT_TRUE(output.open());
        commands::ParallelZip zip(output.fd(), "out.zip");
        commands::ZipEntryInfo before{"before.txt", S_IFREG | 0644, 0, 0, 1700000000, {}, {}};
        EXPECT_TRUE(zip.addData(before, "fine"));
        commands::ZipEntryInfo info{"file.bin", S_IFREG | 0644, 0, 0, 1700000000, {}, {}};
        zip.addFile(info, QFile::encodeName(c.path).toStdString(), c.size);
        zip.addData(before, "after");
        EXPECT_FALSE(zip.finish());
        EXPECT_TRUE(QString::fromStdString(zip.problem()).endsWith(c.reason)) << zip.problem();
        // Nothing is committed: the target never appears.
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("out.zip")));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), (QStringList{"file.bin", "pipe"}));
}

// The name and data of every entry, in the archive's order.
std::vector<std::pair<QByteArray, QByteArray>> entriesOf(const QString& zip) {
    std::vector<std::pair<QByteArray, QByteArray>> out;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(zip).constData(), 1 << 16) != ARCHIVE_OK)
        return out;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        QByteArray data;
        char buffer[65536];
        for (la_ssize_t n; (n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0;)
            data.append(buffer, qsizetype(n));
        out.emplace_back(archive_entry_pathname(entry), data);
    }
    return out;
}

// Each file's companion entry (its metadata, made by the worker from the
// open file) follows the file, whatever worker finished first: none where
// the file gave none, and one gathered again when it is written where it
// was too large for a worker.
TEST(ParallelZip, CompanionEntriesFollowTheirFiles) {
    QTemporaryDir tmp;
    enum Kind { Plain, None, Huge };
    const int files = 300;
    auto kindOf = [](int i) { return i % 5 == 1 ? None : i % 5 == 2 ? Huge : Plain; };
    auto fileData = [&](int i) {
        // One file large enough to be compressed in pieces.
        const QByteArray head = kindOf(i) == None ? "none" : kindOf(i) == Huge ? "huge" : "meta";
        return head + (i == 150 ? textBytes(6 << 20) : textBytes(100 + i * 37));
    };
    // The metadata made from what the descriptor reads: it must be the file's.
    auto metaOf = [](const QByteArray& head, int i) {
        return head == "huge" ? QByteArray(40000, char('a' + i % 26)) : "meta of " + QByteArray::number(i);
    };
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(writeFile(tmp.filePath(QStringLiteral("f%1").arg(i)), fileData(i)));
    const QString out = tmp.filePath("out.zip");
    fw::AtomicFile output(out);
    ASSERT_TRUE(output.open());
    commands::ParallelZip zip(output.fd(), "out.zip");
    zip.companion = [&](const std::string& path, int fd, size_t limit, std::string& data, bool& tooLarge,
                        std::string&) {
        char head[4];
        if (::pread(fd, head, 4, 0) != 4)
            return false;
        const int i = std::stoi(path.substr(path.rfind('f') + 1));
        const QByteArray meta = std::string_view(head, 4) == "none" ? QByteArray() : metaOf(QByteArray(head, 4), i);
        tooLarge = size_t(meta.size()) > limit;
        if (!tooLarge)
            data = meta.toStdString();
        return true;
    };
    std::vector<std::pair<QByteArray, QByteArray>> expected;
    for (int i = 0; i < files; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        const QByteArray data = fileData(i);
        const commands::ZipEntryInfo info{name.toStdString(), S_IFREG | 0644, 0, 0, 1700000000, {}, {}};
        const commands::ZipEntryInfo meta{"m/" + name.toStdString(), S_IFREG | 0644, 0, 0, 1700000000, {}, {}};
        ASSERT_TRUE(zip.addFile(info, QFile::encodeName(tmp.filePath(name)).toStdString(), uint64_t(data.size()), &meta));
        expected.emplace_back(name, data);
        if (kindOf(i) != None)
            expected.emplace_back("m/" + name, metaOf(data.left(4), i));
    }
    ASSERT_TRUE(zip.finish()) << zip.problem();
    ASSERT_TRUE(output.commit());
    const auto entries = entriesOf(out);
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i].first, expected[i].first) << i;
        ASSERT_TRUE(entries[i].second == expected[i].second) << entries[i].first.toStdString();
    }
    EXPECT_EQ(readerComplaint("unzip", {"-tq", out}).toStdString(), "");
}

TEST(ParallelZip, CompanionThatFailsIsToldAndLeavesNoArchive) {
    QTemporaryDir tmp;
    for (const uint64_t size : {uint64_t(1000), uint64_t(6) << 20}) {
        SCOPED_TRACE(size);
        const QString file = tmp.filePath("file.txt");
        ASSERT_TRUE(writeFile(file, textBytes(qsizetype(size))));
        const QString out = tmp.filePath("out.zip");
        {
            fw::AtomicFile output(out);
            ASSERT_TRUE(output.open());
            commands::ParallelZip zip(output.fd(), "out.zip");
            zip.companion = [](const std::string& path, int, size_t, std::string&, bool&, std::string& problem) {
                problem = path + ": Permission denied";
                return false;
            };
            const commands::ZipEntryInfo info{"file.txt", S_IFREG | 0644, 0, 0, 1700000000, {}, {}};
            const commands::ZipEntryInfo meta{"m/file.txt", S_IFREG | 0644, 0, 0, 1700000000, {}, {}};
            zip.addFile(info, QFile::encodeName(file).toStdString(), size, &meta);
            EXPECT_FALSE(zip.finish());
            EXPECT_EQ(zip.problem(), QFile::encodeName(file).toStdString() + ": Permission denied");
        }
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST(ParallelZip, FullDiskLeavesNoArchive) {
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeFile(src + QStringLiteral("/r%1").arg(i), randomBytes(300000 + i)));
    // The tool may write files of at most 2 MiB, as on a full disk.
    const auto limited = [](QProcess& p) {
        p.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{2 << 20, 2 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    };
    const QString out = tmp.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const ToolRun run = runTool(kDitto, {"-ck", src, out + "/src.zip"}, QProcessEnvironment::systemEnvironment(), limited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("src.zip: File too large")) << run.err.toStdString();
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(ParallelZip, SparseFileBeyondFourGiBTakesTheWideForm) {
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src));
    const QByteArray huge = QFile::encodeName(src + "/huge");
    const int fd = ::open(huge.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = (off_t(4) << 30) + 100;
    ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
    ::close(fd);
    ASSERT_TRUE(writeFile(src + "/small", "abc"));
    const QString zip = tmp.filePath("huge.zip");
    const ToolRun made = runTool(kDitto, {"-ck", src, zip});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const Layout layout = layoutOf(readFile(zip));
    ASSERT_TRUE(layout.problem.isEmpty()) << layout.problem.toStdString();
    ASSERT_EQ(layout.entries.size(), size_t(2));
    EXPECT_EQ(layout.entries[0].name, QByteArray("huge"));
    EXPECT_EQ(layout.entries[0].size, uint64_t(size));
    EXPECT_EQ(layout.entries[0].method, 8);
    EXPECT_EQ(readerComplaint("unzip", {"-tq", zip}).toStdString(), "");
}

// A file of many pieces whose last piece is one byte: by the time the pieces
// before it are written its compression is done, so the file's entry ends and
// leaves the queue within the call that handed that piece out. Several such
// files (holes, so quick to make and to compress) give that moment many
// chances; the archive must read back whole.
TEST(ParallelZip, FilesWhoseLastPieceEndsAtOnceAreWrittenWhole) {
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src");
    ASSERT_TRUE(QDir().mkpath(src));
    const QByteArray body = randomBytes(qsizetype(40) << 20) + QByteArray("!");
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(writeFile(src + QStringLiteral("/file%1").arg(i), body));
    const QString zip = tmp.filePath("pieces.zip");
    const ToolRun made = runTool(kDitto, {"-ck", src, zip});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const Layout layout = layoutOf(readFile(zip));
    ASSERT_TRUE(layout.problem.isEmpty()) << layout.problem.toStdString();
    EXPECT_EQ(layout.entries.size(), size_t(kFiles));
    EXPECT_EQ(readerComplaint("unzip", {"-tq", zip}).toStdString(), "");
}
