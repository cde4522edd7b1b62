// The standard Help menu items, their shared handler, the picture helpers,
// placeholder replacement, e-mail drafts and the frontmost document window.
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "bridge/MakerAddresses.h"
#include "bridge/MenuItems.h"
#include "macos/AppKit.h"
#include "macos/Application.h"
#include "macos/Workspace.h"
#include "support/Screenshots.h"

namespace {

// Replaces the workspace's URL opener for as long as the object lives, so addresses the bridge
// opens land in a list instead of a browser. The opener captures this, so the object has to stay
// where it was built.
struct OpenedAddresses {
    QList<QUrl> urls;
    OpenedAddresses() {
        macos::WorkspaceDesktop d;
        // Answering true tells the bridge that the address was opened; nothing leaves the process.
        d.openUrl = [this](const QUrl& u) {
            urls << u;
            return true;
        };
        macos::setWorkspaceDesktop(d);
    }
    // An empty desktop removes the lambda, which would otherwise keep pointing at this dead
    // object.
    ~OpenedAddresses() { macos::setWorkspaceDesktop({}); }
    // The encoded form keeps percent escapes, so a test can tell %26 from a bare ampersand. Before
    // the first address it is a null string, not an out-of-range read.
    QString last() const { return urls.isEmpty() ? QString() : QString::fromUtf8(urls.last().toEncoded()); }
};

TEST(HelpMenuItems, MakersGiveNamedItemsWithCaptions) {
    QCoreApplication::setApplicationName(QStringLiteral("Crateloom"));
    // An empty help address leaves the item without a tag, which is why data() is invalid below.
    auto help = Halyard2015::menuItemApplicationHelp(QString());
    EXPECT_EQ(help->objectName(), QStringLiteral("HelpApplicationHelp"));
    EXPECT_FALSE(help->data().isValid());
    // The expected caption is built from localizedAppName() and not from "Crateloom", because a
    // main bundle's name takes precedence over the application name.
    EXPECT_EQ(help->text(), Halyard2015::localizedAppName() + QStringLiteral(" Help"));
    auto info = Halyard2015::menuItemApplicationInfo();
    EXPECT_EQ(info->objectName(), QStringLiteral("HelpApplicationInfo"));
    EXPECT_EQ(info->text(), Halyard2015::localizedAppName() + QStringLiteral(" webpage"));
    auto like = Halyard2015::menuItemLikeUsOnFacebook();
    EXPECT_EQ(like->text(), QStringLiteral("Like Tallowick on Facebook"));
    EXPECT_EQ(Halyard2015::menuItemMoreApps(true)->objectName(), QStringLiteral("HelpAppsonAppStore"));
    auto store = Halyard2015::menuItemMoreApps(true);
    EXPECT_FALSE(store->icon().isNull()); // the App Store's file icon
    auto site = Halyard2015::menuItemMoreApps(false);
    EXPECT_EQ(site->objectName(), QStringLiteral("HelpTallowickWebsite"));
    EXPECT_EQ(site->text(), QStringLiteral("Other Tallowick apps"));

    QMenu menu(QStringLiteral("Help"));
    for (QAction* a : {help.get(), info.get(), like.get(), store.get(), site.get()})
        menu.addAction(a);
    // The menu is never shown, so it gets its size by hand before grab() renders it.
    menu.resize(menu.sizeHint());
    menu.grab().save(testsupport::screenshotPath(QStringLiteral("crateloom-help-menu")));
}

// The handler picks its action by object name, ignoring letter case, as the all-lowercase App
// Store row shows. Text to share is percent-encoded before it is appended: in "a b&c" the
// ampersand becomes %26, since a bare one would end the query parameter. A help address held in
// the tag is opened unchanged.
TEST(HelpMenuItems, HandlerOpensTheAddressOfEachName) {
    OpenedAddresses opened;
    // productURL is shared by the whole process; it is set here for the HelpApplicationInfo row
    // and cleared at the end of the test.
    Halyard2015::productURL = QStringLiteral("https://product.example.com/crateloom");
    struct Case {
        const char* name;
        QVariant tag;
        QString expected;
    } cases[] = {
        {"HelpTallowickWebsite", {}, MakerAddresses::kWebsite},
        {"helpappsonappstore", {}, MakerAddresses::kAppStorePage},
        {"HelpLikeUsOnFacebook", {}, MakerAddresses::kFacebookPage},
        {"HelpApplicationInfo", {}, Halyard2015::productURL},
        {"HelpShareOnFB", QStringLiteral("a b&c"), MakerAddresses::kFacebookShare + "a%20b%26c"},
        {"HelpShareOnTwitter", QStringLiteral("caf\u00e9"), MakerAddresses::kTwitterStatus + "caf%C3%A9"},
        {"HelpApplicationHelp", QStringLiteral("https://help.example.com/page"), "https://help.example.com/page"},
    };
    for (const Case& c : cases) {
        QAction item;
        item.setObjectName(QString::fromLatin1(c.name));
        item.setData(c.tag);
        EXPECT_TRUE(Halyard2015::handleAppKitMenuItem(&item)) << c.name;
        EXPECT_EQ(opened.last(), c.expected) << c.name;
    }
    // Triggering the made item runs the same handler.
    auto help = Halyard2015::menuItemApplicationHelp(QStringLiteral("https://help.example.com/other"));
    help->trigger();
    EXPECT_EQ(opened.last(), QStringLiteral("https://help.example.com/other"));

    QAction unknown;
    unknown.setObjectName(QStringLiteral("SomethingElse"));
    // An unknown name still returns true, so the return value alone doesn't show that something
    // was opened. The list size does.
    const qsizetype before = opened.urls.size();
    EXPECT_TRUE(Halyard2015::handleAppKitMenuItem(&unknown));
    EXPECT_EQ(opened.urls.size(), before);
    Halyard2015::productURL.clear();
}

// The type of the tag decides the route: text is an address for the workspace, while a number such
// as 42 must not reach it as a URL.
TEST(HelpMenuItems, NumericTagOpensTheHelpBookNotTheNumber) {
    OpenedAddresses opened;
    QList<QUrl> helpPages;
    // This opener is global and refers to locals of the test, so it has to be taken out again
    // before they go out of scope.
    macos::NSHelpManager::setPageOpener([&](const QUrl& u) {
        helpPages << u;
        return true;
    });
    QAction item;
    item.setObjectName(QStringLiteral("HelpApplicationHelp"));
    item.setData(42);
    EXPECT_TRUE(Halyard2015::handleAppKitMenuItem(&item));
    EXPECT_TRUE(opened.urls.isEmpty());
    macos::NSHelpManager::setPageOpener({});
}

// A window that may refuse to close, counting the requests.
class Door : public QWidget {
public:
    bool refuse = false;
    int asked = 0;
    // Ignoring the event makes Qt abandon the close and leave the window visible. The request is
    // counted before the decision, so refused requests count too.
    void closeEvent(QCloseEvent* e) override {
        ++asked;
        if (refuse)
            e->ignore();
        else
            e->accept();
    }
};

// Windows are asked from front to back and the first refusal ends the walk. Here front closes,
// refusing is asked once and stays, and back is never asked, giving counts of 1, 1 and 0.
TEST(StandardItems, CloseAllStopsAtAWindowThatRefuses) {
    Halyard2015::windowsFrontToBack(); // the order is tracked from the first call on
    Door front, refusing, back;
    refusing.refuse = true;
    for (Door* d : {&back, &refusing, &front}) { // shown last is frontmost
        d->show();
        // Events are processed after each show so that the windows become active one at a time, in
        // the order the test relies on.
        QCoreApplication::processEvents();
    }
    front.activateWindow();
    QCoreApplication::processEvents();
    QAction item;
    item.setObjectName(QStringLiteral("fileCloseAll"));
    EXPECT_TRUE(Halyard2015::handleAppKitMenuItem(&item));
    EXPECT_EQ(front.asked, 1);
    EXPECT_EQ(refusing.asked, 1);
    EXPECT_EQ(back.asked, 0);
    EXPECT_FALSE(front.isVisible());
    EXPECT_TRUE(refusing.isVisible());
    EXPECT_TRUE(back.isVisible());
}

TEST(StandardItems, FullScreenNeedsADocumentWindow) {
    // Windows still open from elsewhere in the process would count as document windows, so they
    // are hidden before the failing case is tried.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    QAction item;
    // The capitals show that this name is matched without regard to case as well.
    item.setObjectName(QStringLiteral("VIEWFULLSCREEN"));
    EXPECT_FALSE(Halyard2015::handleAppKitMenuItem(&item));
    QWidget doc;
    doc.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Halyard2015::handleAppKitMenuItem(&item));
    EXPECT_TRUE(doc.windowState().testFlag(Qt::WindowFullScreen));
}

