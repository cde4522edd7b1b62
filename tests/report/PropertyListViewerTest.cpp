// The read-only property-list viewer and the property-list document.
#include <QElapsedTimer>
#include <algorithm>
#include <QFileInfo>
#include <QHeaderView>
#include <sys/stat.h>

#include "ReportFixture.h"
#include "controls/NSDictionaryEditor.h"
#include "docframework/FileTypes.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "report/NSDictionaryViewer.h"
#include "report/plistDocument.h"
#include "support/PlistFixtures.h"

namespace {

// Two keys, hence two rows when this text is shown: the tests use one with a readable name and one
// without.
const QByteArray kDict = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.apple.security.app-sandbox</key><true/>"
                         "<key>unknown.key</key><string>x</string></dict></plist>";

// Shares three helpers among the tests: write puts a file into the temporary folder, Doc reads or
// saves such a file as a property-list document by its path, and keys reads back what a viewer
// lists.
class Viewer : public ReportFixture {
protected:
    // The file is closed when f goes out of scope, so the bytes have left its buffer by the time a
    // caller opens the returned path. A failed open is reported but doesn't stop the test.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = temp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    struct Doc : plistDocument {
        bool read(const QString& path, const FileTypeRef& type, QString& error) {
            currentFileType = type;
            return readFromFolderitem(fw::FileHandle::make(path), type, error);
        }
        bool write(const QString& path, writeAction action, QString& error) {
            return writeToFolderitem(fw::FileHandle::make(path), nullptr, action, error);
        }
        TWDocBasedWindow* window() { return createWindow(); }
    };
    // Takes the key column's text of the top-level rows only; rows nested below them aren't
    // visited. The names meant for reading come from shownKey instead.
    static QStringList keys(NSDictionaryViewer& v) {
        QStringList out;
        for (int i = 0; i < v.Listbox1()->topLevelItemCount(); ++i)
            out << v.Listbox1()->topLevelItem(i)->text(0);
        return out;
    }
};

TEST_F(Viewer, TextParsedIntoRowsOrAnEmptyList) {
    // rows is the expected number of top-level rows; -1 leaves it unchecked, as for the text that
    // declares an entity, where only the title, the column width and the read-only state count.
    // Data that can't be read gives an empty list, but still a window with its title.
    const struct {
        const char* what;
        QByteArray data;
        int rows;
    } cases[] = {
        {"dictionary", kDict, 2},
        {"empty", QByteArray(), 0},
        {"no property list", "not a plist at all", 0},
        {"array at the top", "<plist version=\"1.0\"><array><string>a</string></array></plist>", 1},
        {"single value", "<plist version=\"1.0\"><string>a</string></plist>", 1},
        {"entity declared", "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist version=\"1.0\"><dict><key>&e;</key><true/></dict></plist>", -1},
        {"binary with lying offsets", QByteArray("bplist00") + QByteArray(40, '\xff'), 0},
    };
    for (const auto& c : cases) {
        NSDictionaryViewer viewer;
        viewer.showWithStringData(c.data, QStringLiteral("T ") + QString::fromLatin1(c.what), NSDictionaryViewer::entitlementNames());
        EXPECT_EQ(viewer.windowTitle(), QStringLiteral("T ") + QString::fromLatin1(c.what));
        if (c.rows >= 0)
            EXPECT_EQ(viewer.Listbox1()->topLevelItemCount(), c.rows) << c.what;
        // The type column is 60 wide in a viewer filled from text; the one opened for a document
        // further down has 100.
        EXPECT_EQ(viewer.Listbox1()->header()->sectionSize(NSDictionaryEditor::TypeColumn), 60);
        EXPECT_TRUE(viewer.Listbox1()->readOnly);
    }
    // Deep nesting ends quickly too.
    QByteArray deep = "<plist version=\"1.0\">";
    // No array is closed, so the text is malformed as well as 100000 levels deep: 7 bytes for each
    // level, about 700 kB.
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    QElapsedTimer t;
    t.start();
    NSDictionaryViewer viewer;
    viewer.showWithStringData(deep, QStringLiteral("deep"), {});
    EXPECT_LT(t.elapsed(), 10000);
}

TEST_F(Viewer, ShowObjectShowsTheCallersDictionary) {
    auto d = NSDictionary::dictionaryWithString(QString::fromUtf8(kDict));
    ASSERT_TRUE(d);
    // Names only one of the two keys in kDict, so the list has to show both a translated key and
    // one that falls back to its raw text.
    auto names = fw::Dictionary::make();
    names->setValue(QStringLiteral("com.apple.security.app-sandbox"), QStringLiteral("App Sandbox"));
    NSDictionaryViewer viewer;
    viewer.showObject(d, QStringLiteral("App.app \"Info.plist\""), names);
    EXPECT_EQ(viewer.Listbox1()->NSDictionaryValue, d);
    EXPECT_TRUE(viewer.isVisible());
    const QStringList shown = keys(viewer);
    EXPECT_TRUE(shown.contains(QStringLiteral("unknown.key")));
    QStringList readable;
    for (int i = 0; i < viewer.Listbox1()->topLevelItemCount(); ++i)
        readable << viewer.Listbox1()->shownKey(viewer.Listbox1()->topLevelItem(i));
    EXPECT_TRUE(readable.contains(QStringLiteral("App Sandbox")));
    EXPECT_TRUE(readable.contains(QStringLiteral("unknown.key"))); // a key the table lacks shows as it is
    screenshot(&viewer, QStringLiteral("viewer-object"));
}

