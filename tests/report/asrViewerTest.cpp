// The executables list: its rows made on expansion, the Lib Usage groups,
// the painting rules, and pictures of each state.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "support/Screenshots.h"
#include "report/asrViewer.h"

using namespace report;

namespace {

// The same text goes into relativePath and displayPath, so rows built from these nodes cannot show
// which of the two fields the list reads.
asrExecutable node(const QString& relative, QStringList info) {
    asrExecutable n(nullptr, QString(), false);
    n.relativePath = relative;
    n.displayPath = relative;
    n.information = std::move(info);
    return n;
}

// The tree the list tests share: a root with one line of its own and two children, the first of
// which has three lines and two children more. The library libSystem.B.dylib occurs twice, in
// different letter case, so that grouping has to fold it, and two lines name no library at all.
asrExecutable sampleTree() {
    asrExecutable root = node(QStringLiteral(""), {QStringLiteral("/usr/lib/libroot.dylib")});
    asrExecutable app = node(QStringLiteral("/Contents/MacOS/Tool"),
                             {QStringLiteral("/usr/lib/libSystem.B.dylib"), QStringLiteral("@rpath/Lib.framework/Lib"),
                              QStringLiteral("MachO Error: bad header")});
    app.addItem(node(QStringLiteral("/Contents/MacOS/Inner"), {QStringLiteral("note: thin")}));
    app.addItem(node(QStringLiteral("/Contents/MacOS/Leaf"), {}));
    // The children are added to app before this move; afterwards app is a moved-from object and
    // adding to it would no longer reach the tree.
    root.addItem(std::move(app));
    root.addItem(node(QStringLiteral("/Contents/Frameworks/Lib.framework"),
                      {QStringLiteral("/USR/LIB/libSystem.B.dylib"), QStringLiteral("/System/Library/QuickTime.framework/QuickTime")}));
    return root;
}

TEST(asrViewerRows, OutlineIsMadeOnExpansion) {
    asrViewer list;
    list.resize(600, 400);
    EXPECT_EQ(list.model()->rowCount(), 0);
    list.setExecutableReport(std::make_shared<const asrExecutable>(sampleTree()));
    QAbstractItemModel* m = list.model();
    ASSERT_EQ(m->rowCount(), 2); // the root has no row
    const QModelIndex tool = m->index(0, 0);
    EXPECT_EQ(tool.data().toString(), QStringLiteral("/Contents/MacOS/Tool"));
    EXPECT_TRUE(m->hasChildren(tool));
    // hasChildren() is already true while no rows exist, so the view can offer to expand a node
    // whose rows are made only by expand().
    EXPECT_EQ(m->rowCount(tool), 0); // not made yet
    list.expand(tool);
    ASSERT_EQ(m->rowCount(tool), 5); // three lines, then two children
    const QStringList expected = {QStringLiteral("/usr/lib/libSystem.B.dylib"), QStringLiteral("@rpath/Lib.framework/Lib"),
                                  QStringLiteral("MachO Error: bad header"), QStringLiteral("/Contents/MacOS/Inner"),
                                  QStringLiteral("/Contents/MacOS/Leaf")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m->index(i, 0, tool).data().toString(), expected[i]);
        EXPECT_EQ(m->index(i, 0, tool).data(asrViewer::DepthRole).toInt(), 1);
    }
    EXPECT_EQ(m->index(0, 0, tool).data(asrViewer::KindRole).toInt(), asrViewer::InformationRow);
    EXPECT_TRUE(asrViewer::nodeOf(m->index(3, 0, tool)));
    EXPECT_FALSE(asrViewer::nodeOf(m->index(0, 0, tool)));
    // Inner has no child nodes, but its single information line is enough to make it expandable;
    // Leaf has neither.
    EXPECT_TRUE(m->hasChildren(m->index(3, 0, tool)));  // a line: a folder
    EXPECT_FALSE(m->hasChildren(m->index(4, 0, tool))); // nothing below: a plain row

    list.displayReport(asrViewer::libraryUsage);
    // The tree holds seven lines. The error and the note form no group, and the second spelling of
    // libSystem joins the first: 7 - 2 - 1 = 4.
    ASSERT_EQ(m->rowCount(), 4);
    // In the order first met, names compared ignoring letter case.
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("/usr/lib/libroot.dylib"));
    EXPECT_EQ(m->index(1, 0).data().toString(), QStringLiteral("/usr/lib/libSystem.B.dylib"));
    EXPECT_EQ(m->index(2, 0).data().toString(), QStringLiteral("@rpath/Lib.framework/Lib"));
    const QModelIndex system = m->index(1, 0);
    list.expand(system);
    ASSERT_EQ(m->rowCount(system), 2);
    // Users of a library are listed without the leading "/Contents", so "/Contents/MacOS/Tool" is
    // expected as "/MacOS/Tool".
    EXPECT_EQ(m->index(0, 0, system).data().toString(), QStringLiteral("/MacOS/Tool"));
    EXPECT_EQ(m->index(1, 0, system).data().toString(), QStringLiteral("/Frameworks/Lib.framework"));
    EXPECT_EQ(m->index(1, 0, system).data(asrViewer::DepthRole).toInt(), 1);

    // A new root shows the Executables report; nil empties the list.
    list.setExecutableReport(std::make_shared<const asrExecutable>(sampleTree()));
    // The list was showing Lib Usage just before, so this proves that setting a root also resets
    // the report type.
    EXPECT_EQ(list.currentReportType(), asrViewer::executableOutline);
    EXPECT_EQ(m->rowCount(), 2);
    list.setExecutableReport(nullptr);
    EXPECT_EQ(m->rowCount(), 0);
    list.displayReport(asrViewer::libraryUsage);
    EXPECT_EQ(m->rowCount(), 0);
}

