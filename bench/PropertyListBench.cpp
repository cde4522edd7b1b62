// Reading, walking and writing a large property list through the bridge,
// beside libplist's bare parse and write of the same bytes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <malloc.h>
#include <plist/plist.h>

#include "bridge/NSDictionary.h"
#include "framework/FileHandle.h"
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

void readIntoBinding(benchmark::State& state, bool binary) {
    Fixture& f = fixture();
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        auto d = NSDictionary::dictionaryWithContentsOfFolderItem(binary ? f.binaryFile : f.xmlFile);
        benchmark::DoNotOptimize(d);
        if (!d || d->count() != 10000)
            state.SkipWithError("not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (binary ? f.binary.size() : f.xml.size()));
}

void libplistParse(benchmark::State& state, bool binary) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const QByteArray bytes = Fixture::read(binary ? f.binaryFile : f.xmlFile);
        plist_t p = nullptr;
        if (binary)
            plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &p);
        else
            plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &p);
        benchmark::DoNotOptimize(p);
        plist_free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (binary ? f.binary.size() : f.xml.size()));
}

void BM_ReadBinary_Bridge(benchmark::State& s) { readIntoBinding(s, true); }
void BM_ReadBinary_libplist(benchmark::State& s) { libplistParse(s, true); }
void BM_ReadXML_Bridge(benchmark::State& s) { readIntoBinding(s, false); }
void BM_ReadXML_libplist(benchmark::State& s) { libplistParse(s, false); }

void BM_DictionaryValue(benchmark::State& state) {
    macos::AutoreleasePool pool;
    auto d = NSDictionary::dictionaryWithContentsOfFolderItem(fixture().binaryFile);
    for (auto _ : state) {
        auto fd = d->DictionaryValue();
        benchmark::DoNotOptimize(fd);
    }
}

void BM_WriteXML_Bridge(benchmark::State& state) {
    macos::AutoreleasePool outer;
    auto d = NSDictionary::dictionaryWithContentsOfFolderItem(fixture().binaryFile);
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        if (!d->writeToFolderitem(fixture().outFile, true))
            state.SkipWithError("not written");
    }
}

void BM_WriteXML_libplist(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t len = 0;
        plist_to_xml(f.document, &out, &len);
        QFile file(f.outFile->nativePath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(out, len);
        plist_to_xml_free(out);
    }
}

BENCHMARK(BM_ReadBinary_Bridge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinary_libplist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXML_Bridge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXML_libplist)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXML_Bridge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXML_libplist)->Unit(benchmark::kMillisecond);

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
