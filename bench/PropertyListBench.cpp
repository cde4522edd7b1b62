// Reading, walking and writing a large property list through the bridge,
// beside libplist's parse and write of the same bytes. Each path times ours
// and the peer's in the same iterations and shows own_ms, peer_ms (medians)
// and x_peer = own / peer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <plist/plist.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "SameRun.h"
#include "bridge/NSDictionary.h"
#include "framework/FileHandle.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"

namespace {

// 10,000 entries, each a dictionary with a nested dictionary and arrays:
// about 5 MB as XML.
plist_t makeDocument() {
    plist_t root = plist_new_dict();
    for (int i = 0; i < 10000; ++i) {
        plist_t entry = plist_new_dict();
        const std::string n = std::to_string(i);
        plist_dict_set_item(entry, "CFBundleIdentifier", plist_new_string(("com.example.application." + n).c_str()));
        plist_dict_set_item(entry, "CFBundleShortVersionString", plist_new_string("1.2.3"));
        plist_dict_set_item(entry, "LSRequiresNativeExecution", plist_new_bool(i % 2));
        plist_dict_set_item(entry, "Build", plist_new_uint(uint64_t(i)));
        plist_dict_set_item(entry, "Scale", plist_new_real(i * 0.25));
        plist_t types = plist_new_array();
        for (int t = 0; t < 1; ++t) {
            plist_t type = plist_new_dict();
            plist_dict_set_item(type, "CFBundleTypeName", plist_new_string(("Document type " + std::to_string(t)).c_str()));
            plist_dict_set_item(type, "CFBundleTypeRole", plist_new_string("Editor"));
            plist_t exts = plist_new_array();
            plist_array_append_item(exts, plist_new_string("txt"));
            plist_array_append_item(exts, plist_new_string("text"));
            plist_dict_set_item(type, "CFBundleTypeExtensions", exts);
            plist_array_append_item(types, type);
        }
        plist_dict_set_item(entry, "CFBundleDocumentTypes", types);
        plist_t nested = plist_new_dict();
        plist_dict_set_item(nested, "com.apple.security.app-sandbox", plist_new_bool(1));
        plist_dict_set_item(nested, "com.apple.security.temporary-exception.files", plist_new_array());
        plist_dict_set_item(entry, "Entitlements", nested);
        plist_dict_set_item(root, ("entry" + n).c_str(), entry);
    }
    return root;
}

struct Fixture {
    QTemporaryDir dir;
    QByteArray xml, binary;
    fw::FileRef xmlFile, binaryFile, outFile;
    plist_t document = nullptr;

