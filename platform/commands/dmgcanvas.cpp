// The disk-image tool's command-line program: dmgcanvas <template> <out.dmg>
//
// The template is a property list (XML or binary) of this form:
//   VolumeName  string   the volume's name (required)
//   Items       array    what the volume shows (required, not empty); each a
//                        dictionary with either
//                          Source  string  a file or folder to copy in (a
//                                          relative path starts at the
//                                          template's folder), or
//                          Link    string  the target of a symbolic link,
//                                          such as "/Applications",
//                        and optionally
//                          Name    string  its name on the volume (else the
//                                          source's file name; required for
//                                          a link)
//                          X, Y    integer its position in the window
//   WindowSize  dict     optional: Width and Height, integers
//   Background  string   optional: a picture, stored as ".background/<name>"
// X and Y come together, as do Width and Height. Positions and the window
// size go into the ".DS_Store" at the volume's root, which holds the window's
// layout; the background picture is copied but not shown, as showing it
// needs an alias to the file on the finished volume.
//
// The volume is a hybrid ISO 9660 / HFS+ file system made with xorriso,
// keeping the sources' modes, streamed into a compressed UDIF image. Exit codes:
//   0 done, 2 wrong arguments, 3 no template, 4 unreadable template,
//   5 something in the way of the image, 6 the image could not be made,
//   7 invalid template, 9 a source is missing.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>

#include "framework/ChildProcess.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"
#include "packaging/FolderLayout.h"
#include "framework/Plist.h"
#include "packaging/Udif.h"