// The second argument of firstDocWindow asks for visible windows only. The floating tool window is
// shown last, so it would win if its kind were not checked.
TEST(StandardItems, FirstDocWindowSkipsFloatingAndHiddenWindows) {
    Halyard2015::windowsFrontToBack(); // the order is tracked from the first call on
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    QWidget visibleDoc, hiddenDoc;
    QWidget floating(nullptr, Qt::Tool);
    visibleDoc.show();
    QCoreApplication::processEvents();
    // Showing this window after visibleDoc puts it ahead in the tracked order, and hiding it
    // doesn't remove it. That is why passing false finds it first.
    hiddenDoc.show();
    QCoreApplication::processEvents();
    hiddenDoc.hide();
    floating.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(Halyard2015::firstDocWindow(qApp, true), &visibleDoc);
    EXPECT_EQ(Halyard2015::firstDocWindow(qApp, false), &hiddenDoc);
}

TEST(Pictures, SetSizeKeepingProportions) {
    macos::AutoreleasePool pool;
    // With keep set, the picture is scaled by the smaller of the two ratios. For 32 x 64 into 16 x
    // 16 these are 0.5 and 0.25, so 0.25 gives 8 x 16. Without keep, the requested size is taken
    // as it is.
    struct Case {
        int w, h, toW, toH;
        bool keep;
        double expectW, expectH;
    } cases[] = {
        {32, 64, 16, 16, true, 8, 16},
        {64, 32, 16, 16, true, 16, 8},
        {64, 32, 20, 10, false, 20, 10},
    };
    for (const Case& c : cases) {
        QImage img(c.w, c.h, QImage::Format_ARGB32);
        img.fill(Qt::red);
        macos::id picture = macos::NSImage::imageWithImage(img);
        Halyard2015::NSImageSetSize(picture, c.toW, c.toH, c.keep);
        auto* n = dynamic_cast<macos::NSImage*>(picture);
        EXPECT_EQ(n->size().width, c.expectW);
        EXPECT_EQ(n->size().height, c.expectH);
    }
    // The clone shares the pixels and may be resized alone.
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    auto* source = macos::NSImage::imageWithImage(img);
    Halyard2015::NSImageSetTemplate(source, true);
    auto* copy = dynamic_cast<macos::NSImage*>(Halyard2015::NSImageClone(source));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isTemplate());
    Halyard2015::NSImageSetSize(copy, 16, 16, true);
    EXPECT_EQ(source->size().width, 64);
    // Equal addresses prove that no pixels were copied. constBits() is needed because bits() would
    // detach the image and make them differ.
    EXPECT_EQ(copy->image().constBits(), source->image().constBits());

    QAction item;
    Halyard2015::setImage(&item, copy);
    EXPECT_FALSE(item.icon().isNull());
    // The template flag survives cloning and reaches the icon as Qt's mask flag.
    EXPECT_TRUE(item.icon().isMask());
    Halyard2015::setImage(&item, nullptr); // nil leaves the item as it is
    EXPECT_FALSE(item.icon().isNull());
    EXPECT_EQ(Halyard2015::NSImageFromName(QStringLiteral("NoSuchPicture")), nullptr);
}

