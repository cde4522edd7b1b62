// The file well and the bookmark well.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include "bridge/WindowHelpers.h"
#include "controls/TWBookmarkWell.h"
#include "controls/fileWell.h"
#include "docframework/FileTypes.h"
#include "support/DragDrop.h"
#include "support/Screenshots.h"
#include "controls/OwnDefaults.h"

namespace {

// Drives real file wells and bookmark wells and checks what a user could observe: the held item,
// the shown text, tool tips, visible buttons, stored preferences and emitted signals. makeFile
// puts one-byte files into a temporary folder, so that present and missing items are true on disk.
// Input arrives through the setters, through clicks, and through drag events sent by hand or by
// the drag helper. Wells in several states are drawn by saveStates into a single picture for the
// eye. Signal handlers that answer by a bool reference decide whether a drop or a removal goes
// through.
fw::FileRef makeFile(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return fw::FileHandle::make(path);
}

// Stacks screenshots of several states into one picture.
void saveStates(const QString& name, const QList<QWidget*>& states) {
    // Measures before drawing, as the image needs its size first. Six file wells, three 20 high
    // and three 40 high, give 180 + 6 * 6 = 216, and the extra 6 for the top margin makes 222. The
    // width is that of the widest widget plus 6 on either side.
    int height = 0, width = 0;
    for (QWidget* w : states) {
        height += w->height() + 6;
        width = std::max(width, w->width());
    }
    QImage shot(width + 12, height + 6, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the gaps between the widgets need this fill.
    shot.fill(QColor(0xEC, 0xEC, 0xEC));
    QPainter p(&shot);
    int y = 6;
    for (QWidget* w : states) {
        p.drawImage(6, y, w->grab().toImage());
        y += w->height() + 6;
    }
    // The painter has to let go of the image before it is saved, since it would otherwise still be
    // active on it.
    p.end();
    shot.save(testsupport::screenshotPath(name));
}

} // namespace

// A placement of its own for the preference key.
class HelpPane : public QWidget {
    Q_OBJECT
};

TEST(fileWell, SetterRules) {
    QTemporaryDir dir;
    const fw::FileRef a = makeFile(dir, "icons/A.icns");
    const fw::FileRef b = makeFile(dir, "icons/B.icns");
    fileWell well;
    QSignalSpy changed(&well, &fileWell::Changed);
    int asked = 0;
    bool refuse = false;
    // The handler reads refuse at the moment of the question, so a table row can choose the answer
    // without connecting again. It counts into asked, which shows whether the well put the
    // question at all.
    QObject::connect(&well, &fileWell::cancelDrop, [&](const fw::FileRef&, bool& cancel) {
        ++asked;
        cancel = refuse;
    });
    // The rows run in order on one well, and each starts from what the row before left there. "The
    // same object again" needs the quiet set before it, and "nil" at the end counts as a change
    // because the missing file is still held. With changes at 0 or 1 and held null, the expected
    // value is worked out below.
    struct Case {
        const char* what;
        fw::FileRef file;
        bool notify, refuse;
        int asks, changes;
        fw::FileRef held;
    } cases[] = {
        {"nil on an empty well", nullptr, true, false, 0, 0, nullptr},
        {"a file, quietly", a, false, false, 0, 1, a},
        {"the same object again", a, true, false, 0, 0, a},
        {"a new object for the same path", fw::FileHandle::make(a->nativePath()), true, false, 1, 1, nullptr},
        {"refused", b, true, true, 1, 0, nullptr},
        {"a missing file is never offered", fw::FileHandle::make(dir.filePath("gone.icns")), true, true, 0, 1, nullptr},
        {"nil", nullptr, true, false, 0, 1, nullptr},
    };
    fw::FileRef before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changed.clear();
        asked = 0;
        refuse = c.refuse;
        // Taken before the setter runs, as a refused file must leave this very handle in place.
        before = well.fileValue();
        const QString shortBefore = well.shortPath();
        // A false first argument skips the cancelDrop question but not the Changed signal: the
        // quiet row expects 0 asks and 1 change. A true one asks just for an existing file that is
        // not the object already held, so nil and the missing file pass without a question.
        well.fileValue(c.notify, c.file);
        EXPECT_EQ(asked, c.asks);
        EXPECT_EQ(changed.count(), c.changes);
        // A null held means "work it out": after a change the well holds the row's own file,
        // otherwise what it held before. For a new handle to the same path that is the new handle,
        // as identity and not the path decides. For the refused B.icns it is still that handle.
        const fw::FileRef expected = c.held ? c.held : (c.changes ? c.file : before);
        EXPECT_EQ(well.fileValue(), expected);
        if (!c.changes)
            EXPECT_EQ(well.shortPath(), shortBefore);
    }
    well.fileValue(false, a);
    EXPECT_TRUE(well.hasValidItem());
    EXPECT_TRUE(well.toolTip().contains("A.icns"));
    // The short path names the folder of the file, not the file itself.
    EXPECT_TRUE(well.shortPath().endsWith("/icons"));
    // A missing file is held like any other, but does not count as a valid item.
    well.fileValue(false, fw::FileHandle::make(dir.filePath("gone.icns")));
    EXPECT_FALSE(well.hasValidItem());
    well.fileValue(false, nullptr);
    EXPECT_TRUE(well.toolTip().isEmpty());
    EXPECT_TRUE(well.shortPath().isEmpty());
}