    Fixture() {
        document = makeDocument();
        char* out = nullptr;
        uint32_t len = 0;
        plist_to_xml(document, &out, &len);
        if (!out)
            qFatal("libplist wrote no XML");
        xml = QByteArray(out, len);
        plist_to_xml_free(out);
        out = nullptr;
        len = 0;
        plist_to_bin(document, &out, &len);
        if (!out)
            qFatal("libplist wrote no binary property list");
        binary = QByteArray(out, len);
        plist_to_bin_free(out);
        xmlFile = save("doc.plist", xml);
        binaryFile = save("doc-binary.plist", binary);
        outFile = fw::FileHandle::make(dir.filePath("out.plist"));
    }
    ~Fixture() { plist_free(document); }
    fw::FileRef save(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return fw::FileHandle::make(dir.filePath(name));
    }
    static QByteArray read(const fw::FileRef& file) {
        QFile f(file->nativePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using Clock = std::chrono::steady_clock;

// glibc keeps small freed blocks aside and merges them only when a larger
// block is asked for next: without this, each side would pay for the
// merging of what the other freed. Every timed run ends by asking for one,
// so that it pays for its own frees.
void settleHeap() {
    void* block = std::malloc(256 * 1024);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

double millisecondsSince(Clock::time_point begun) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs our path and the peer's in every iteration, taking turns at going
// first, and shows the medians of both and their ratio on the line: the
// two meet the same load. Beside the wall times, the processor time each
// took (own_cpu_ms, peer_cpu_ms, x_peer_cpu), which other processes on a
// loaded machine disturb less. The iteration's time is ours.
void compare(benchmark::State& state, const std::function<bool()>& own, const std::function<void()>& peer) {
    std::vector<double> ownMs, peerMs, ownCpu, peerCpu;
    bool ownFirst = true;
    for (auto _ : state) {
        double ours = 0;
        auto runOwn = [&] {
            const double cpu = threadCpuMs();
            const auto begun = Clock::now();
            const bool ok = own();
            settleHeap();
            ours = millisecondsSince(begun);
            ownCpu.push_back(threadCpuMs() - cpu);
            if (!ok)
                state.SkipWithError("our path failed");
        };
        auto runPeer = [&] {
            const double cpu = threadCpuMs();
            const auto begun = Clock::now();
            peer();
            settleHeap();
            peerMs.push_back(millisecondsSince(begun));
            peerCpu.push_back(threadCpuMs() - cpu);
        };
        if (ownFirst) {
            runOwn();
            runPeer();
        } else {
            runPeer();
            runOwn();
        }
        ownFirst = !ownFirst;
        ownMs.push_back(ours);
        state.SetIterationTime(ours / 1000);
    }
    samerun::showAgainstPeer(state, ownMs, peerMs);
    samerun::showAgainstPeer(state, ownCpu, peerCpu, "_cpu");
}

// The whole read a caller makes: the file to a dictionary, and the objects
// freed again; libplist's read of the same file to its tree, and its free.
void read(benchmark::State& state, bool binary) {
    Fixture& f = fixture();
    const fw::FileRef& file = binary ? f.binaryFile : f.xmlFile;
    compare(
        state,
        [&] {
            macos::AutoreleasePool pool;
            auto d = NSDictionary::dictionaryWithContentsOfFolderItem(file);
            return d && d->count() == 10000;
        },
        [&] {
            const QByteArray bytes = Fixture::read(file);
            plist_t p = nullptr;
            if (binary)
                plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &p);
            else
                plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &p);
            benchmark::DoNotOptimize(p);
            plist_free(p);
        });
    state.SetBytesProcessed(int64_t(state.iterations()) * (binary ? f.binary.size() : f.xml.size()));
}

void BM_ReadBinary(benchmark::State& s) { read(s, true); }
void BM_ReadXML(benchmark::State& s) { read(s, false); }

void BM_DictionaryValue(benchmark::State& state) {
    macos::AutoreleasePool pool;
    auto d = NSDictionary::dictionaryWithContentsOfFolderItem(fixture().binaryFile);
    for (auto _ : state) {
        auto fd = d->DictionaryValue();
        benchmark::DoNotOptimize(fd);
    }
}

// The XML text alone, in memory.
void BM_SerializeXML(benchmark::State& state) {
    Fixture& f = fixture();
    macos::AutoreleasePool outer;
    auto d = NSDictionary::dictionaryWithContentsOfFolderItem(f.binaryFile);
    compare(
        state,
        [&] {
            QByteArray xml;
            const bool ok = macos::NSPropertyListSerialization::xmlBytes(d->Handle, xml);
            benchmark::DoNotOptimize(xml);
            return ok;
        },
        [&] {
            char* out = nullptr;
            uint32_t len = 0;
            plist_to_xml(f.document, &out, &len);
            benchmark::DoNotOptimize(out);
            plist_to_xml_free(out);
        });
}

// libplist's text saved as a careful saver saves a file the user keeps, as
// ours is: a new file beside the old, its data flushed, renamed over the
// old, the folder flushed.
void saveDurably(const QString& target, const char* bytes, size_t size) {
    const QByteArray path = QFile::encodeName(target);
    const QByteArray temporary = path + ".saving";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("cannot save");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n <= 0)
            qFatal("cannot save");
        done += size_t(n);
    }
    if (::fdatasync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.constData(), path.constData()) != 0)
        qFatal("cannot save");
    const int folder = ::open(QFile::encodeName(QFileInfo(target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
}

// -writeToURL:atomically: of the dictionary read from the file, against
// libplist's text of the same document saved the same way, each to a file
// of its own in the same folder. Our save writes a large list's pieces to
// the file on a thread of its own and lets go of the replaced file on
// another: own_cpu_ms counts the calling thread only.
void BM_WriteXML(benchmark::State& state) {
    Fixture& f = fixture();
    macos::AutoreleasePool outer;
    auto d = NSDictionary::dictionaryWithContentsOfFolderItem(f.binaryFile);
    const QString peerFile = f.dir.filePath(QStringLiteral("peer.plist"));
    compare(
        state,
        [&] {
            macos::AutoreleasePool pool;
            return d->writeToFolderitem(f.outFile, true);
        },
        [&] {
            char* out = nullptr;
            uint32_t len = 0;
            plist_to_xml(f.document, &out, &len);
            saveDurably(peerFile, out, len);
            plist_to_xml_free(out);
        });
}

BENCHMARK(BM_ReadBinary)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadXML)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DictionaryValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeXML)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WriteXML)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process, so that no case pays for the heap
    // that the case before it gave back to the system: the figures then do
    // not depend on the order in which the cases run.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
