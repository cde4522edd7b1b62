#include "ZipArchive.h"

#include <archive.h>
#include <algorithm>
#include <archive_entry.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <QString>

#include "AppleDouble.h"
#include "ExtendedAttributes.h"
#include "FileTree.h"
#include "ParallelZip.h"
#include "ZipNames.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"
#include "ToolSupport.h"

namespace commands {

namespace {

constexpr const char* kTool = "ditto";
constexpr std::string_view kSequestered = "__MACOSX";
// AppleDouble data is held in memory; real attributes stay far below this.
constexpr la_int64_t kMaxMetadataBytes = la_int64_t(64) << 20;

struct ArchiveFree {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryHandle = std::unique_ptr<archive_entry, EntryFree>;

std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}


// The macOS names and values of an item's extended attributes, read by
// list and read (from its path or from the open file). More than limit
// bytes of them are not gathered: tooLarge tells.
template <typename List, typename Read>
bool collectAttributes(const std::string& path, List list, Read read, size_t limit,
                       std::vector<NamedValue>& attributes, bool& tooLarge, std::string& problem) {
    attributes.clear();
    tooLarge = false;
    std::vector<std::string> names;
    if (const int err = list(names); err && err != ENOTSUP) {
        problem = path + ": " + errorText(err);
        return false;
    }
    size_t gathered = 0;
    for (auto& name : names) {
        std::string value;
        if (const int err = read(name, value)) {
            if (err == ENODATA)
                continue; // removed in between
            problem = path + ": " + errorText(err);
            return false;
        }
        gathered += name.size() + value.size();
        if (gathered > limit) {
            tooLarge = true;
            attributes.clear();
            return true;
        }
        attributes.push_back({std::move(name), std::move(value)});
    }
    return true;
}

// The AppleDouble data of the attributes; empty for none.
bool encodeSequestered(const std::string& path, const std::vector<NamedValue>& attributes, std::string& data,
                       std::string& problem) {
    data.clear();
    if (attributes.empty())
        return true;
    if (!encodeAppleDouble(attributes, data, problem)) {
        problem = path + ": " + problem;
        return false;
    }
    return true;
}

// The attributes of an open file as its "__MACOSX" entry's data, for the
// zip's workers.
bool sequesteredData(const std::string& path, int fd, size_t limit, std::string& data, bool& tooLarge,
                     std::string& problem) {
    std::vector<NamedValue> attributes;
    data.clear();
    return collectAttributes(
               path, [&](std::vector<std::string>& names) { return listAttributes(fd, names); },
               [&](const std::string& name, std::string& value) { return readAttribute(fd, name, value); }, limit,
               attributes, tooLarge, problem) &&
           (tooLarge || encodeSequestered(path, attributes, data, problem));
}

// "__MACOSX/<folder>/._<name>", where the attributes of the item stored as
// name travel.
ZipEntryInfo sequesteredInfo(std::string name, const struct stat& st) {
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    const auto slash = name.rfind('/');
    ZipEntryInfo info;
    info.name = std::string(kSequestered) + "/" +
                (slash == std::string::npos ? "._" + name : name.substr(0, slash + 1) + "._" + name.substr(slash + 1));
    info.mode = S_IFREG | 0644;
    info.mtime = st.st_mtim.tv_sec;
    return info;
}

// Adds the "__MACOSX" entry with the item's extended attributes, when it
// has any, read by its path: for folders and a followed top item.
bool addSequesteredAttributes(ParallelZip& zip, const std::string& path, bool follow, const std::string& name,
                              const struct stat& st, std::string& problem) {
    std::vector<NamedValue> attributes;
    bool tooLarge = false;
    std::string data;
    if (!collectAttributes(
            path, [&](std::vector<std::string>& names) { return listAttributes(path, follow, names); },
            [&](const std::string& attribute, std::string& value) {
                return readAttribute(path, attribute, follow, value);
            },
            SIZE_MAX, attributes, tooLarge, problem) ||
        !encodeSequestered(path, attributes, data, problem))
        return false;
    return data.empty() || zip.addData(sequesteredInfo(name, st), std::move(data));
}

// The entry name in its plain relative form ("" for the destination itself,
// as "./" names it), or nothing when it names a place outside the folder it
// is extracted into.
std::optional<std::string> safeEntryPath(std::string_view name) {
    if (!name.empty() && name.front() == '/')
        return std::nullopt;
    std::string out;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

std::vector<std::string> ancestorsOf(const std::string& path) {
    std::vector<std::string> out;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        out.push_back(path.substr(0, slash));
    return out;
}

bool isSequestered(const std::string& path) {
    return path == kSequestered || path.compare(0, kSequestered.size() + 1, std::string(kSequestered) + "/") == 0;
}

enum class Action {
    Write,    // an item extracted as it stands
    Skip,     // the destination itself, which exists already
    Metadata, // AppleDouble attributes of another entry
};

struct PlannedEntry {
    Action action = Action::Write;
    std::string path;     // the stored name in its relative form
    std::string reported; // the name as libarchive reports it, to recognise the entry again
    std::string hardlink; // empty unless a hard link
    std::string owner;    // for Metadata: the entry whose attributes these are
    bool isLink = false;
};

// A seeking reader, whose order of entries storedEntryNames follows.
ArchiveHandle openZipForReading(const std::string& archivePath) {
    ArchiveHandle reader(archive_read_new());
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
        complain(kTool, archivePath + ": cannot open the archive: " + archiveError(reader.get()));
        return nullptr;
    }
    return reader;
}

const char* entryName(archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? utf8 : archive_entry_pathname(entry);
}

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

void refuse(const std::string& name, const std::string& destination, const std::string& why) {
    complain(kTool, "refusing to extract \"" + name + "\": " + why + " (destination " + destination + ")");
}

// "__MACOSX/a/b/._name" holds the attributes of "a/b/name".
std::optional<std::string> metadataOwner(const std::string& path) {
    std::string rest = path.substr(kSequestered.size() + (path.size() > kSequestered.size() ? 1 : 0));
    const auto slash = rest.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : rest.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (base.size() <= 2 || base.compare(0, 2, "._") != 0)
        return std::nullopt;
    return folder + base.substr(2);
}

// Reads every header first, so that an archive with one bad entry is refused
// whole and nothing of it reaches the disk.
std::optional<std::vector<PlannedEntry>> planExtraction(const std::string& archivePath, const std::string& destination,
                                                        const ZipOptions& options) {
    std::string problem;
    std::vector<uint32_t> unixModes;
    const auto stored = storedEntryNames(archivePath, problem, &unixModes);
    if (!stored) {
        complain(kTool, archivePath + ": " + problem);
        return std::nullopt;
    }
    // An archive of no entries (its end record alone) is one libarchive
    // does not recognise; there is nothing in it to extract.
    if (stored->empty())
        return std::vector<PlannedEntry>();
    for (size_t i = 0; i < stored->size(); ++i) {
        const std::string& name = (*stored)[i];
        // Other systems read a backslash as a folder separator, and
        // libarchive turns it into one: the entry would land elsewhere than
        // its name says.
        if (name.find('\\') != std::string::npos) {
            refuse(name, destination, "its name holds a backslash");
            return std::nullopt;
        }
        // libarchive reads a pipe's entry as a regular file; the mode the
        // archive records tells.
        const uint32_t type = unixModes[i] & S_IFMT;
        if (type == S_IFIFO || type == S_IFSOCK || type == S_IFCHR || type == S_IFBLK) {
            refuse(name, destination, "devices, sockets and pipes are not extracted");
            return std::nullopt;
        }
    }
    ArchiveHandle reader = openZipForReading(archivePath);
    if (!reader)
        return std::nullopt;
    std::vector<PlannedEntry> plan;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const std::string reported = entryName(entry);
        // Normalisation changes only letters beyond ASCII; any other
        // difference means the two readings disagree about the archive.
        if (plan.size() >= stored->size() ||
            (reported != (*stored)[plan.size()] && (isAscii(reported) || isAscii((*stored)[plan.size()])))) {
            complain(kTool, archivePath + ": damaged archive: its central directory and its entries disagree");
            return std::nullopt;
        }
        const std::string& name = (*stored)[plan.size()];
        const auto path = safeEntryPath(name);
        if (!path) {
            refuse(name, destination, "it would land outside the destination");
            return std::nullopt;
        }
        PlannedEntry planned;
        planned.path = *path;
        planned.reported = reported;
        const auto type = archive_entry_filetype(entry);
        planned.isLink = type == AE_IFLNK;
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            // Like the copy, extraction makes no device nodes, sockets or pipes.
            refuse(name, destination, "devices, sockets and pipes are not extracted");
            return std::nullopt;
        }
        if (const char* target = archive_entry_hardlink(entry)) {
            const auto linked = safeEntryPath(target);
            if (!linked || linked->empty()) {
                refuse(name, destination, "its hard link points outside the destination");
                return std::nullopt;
            }
            planned.hardlink = *linked;
        }
        if (planned.path.empty()) {
            if (type != AE_IFDIR) {
                refuse(name, destination, "it would replace the destination itself");
                return std::nullopt;
            }
            planned.action = Action::Skip;
        } else if (options.sequesterResources && isSequestered(planned.path)) {
            const auto owner = type == AE_IFREG && planned.hardlink.empty() ? metadataOwner(planned.path) : std::nullopt;
            planned.action = owner ? Action::Metadata : Action::Skip;
            planned.owner = owner.value_or(std::string());
        }
        plan.push_back(std::move(planned));
    }
    if (rc != ARCHIVE_EOF) {
        complain(kTool, archivePath + ": damaged archive: " + archiveError(reader.get()));
        return std::nullopt;
    }
    if (plan.size() != stored->size()) {
        complain(kTool, archivePath + ": damaged archive: its central directory and its entries disagree");
        return std::nullopt;
    }

