/*
 * Checks the metadata search and the move to the Trash against real files in temporary folders.
 * The search tests build small bundles, set a predicate and the scopes on a query, run it
 * synchronously and compare the paths found. The Trash tests redirect the XDG folders first, so
 * the items land in a private Trash. One of them collects the asynchronous answer through a global
 * record while it runs the event loop; the other starts a separate program, because it needs a
 * process whose application object is already gone.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#ifndef CRATELOOM_RECYCLE_AFTER_APP
#error "the program's path comes from the build (CRATELOOM_RECYCLE_AFTER_APP)"
#endif

#include <Block.h>

#include "macos/Foundation.h"
#include "macos/MetadataQuery.h"
#include "macos/NSURL.h"
#include "macos/Workspace.h"

#include "support/QtPrinters.h"
#include "support/StackBlock.h"
#include "support/XdgFolders.h"

namespace {

// Makes the least that the search accepts as an application: a folder with Contents/Info.plist in
// it. Missing parent folders are created on the way.
void writeBundle(const QString& path) {
    QDir().mkpath(path + QStringLiteral("/Contents"));
    QFile f(path + QStringLiteral("/Contents/Info.plist"));
    f.open(QIODevice::WriteOnly);
    f.write("<plist version=\"1.0\"><dict/></plist>");
}

// quotedValue supplies the quotation marks and escapes the name, so an asterisk or a quotation
// mark in it stands for itself. Joining the bare name here would turn "Ex*ple.app" into a pattern.
QString applicationQuery(const QString& name) {
    return QStringLiteral("kMDItemFSName == ") + macos::NSMetadataQuery::quotedValue(name) +
           QStringLiteral(" && kMDItemContentType == \"com.apple.application-bundle\"");
}

// Strips the temporary folder from the results, so that they can be compared with fixed lists such
// as Applications/Example.app. The order is kept and is part of the comparison.
QStringList relative(const QString& base, const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths)
        out << QDir(base).relativeFilePath(p);
    return out;
}

TEST(MetadataQuery, FindsApplicationBundlesOfExactlyThatName) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("Applications"));
    const QString b = dir.filePath(QStringLiteral("home/Applications"));
    writeBundle(a + QStringLiteral("/Example.app"));
    writeBundle(b + QStringLiteral("/Tools/Example.app"));
    writeBundle(a + QStringLiteral("/Example Two.app"));
    writeBundle(a + QStringLiteral("/Ex*ple.app"));
    writeBundle(a + QStringLiteral("/Say \"Hi\".app"));
    QDir().mkpath(a + QStringLiteral("/NotABundle/Example.app")); // no Info.plist
    // A link to a bundle and a link loop are not walked.
    QFile::link(a + QStringLiteral("/Example.app"), b + QStringLiteral("/Linked.app"));
    // The link points to the folder that contains it, so a search that followed links would go
    // round in it.
    QFile::link(a, a + QStringLiteral("/loop"));

    // An empty list means that nothing may be found: Linked.app is only a link, and example.app
    // differs from the bundle's name in its first letter, as the match is case-sensitive.
    struct Case {
        QString name;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("Example.app"), {QStringLiteral("Applications/Example.app"), QStringLiteral("home/Applications/Tools/Example.app")}},
        {QStringLiteral("Ex*ple.app"), {QStringLiteral("Applications/Ex*ple.app")}},
        {QStringLiteral("Say \"Hi\".app"), {QStringLiteral("Applications/Say \"Hi\".app")}},
        {QStringLiteral("Linked.app"), {}},
        {QStringLiteral("example.app"), {}},
    };
    for (const Case& c : cases) {
        macos::NSMetadataQuery query;
        ASSERT_TRUE(query.setPredicate(applicationQuery(c.name))) << c.name.toStdString();
        query.setSearchScopes({a, b});
        query.runSynchronously();
        EXPECT_EQ(relative(dir.path(), query.results()), c.expected) << c.name.toStdString();
    }
    // An unescaped asterisk is a wildcard.
    macos::NSMetadataQuery wild;
    ASSERT_TRUE(wild.setPredicate(QStringLiteral("kMDItemFSName == \"Example*\" && kMDItemContentType == \"com.apple.application-bundle\"")));
    wild.setSearchScopes({a});
    wild.runSynchronously();
    // "Ex*ple.app" does not match, as it does not begin with "Example". "Example Two.app" comes
    // before "Example.app" because a space sorts before a full stop.
    EXPECT_EQ(relative(dir.path(), wild.results()),
              (QStringList{QStringLiteral("Applications/Example Two.app"), QStringLiteral("Applications/Example.app")}));
}

TEST(MetadataQuery, RefusesWhatItCannotReadAndStopsAtItsDepth) {
    // In turn: no text at all, a value without quotation marks, one that is not closed, an
    // attribute the query does not know, an "or", and a single equals sign.
    for (const char* text : {"", "kMDItemFSName == Example.app", "kMDItemFSName == \"open", "kMDItemKind == \"x\"",
                             "kMDItemFSName == \"a\" || kMDItemFSName == \"b\"", "kMDItemFSName = \"a\""}) {
        macos::NSMetadataQuery query;
        EXPECT_FALSE(query.setPredicate(QString::fromUtf8(text))) << text;
        // Running a query whose predicate was refused is allowed and finds nothing, rather than
        // everything.
        query.runSynchronously();
        EXPECT_TRUE(query.results().isEmpty());
    }
    QTemporaryDir dir;
    QString deep = dir.path();
    // Builds one chain l1/l2/…/l10 with a Deep.app in each folder. The bundle in l1 is two levels
    // below the scope and the one in l7 is eight, so seven are found and those in l8 to l10 are
    // not.
    for (int level = 1; level <= 10; ++level) {
        deep += QStringLiteral("/l%1").arg(level);
        writeBundle(deep + QStringLiteral("/Deep.app"));
    }
    macos::NSMetadataQuery query;
    ASSERT_TRUE(query.setPredicate(applicationQuery(QStringLiteral("Deep.app"))));
    query.setSearchScopes({dir.path()});
    query.runSynchronously();
    // Bundles at levels 2 to 8 below the scope; deeper ones are not reached.
    EXPECT_EQ(query.results().size(), macos::NSMetadataQuery::kMaximumDepth - 1);
}

// What the completion handler was told.
struct RecycleAnswer {
    // A counter and not a flag, so that a handler called twice fails the test.
    int calls = 0;
    qsizetype moved = 0;
    QString error;
    bool onMainThread = false;
};
// The handler is a plain function without a context of its own, so it finds its record through
// this pointer. It must be set before the items are recycled.
RecycleAnswer* g_answer = nullptr;


// Follows the calling convention of blocks, where the first argument is the block itself. The
// casts give null for a nil argument, so moved stays 0 and error stays empty when that part is not
// sent.
void recordAnswer(void*, macos::id newURLs, macos::id error) {
    ++g_answer->calls;
    g_answer->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    if (auto* d = dynamic_cast<macos::NSDictionary*>(newURLs))
        g_answer->moved = d->count();
    if (auto* e = dynamic_cast<macos::NSError*>(error))
        g_answer->error = e->localizedDescription();
}

TEST(Workspace, RecyclesItemsOnAWorkerAndAnswersOnTheMainThread) {
    QTemporaryDir dir;
    testsupport::PrivateXdgFolders xdg(dir.path());
    writeBundle(dir.filePath(QStringLiteral("One.app")));
    writeBundle(dir.filePath(QStringLiteral("Two.app")));

    auto run = [&](const QStringList& names) {
        RecycleAnswer answer;
        g_answer = &answer;
        macos::AutoreleasePool pool;
        macos::NSMutableArray* items = macos::NSMutableArray::array();
        for (const QString& n : names)
            items->addObject(macos::NSURL::fileURLWithPath(dir.filePath(n)));
        testsupport::StackBlock literal = testsupport::stackBlock(&recordAnswer);
        macos::NSWorkspace::sharedWorkspace()->recycleURLs(items, &literal);
        QElapsedTimer t;
        t.start();
        // The answer comes back through the main thread's event loop, so a plain wait would never
        // see it. After ten seconds the loop gives up, and the missing call shows as calls == 0
        // instead of a hanging test.
        while (answer.calls == 0 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The record is a local variable of this call, so the pointer must not outlive it.
        g_answer = nullptr;
        return answer;
    };
    const RecycleAnswer moved = run({QStringLiteral("One.app"), QStringLiteral("Two.app")});
    EXPECT_EQ(moved.calls, 1);
    EXPECT_TRUE(moved.onMainThread);
    EXPECT_EQ(moved.moved, 2);
    EXPECT_TRUE(moved.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("One.app"))));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("data/Trash/files"))).exists(QStringLiteral("One.app")));

    // A failure is answered once as well, with nothing moved and an error that names the item.
    const RecycleAnswer failed = run({QStringLiteral("Missing.app")});
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.moved, 0);
    EXPECT_TRUE(failed.error.contains(QStringLiteral("Missing.app"))) << failed.error.toStdString();
}

TEST(Workspace, RecyclesOnTheCallersThreadOnceTheApplicationHasGone) {
    // Qt's global pool goes with the application object; a move to the Trash
    // asked for after that (a document's end as the program ends) is made
    // and answered before the call returns.
    QTemporaryDir dir;
    writeBundle(dir.filePath(QStringLiteral("One.app")));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Changes only the environment handed to the child; this process keeps its own folders.
    testsupport::usePrivateXdgFolders(environment, dir.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(CRATELOOM_RECYCLE_AFTER_APP), {dir.filePath(QStringLiteral("One.app"))});
    ASSERT_TRUE(program.waitForStarted(30000));
    ASSERT_TRUE(program.waitForFinished(60000));
    // A crash while the program shuts down would show here, separately from an exit code other
    // than 0.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("One.app"))));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("data/Trash/files"))).exists(QStringLiteral("One.app")));
}

} // namespace
