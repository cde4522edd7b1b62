/*
 * Makes the inputs of the packaging tests and reads back results: an application folder on disk, a
 * cpio archive in memory, a text listing of a folder tree and the run of an outside program. The
 * functions share no state and can be called in any order. Two trees can be compared by listing
 * both roots, since the listing holds relative paths in sorted order.
 */
#include "packaging/PackagingFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AppBundleBuilder.h"
#include "support/TestFiles.h"

namespace packagingtests {

QString writeSampleApplication(const QString& folder, const QString& name) {
    const QString app = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    fixtures::writeApplication(app, name, QStringLiteral("com.example.tool"), fixtures::plainExecutable(),
                               QStringLiteral("APPL"), {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2")}});
    testfiles::writeFile(app + QStringLiteral("/Contents/Resources/en.lproj/Strings.txt"), QByteArray("hello = world\n"));
    QByteArray big(200000, '\0');
    // The pattern starts 0, 138, 25 and repeats after 251 bytes, so the file is the same on every
    // run and a shifted block would not match.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) % 251);
    testfiles::writeFile(app + QStringLiteral("/Contents/Resources/data.bin"), big);
    QDir().mkpath(app + QStringLiteral("/Contents/Frameworks"));
    // The target is relative to the link's own folder, so the link still resolves after the
    // application is moved or copied as a whole.
    QFile::link(QStringLiteral("../Resources/data.bin"), app + QStringLiteral("/Contents/Frameworks/data-link"));
    return app;
}

QByteArray makeCpio(const std::vector<CpioEntry>& entries) {
    QByteArray out;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_set_format_cpio(a.get());
    archive_write_add_filter_gzip(a.get());
    std::size_t used = 0;
    // The compressed archive has to fit in these 8 MiB; libarchive counts the bytes it has written
    // in used.
    QByteArray buffer(8 << 20, '\0');
    archive_write_open_memory(a.get(), buffer.data(), size_t(buffer.size()), &used);
    int inode = 1;
    for (const CpioEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.constData());
        archive_entry_set_ino(entry.get(), inode++);
        // Folders and links keep size 0; a file's real size has to be in its header, which is
        // written before its data.
        archive_entry_set_size(entry.get(), 0);
        switch (e.kind) {
        case CpioEntry::File:
            archive_entry_set_mode(entry.get(), S_IFREG | 0644);
            archive_entry_set_size(entry.get(), e.contents.size());
            break;
        case CpioEntry::Folder:
            archive_entry_set_mode(entry.get(), S_IFDIR | 0755);
            break;
        case CpioEntry::Link:
            archive_entry_set_mode(entry.get(), S_IFLNK | 0755);
            archive_entry_set_symlink(entry.get(), e.contents.constData());
            break;
        }
        archive_write_header(a.get(), entry.get());
        if (e.kind == CpioEntry::File && !e.contents.isEmpty())
            archive_write_data(a.get(), e.contents.constData(), size_t(e.contents.size()));
    }
    // Closing writes the trailer and flushes gzip, so used is final from here on.
    archive_write_close(a.get());
    return buffer.left(qsizetype(used));
}

QStringList describeTree(const QString& root) {
    QStringList items;
    // System is needed to list links whose target is missing; links to folders are listed but not
    // entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString what;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the length comes from n; a failed call gives
            // an empty target.
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            what = QStringLiteral("link:") + QString::fromLocal8Bit(target, n > 0 ? int(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            what = QStringLiteral("folder");
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            // Up to 32 bytes are listed as hex: the 14 bytes of "hello = world\n" with mode 644
            // give file:644:68656c6c6f203d20776f726c640a:14.
            what = QStringLiteral("file:%1:").arg(st.st_mode & 0777, 0, 8) + QString::fromLatin1(f.readAll().toHex().left(64)) +
                   QStringLiteral(":%1").arg(st.st_size);
        }
        items << QDir(root).relativeFilePath(path) + QLatin1Char(':') + what;
    }
    items.sort();
    return items;
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    ProgramRun run;
    // A program that does not start gives the default run: exit code -1 and no output.
    if (!process.waitForStarted(10000))
        return run;
    process.waitForFinished(120000);
    run.output = QString::fromLocal8Bit(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

}  // namespace packagingtests