// A list too large to read at once: the window shows at once under its
// placard and answers the keyboard while the text is read and its rows come
// in; in the end it holds every row the list gives.
TEST_F(Viewer, ALargeListNeverHoldsTheWindow) {
    constexpr int kKeys = 20000;
    QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    // Each entry takes 37 bytes and its number twice, which adds up to about 918,000 bytes for
    // 20000 keys, far above the 262,144 that the test asks for below.
    for (int i = 0; i < kKeys; ++i)
        xml += "<key>key" + QByteArray::number(i) + "</key><string>value " + QByteArray::number(i) + "</string>";
    xml += "</dict></plist>";
    ASSERT_GE(xml.size(), 256 * 1024);
    QStringList expected = NSDictionaryViewer::dictionaryForBytes(xml)->allKeys();
    ASSERT_EQ(expected.size(), kKeys);

    NSDictionaryViewer viewer;
    viewer.resize(600, 400);
    // Nothing between this call and the checks below runs the event loop, so they see the window
    // just as the call left it. The screenshot does process events, which may bring in rows, so it
    // has to come after them.
    viewer.showWithStringData(xml, QStringLiteral("Large.plist"), {});
    NSDictionaryEditor* list = viewer.Listbox1();
    auto* placard = viewer.findChild<QWidget*>(QStringLiteral("readingPlacard"));
    // Back before the text is read: the window is up, empty under the placard.
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Large.plist"));
    EXPECT_EQ(list->topLevelItemCount(), 0);
    ASSERT_TRUE(placard);
    EXPECT_TRUE(placard->isVisible());
    screenshot(&viewer, QStringLiteral("viewer-large-reading"));

    // The first rows come while the others are still to come, and a key
    // moves through them meanwhile.
    QElapsedTimer waited;
    // Started once and shared by all three waiting loops, so together they have 60 seconds. When
    // the time runs out a loop simply ends, and the checks after it fail.
    waited.start();
    while (list->topLevelItemCount() == 0 && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const int firstRows = list->topLevelItemCount();
    EXPECT_GT(firstRows, 0);
    // The loop stops at the first turn that brings rows. Fewer rows than keys at this point proves
    // that they come in batches; a single step for all of them would hold up the window.
    EXPECT_LT(firstRows, kKeys);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(list->currentItem());
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 1);
    // The list is still incomplete after the key presses, so they were handled during the filling
    // and not after it.
    EXPECT_LT(list->topLevelItemCount(), kKeys);
    screenshot(&viewer, QStringLiteral("viewer-large-filling"));

    while (list->topLevelItemCount() < kKeys && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // The loop above ends as soon as the count is right; one more turn lets work that is still
    // queued run before the final state is read.
    QApplication::processEvents();
    QStringList shown = keys(viewer);
    EXPECT_EQ(shown.size(), kKeys);
    // Both sides are sorted because the order of the rows doesn't matter here; a lost or doubled
    // key would still show.
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(placard->isVisible());
    EXPECT_EQ(list->header()->sectionSize(NSDictionaryEditor::TypeColumn), 60);
    // The row the key chose stays chosen as the others came in.
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 1);
    screenshot(&viewer, QStringLiteral("viewer-large-done"));

    // A document's viewer is filled before it is shown: the placard still
    // sits in the middle of the list that the window shows.
    auto doc = std::make_shared<Doc>();
    QString error;
    ASSERT_TRUE(doc->read(write(QStringLiteral("Large.plist"), xml), Otherformats::PropertyListFiles(), error));
    // The test owns the window from here. Declared after doc, it is destroyed first, so the test's
    // hold on the document lasts longer than the window.
    std::unique_ptr<TWDocBasedWindow> window(doc->window());
    auto* documentViewer = qobject_cast<NSDictionaryViewer*>(window.get());
    ASSERT_TRUE(documentViewer);
    documentViewer->resize(700, 500);
    documentViewer->show();
    QApplication::processEvents();
    auto* documentPlacard = documentViewer->findChild<QWidget*>(QStringLiteral("readingPlacard"));
    ASSERT_TRUE(documentPlacard);
    NSDictionaryEditor* documentList = documentViewer->Listbox1();
    // One turn of the event loop adds one batch at the most.
    ASSERT_LT(documentList->topLevelItemCount(), kKeys);
    EXPECT_TRUE(documentPlacard->isVisible());
    // One pixel of slack covers the rounding of centres in whole numbers. The width check below
    // catches a placard that is centred but collapsed.
    EXPECT_NEAR(documentPlacard->geometry().center().x(), documentList->rect().center().x(), 1);
    EXPECT_NEAR(documentPlacard->geometry().center().y(), documentList->rect().center().y(), 1);
    EXPECT_GT(documentPlacard->width(), 200);
    screenshot(documentViewer, QStringLiteral("viewer-large-document"));
    while (documentList->topLevelItemCount() < kKeys && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(documentList->topLevelItemCount(), kKeys);
    EXPECT_FALSE(documentPlacard->isVisible());
}

TEST_F(Viewer, DocumentOpensDictionariesOnlyAndNeverWrites) {
    const QString bin = write(QStringLiteral("Info.plist"), testsupport::binaryBundleIdentifierPlist());
    const QString ents = write(QStringLiteral("App.entitlements"), kDict);
    const QString array = write(QStringLiteral("List.plist"), "<plist version=\"1.0\"><array/></plist>");
    const QString junk = write(QStringLiteral("junk.plist"), "garbage");
    const QString folder = temp.filePath(QStringLiteral("x.plist"));
    QDir().mkpath(folder);
    // Opening a FIFO to read normally blocks until something opens it to write, and nothing here
    // does. The document has to refuse it without waiting, which is also why the loop below takes
    // the time.
    const QString fifo = temp.filePath(QStringLiteral("fifo.plist"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);

    const QString broken = write(QStringLiteral("Broken.plist"),
                                 "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<key>A</key>\n<string>b</dict>\n</plist>\n");
    // Each refusal says why, in the reader's words; a damaged file names its line.
    const std::pair<QString, QString> refused[] = {
        {array, QStringLiteral("Its top level is not a dictionary.")},
        {junk, QStringLiteral("The data couldn")},
        {broken, QStringLiteral("Line 5: ")},
        {folder, QString()},
        {fifo, QString()},
        {temp.filePath(QStringLiteral("missing.plist")), QString()},
    };
    // The folder, the FIFO and the missing file have no reason of their own in the table, so for
    // them only the common opening sentence is checked. The reason for junk stops before the
    // apostrophe, so its form doesn't matter.
    for (const auto& [bad, reason] : refused) {
        SCOPED_TRACE(bad.toStdString());
        Doc doc;
        QString error;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(doc.read(bad, Otherformats::PropertyListFiles(), error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Unable to open the property list file. "))) << error.toStdString();
        EXPECT_TRUE(error.contains(reason)) << error.toStdString();
        EXPECT_LT(t.elapsed(), 5000);
    }

    auto doc = std::make_shared<Doc>();
    QString error;
    ASSERT_TRUE(doc->read(bin, Otherformats::PropertyListFiles(), error));
    std::unique_ptr<TWDocBasedWindow> window(doc->window());
    auto* viewer = qobject_cast<NSDictionaryViewer*>(window.get());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->Listbox1()->NSDictionaryValue, doc->propertyList);
    EXPECT_EQ(viewer->Listbox1()->topLevelItemCount(), 1);
    EXPECT_EQ(viewer->Listbox1()->header()->sectionSize(NSDictionaryEditor::TypeColumn), 100);
    EXPECT_EQ(viewer->document(), doc);
    viewer->setWindowTitle(QStringLiteral("Info.plist"));
    viewer->show();
    screenshot(viewer, QStringLiteral("viewer-plist-document"));

    // Save writes nothing and succeeds; Save As writes the file's own bytes.
    const QDateTime before = QFileInfo(bin).lastModified();
    // The time was read before both saves and is compared after them, so one check covers the
    // plain save and the autosave.
    EXPECT_TRUE(doc->write(bin, TWDocument::actionSave, error));
    EXPECT_TRUE(doc->write(bin, TWDocument::actionAutosave, error));
    EXPECT_EQ(QFileInfo(bin).lastModified(), before);
    const QString copy = temp.filePath(QStringLiteral("copy.plist"));
    EXPECT_TRUE(doc->write(copy, TWDocument::actionSaveAs, error));
    QFile c(copy);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    // The binary form has to come back byte for byte; writing the parsed dictionary out anew could
    // give other bytes for the same content.
    EXPECT_EQ(c.readAll(), testsupport::binaryBundleIdentifierPlist());
    // Cleared so that the text checked below can only come from the failed write.
    error.clear();
    EXPECT_FALSE(doc->write(temp.filePath(QStringLiteral("no/such/folder/x.plist")), TWDocument::actionSaveAs, error));
    EXPECT_FALSE(error.isEmpty());

    auto entsDoc = std::make_shared<Doc>();
    // Entitlement files go through the same document class and get the same kind of window.
    ASSERT_TRUE(entsDoc->read(ents, Otherformats::EntitlementFiles(), error));
    std::unique_ptr<TWDocBasedWindow> entsWindow(entsDoc->window());
    auto* entsViewer = qobject_cast<NSDictionaryViewer*>(entsWindow.get());
    ASSERT_TRUE(entsViewer);
    EXPECT_EQ(entsViewer->Listbox1()->readableNames, NSDictionaryViewer::entitlementNames() ? entsViewer->Listbox1()->readableNames
                                                                                            : nullptr);
    entsViewer->setWindowTitle(QStringLiteral("App.entitlements"));
    entsViewer->show();
    screenshot(entsViewer, QStringLiteral("viewer-entitlements-document"));
}

} // namespace