TEST(Texts, PlaceholdersMailAndAppName) {
    // One entry replaces both spellings of the placeholder, because the search ignores case.
    EXPECT_EQ(Halyard2015::localizeString(QStringLiteral("Hello <name>, <NAME>!"), {{QStringLiteral("<name>"), QStringLiteral("Ann")}}),
              QStringLiteral("Hello Ann, Ann!"));
    // Replacements run one after another on the result so far: "abA" becomes "bbb" through the
    // first pair, then "ccc" through the second.
    EXPECT_EQ(Halyard2015::localizeString(QStringLiteral("abA"), {{QStringLiteral("a"), QStringLiteral("b")},
                                                                  {QStringLiteral("b"), QStringLiteral("c")}}),
              QStringLiteral("ccc"));
    EXPECT_EQ(Halyard2015::localizeString(QStringLiteral("same")), QStringLiteral("same"));

    OpenedAddresses opened;
    // Subject and body are escaped separately. A raw ampersand in the subject would start a new
    // field, and the line break has to travel as %0A.
    Halyard2015::mailto(QStringLiteral("support@example.com"), QStringLiteral("a b&c"), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(opened.last(), QStringLiteral("mailto:support@example.com?Subject=a%20b%26c&body=line%201%0Aline%202"));

    const QString before = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("Tool.DEBUG"));
    const QString name = Halyard2015::localizedAppName();
    // The name is process-wide, so it is put back before any check runs.
    QCoreApplication::setApplicationName(before);
    if (name != QStringLiteral("Tool.DEBUG")) // the main bundle's name wins where there is one
        SUCCEED();
    // The suffix was set in capitals, so when the application name is the one used, it must have
    // been cut regardless of case.
    EXPECT_FALSE(name.contains(QStringLiteral(".debug"), Qt::CaseInsensitive));
}

} // namespace
