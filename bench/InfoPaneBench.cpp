// The Info pane against plain tree widgets filled with the same rows, in
// the same run: arriving at the pane with 2,000 Info.plist values, and
// filling it with 500 UTI declarations, 200 document types whose icon files
// resolve and 500 URL types.
#include <QApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/UTIItem.h"
#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "panes/plistOptionsControl.h"
#include "services/TWBookmark.h"

namespace {

// Both sides of a comparison take their row counts from these constants or from data built with
// them, so a changed count still gives the pane and the plain trees the same amount of work.
constexpr int kValues = 2000;
constexpr int kDeclarations = 500;
constexpr int kDocumentTypes = 200;
constexpr int kURLTypes = 500;

// A settings document without an application: the settings alone.
struct BenchDocument : crateloomDocument {
    // The settings start as an empty dictionary; FillData then adds its arrays and document types
    // through the document's setters.
    BenchDocument() { scriptSettings = NSDictionary::make(); }
};

// Cycles through three kinds of value by i % 3, so 2,000 keys give 667 Booleans, 667 integers and
// 666 strings. The Booleans alternate, because multiples of 3 are even and odd in turn: Key0 is
// true, Key3 false, Key6 true. Every call builds a new dictionary, which BM_InfoPaneArrival relies
// on for its two equal but distinct ones.
NSDictionaryRef plistValues() {
    auto values = NSDictionary::make();
    for (int i = 0; i < kValues; ++i) {
        const QString key = QStringLiteral("Key%1").arg(i);
        switch (i % 3) {
        case 0: values->value(key, fw::Variant(i % 2 == 0)); break;
        case 1: values->value(key, fw::Variant(int64_t(i))); break;
        default: values->value(key, fw::Variant(QStringLiteral("value %1").arg(i))); break;
        }
    }
    return values;
}

// Each arrival finds another dictionary of the same 2,000 values, so the key
// editor is rebuilt every time, as after an edit elsewhere; an arrival that
// finds its rows still true to the dictionary rebuilds nothing.
void BM_InfoPaneArrival(benchmark::State& state) {
    plistOptionsControl pane;
    const NSDictionaryRef values[2] = {plistValues(), plistValues()};
    int next = 0;
    for (auto _ : state) {
        pane.setMainKeys(values[next]);
        next ^= 1;
        pane.updateMainKeys();
        // Turning the event loop inside the timed body counts work left behind as posted events;
        // the plain tree's loop does the same, so the two times compare.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_InfoPaneArrival)->Unit(benchmark::kMillisecond);

// The peer of BM_InfoPaneArrival. One dictionary is enough here, since the tree is emptied and
// refilled in every iteration whatever it held before.
void BM_PlainTreeOfValues(benchmark::State& state) {
    const NSDictionaryRef values = plistValues();
    QTreeWidget list;
    list.setColumnCount(3);
    for (auto _ : state) {
        list.clear();
        for (const QString& key : values->allKeys()) {
            const fw::Variant v = values->value(key);
            // Boolean is asked for first, so such a value is named Boolean whatever isNumber says
            // of it. The last branch takes whatever is left, which from plistValues means the
            // strings.
            const QString type = v.kind() == fw::Kind::Boolean ? QStringLiteral("Boolean")
                                 : v.isNumber()                ? QStringLiteral("Integer")
                                                               : QStringLiteral("String");
            // Constructing the item with the tree as parent appends it and gives the tree
            // ownership; the next clear() deletes it.
            auto* row = new QTreeWidgetItem(&list, QStringList{key, type, v.toText()});
            if (v.kind() == fw::Kind::Boolean)
                row->setCheckState(2, v.toBool() ? Qt::Checked : Qt::Unchecked);
        }
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PlainTreeOfValues)->Unit(benchmark::kMillisecond);

// The input of both fill benchmarks. Each makes its own before its timed loop, so building it is
// not measured. The icon files last as long as the folder member, so the paths are good only while
// this object lives.
struct FillData {
    QTemporaryDir folder;
    std::shared_ptr<BenchDocument> document = std::make_shared<BenchDocument>();
    QStringList iconPaths;

    FillData() {
        auto declarations = NSArray::make(nullptr, true);
        for (int i = 0; i < kDeclarations; ++i) {
            auto item = std::make_shared<UTIItem>();
            item->Identifier(QStringLiteral("com.example.type%1").arg(i));
            item->typeDescription(QStringLiteral("Type %1").arg(i));
            auto ext = NSArray::make(nullptr, true);
            // Two extensions per declaration, so that the column has a list to join: number 7 has
            // t7 and u7, shown in the plain tree as "t7, u7".
            ext->addString(QStringLiteral("t%1").arg(i));
            ext->addString(QStringLiteral("u%1").arg(i));
            item->Extensions(ext);
            item->isImportable(i % 2 == 0);
            declarations->addObject(item);
        }
        document->setSettingsArray(QStringLiteral("UTTypeDeclarations"), declarations);
        auto urls = NSArray::make(nullptr, true);
        for (int i = 0; i < kURLTypes; ++i) {
            auto entry = NSDictionary::make();
            entry->value(QStringLiteral("CFBundleURLName"), fw::Variant(QStringLiteral("Scheme %1").arg(i)));
            entry->value(QStringLiteral("CFBundleTypeRole"), fw::Variant(QStringLiteral("Viewer")));
            auto schemes = NSArray::make(nullptr, true);
            schemes->addString(QStringLiteral("scheme%1").arg(i));
            entry->value(QStringLiteral("CFBundleURLSchemes"), fw::Variant(schemes));
            urls->addObject(entry);
        }
        document->setSettingsArray(QStringLiteral("CFBundleURLTypes"), urls);
        auto types = std::make_shared<documentTypeContainer>();
        for (int i = 0; i < kDocumentTypes; ++i) {
            const QString path = folder.filePath(QStringLiteral("icon%1.icns").arg(i));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            // A bare ICNS header: the four-letter magic and a big-endian length of 8, which counts
            // the header itself, with no elements after it. The size is passed explicitly because
            // the literal contains zero bytes; a write that stopped at the first one would leave
            // just the magic.
            f.write("icns\0\0\0\x08", 8);
            iconPaths << path;
            auto settings = std::make_shared<documentTypeSettings>();
            settings->isPackage(i % 2 == 0);
            // The path already exists here, since opening the file for writing created it. Its
            // bytes are flushed at the latest when f goes out of scope at the end of this round.
            settings->iconFile(std::make_shared<TWBookmark>(fw::FileHandle::make(path), 0));
            types->document(QStringLiteral("Document %1").arg(i), settings);
        }
        document->setDocTypes(types);
    }
};

void BM_InfoPaneFill(benchmark::State& state) {
    // Declared before the pane and so destroyed after it: the document and the icon files outlive
    // the pane that was given them.
    FillData data;
    plistOptionsControl pane;
    for (auto _ : state) {
        pane.setDocumentTypes(data.document->settingsDictionary(QStringLiteral("docTypes")));
        pane.setURLAliasesDocument(data.document);
        pane.setUTIDocument(data.document);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_InfoPaneFill)->Unit(benchmark::kMillisecond);

// The peer of BM_InfoPaneFill, with one plain tree per kind of row. Declarations and URL types are
// read back from the document in every iteration, while the document type rows are recomputed from
// their index and the icon paths, following the pattern in FillData.
void BM_PlainTreesWithIcons(benchmark::State& state) {
    FillData data;
    QTreeWidget utis, types, urls;
    QFileIconProvider icons;
    for (auto _ : state) {
        utis.clear();
        types.clear();
        urls.clear();
        const NSArrayRef declarations = data.document->UTI();
        for (int64_t i = 0; i < declarations->count(); ++i) {
            UTIItem item(declarations->objectAtIndex(i), true);
            // The last column is the reverse of isImportable, so even declarations read NO and odd
            // ones YES. The row keeps the texts, so the item may go at the end of the round.
            new QTreeWidgetItem(&utis, QStringList{item.typeDescription(), item.Identifier(),
                                                   SettingsView::textsIn(*item.Extensions()).join(QStringLiteral(", ")),
                                                   item.isImportable() ? QStringLiteral("NO") : QStringLiteral("YES")});
        }
        for (int i = 0; i < data.iconPaths.size(); ++i) {
            auto* row = new QTreeWidgetItem(&types, QStringList{QStringLiteral("Document %1").arg(i),
                                                                QFileInfo(data.iconPaths[i]).fileName()});
            // The icon is looked up again for each row in every iteration, through a fresh
            // QFileInfo, so its cost is part of the measured time.
            row->setIcon(1, icons.icon(QFileInfo(data.iconPaths[i])));
            row->setCheckState(2, i % 2 == 0 ? Qt::Checked : Qt::Unchecked);
        }
        const NSArrayRef entries = data.document->URlAliases();
        for (int64_t i = 0; i < entries->count(); ++i) {
            NSDictionary entry(entries->objectAtIndex(i), true);
            // Entry 3, for example, becomes the row "Scheme 3", "Viewer", "scheme3".
            new QTreeWidgetItem(&urls, QStringList{entry.value(QStringLiteral("CFBundleURLName")).toText(),
                                                   entry.value(QStringLiteral("CFBundleTypeRole")).toText(),
                                                   SettingsView::textsIn(*SettingsView::arrayIn(entry, QStringLiteral("CFBundleURLSchemes")))
                                                       .join(QStringLiteral(", "))});
        }
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PlainTreesWithIcons)->Unit(benchmark::kMillisecond);

} // namespace
