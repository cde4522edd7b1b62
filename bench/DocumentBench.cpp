// Opening and saving a settings document with large settings (20,000
// per-file entries, 500 UTI declarations, 200 document types), against the
// bridge's bare read and atomic write of the same file.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "bridge/ApplicationResources.h"
#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/crateloomDocument.h"
#include "macos/Runtime.h"

namespace {

// Sets the cost of a full document open and save beside that of parsing and rewriting the plist
// alone. This function builds the nested settings in memory; Fixture writes them once as
// mainDataFile.plist in a folder of its own, before either timed loop begins. The document case is
// given that folder and the bare case the file inside it. Both write in every pass, so neither may
// run at the same time as the other.
NSDictionaryRef largeSettings() {
    auto settings = NSDictionary::make();
    auto manual = NSDictionary::make();
    for (int i = 0; i < 20000; ++i) {
        auto entry = NSDictionary::make();
        // Actions cycle through 0 to 7, so entry 10 gets 2.
        entry->value(QStringLiteral("action"), int32_t(i % 8));
        entry->value(QStringLiteral("identity"), QStringLiteral("Developer ID Application: Example (ABCDE12345)"));
        // A hundred files share a folder: entry 250 is stored under Contents/Resources/Folder
        // 2/File 250.png.
        manual->value(QStringLiteral("Contents/Resources/Folder %1/File %2.png").arg(i / 100).arg(i), fw::Variant(entry));
    }
    auto others = NSDictionary::make();
    others->value(QStringLiteral("manualControl"), fw::Variant(manual));
    settings->value(QStringLiteral("others"), fw::Variant(others));

    auto utis = NSArray::make();
    for (int i = 0; i < 500; ++i) {
        auto uti = NSDictionary::make();
        uti->value(QStringLiteral("UTTypeIdentifier"), QStringLiteral("com.example.type%1").arg(i));
        uti->value(QStringLiteral("UTTypeDescription"), QStringLiteral("Example document %1").arg(i));
        // Each declaration gets its own nested array and tag dictionary, so the file has depth as
        // well as length.
        auto conforms = NSArray::make();
        conforms->addString(QStringLiteral("public.data"));
        uti->value(QStringLiteral("UTTypeConformsTo"), fw::Variant(conforms));
        auto tags = NSDictionary::make();
        auto extensions = NSArray::make();
        extensions->addString(QStringLiteral("ex%1").arg(i));
        tags->value(QStringLiteral("public.filename-extension"), fw::Variant(extensions));
        uti->value(QStringLiteral("UTTypeTagSpecification"), fw::Variant(tags));
        uti->value(QStringLiteral("exported"), true);
        utis->addObject(uti);
    }
    settings->value(QStringLiteral("UTTypeDeclarations"), fw::Variant(utis));

    auto types = NSDictionary::make();
    for (int i = 0; i < 200; ++i) {
        auto type = NSDictionary::make();
        type->value(QStringLiteral("icon"), QStringLiteral("twbookmark:%1").arg(QString(64, QLatin1Char('a'))));
        type->value(QStringLiteral("role"), int32_t(i % 3));
        type->value(QStringLiteral("isPackage"), i % 2 == 0);
        types->value(QStringLiteral("Document Type %1").arg(i), fw::Variant(type));
    }
    settings->value(QStringLiteral("docTypes"), fw::Variant(types));
    // These sections are present but empty, so they add keys without adding noticeably to the
    // size.
    for (const char* key : {"codesigning", "packaging", "plistValues", "help", "versionNumber", "appleOnlineServices"})
        settings->value(QString::fromLatin1(key), fw::Variant(NSDictionary::make()));
    return settings;
}

struct Fixture {
    QTemporaryDir temp;
    fw::FileRef folder;
    fw::FileRef settingsFile;
    Fixture() {
        // Has to be set before applicationSupport works out its folder, so that the settings go
        // into the temporary directory and not into the user's own data.
        qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("data")).toUtf8());
        folder = Halyard2015::applicationSupport(true)->child(QStringLiteral("com.example.large"));
        // mkpath makes missing parents too and succeeds if the folder is already there.
        QDir().mkpath(folder->nativePath());
        settingsFile = folder->child(QStringLiteral("mainDataFile.plist"));
        macos::AutoreleasePool pool;
        largeSettings()->writeToFolderitem(settingsFile, true);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

class OpenedDocument : public crateloomDocument {
public:
    bool openAndSave(const fw::FileRef& folder) {
        QString error;
        // The save is skipped when the read fails, so a document that wasn't fully read never
        // overwrites the files. The error text is dropped and the caller sees only the result.
        return readFromFolderitem(folder, nullptr, error) && writeToFolderitem(folder, nullptr, actionSave, error);
    }
};

void BM_DocumentOpenAndSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        // A new document per pass, so nothing loaded earlier is reused. Being declared after the
        // pool, it lets go of its reference while the pool still exists.
        auto doc = std::make_shared<OpenedDocument>();
        if (!doc->openAndSave(f.folder))
            state.SkipWithError("open or save failed");
    }
}
// Disk timings vary, so five repetitions are run and only their aggregates, such as mean and
// median, are reported.
BENCHMARK(BM_DocumentOpenAndSave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BareReadAndAtomicWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        macos::AutoreleasePool pool;
        auto d = NSDictionary::dictionaryWithContentsOfFolderItem(f.settingsFile);
        // A null dictionary means that the read failed; it is tested first so that the write is
        // never called on it.
        if (!d || !d->writeToFolderitem(f.settingsFile, true))
            state.SkipWithError("read or write failed");
    }
}
BENCHMARK(BM_BareReadAndAtomicWrite)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