TEST(asrViewerRows, PaintingRulesByText) {
    // The texts overlap on purpose. The QuickTime and LIBPCRE paths start with a slash like the
    // Path case but must come out dark red, so the red rules win over the path rule, and LIBPCRE
    // in capitals shows that letter case doesn't matter there.
    const std::pair<const char*, LineStyle> cases[] = {
        {"MachO Error: something", LineStyle::DarkRed},
        {"/System/Library/Frameworks/QuickTime.framework/QuickTime", LineStyle::DarkRed},
        {"/usr/lib/LIBPCRE.0.dylib", LineStyle::DarkRed},
        {"note: lower case", LineStyle::Disabled},
        {"@rpath/x.dylib", LineStyle::DarkBlue},
        {"/usr/lib/libSystem.B.dylib", LineStyle::Path},
        {"Architecture: Intel", LineStyle::Normal},
        {"", LineStyle::Normal},
    };
    for (const auto& [text, style] : cases)
        EXPECT_EQ(lineStyle(QString::fromUtf8(text)), style) << text;
    EXPECT_EQ(severityColour(0), QColor(255, 0, 0));
    EXPECT_EQ(severityColour(1), QColor(0, 0, 255));
    EXPECT_EQ(severityColour(2), QColor(0xB3, 0xB3, 0xB3));
    // A severity past the last known one gives an invalid QColor, which callers can tell apart
    // from a real colour.
    EXPECT_FALSE(severityColour(3).isValid());
}

TEST(asrViewerRows, DeepAndWideTreesStayBounded) {
    // Thousands of levels deep: the grouping walks without recursion.
    asrExecutable root = node(QString(), {QStringLiteral("/usr/lib/a.dylib")});
    {
        std::vector<asrExecutable> chain;
        chain.reserve(2000);
        for (int i = 0; i < 2000; ++i)
            chain.push_back(node(QStringLiteral("/Contents/n%1").arg(i), {QStringLiteral("/usr/lib/a.dylib")}));
        // Works from the deep end: node 1999 moves into 1998, which is then complete when it moves
        // into 1997. Going forward would move each parent away before it had received its child.
        for (int i = 1999; i > 0; --i)
            chain[size_t(i - 1)].addItem(std::move(chain[size_t(i)]));
        root.addItem(std::move(chain[0]));
    }
    const auto groups = libraryUsage(root);
    ASSERT_EQ(groups.size(), 1u);
    // The root and the 2000 chained nodes all name the same library, giving one group of 2001
    // users. The root is entry 0, so entry 1 is the chain's top node.
    EXPECT_EQ(groups[0].second.size(), 2001);
    EXPECT_EQ(groups[0].second[1], QStringLiteral("/n0"));
}

TEST(asrViewerRows, PicturesOfEachState) {
    asrViewer list;
    list.resize(600, 300);
    asrExecutable tree = sampleTree();
    // A finding of each severity.
    tree.item[0].bundleStatus = asrExecutable::kBundleBroken;
    tree.item[1].usesQuickTime = true;
    asrExecutable third = node(QStringLiteral("/Contents/PlugIns/P.plugin"), {QStringLiteral("Note: fine")});
    third.hasPowerPC = true;
    tree.addItem(std::move(third));
    // The list gets a const tree and the local one is moved from, so the findings and the third
    // child have to be set before this line.
    list.setExecutableReport(std::make_shared<const asrExecutable>(std::move(tree)));
    list.show();
    list.expand(list.model()->index(0, 0));
    // The second row under Tool exists only because of the expand() just before; selecting it puts
    // a selected row into the picture.
    list.setCurrentIndex(list.model()->index(1, 0, list.model()->index(0, 0)));
    // Lets pending layout and paint events run, so that the grab shows the expanded state.
    QCoreApplication::processEvents();
    list.grab().save(testsupport::screenshotPath(QStringLiteral("report-list-outline")));
    list.displayReport(asrViewer::libraryUsage);
    list.expand(list.model()->index(1, 0));
    QCoreApplication::processEvents();
    list.grab().save(testsupport::screenshotPath(QStringLiteral("report-list-libusage")));
}

} // namespace
