#include "ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QString>

#include "FileTree.h"
#include "framework/SafeFiles.h"
#include "ToolSupport.h"

namespace tools {

namespace {

constexpr const char* kTool = "ditto";
constexpr std::string_view kSequestered = "__MACOSX";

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

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeFileData(archive* a, const std::string& path, std::string& problem) {
    FileCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        problem = path + ": " + errorText(errno);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            problem = path + ": " + errorText(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (archive_write_data(a, buffer.data(), size_t(got)) < 0) {
            problem = path + ": " + archiveError(a);
            return false;
        }
    }
}

// The entry name in its plain relative form, or nothing when it names a place
// outside the folder it is extracted into.
std::optional<std::string> safeEntryPath(std::string_view name) {
    if (name.empty() || name.front() == '/')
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
    if (out.empty())
        return std::nullopt;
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

struct PlannedEntry {
    std::string path;
    std::string hardlink; // empty unless a hard link
    bool isLink = false;
};

ArchiveHandle openZipForReading(const std::string& archivePath) {
    ArchiveHandle reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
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

void refuse(const std::string& name, const std::string& destination, const std::string& why) {
    complain(kTool, "refusing to extract \"" + name + "\": " + why + " (destination " + destination + ")");
}

// Reads every header first, so that an archive with one bad entry is refused
// whole and nothing of it reaches the disk.
std::optional<std::vector<PlannedEntry>> planExtraction(const std::string& archivePath, const std::string& destination,
                                                        const ZipOptions& options) {
    ArchiveHandle reader = openZipForReading(archivePath);
    if (!reader)
        return std::nullopt;
    std::vector<PlannedEntry> plan;
    std::vector<std::string> names;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const std::string name = entryName(entry);
        const auto path = safeEntryPath(name);
        if (!path) {
            refuse(name, destination, "it would land outside the destination");
            return std::nullopt;
        }
        PlannedEntry planned;
        planned.path = *path;
        planned.isLink = archive_entry_filetype(entry) == AE_IFLNK;
        if (const char* target = archive_entry_hardlink(entry)) {
            const auto linked = safeEntryPath(target);
            if (!linked) {
                refuse(name, destination, "its hard link points outside the destination");
                return std::nullopt;
            }
            planned.hardlink = *linked;
        }
        if (!(options.sequesterResources && isSequestered(planned.path))) {
            plan.push_back(std::move(planned));
            names.push_back(name);
        }
    }
    if (rc != ARCHIVE_EOF) {
        complain(kTool, archivePath + ": damaged archive: " + archiveError(reader.get()));
        return std::nullopt;
    }

    std::set<std::string> links;
    for (const auto& p : plan)
        if (p.isLink)
            links.insert(p.path);
    std::set<std::string> checkedOnDisk;
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto& p = plan[i];
        std::vector<std::string> through = ancestorsOf(p.path);
        if (!p.hardlink.empty()) {
            const auto more = ancestorsOf(p.hardlink);
            through.insert(through.end(), more.begin(), more.end());
            if (links.count(p.hardlink)) {
                refuse(names[i], destination, "its hard link names the symbolic link \"" + p.hardlink + "\"");
                return std::nullopt;
            }
        }
        if (!p.isLink && links.count(p.path)) {
            refuse(names[i], destination, "it would replace the symbolic link \"" + p.path + "\"");
            return std::nullopt;
        }
        for (const auto& folder : through) {
            if (links.count(folder)) {
                refuse(names[i], destination, "it would be written through the symbolic link \"" + folder + "\"");
                return std::nullopt;
            }
            if (checkedOnDisk.insert(folder).second) {
                struct stat st {};
                const std::string onDisk = joinPath(destination, folder);
                if (::lstat(onDisk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    refuse(names[i], destination, "it would be written through the symbolic link " + onDisk);
                    return std::nullopt;
                }
            }
        }
    }
    return plan;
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

    ArchiveHandle writer(archive_write_new());
    archive_write_set_format_zip(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open_fd(writer.get(), output.fd()) != ARCHIVE_OK) {
        complain(kTool, archivePath + ": " + archiveError(writer.get()));
        return 1;
    }

    std::string problem;
    TreeWalk walk;
    walk.failed = [&](const std::string& path, int err) {
        if (problem.empty())
            problem = path + ": " + errorText(err);
    };
    walk.visit = [&](const std::string& path, const struct stat& st) {
        if (!problem.empty())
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

        EntryHandle entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        if (S_ISDIR(st.st_mode)) {
            name += '/';
            archive_entry_set_size(entry.get(), 0);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(size_t(st.st_size) + 1 > 4096 ? size_t(st.st_size) + 1 : 4096);
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
            if (length < 0) {
                problem = path + ": " + errorText(errno);
                return false;
            }
            archive_entry_copy_symlink(entry.get(), std::string(target.data(), size_t(length)).c_str());
            archive_entry_set_size(entry.get(), 0);
        }
        archive_entry_copy_pathname(entry.get(), name.c_str());
        archive_entry_set_uname(entry.get(), nullptr);
        archive_entry_set_gname(entry.get(), nullptr);
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
            problem = name + ": " + archiveError(writer.get());
            return false;
        }
        if (S_ISREG(st.st_mode) && st.st_size > 0 && !writeFileData(writer.get(), path, problem))
            return false;
        return true;
    };
    walkTree(source, true, true, walk);

    if (problem.empty() && archive_write_close(writer.get()) != ARCHIVE_OK)
        problem = archivePath + ": " + archiveError(writer.get());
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

    size_t index = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const auto path = safeEntryPath(entryName(entry));
        if (!path || (options.sequesterResources && isSequestered(*path)))
            continue;
        if (index >= plan->size() || (*plan)[index].path != *path) {
            complain(kTool, archivePath + ": the archive changed while it was extracted");
            return 1;
        }
        const PlannedEntry& planned = (*plan)[index++];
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
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK) {
                    complain(kTool, planned.path + ": " + archiveError(writer.get()));
                    return 1;
                }
            }
            if (got != ARCHIVE_EOF) {
                complain(kTool, planned.path + ": damaged archive: " + archiveError(reader.get()));
                return 1;
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            complain(kTool, planned.path + ": " + archiveError(writer.get()));
            return 1;
        }
    }
    if (rc != ARCHIVE_EOF) {
        complain(kTool, archivePath + ": damaged archive: " + archiveError(reader.get()));
        return 1;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        complain(kTool, destination + ": " + archiveError(writer.get()));
        return 1;
    }
    return 0;
}

} // namespace tools