namespace {

enum Exit { Done = 0, WrongArguments = 2, NoTemplate = 3, UnreadableTemplate = 4, InTheWay = 5, NotMade = 6,
            InvalidTemplate = 7, MissingFile = 9 };

int quit(Exit code, const QString& text) {
    std::fprintf(stderr, "dmgcanvas: %s\n", text.toUtf8().constData());
    return code;
}

struct Item {
    QString source, link, name;
};

struct Layout {
    QString volumeName, background;
    std::vector<Item> items;
    QByteArray folderLayout;  // the ".DS_Store" of the volume's root
};

std::optional<QString> text(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        return std::nullopt;
    return fw::plistString(node);  // empty when not text: caught as invalid
}

bool integerOrAbsent(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    return !node || plist_get_node_type(node) == PLIST_UINT;
}

// Both integers of a pair, nothing when neither is there, false when only
// one is.
std::optional<std::optional<std::pair<std::uint64_t, std::uint64_t>>> integerPair(plist_t dict, const char* first,
                                                                                  const char* second) {
    plist_t a = plist_dict_get_item(dict, first);
    plist_t b = plist_dict_get_item(dict, second);
    if (!a && !b)
        return std::optional<std::pair<std::uint64_t, std::uint64_t>>();
    if (!a || !b)
        return std::nullopt;
    uint64_t x = 0, y = 0;
    plist_get_uint_val(a, &x);
    plist_get_uint_val(b, &y);
    return std::optional(std::pair<std::uint64_t, std::uint64_t>(x, y));
}

// The template's property list; what is wrong here exits UnreadableTemplate.
fw::Expected<fw::PlistNode> readTemplate(const QString& path) {
    const auto read = fw::readRegularFile(path, 16 << 20);
    if (read.error)
        return fw::failure(*read.error);
    fw::PlistNode root = fw::plistFromMemory(read.data);
    if (!root)
        return fw::failure(QStringLiteral("%1 is not a property list").arg(path));
    return root;
}

// The template's meaning; what is wrong here exits InvalidTemplate.
fw::Expected<Layout> layoutOf(plist_t root) {
    auto invalid = [](const QString& why) { return fw::failure(why); };
    if (plist_get_node_type(root) != PLIST_DICT)
        return invalid(QStringLiteral("the template is not a dictionary"));
    Layout layout;
    layout.volumeName = text(root, "VolumeName").value_or(QString());
    if (layout.volumeName.isEmpty() || layout.volumeName.contains(QLatin1Char('/')))
        return invalid(QStringLiteral("the template has no valid VolumeName"));
    if (auto background = text(root, "Background")) {
        if (background->isEmpty())
            return invalid(QStringLiteral("the Background is not a path"));
        layout.background = *background;
    }
    packaging::FolderWindow window;
    if (plist_t size = plist_dict_get_item(root, "WindowSize")) {
        const auto pair = plist_get_node_type(size) == PLIST_DICT && integerOrAbsent(size, "Width") &&
                                  integerOrAbsent(size, "Height")
                              ? integerPair(size, "Width", "Height")
                              : std::nullopt;
        if (!pair)
            return invalid(QStringLiteral("the WindowSize is not a Width and Height"));
        if (*pair)
            window.size = packaging::FolderWindow::Size{(*pair)->first, (*pair)->second};
    }
    plist_t items = plist_dict_get_item(root, "Items");
    if (!items || plist_get_node_type(items) != PLIST_ARRAY || plist_array_get_size(items) == 0)
        return invalid(QStringLiteral("the template has no Items"));
    QStringList names;
    for (uint32_t i = 0; i < plist_array_get_size(items); ++i) {
        plist_t entry = plist_array_get_item(items, i);
        if (plist_get_node_type(entry) != PLIST_DICT || !integerOrAbsent(entry, "X") || !integerOrAbsent(entry, "Y"))
            return invalid(QStringLiteral("item %1 is not a valid item").arg(i + 1));
        const auto position = integerPair(entry, "X", "Y");
        if (!position)
            return invalid(QStringLiteral("item %1 needs both X and Y").arg(i + 1));
        Item item;
        item.source = text(entry, "Source").value_or(QString());
        item.link = text(entry, "Link").value_or(QString());
        item.name = text(entry, "Name").value_or(QString());
        if (item.source.isEmpty() == item.link.isEmpty())
            return invalid(QStringLiteral("item %1 needs either a Source or a Link").arg(i + 1));
        if (item.name.isEmpty())
            item.name = item.link.isEmpty() ? QFileInfo(item.source).fileName() : QString();
        if (item.name.isEmpty() || item.name.contains(QLatin1Char('/')) || item.name == QLatin1String(".") ||
            item.name == QLatin1String("..") ||
            item.name.compare(QLatin1String(packaging::kFolderLayoutFileName), Qt::CaseInsensitive) == 0 ||
            names.contains(item.name, Qt::CaseInsensitive))
            return invalid(QStringLiteral("item %1 has no valid, unique Name").arg(i + 1));
        // The volume's HFS+ side, like the window layout, tells names apart
        // ignoring case.
        names << item.name;
        if (*position)
            window.icons.push_back({item.name, (*position)->first, (*position)->second});
        layout.items.push_back(item);
    }
    auto encoded = packaging::encodeFolderLayout(window);
    if (!encoded)
        return invalid(QStringLiteral("the window layout can't be stored: %1").arg(encoded.message()));
    layout.folderLayout = std::move(encoded).value();
    return layout;
}

// xorriso's graft points read "=" and "\" specially.
QString graftEscaped(QString path) {
    return path.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('='), QLatin1String("\\="));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2)
        return quit(WrongArguments, QStringLiteral("usage: dmgcanvas <template> <output.dmg>"));
    const QString templatePath = args[0];
    const QFileInfo output(args[1]);
    if (!QFileInfo::exists(templatePath))
        return quit(NoTemplate, QStringLiteral("Template doesn't exist at \"%1\".").arg(templatePath));
    const auto plist = readTemplate(templatePath);
    if (!plist)
        return quit(UnreadableTemplate, plist.message());
    const auto parsed = layoutOf(plist->get());
    if (!parsed)
        return quit(InvalidTemplate, parsed.message());
    const Layout& layout = *parsed;

    const QDir templateFolder = QFileInfo(templatePath).absoluteDir();
    QStringList sources;
    for (const Item& item : layout.items) {
        if (item.source.isEmpty())
            continue;
        const QString path = templateFolder.absoluteFilePath(item.source);
        if (!QFileInfo::exists(path))
            return quit(MissingFile, QStringLiteral("There is a file that's missing: %1").arg(path));
        sources << path;
    }
    QString background;
    if (!layout.background.isEmpty()) {
        background = templateFolder.absoluteFilePath(layout.background);
        if (!QFileInfo(background).isFile())
            return quit(MissingFile, QStringLiteral("There is a file that's missing: %1").arg(background));
    }
    if (output.exists() && !output.isFile())
        return quit(InTheWay, QStringLiteral("There is a file or folder in the way: %1").arg(output.filePath()));
    if (!output.absoluteDir().exists())
        return quit(NotMade, QStringLiteral("The folder %1 does not exist.").arg(output.absolutePath()));

    const QString xorriso = QStandardPaths::findExecutable(QStringLiteral("xorriso"));
    if (xorriso.isEmpty())
        return quit(NotMade, QStringLiteral("xorriso is not installed."));
    // The links and the window layout go into a work folder that a killed
    // run leaves to the next one to remove.
    const fw::WorkFolder work(QDir::tempPath(), QStringLiteral("dmgcanvas-work-"));
    if (!work.valid())
        return quit(NotMade, QStringLiteral("A temporary folder cannot be made."));
    // Rock Ridge with the sources' own modes and owners ("-R", not the
    // read-only "-r"): an application dragged off the volume stays writable
    // where its source was.
    QStringList xargs{QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"), QStringLiteral("-R"),
                      QStringLiteral("-hfsplus"), QStringLiteral("-V"), layout.volumeName, QStringLiteral("-o"), QStringLiteral("-"),
                      QStringLiteral("-graft-points")};
    std::size_t sourceIndex = 0;
    for (const Item& item : layout.items) {
        QString from;
        if (item.link.isEmpty()) {
            from = sources[qsizetype(sourceIndex++)];
        } else {
            from = work.filePath(QStringLiteral("link-") + QString::number(xargs.size()));
            if (!QFile::link(item.link, from))
                return quit(NotMade, QStringLiteral("The link %1 cannot be made.").arg(item.name));
        }
        xargs << graftEscaped(item.name) + QLatin1Char('=') + graftEscaped(from);
    }
    const QString folderLayout = work.filePath(QStringLiteral("folder-layout"));
    {
        QFile file(folderLayout);
        if (!file.open(QIODevice::WriteOnly) || file.write(layout.folderLayout) != layout.folderLayout.size() || !file.flush())
            return quit(NotMade, QStringLiteral("The window layout cannot be written: %1").arg(file.errorString()));
    }
    xargs << QLatin1String(packaging::kFolderLayoutFileName) + QLatin1Char('=') + graftEscaped(folderLayout);
    if (!background.isEmpty())
        xargs << QStringLiteral(".background/") + graftEscaped(QFileInfo(background).fileName()) + QLatin1Char('=') +
                     graftEscaped(background);
    // The volume streams from xorriso straight into the image's chunks,
    // which are compressed while the rest of the volume is still being
    // made: no copy of the volume is written to disk and read back.
    // Progress: the volume is about as big as its sources.
    fw::ToolProgress& progress = fw::ToolProgress::shared();
    std::uint64_t sourceBytes = 0;
    if (progress.active())
        for (const QString& source : sources)
            sourceBytes += progress.setTotalFromTree(source);
    progress.setTotal(sourceBytes);
    // xorriso writes into a pipe of a megabyte, read a chunk at a time;
    // what it says goes to a file beside the volume's parts.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return quit(NotMade, QStringLiteral("Failed to create the DMG file: no pipe to xorriso"));
    fw::UniqueFd fromTool(pipeFds[0]), toTool(pipeFds[1]);
    ::fcntl(toTool.get(), F_SETPIPE_SZ, 1 << 20);
    const QByteArray messagesPath = QFile::encodeName(work.filePath(QStringLiteral("xorriso-messages")));
    fw::UniqueFd messages(::open(messagesPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Started as every tool is (fork and exec, nothing of this tool's but
    // the pipe and the messages file), and told to end with this tool: a
    // killed dmgcanvas leaves nothing writing on. It stays in this tool's
    // process group, so a stop of the group reaches it too.
    fw::ToolStart start;
    start.program = xorriso;
    start.arguments = xargs;
    start.output = toTool.get();
    start.errors = messages.valid() ? messages.get() : STDERR_FILENO;
    start.ownGroup = false;
    fw::Expected<fw::StartedTool> started = fw::startTool(start);
    toTool.reset();
    messages.reset();
    if (!started)
        return quit(NotMade, QStringLiteral("Failed to create the DMG file: xorriso could not be started"));
    // Nobody writes to its input, and its end shows as the end of the volume.
    started->input.reset();
    started->endFd.reset();
    const pid_t child = started->pid;
    auto toolMessages = [&] {
        return QString::fromLocal8Bit(fw::readRegularFile(QFile::decodeName(messagesPath), 1 << 20).data).trimmed();
    };
    bool toolFailed = false;
    bool reaped = false;
    auto read = [&](char* into, std::size_t size) -> std::int64_t {
        for (;;) {
            const ssize_t n = fw::readSome(fromTool.get(), into, size);
            if (n != 0)
                return n;
            // The end of the volume: it counts only when xorriso says it made it.
            int status = 0;
            fw::waitForPid(child, &status);
            reaped = true;
            toolFailed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            return toolFailed ? -1 : 0;
        }
    };
    packaging::UdifWriteOptions udif;
    udif.progress = [&progress, sourceBytes](std::uint64_t done, std::uint64_t) { progress.set(std::min(done, sourceBytes)); };
    const auto written = packaging::writeUdif(read, output.absoluteFilePath(), udif, QStringLiteral("the volume"));
    if (!reaped) {
        ::kill(child, SIGKILL);
        fw::waitForPid(child, nullptr);
    }
    if (toolFailed)
        return quit(NotMade, QStringLiteral("Failed to create the DMG file: %1").arg(toolMessages()));
    if (!written)
        return quit(NotMade, QStringLiteral("Failed to create the DMG file: %1").arg(written.message()));
    const std::uint64_t volumeBytes = sourceBytes;
    progress.set(volumeBytes);
    progress.flush();
    return Done;
}