    std::set<std::string> links;
    for (const auto& p : plan)
        if (p.action == Action::Write && p.isLink)
            links.insert(p.path);
    std::set<std::string> checkedOnDisk;
    for (const auto& p : plan) {
        if (p.action != Action::Write)
            continue;
        std::vector<std::string> through = ancestorsOf(p.path);
        if (!p.hardlink.empty()) {
            const auto more = ancestorsOf(p.hardlink);
            through.insert(through.end(), more.begin(), more.end());
            if (links.count(p.hardlink)) {
                refuse(p.path, destination, "its hard link names the symbolic link \"" + p.hardlink + "\"");
                return std::nullopt;
            }
        }
        if (!p.isLink && links.count(p.path)) {
            refuse(p.path, destination, "it would replace the symbolic link \"" + p.path + "\"");
            return std::nullopt;
        }
        for (const auto& folder : through) {
            if (links.count(folder)) {
                refuse(p.path, destination, "it would be written through the symbolic link \"" + folder + "\"");
                return std::nullopt;
            }
            if (checkedOnDisk.insert(folder).second) {
                struct stat st {};
                const std::string onDisk = joinPath(destination, folder);
                if (::lstat(onDisk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    refuse(p.path, destination, "it would be written through the symbolic link " + onDisk);
                    return std::nullopt;
                }
            }
        }
    }
    return plan;
}

// Sets attributes on an extracted item, opened relative to the destination
// without following a final link. A read-only item the user owns is made
// writable for the moment, as the attributes belong to it.
int applyAttributes(const std::string& path, const std::vector<NamedValue>& attributes) {
    const fw::UniqueFd item(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!item.valid())
        return errno;
    struct stat st {};
    if (::fstat(item.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return 0;
    const bool unlock = !(st.st_mode & S_IWUSR) && st.st_uid == ::geteuid() &&
                        ::fchmod(item.get(), (st.st_mode & 07777) | S_IWUSR) == 0;
    int result = 0;
    for (const auto& attribute : attributes) {
        const std::string name = linuxAttributeName(attribute.name);
        if (::fsetxattr(item.get(), name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0) {
            result = errno;
            break;
        }
    }
    if (unlock)
        ::fchmod(item.get(), st.st_mode & 07777);
    return result;
}

} // namespace

int createZip(const std::string& source, const std::string& archivePath, const ZipOptions& options) {
    struct stat rootStat {};
    if (::stat(source.c_str(), &rootStat) != 0) {
        complainAbout(kTool, source, errno);
        return 1;
    }
    const bool folder = S_ISDIR(rootStat.st_mode);
    // A folder's entries sit below its own name with --keepParent, at the
    // top otherwise; a single file is its own name.
    const std::string top = folder ? (options.keepParent ? baseName(source) : std::string()) : baseName(source);

    // The archive appears whole or not at all; a killed run leaves nothing.
    fw::AtomicFile output(QString::fromLocal8Bit(archivePath.c_str()));
    if (!output.open()) {
        complain(kTool, output.error()->message.toStdString());
        return 1;
    }
    struct stat outputStat {};
    ::fstat(output.fd(), &outputStat);

    ParallelZip zip(output.fd(), archivePath);
    if (options.sequesterResources)
        zip.companion = sequesteredData;
    std::string problem;
    TreeWalk walk;
    walk.failed = [&](const std::string& path, int err) {
        if (problem.empty())
            problem = path + ": " + errorText(err);
    };
    walk.visit = [&](const std::string& path, const struct stat& st) {
        if (!problem.empty() || !zip.problem().empty())
            return false;
        if (st.st_dev == outputStat.st_dev && st.st_ino == outputStat.st_ino)
            return false; // the archive being written inside the source
        std::string relative = path.size() > source.size() ? path.substr(source.size()) : std::string();
        while (!relative.empty() && relative.front() == '/')
            relative.erase(0, 1);
        std::string name = top;
        if (!relative.empty())
            name = name.empty() ? relative : joinPath(name, relative);
        if (name.empty())
            return true; // the folder itself, without --keepParent
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return false; // devices, sockets and pipes have no place in a zip
        if (options.verbose)
            std::fprintf(stderr, ">>> Adding %s\n", name.c_str());

        ZipEntryInfo info;
        info.mode = st.st_mode;
        info.uid = uint32_t(st.st_uid);
        info.gid = uint32_t(st.st_gid);
        info.mtime = st.st_mtim.tv_sec;
        info.atime = st.st_atim.tv_sec;
        info.ctime = st.st_ctim.tv_sec;
        info.name = S_ISDIR(st.st_mode) ? name + '/' : name;
        bool added = true;
        if (S_ISDIR(st.st_mode)) {
            added = zip.addFolder(info);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(size_t(st.st_size) + 1 > 4096 ? size_t(st.st_size) + 1 : 4096);
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
            if (length < 0) {
                problem = path + ": " + errorText(errno);
                return false;
            }
            added = zip.addLink(info, std::string(target.data(), size_t(length)));
        } else if (options.sequesterResources && path != source) {
            // The worker that reads the file lists its attributes from the
            // open file, rather than this walk by its path.
            const ZipEntryInfo sequestered = sequesteredInfo(name, st);
            return zip.addFile(info, path, uint64_t(st.st_size), &sequestered);
        } else {
            added = zip.addFile(info, path, uint64_t(st.st_size));
        }
        if (!added)
            return false;
        if (options.sequesterResources && !S_ISLNK(st.st_mode) &&
            !addSequesteredAttributes(zip, path, path == source, name, st, problem))
            return false;
        return true;
    };
    walkTree(source, true, true, walk);

    if (problem.empty() && zip.problem().empty())
        zip.finish();
    if (problem.empty())
        problem = zip.problem();
    if (!problem.empty()) {
        complain(kTool, problem); // the unfinished archive is discarded with `output`
        return 1;
    }
    if (!output.commit()) {
        complain(kTool, output.error()->message.toStdString());
        return 1;
    }
    return 0;
}

int extractZip(const std::string& archivePath, const std::string& destinationIn, const ZipOptions& options) {
    const std::string destination = absolutePath(destinationIn);
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) != 0) {
        complainAbout(kTool, archivePath, errno);
        return 1;
    }
    const auto plan = planExtraction(archivePath, destination, options);
    if (!plan)
        return 1;
    if (const int err = makeFolders(destination)) {
        complainAbout(kTool, destination, err);
        return 1;
    }
    if (plan->empty())
        return 0;
    std::set<std::string> extracted;
    for (const auto& p : *plan)
        if (p.action == Action::Write && !p.isLink)
            extracted.insert(p.path);

    ArchiveHandle reader = openZipForReading(absolutePath(archivePath));
    if (!reader)
        return 1;
    // Entries are written by their relative names from inside the
    // destination, so that libarchive's refusal of absolute names holds.
    if (::chdir(destination.c_str()) != 0) {
        complainAbout(kTool, destination, errno);
        return 1;
    }
    ArchiveHandle writer(archive_write_disk_new());
    // The plan already refused every unsafe entry; libarchive's own checks
    // stay on as a second line.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_UNLINK);
    archive_write_disk_set_standard_lookup(writer.get());

    // An entry that fails part-way (a full disk, damaged data) leaves no
    // file that looks complete.
    auto abandon = [&](const std::string& path, const std::string& message) {
        writer.reset(); // finishes the entry, which may give it its full size
        ::unlink(path.c_str());
        complain(kTool, message);
        return 1;
    };
    auto writeFailure = [&](const std::string& path) {
        const int err = archive_errno(writer.get());
        return path + ": " + (err > 0 ? errorText(err) : archiveError(writer.get()));
    };

    // Attributes are set once everything is in place, on items of this
    // archive only.
    std::vector<std::pair<std::string, std::vector<NamedValue>>> metadata;
    int result = 0;
    size_t index = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        if (index >= plan->size() || (*plan)[index].reported != entryName(entry)) {
            complain(kTool, archivePath + ": the archive changed while it was extracted");
            return 1;
        }
        const PlannedEntry& planned = (*plan)[index++];
        if (planned.action == Action::Skip)
            continue;
        if (planned.action == Action::Metadata) {
            if (!extracted.count(planned.owner))
                continue;
            std::string data;
            if (archive_entry_size(entry) > kMaxMetadataBytes) {
                complain(kTool, planned.path + ": the attributes are larger than " +
                                    std::to_string(kMaxMetadataBytes) + " bytes");
                return 1;
            }
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int got;
            while ((got = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (offset < 0 || uint64_t(offset) + size > uint64_t(kMaxMetadataBytes)) {
                    complain(kTool, planned.path + ": the attributes are larger than the entry says");
                    return 1;
                }
                if (data.size() < size_t(offset) + size)
                    data.resize(size_t(offset) + size);
                data.replace(size_t(offset), size, static_cast<const char*>(block), size);
            }
            if (got != ARCHIVE_EOF) {
                complain(kTool, planned.path + ": damaged archive: " + archiveError(reader.get()));
                return 1;
            }
            // Damaged attributes are reported; the files themselves are
            // still extracted.
            std::vector<NamedValue> attributes;
            std::string problem;
            if (decodeAppleDouble(data, attributes, problem)) {
                metadata.emplace_back(planned.owner, std::move(attributes));
            } else {
                complain(kTool, planned.path + ": " + problem);
                result = 1;
            }
            continue;
        }
        if (options.verbose)
            std::fprintf(stderr, ">>> Extracting %s\n", planned.path.c_str());
        archive_entry_copy_pathname(entry, planned.path.c_str());
        if (!planned.hardlink.empty())
            archive_entry_copy_hardlink(entry, planned.hardlink.c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            complain(kTool, planned.path + ": " + archiveError(writer.get()));
            return 1;
        }
        if (archive_entry_size(entry) > 0 && planned.hardlink.empty()) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int got;
            while ((got = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK)
                    return abandon(planned.path, writeFailure(planned.path));
            }
            if (got != ARCHIVE_EOF)
                return abandon(planned.path, planned.path + ": damaged archive: " + archiveError(reader.get()));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return abandon(planned.path, writeFailure(planned.path));
    }
    if (rc != ARCHIVE_EOF) {
        complain(kTool, archivePath + ": damaged archive: " + archiveError(reader.get()));
        return 1;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        complain(kTool, destination + ": " + archiveError(writer.get()));
        return 1;
    }
    for (const auto& [path, attributes] : metadata) {
        if (const int err = applyAttributes(path, attributes)) {
            complainAbout(kTool, path, err);
            result = 1;
        }
    }
    return result;
}

} // namespace commands