TEST(fileWell, ClicksDropsAndTheLooksAtTwoHeights) {
    QTemporaryDir dir;
    const fw::FileRef file = makeFile(dir, "Help/Book Icon.png");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QList<QWidget*> states;
    // The wells are stored height by height, so the index is 3 * (height step) + state: 0 to 2 are
    // the low wells, 3 to 5 the tall ones. State 0 is empty, 1 holds a file and 2 a missing one.
    // Later lines pick wells by this index.
    for (int h : {20, 40}) {
        for (int state = 0; state < 3; ++state) {
            auto* well = new fileWell;
            well->setFixedSize(260, h);
            well->placeHolder = "Drop the book's icon here";
            if (state == 1)
                well->fileValue(false, file);
            if (state == 2)
                well->fileValue(false, fw::FileHandle::make(dir.filePath("Help/Missing Icon.png")));
            layout->addWidget(well);
            states << well;
        }
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    saveStates("fileWell_states", states);

    // Index 3 is the empty well of height 40. At x = 250 a click lands 10 pixels from the right
    // edge of the 260 wide well, and y = 20 is half its height.
    auto* well = static_cast<fileWell*>(states[3]);
    QSignalSpy menu(well, &fileWell::showActionMenu);
    QTest::mouseClick(well, Qt::RightButton, {}, QPoint(250, 20));
    EXPECT_EQ(menu.count(), 1);
    QTest::mouseClick(well, Qt::LeftButton, {}, QPoint(250, 20));
    EXPECT_EQ(menu.count(), 2);
    // The spy adds up over all three clicks. A left click at x = 50 is outside the menu's area, so
    // the count stays at 2.
    QTest::mouseClick(well, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(menu.count(), 2);

    // A drop takes the first file only, and nothing that is no file.
    auto* empty = static_cast<fileWell*>(states[0]);
    const fw::FileRef other = makeFile(dir, "other.png");
    QMimeData drag;
    // The order matters here: other.png comes first and must be the one kept. Both events point to
    // this data without owning it, so it has to outlive them.
    drag.setUrls({QUrl::fromLocalFile(other->nativePath()), QUrl::fromLocalFile(file->nativePath())});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(empty, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(empty, &drop);
    ASSERT_TRUE(empty->fileValue());
    // Compared by path, because the drag carries URLs and the well cannot get back the handle the
    // test made.
    EXPECT_EQ(empty->fileValue()->nativePath(), other->nativePath());
    QMimeData web;
    web.setUrls({QUrl("https://example.com/x.png")});
    // Sent without a drag enter before it, so the drop handling itself must turn the web address
    // away and keep the earlier file.
    QDropEvent notAFile(QPointF(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(empty, &notAFile);
    EXPECT_EQ(empty->fileValue()->nativePath(), other->nativePath());
}

TEST(TWBookmarkWell, StatesButtonsAndTheFullPathSwitch) {
    QTemporaryDir dir;
    const fw::FileRef folder = fw::FileHandle::make(dir.filePath("Builds/Release"));
    QDir().mkpath(folder->nativePath());
    const fw::FileRef gone = makeFile(dir, "Builds/Old");
    // The bookmark is made while the file exists and the file is deleted afterwards, which gives a
    // bookmark whose target has gone.
    auto goneMark = std::make_shared<TWBookmark>(gone, 0);
    QFile::remove(gone->nativePath());

    HelpPane pane;
    auto* layout = new QVBoxLayout(&pane);
    // Adding a well to the layout makes the pane its parent, which then deletes it. The name is
    // given first because it forms part of the preference key under which the path switch is
    // stored.
    auto makeWell = [&](const QString& name) {
        auto* well = new TWBookmarkWell;
        well->setObjectName(name);
        well->setFixedSize(320, 25);
        layout->addWidget(well);
        well->setSmallSize();
        well->setChooseButtonCaption("Choose…");
        return well;
    };
    TWBookmarkWell* empty = makeWell("emptyWell");
    empty->setCueText("Where the wrapped application goes");
    TWBookmarkWell* holding = makeWell("destinationWell");
    TWBookmarkWell* missing = makeWell("missingWell");
    TWBookmarkWell* fullPath = makeWell("fullPathWell");
    TWBookmarkWell* dragged = makeWell("draggedWell");
    // The key joins the class name of the enclosing pane, the object name of the well and
    // "showPath". Renaming either one leads to another stored setting.
    EXPECT_EQ(holding->preferenceKey(), "HelpPane.destinationWell.showPath");
    holding->setBookmark(std::make_shared<TWBookmark>(folder, 0));
    missing->setBookmark(goneMark);
    fullPath->setShowFullPath(true);
    fullPath->setBookmark(std::make_shared<TWBookmark>(folder, 0));
    dragged->acceptFileDrop("????");
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));

    EXPECT_FALSE(empty->chooseButton()->isHidden());
    EXPECT_TRUE(empty->removeButton()->isHidden());
    EXPECT_TRUE(empty->revealButton()->isHidden());
    // QRect::right() is the last column inside the rectangle. In a well 320 wide the columns end
    // at 319 and the button at 318, which leaves one free pixel.
    EXPECT_EQ(empty->chooseButton()->geometry().right(), empty->width() - 2); // moved right by the cue
    EXPECT_EQ(holding->shownName(), "Release");
    EXPECT_TRUE(holding->chooseButton()->isHidden());
    EXPECT_FALSE(holding->removeButton()->isHidden());
    EXPECT_FALSE(holding->revealButton()->isHidden());
    EXPECT_TRUE(holding->toolTip().contains("Builds/Release"));
    EXPECT_EQ(missing->shownName(), "File Not Found");
    EXPECT_EQ(missing->shownError(), "Not found");
    // There is nothing to reveal for a missing item, but the remove button stays so that the dead
    // bookmark can be taken out.
    EXPECT_TRUE(missing->revealButton()->isHidden());
    EXPECT_FALSE(missing->removeButton()->isHidden());
    EXPECT_EQ(fullPath->shownName(), folder->nativePath());

    // A drag over the well lights its edge.
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(folder->nativePath())});
    // The events go to the first child widget found, not to the well. The test thus relies on that
    // child leading the drag to the well's own state.
    QWidget* target = dragged->findChildren<QWidget*>().first();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(dragged->dragOver());
    // Taken between enter and drop, the one moment at which the picture can show the lit edge.
    saveStates("TWBookmarkWell_states", {empty, holding, missing, fullPath, dragged});
    int dropped = 0;
    QObject::connect(dragged, &TWBookmarkWell::DropObject, [&](const QMimeData* data, Qt::DropAction) {
        EXPECT_EQ(data->urls(), drag.urls());
        ++dropped;
    });
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_FALSE(dragged->dragOver());
    EXPECT_EQ(dropped, 1);

    // The switch on a missing item shows the path and keeps the error.
    missing->setShowFullPath(true);
    EXPECT_EQ(missing->shownError(), "Not found");
    EXPECT_NE(missing->shownName(), "File Not Found");
    // The switch is stored at once, as the text "YES" and not as a number or a flag.
    EXPECT_EQ(Halyard2014::prefsStringForKey("HelpPane.missingWell.showPath"), "YES");

    // Remove asks first.
    bool keep = true;
    // The handler hands back keep through the reference, where true cancels the removal. It reads
    // the variable at each click, so the same connection refuses the first click and allows the
    // second.
    QObject::connect(holding, &TWBookmarkWell::cancelRemove, [&](bool& k) { k = keep; });
    QTest::mouseClick(holding->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(holding->bookmark());
    keep = false;
    QTest::mouseClick(holding->removeButton(), Qt::LeftButton);
    EXPECT_FALSE(holding->bookmark());
    EXPECT_FALSE(holding->chooseButton()->isHidden());
}

// Drags as the window delivers them: the well takes the files of its types
// only, by extension (letter case ignored), and hands on only those.
TEST(TWBookmarkWell, DropsAreLimitedToTheAcceptedTypes) {
    // A static local is initialised once per process, so running this test again does not register
    // the types a second time.
    static const bool registered = [] {
        Otherformats::_Initialize();
        return true;
    }();
    (void)registered;
    QTemporaryDir dir;
    // A name ending in a slash becomes a folder, any other an empty file.
    auto path = [&](const char* name) {
        const QString p = dir.filePath(QLatin1String(name));
        if (!QLatin1String(name).endsWith(QLatin1Char('/'))) {
            QFile f(p);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            EXPECT_TRUE(QDir().mkpath(p));
        }
        return p;
    };
    // The names probe the extension match: upper differs in letter case alone, bare has the
    // extension's letters but no dot, and tricky ends in .txt with the wanted extension in the
    // middle. Where the file system ignores case, the first two are one file, which does no harm
    // as the contents do not matter.
    const QString layout = path("Layout.dmgcanvas"), upper = path("LAYOUT.DMGCANVAS"), notes = path("notes.txt"),
                  bare = path("dmgcanvas"), tricky = path("Layout.dmgcanvas.txt"), folder = path("Folder/"),
                  script = path("done.sh");
    const struct {
        const char* types;
        QStringList dragged;
        QStringList handedOn; // empty: the drag is refused
    } cases[] = {
        {"DMG Canvas Template", {layout}, {layout}},
        {"DMG Canvas Template", {upper}, {upper}},
        {"DMG Canvas Template", {notes}, {}},
        {"DMG Canvas Template", {bare}, {}},
        {"DMG Canvas Template", {tricky}, {}},
        {"DMG Canvas Template", {notes, layout}, {layout}},
        {"Bash Script", {script, notes}, {script}},
        {"Bash Script", {layout}, {}},
        {"Bash Script;DMG Canvas Template", {layout, script}, {layout, script}},
        {"No Such Type", {layout}, {}},
        {"????", {notes, folder}, {notes, folder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.types) + " " + c.dragged.join(',').toStdString());
        QWidget window;
        window.resize(320, 40);
        auto* well = new TWBookmarkWell(&window);
        well->setGeometry(10, 8, 300, 25);
        well->acceptFileDrop(QLatin1String(c.types));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Starts empty for each row, so a refused drag that still emitted DropObject would show up
        // as a wrong list below.
        QList<QUrl> received;
        QObject::connect(well, &TWBookmarkWell::DropObject,
                         [&](const QMimeData* data, Qt::DropAction) { received = data->urls(); });
        const testsupport::DragOutcome outcome = testsupport::dragFilesOnto(well, c.dragged, QPoint(40, 12));
        EXPECT_EQ(outcome.entered, !c.handedOn.isEmpty());
        EXPECT_EQ(outcome.dropped, !c.handedOn.isEmpty());
        QStringList paths;
        for (const QUrl& url : received)
            paths << url.toLocalFile();
        // The comparison covers order and exact spelling: two accepted files come back in the
        // order dragged, and the folder keeps its trailing slash.
        EXPECT_EQ(paths, c.handedOn);
        EXPECT_FALSE(well->dragOver());
    }
}

TEST(TWBookmarkWell, MenusDispatchOnTheItemAndStayBounded) {
    QTemporaryDir dir;
    HelpPane pane;
    auto* well = new TWBookmarkWell(&pane);
    well->setObjectName("templateWell");
    well->setChooseButtonCaption("Remove"); // a caption like another item's
    QString path = dir.path();
    // Nests d0 to d199 in one another, which adds 10 * 3 + 90 * 4 + 100 * 5 = 890 characters to
    // the path of the temporary folder.
    for (int i = 0; i < 200; ++i)
        path += QStringLiteral("/d%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(path));
    well->setBookmark(std::make_shared<TWBookmark>(fw::FileHandle::make(path), 0));
    int panels = 0;
    QObject::connect(well, &TWBookmarkWell::runOpenPanel, [&] { ++panels; });
    // The test deletes both menus itself. As they are declared after the pane, they go before the
    // well they were built from.
    std::unique_ptr<QMenu> menu(well->buildContextualMenu());
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Remove", "Show In Finder", "-", "Show path", "-", "Remove"}));
    // The first and last items read "Remove" alike, so a choice made by text could not tell them
    // apart. The last one must open the panel and leave the bookmark alone.
    well->contextualMenuAction(menu->actions().last());
    EXPECT_EQ(panels, 1);
    EXPECT_TRUE(well->bookmark()); // the choose item is not the remove item

    std::unique_ptr<QMenu> folders(well->buildFolderMenu());
    ASSERT_TRUE(folders);
    // The list starts at the innermost folder and goes outwards. It has to cover the 200 nested
    // folders, yet may not pass 256 entries however deep the path is.
    EXPECT_GE(folders->actions().size(), 200);
    EXPECT_LE(folders->actions().size(), 256);
    EXPECT_EQ(folders->actions().first()->text(), "d199");

    // A preference stored as a number reads as off.
    Halyard2014::prefsSetIntegerforKey("HelpPane.numberWell.showPath", 1);
    auto* odd = new TWBookmarkWell(&pane);
    odd->setObjectName("numberWell");
    EXPECT_FALSE(odd->showFullPath());
}

#include "WellsTest.moc"
