/*
 * Checks the Open Recent submenu together with the stored list behind it. The fixture gives a test
 * private folders, builds a small File menu, and collects error messages and opened paths in
 * lists. Tests add files and then compare captions and entries with RecentDocumentList, since menu
 * and store must hold the same items, newest first. The submenu is reached through a static
 * pointer that is null until install() has run and again once the File menu is gone, so the
 * helpers that read it need install() first.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "framework/SystemLog.h"
#include "macos/NSDocument.h"
#include "services/OpenDocumentRequest.h"
#include "services/RecentDocumentList.h"
#include "services/ServiceDialogs.h"
#include "services/TWRecentItems.h"
#include "services/TW_Sandbox_Kit.h"
#include "support/Screenshots.h"

#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

namespace {

class RecentItems : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_xdg.use(m_dir.path());
        // Both handlers capture the fixture, which is why TearDown replaces them with empty ones
        // before the fixture is destroyed.
        ServiceDialogs::setMessageHandler([this](const QString& text) { messages << text; });
        OpenDocumentRequest::setHandler([this](const fw::FileRef& f) { opened << f->nativePath(); });
    }
    void TearDown() override {
        fileMenu.reset(); // takes the submenu with it
        ServiceDialogs::setMessageHandler({});
        OpenDocumentRequest::setHandler({});
    }

    void install() {
        fileMenu = std::make_unique<QMenu>(QStringLiteral("File"));
        fileMenu->addAction(QStringLiteral("New"));
        fileMenu->addAction(QStringLiteral("Close"));
        // Position 1 puts the submenu between New and Close, where the first test looks for it.
        TWRecentItems::InstallRecentMenu(fileMenu.get(), 1);
        ASSERT_NE(TWRecentItems::myMenu(), nullptr);
    }
    // Returns the path in the temporary folder and by default creates an empty file there, parent
    // folders included. With create false the path names a file that doesn't exist.
    QString file(const QString& relative, bool create = true) {
        const QString path = m_dir.filePath(relative);
        if (create) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        return path;
    }
    void add(const QString& path) { TWRecentItems::addToRecentMenu(fw::FileHandle::make(path)); }
    // Writes a visible separator as "-" and a hidden one as "(-)", so one comparison of lists
    // covers order, texts and the separator's state.
    QStringList captions() const {
        QStringList list;
        for (QAction* a : TWRecentItems::myMenu()->actions())
            list << (a->isSeparator() ? (a->isVisible() ? QStringLiteral("-") : QStringLiteral("(-)")) : a->text());
        return list;
    }
    // Only the items that stand for files carry a tag; the separator and Clear Menu are left out,
    // so the size is the number of recent files.
    QList<TWRecentItems*> entries() const {
        QList<TWRecentItems*> list;
        for (QAction* a : TWRecentItems::myMenu()->actions())
            if (auto* e = qobject_cast<TWRecentItems*>(a); e && e->hasTag())
                list << e;
        return list;
    }
    // Relies on Clear Menu being the last action of the submenu.
    TWRecentItems* clearEntry() const { return qobject_cast<TWRecentItems*>(TWRecentItems::myMenu()->actions().last()); }

    QTemporaryDir m_dir;
    testsupport::PrivateXdgFolders m_xdg;
    std::unique_ptr<QMenu> fileMenu;
    QStringList messages, opened;
};

} // namespace

TEST_F(RecentItems, StartsFromTheStoredListAndEndsWithClearMenu) {
    install();
    EXPECT_EQ(fileMenu->actions().at(1)->menu(), TWRecentItems::myMenu());
    EXPECT_EQ(TWRecentItems::myMenu()->title(), QStringLiteral("Open Recent"));
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("(-)"), QStringLiteral("Clear Menu")}));
    EXPECT_FALSE(clearEntry()->isEnabled());
    // Deleting the File menu deletes the submenu, and the static pointer must become null with it.
    // The install() further down then builds a new one from the store.
    fileMenu.reset();
    EXPECT_EQ(TWRecentItems::myMenu(), nullptr);

    const QString a = file(QStringLiteral("a/One.txt")), b = file(QStringLiteral("Two.pdf"));
    const QString c = file(QStringLiteral("Three"), false); // missing: still listed
    QDir().mkpath(m_dir.filePath(QStringLiteral("Applications/Tool.app")));
    // The newest note comes first, so noting Tool, Three, Two and One in this order gives the menu
    // One, Two, Three, Tool. No submenu exists at this point; the store works without it.
    ASSERT_TRUE(RecentDocumentList::note(m_dir.filePath(QStringLiteral("Applications/Tool.app/"))));
    ASSERT_TRUE(RecentDocumentList::note(c));
    ASSERT_TRUE(RecentDocumentList::note(b));
    ASSERT_TRUE(RecentDocumentList::note(a));
    install();
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"),
                                       QStringLiteral("Tool"), QStringLiteral("-"), QStringLiteral("Clear Menu")}));
    EXPECT_EQ(entries().at(0)->toolTip(), a);
    EXPECT_FALSE(entries().at(0)->icon().isNull());
    EXPECT_TRUE(clearEntry()->isEnabled());

    // The menu is never shown, so it needs to be given its size before it is painted into a
    // picture.
    TWRecentItems::myMenu()->adjustSize();
    TWRecentItems::myMenu()->grab().save(testsupport::screenshotPath(QStringLiteral("crateloom-open-recent")));
}

TEST_F(RecentItems, CaptionsShowTheRealNames) {
    install();
    struct Case {
        QString relative;
        QString caption;
    };
    // "%20" stays as it is because names aren't decoded, and "&" is doubled because a single one
    // marks a shortcut in a menu. The dot that begins ".profile" doesn't start an extension, so
    // the whole name is kept.
    const std::vector<Case> cases = {
        {QStringLiteral("Big%20Plan.txt"), QStringLiteral("Big%20Plan")},
        {QStringLiteral("Smith & Jones.txt"), QStringLiteral("Smith && Jones")},
        {QStringLiteral("Applications/Tool.app/"), QStringLiteral("Tool")},
        {QStringLiteral(".profile"), QStringLiteral(".profile")},
        {QStringLiteral("README"), QStringLiteral("README")},
        {QStringLiteral("Caf\u00e9 \"q\" \\ x.key"), QStringLiteral("Caf\u00e9 \"q\" \\ x")},
    };
    for (const Case& c : cases) {
        QDir().mkpath(m_dir.filePath(QStringLiteral("Applications/Tool.app")));
        // A path with a trailing slash is the folder made above, and file() would try to create a
        // plain file there.
        const QString path = c.relative.endsWith(QLatin1Char('/')) ? m_dir.filePath(c.relative) : file(c.relative);
        add(path);
        EXPECT_EQ(entries().first()->text(), c.caption) << c.relative.toStdString();
        EXPECT_EQ(entries().first()->path(), fw::FileHandle::make(path)->nativePath());
    }
    // Equal names without their extensions show them; equal whole names don't help.
    add(file(QStringLiteral("x/Report.pdf")));
    // The first file alone would read "Report". The second makes the two ambiguous, so the entry
    // already in the menu has to change its caption as well.
    add(file(QStringLiteral("y/Report.key")));
    EXPECT_EQ(captions().mid(0, 2), (QStringList{QStringLiteral("Report.key"), QStringLiteral("Report.pdf")}));
}

TEST_F(RecentItems, PathsCompareExactlyAndTheListIsBounded) {
    install();
    // The paths differ only in case and must remain two entries.
    const QString upper = file(QStringLiteral("Report.pdf")), lower = file(QStringLiteral("report.pdf"));
    add(upper);
    add(lower);
    add(upper); // already listed: nothing moves
    ASSERT_EQ(entries().size(), 2);
    EXPECT_EQ(entries().at(0)->path(), lower);
    EXPECT_EQ(entries().at(1)->path(), upper);
    // Captions are stricter than paths: "Report" and "report" count as the same name here, so the
    // extension is shown.
    EXPECT_EQ(entries().at(0)->text(), QStringLiteral("report.pdf"));
    EXPECT_EQ(RecentDocumentList::paths(), (QStringList{lower, upper}));

    // Two entries plus twelve make fourteen. The list keeps the newest ten, 11.txt down to 2.txt,
    // and drops both reports, 0.txt and 1.txt.
    for (int i = 0; i < 12; ++i)
        add(file(QStringLiteral("many/%1.txt").arg(i)));
    ASSERT_EQ(entries().size(), RecentDocumentList::kMaximumCount);
    EXPECT_EQ(entries().first()->text(), QStringLiteral("11"));
    EXPECT_EQ(entries().last()->text(), QStringLiteral("2"));
    QStringList stored;
    for (TWRecentItems* e : entries())
        stored << e->path();
    EXPECT_EQ(RecentDocumentList::paths(), stored);
}

TEST_F(RecentItems, ChoosingOpensOrExplainsAndClearEmptiesBoth) {
    install();
    const QString kept = file(QStringLiteral("Kept.plist"));
    const QString gone = file(QStringLiteral("Smith & Jones.txt"));
    add(kept);
    add(gone);
    QFile::remove(gone);

    // The file added last stands first, so index 1 is the existing file and index 0 the deleted
    // one.
    entries().at(1)->trigger();
    EXPECT_EQ(opened, QStringList{kept});
    // Called directly and not through trigger(), because its result tells that nothing was opened.
    EXPECT_FALSE(entries().at(0)->Event_Action());
    ASSERT_EQ(messages.size(), 1);
    // The message has a single "&" where the caption has two, so the menu text can't be used here
    // unchanged.
    EXPECT_EQ(messages[0], QStringLiteral("Cannot open the recent item \"Smith & Jones\", the file doesn't exist.\n\n"
                                          "The original file may have moved or been deleted, either way this recent "
                                          "item cannot be opened right now.\n") + gone);
    // A file that can't be found keeps its place in both the menu and the store.
    EXPECT_EQ(entries().size(), 2);
    EXPECT_EQ(RecentDocumentList::paths().size(), 2);

    clearEntry()->trigger();
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("(-)"), QStringLiteral("Clear Menu")}));
    EXPECT_FALSE(clearEntry()->isEnabled());
    EXPECT_TRUE(RecentDocumentList::paths().isEmpty());
    // After clearing, the next file must bring back the separator and enable Clear Menu again.
    add(kept);
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("Kept"), QStringLiteral("-"), QStringLiteral("Clear Menu")}));
    EXPECT_TRUE(clearEntry()->isEnabled());
}

TEST_F(RecentItems, CocoaDocumentsAndBadInput) {
    fw::SystemLogCapture log;
    TWRecentItems::addToRecentMenu(fw::FileHandle::make(file(QStringLiteral("early.txt"))));
    EXPECT_TRUE(RecentDocumentList::paths().isEmpty()); // no submenu yet: nothing noted

    // A damaged list: the menu starts empty and the program goes on.
    const QString listPath = TW_Sandbox_Kit::appSupport()->child(QString::fromLatin1(RecentDocumentList::kFileName))->nativePath();
    // The early file wasn't noted, so the list's folder may not exist yet, and opening a file for
    // writing doesn't create it.
    QDir().mkpath(QFileInfo(listPath).path());
    QFile damaged(listPath);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The array breaks off after a comma, so it can't be parsed as JSON.
    damaged.write("[\"/tmp/a\", ");
    damaged.close();
    install();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("RecentDocumentList the list in")));

    TWRecentItems::addNSDocument(nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("TWRecentItems.addNSDocument nil document")));
    macos::Strong doc = macos::Strong::adopt(new macos::NSDocument());
    // A new document has no file URL yet, so it is logged and not added.
    TWRecentItems::addNSDocument(doc.get());
    EXPECT_TRUE(log.contains(QStringLiteral("TWRecentItems.addNSDocument nil document.fileURL")));
    const QString signedImage = file(QStringLiteral("Signed.dmg"));
    static_cast<macos::NSDocument*>(doc.get())->setFileURL(macos::NSURL::fileURLWithPath(signedImage));
    TWRecentItems::addNSDocument(doc.get());
    // Exactly one entry: the null document and the one without a URL left no trace, and the store
    // now holds the image alone in place of the damaged list.
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().at(0)->path(), signedImage);
    EXPECT_EQ(RecentDocumentList::paths(), QStringList{signedImage});
}
