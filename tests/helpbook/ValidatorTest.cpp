// The help validator's engine: pages against their findings, the attribute
// reader's findings, line numbers, the selector collector, links (relative,
// and web links answered by a loopback server), the run over language
// folders, hostile folders and pages, and stopping.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <mutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include "bridge/FilesAndWorkspace.h"
#include "helpbook/HTMLValidator.h"
#include "services/TWBookmark.h"
#include "support/HttpTestServer.h"
#include "support/TestFiles.h"

namespace {

// Runs the validator over small help books written to a temporary folder and compares its
// findings, in order, with exact lists. The fixture writes the files, validate() pairs a new
// validator with a new Recorder, and run() starts the check, waits for its end and joins it before
// the test reads anything. The Recorder's slots run on whichever thread emits, so it has a lock.
// Some tests skip the run and call the validator's methods directly after setting the fields these
// need. Web links are answered by servers on the same machine.
struct Found {
    QString path, message;
    int type;
    QString line;
    bool operator==(const Found& o) const { return path == o.path && message == o.message && type == o.type && line == o.line; }
};
// GoogleTest uses this operator when a comparison fails, so a mismatch shows path, message, type
// and line instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.path.toStdString() << " | " << f.message.toStdString() << " | " << f.type << " | "
              << f.line.toStdString() << "}";
}

// Collects what a validator reports, from whichever thread.
struct Recorder {
    // Guards the three fields below, which the slots fill on the emitting thread while a test may
    // be reading them.
    std::mutex lock;
    std::vector<Found> findings;
    QStringList progress;
    int completions = 0;
    void attach(HTMLValidator& v) {
        // A direct connection runs the lambda at once on the emitting thread, so findings keep
        // their order and need no event loop. The lambdas hold a pointer to this recorder, which
        // must therefore exist for as long as the validator can still emit.
        QObject::connect(&v, &HTMLValidator::displayError, &v,
                         [this](const QString& path, const QString& message, const fw::FileRef&, int type, const QString& line) {
                             std::lock_guard l(lock);
                             findings.push_back({path, message, type, line});
                         },
                         Qt::DirectConnection);
        QObject::connect(&v, &HTMLValidator::updateProgress, &v,
                         [this](const QString& message, int) {
                             std::lock_guard l(lock);
                             progress << message;
                         },
                         Qt::DirectConnection);
        QObject::connect(&v, &HTMLValidator::scanComplete, &v,
                         [this] {
                             std::lock_guard l(lock);
                             ++completions;
                         },
                         Qt::DirectConnection);
    }
    // Returns copies of one path's findings in the order they were reported. Type 1, the "Unused
    // file" findings, is left out by default, because a page that no other page links to would
    // otherwise add one to nearly every expected list.
    std::vector<Found> of(const QString& path, bool withOrphans = false) {
        std::lock_guard l(lock);
        std::vector<Found> out;
        for (const Found& f : findings)
            if (f.path == path && (withOrphans || f.type != 1))
                out.push_back(f);
        return out;
    }
};

// The line numbers in the expected findings rest on this head: its eleven lines put the first body
// line at 12. Adding or removing a line break here shifts those numbers throughout the tests. It
// also links style.css, so a folder without that file gives its pages one more finding.
const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                                         // 1
                         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"                                   // 2
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"                                      // 3
                         "<head>\n"                                                                             // 4
                         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"          // 5
                         "<title>TITLE</title>\n"                                                               // 6
                         "<meta name=\"description\" content=\"About TITLE\" />\n"                              // 7
                         "<meta name=\"keywords\" content=\"words, TITLE\" />\n"                                // 8
                         "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\" />\n"                   // 9
                         "</head>\n"                                                                            // 10
                         "<body>\n";                                                                            // 11
// A clean page whose body (from line 12) is given.
QByteArray cleanPage(const QByteArray& body, const QByteArray& title = "Page") {
    QByteArray head = kHead;
    // This replaces every TITLE, so one argument sets the title, the description and the keywords:
    // "Page" gives "About Page" and "words, Page". Two pages with the same title therefore clash
    // in all three.
    head.replace("TITLE", title);
    return head + body + "\n</body>\n</html>\n";
}

class Validator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The probe is static and so shared by all validators. Answering true here keeps the tests
        // independent of the machine's own network.
        HTMLValidator::connectionProbe() = [] { return true; };
    }
    // Undoes a test that made the probe answer false, so the next test in the process does not
    // inherit it.
    void TearDown() override { HTMLValidator::connectionProbe() = [] { return true; }; }
    QString lang(const QString& name = QStringLiteral("English.lproj")) const {
        return temp.filePath(QStringLiteral("Book/") + name);
    }
    void write(const QString& relative, const QByteArray& bytes) { testfiles::writeFile(lang() + QLatin1Char('/') + relative, bytes); }
    std::shared_ptr<TWBookmark> bookmarkOf(const QString& folder) {
        return std::make_shared<TWBookmark>(fw::FileHandle::make(folder), 0);
    }
    // Runs the validator over the folders and waits for it.
    void run(HTMLValidator& v, const QStringList& folders) {
        // Clearing first lets a test run the same validator twice without checking the earlier
        // folders again.
        v.bookmark.clear();
        for (const QString& f : folders)
            v.bookmark << bookmarkOf(f);
        v.checkHTML();
        // Waiting this way keeps the test thread's event loop turning, which the loopback server
        // needs in order to answer. A time-out fails the test but returns only from run(); the
        // caller goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.isFinished(); }, 60000));
        v.stopAndWait(); // joins it: what it wrote is seen here
    }
    Recorder& validate(const QStringList& folders = {}) {
        // Both objects are new for each call, so no titles, link answers or counts carry over from
        // an earlier run. The returned reference holds until the next call of validate().
        recorder = std::make_unique<Recorder>();
        validator = std::make_unique<HTMLValidator>();
        recorder->attach(*validator);
        run(*validator, folders.isEmpty() ? QStringList{lang()} : folders);
        return *recorder;
    }

    // Declared first and so destroyed last: the folder outlives the validator that reads from it.
    QTemporaryDir temp;
    std::unique_ptr<HTMLValidator> validator;
    // Destroyed before the validator whose slots point into it, so a test has to end with the
    // validator joined.
    std::unique_ptr<Recorder> recorder;
};

TEST_F(Validator, PagesAgainstTheirFindings) {
    struct Case {
        const char* name;
        QByteArray page;
        std::vector<std::tuple<QString, int, QString>> expected; // message, type, line
    };
    const QByteArray html5 = QByteArray("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
                                        "<title>H5</title><meta name=\"description\" content=\"d\" />"
                                        "<meta name=\"keywords\" content=\"k\" /></head><body></body></html>");
    const QString encodingAdvice = QStringLiteral(
        "Missing encoding value, try adding <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /> to "
        "the <head></head> chunk.");
    const Case cases[] = {
        {"clean", cleanPage("<p class=\"note\">Fine <a href=\"clean.html#top\" id=\"top\">top</a></p>"), {}},
        {"capitals", cleanPage("<P>text</p>"), {{"\"P\" should be all lowercase (p).", 3, "12"}}},
        {"unclosed", cleanPage("<div>\n<br>\n</div>"), {{"Unclosed tag <br>", 3, "13"}}},
        {"extra", cleanPage("<p>a</p></span>\n<p>b</p>"), {{"Extra </span>", 3, "12"}}},
        {"metaSplit", cleanPage("<p>x</p>").replace("<meta name=\"keywords\"", "<meta\nname=\"keywords\""), {}},
        {"unquoted", cleanPage("<img src=\"pictures/p.png\" alt=\"\" width=100 height=20 />"),
         {{"Tag attribute value \"100\" not wrapped in quotes", 3, "12"},
          {"Tag attribute value \"20\" not wrapped in quotes", 3, "12"}}},
        {"identifiers", cleanPage("<p id=\"a\">x</p>\n<a name=\"a\">y</a>"), {{"Duplicate Tag Name: a", 3, "13"}}},
        {"classes", cleanPage("<p class=\"tip\">x</p>\n<p class=\"note tip\">y</p>\n<p class=\"warn\">z</p>"),
         {{"CSS Class \"note tip\" doesn't exist.", 2, "13"}, {"CSS Class \"warn\" doesn't exist.", 2, "14"}}},
        {"image", cleanPage("<p>\n<img src=\"pictures/gone.png\" />\n<img alt=\"x\" /></p>"),
         {{"IMG 'src' missing: pictures/gone.png", 5, "13"},
          {"Img should have a 'alt' attribute", 3, "13"},
          {"Img must have a 'src' attribute", 3, "14"}}},
        {"links", cleanPage("<p><a href=\"\">e</a>\n<a href=\"nowhere.html\">n</a>\n<a href=\"#gone\">g</a>"
                            "<a href=\"mailto:a@b.c\">m</a><a href=\"ftp://x/y\">f</a></p>"),
         {{"A tag href shouldn't be empty", 6, "12"},
          {"A 'href' missing: nowhere.html", 5, "13"},
          {"A 'href' missing: ftp://x/y", 5, "14"},
          {"A 'href' missing: gone", 5, "14"}}},
        {"styles", cleanPage("<p>x</p>").replace("</head>", "<style>.x{}</style><style type=\"text/css\"></style>\n"
                                                            "<link rel=\"alternate stylesheet\" href=\"style.css\" />"
                                                            "<link rel=\"stylesheet\" type=\"text/plain\" href=\"gone.CSS\" /></head>"),
         {{"Style should have a 'Type' attribute", 2, "10"},
          {"Style Tag is empty", 2, "10"},
          {"Link tag should have a 'type' attribute", 2, "11"},
          {"Link 'rel' attribute must be 'stylesheet' for stylesheets.", 2, "11"},
          {"Link 'href' missing: gone.CSS", 5, "11"},
          {"Link 'type' attribute should be 'text/css' for stylesheets.", 2, "11"}}},
        {"comment", cleanPage("<!-- <P> <img> = x --><p>ok</p>"), {}},
        {"html5", html5,
         {{"!DOCTYPE should be \"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">",
           3, "1"}}},
        {"bare", "<html><body>\n<font>x</font></body></html>",
         {{"html tag Missing xmlns attribute", 3, "1"},
          {"font tag isn't used with XHTML 1.1, please use CSS instead.", 3, "2"},
          {"Please use XHTML, better performance in Help Viewer.", 3, ""},
          {"Missing <head> tag", 6, ""},
          {"Missing <title> tag", 6, ""},
          {"Missing Description Meta Tag", 4, ""},
          {"Missing Keywords meta tag", 4, ""},
          {encodingAdvice, 3, ""}}},
        {"unendedTitle", "<head><title>never ends\n<body>",
         {{"Please use XHTML, better performance in Help Viewer.", 3, ""},
          {"Missing <html> tag", 6, ""},
          {"Missing <body> tag", 6, ""},
          {"Missing <title> tag", 6, ""},
          {"Missing Description Meta Tag", 4, ""},
          {"Missing Keywords meta tag", 4, ""},
          {encodingAdvice, 3, ""}}},
        {"metas", cleanPage("<p>x</p>").replace("content=\"words, Page\"", "content=\"about page\"").replace(
                      "<title>", "<meta name=\"author\" content=\"\" /><meta charset=\"utf-8\" /><title>"),
         {{"Blank author meta tag", 6, "6"},
          {"Meta tag missing \"Content\" attribute", 3, "6"},
          {"Description & Keywords, shouldn't be the same.", 4, ""}}},
    };
    // One folder per case, so the registers of titles start empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = temp.filePath(QStringLiteral("cases/%1/English.lproj").arg(QLatin1String(c.name)));
        // Each case gets the same style sheet and picture, so the clean head and the valid links
        // add no findings of their own. The sheet defines "note" and "tip" but not "warn", which
        // the "classes" case relies on.
        testfiles::writeFile(folder + QStringLiteral("/style.css"), ".note { } p.tip { }");
        testfiles::writeFile(folder + QStringLiteral("/pictures/p.png"), "png");
        testfiles::writeFile(folder + QStringLiteral("/") + QLatin1String(c.name) + QStringLiteral(".html"), c.page);
        Recorder& r = validate({folder});
        std::vector<Found> expected;
        for (const auto& [message, type, line] : c.expected)
            expected.push_back({QStringLiteral("English.lproj/") + QLatin1String(c.name) + QStringLiteral(".html"), message,
                                type, line});
        // A case without expected findings has no first entry to take the path from, so the path
        // is built from the case's name. The vectors are compared whole: an extra finding or a
        // changed order fails too.
        EXPECT_EQ(r.of(expected.empty() ? QStringLiteral("English.lproj/%1.html").arg(QLatin1String(c.name)) : expected[0].path),
                  expected);
    }
}

TEST_F(Validator, RegistersOfAFolderFindDuplicatesOnLaterPagesOnly) {
    write(QStringLiteral("a.html"), cleanPage("<p>a</p>", "Same"));
    write(QStringLiteral("b.html"), cleanPage("<p>b</p>", "SAME"));
    write(QStringLiteral("style.css"), "");
    Recorder& r = validate();
    EXPECT_TRUE(r.of(QStringLiteral("English.lproj/a.html")).empty());
    const std::vector<Found> expected = {
        {"English.lproj/b.html", "Duplicate Page Title: SAME", 4, "6"},
        {"English.lproj/b.html", "Duplicate Descriptions: About SAME", 4, "7"},
        {"English.lproj/b.html", "Duplicate Keywords: words, SAME", 4, "8"},
    };
    EXPECT_EQ(r.of(QStringLiteral("English.lproj/b.html")), expected);
}

TEST_F(Validator, LineNumbersCountEveryKindOfLineEnd) {
    HTMLValidator v;
    v.htmlCode = QStringLiteral("a\r\nb\r\nc\rd\ne");
    const std::pair<qsizetype, int> table[] = {{0, 1}, {1, 2}, {3, 2}, {6, 3}, {7, 4}, {8, 4}, {10, 5}, {-1, 1}, {99, 5}};
    for (const auto& [position, line] : table)
        EXPECT_EQ(v.getLN(position), line) << position;
}

TEST_F(Validator, TheAttributeReaderReportsEachUnquotedValueAtTheTagsLine) {
    HTMLValidator v;
    Recorder r;
    r.attach(v);
    // The path holds a backslash before the dot, and the expected findings show it without one: it
    // is dropped when the finding is reported.
    v.currentFilePath = QStringLiteral("English.lproj/x\\.html");
    v.htmlCode = QStringLiteral("l1\nl2\n<img src=\"a.png\" alt=\"\" />");
    const auto plain = v.getTagAttributesFromTagHeader(u" src=\"a.png\" alt=\"\" /", 8);
    EXPECT_EQ(plain.size(), 2);
    EXPECT_EQ(plain.value(QStringLiteral("ALT")), QString());
    EXPECT_TRUE(r.findings.empty());
    // The later width replaces the earlier one, yet the unquoted 100 has been reported by then.
    // The control character before '7' is skipped as white space, so that value counts as quoted.
    // That leaves two findings, for 100 and 20.
    const auto numbers = v.getTagAttributesFromTagHeader(u" WIDTH=100 width=\x03'7' height=20", 8);
    EXPECT_EQ(numbers.value(QStringLiteral("width")), QStringLiteral("7"));
    EXPECT_EQ(numbers.value(QStringLiteral("height")), QStringLiteral("20"));
    const std::vector<Found> expected = {
        {"English.lproj/x.html", "Tag attribute value \"100\" not wrapped in quotes", 3, "3"},
        {"English.lproj/x.html", "Tag attribute value \"20\" not wrapped in quotes", 3, "3"},
    };
    EXPECT_EQ(r.findings, expected);
    EXPECT_EQ(v.errorCount.load(), 2);
}

TEST_F(Validator, TheSelectorCollectorKeepsRulesAndGroupsWhole) {
    HTMLValidator v;
    // The comment and the @import leave no key, and the group "h1, .note" stays one key instead of
    // being split. The last rule is still recorded although the text ends inside a comment in its
    // body.
    v.addCSStoPageCSS(u"/* a comment { x } */ p.tip a:hover { color: red }\n@import url(x.css);\t h1, .note\n{ }"
                      u" .half { /* ends inside");
    QStringList keys = v.currentPageCSS.keys();
    // Sorting makes the comparison independent of the order in which the container hands out its
    // keys.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral(".half"), QStringLiteral("h1, .note"), QStringLiteral("p.tip a:hover")}));
    EXPECT_TRUE(HTMLValidator::hasCapitals(u"Body"));
    EXPECT_FALSE(HTMLValidator::hasCapitals(u"body"));
    // An accented capital does not count: "É" leaves the answer false where the "B" of "Body"
    // gives true.
    EXPECT_FALSE(HTMLValidator::hasCapitals(u"\u00C9t\u00E9"));
}

TEST_F(Validator, RelativeLinksReachFilesAndCannotSmugglePaths) {
    write(QStringLiteral("index.html"), "x");
    write(QStringLiteral("sub/page two.html"), "x");
    write(QStringLiteral("sub/deeper/leaf.html"), "x");
    HTMLValidator v;
    // Set by hand because no run is started here. The canonical form has the symbolic links in the
    // temporary path resolved, so it can be compared with resolved link targets.
    v.bookFolder = QFileInfo(lang()).canonicalFilePath();
    const fw::FileRef sub = fw::FileHandle::make(lang() + QStringLiteral("/sub"));
    // Fragment and query are cut off before the file is looked up. An encoded slash is not taken
    // as a separator, so "deeper%2Fleaf.html" fails although deeper/leaf.html exists, and an
    // encoded NUL does not shorten the name to the page in front of it. A mailto link passes in
    // either case without a lookup; other schemes such as ftp and help do not.
    const std::pair<QString, bool> table[] = {
        {QStringLiteral("page%20two.html"), true},
        {QStringLiteral("page%20two.html#part?q=1"), true},
        {QStringLiteral("../index.html"), true},
        {QStringLiteral("./deeper/leaf.html"), true},
        {QStringLiteral("deeper/../page%20two.html"), true},
        {QStringLiteral("gone.html"), false},
        {QStringLiteral("missing/leaf.html"), false},
        {QStringLiteral("deeper%2Fleaf.html"), false},
        {QStringLiteral("page%20two.html%00.png"), false},
        {QStringLiteral("mailto:someone@example.com"), true},
        {QStringLiteral("MAILTO:x"), true},
        {QStringLiteral("ftp://example.com/x"), false},
        {QStringLiteral("help:anchor=x"), false},
        {QString(1 << 20, QLatin1Char('a')), false},
        {QString(), false},
    };
    for (const auto& [link, valid] : table)
        EXPECT_EQ(v.validateLink(link, sub), valid) << link.left(60).toStdString();
    // Three of the links lead to page two.html: the plain one, the one with a fragment and the one
    // through "deeper/..". Together with index.html and leaf.html that makes three entries under
    // case-folded paths; the links that failed add none.
    EXPECT_EQ(v.linkedFiles.value((lang() + QStringLiteral("/sub/page two.html")).toCaseFolded()), 3);
    EXPECT_EQ(v.linkedFiles.value((lang() + QStringLiteral("/index.html")).toCaseFolded()), 1);
    EXPECT_EQ(v.linkedFiles.size(), 3);
}

// A link that ends outside the checked folder is broken, whichever way it
// gets there: through a linked folder, a linked file, or "..".
TEST_F(Validator, LinksThatResolveOutsideTheBookAreBroken) {
    write(QStringLiteral("style.css"), "p {}");
    // The page in sub links style.css relative to its own folder, so it needs a copy there to stay
    // without findings.
    write(QStringLiteral("sub/style.css"), "p {}");
    write(QStringLiteral("sub/page.html"), cleanPage("<p><a href=\"../index.html\">back</a></p>", "Sub"));
    // This file exists, so its link can be broken only because the target lies beside the checked
    // folder and not in it.
    testfiles::writeFile(temp.filePath(QStringLiteral("Book/beside.html")), "x");
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(lang() + QStringLiteral("/ext")).constData()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(lang() + QStringLiteral("/leak.html")).constData()), 0);
    write(QStringLiteral("index.html"),
          cleanPage("<p><a href=\"ext/passwd\">a</a>\n<a href=\"leak.html\">b</a>\n<a href=\"../beside.html\">c</a>\n"
                    "<img src=\"sub/../ext/hostname\" alt=\"d\" />\n<a href=\"sub/page.html\">e</a></p>",
                    "Index"));
    Recorder& found = validate();
    EXPECT_EQ(found.of(QStringLiteral("English.lproj/index.html")),
              (std::vector<Found>{{"English.lproj/index.html", "A 'href' missing: ext/passwd", 5, "12"},
                                  {"English.lproj/index.html", "A 'href' missing: leak.html", 5, "13"},
                                  {"English.lproj/index.html", "A 'href' missing: ../beside.html", 5, "14"},
                                  {"English.lproj/index.html", "IMG 'src' missing: sub/../ext/hostname", 5, "15"}}));
    // The link back to ../index.html climbs a folder but stays within the book, so ".." alone does
    // not make a link broken.
    EXPECT_EQ(found.of(QStringLiteral("English.lproj/sub/page.html")), std::vector<Found>{});
}

// Answers HEAD requests on loopback: the path picks the answer.
class LoopbackServer : public QObject {
public:
    LoopbackServer() {
        // No port is given, so the system picks a free one; url() reads it back, which is why
        // links are built after the server exists.
        server.listen(QHostAddress::LocalHost);
        // The server lives on the test's thread and answers only while that thread's event loop
        // turns, as it does in the wait inside run(). The validator asks from its own thread
        // meanwhile.
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QByteArray line = request.left(request.indexOf("\r\n"));
                    requests << QString::fromLatin1(line);
                    // "HEAD /404 HTTP/1.1" splits at the spaces into three parts, and part 1 is
                    // "/404". The line is recorded before the path is looked at, so unanswered
                    // requests are counted as well.
                    const QByteArray path = line.split(' ').value(1);
                    if (path.startsWith("/silent"))
                        return;
                    if (path.startsWith("/headers")) {
                        // Headers without end, as fast as the client takes them, until it leaves.
                        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { ++headersClosed; });
                        socket->write("HTTP/1.1 200 OK\r\n");
                        // Keeps up to 1 MiB waiting in the socket's buffer and is called again
                        // each time some of it has been sent. The size check keeps the loop from
                        // filling memory; the state check ends it once the client has left.
                        const auto more = [socket] {
                            while (socket->bytesToWrite() < (1 << 20) && socket->state() == QAbstractSocket::ConnectedState)
                                socket->write("X-Filler: " + QByteArray(100, 'x') + "\r\n");
                        };
                        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                        more();
                        return;
                    }
                    if (path.startsWith("/slow")) {
                        // One byte a second, for ever.
                        auto* drip = new QTimer(socket);
                        // The timer is a child of the socket and goes with it when the connection
                        // closes, so the dripping ends there.
                        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("H"); });
                        drip->start(1000);
                        return;
                    }
                    if (path.startsWith("/loop")) {
                        // The redirect points at its own path, so a client that followed it would
                        // come back again and again and show up in requests.
                        socket->write("HTTP/1.1 302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n");
                        return;
                    }
                    // The three characters after the slash are sent as the status: "/399?query=1"
                    // answers 399 and "/404" answers 404.
                    const QByteArray status = path.mid(1, 3);
                    socket->write("HTTP/1.1 " + status + " Status\r\nContent-Length: 0\r\n\r\n");
                    socket->flush();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
    QTcpServer server;
    QStringList requests;
    int headersClosed = 0; // endless-header connections the client closed
};

TEST_F(Validator, WebLinksAreAskedOnceAndNoAnswerIsAskedAgain) {
    LoopbackServer server;
    ASSERT_TRUE(server.server.isListening());
    QByteArray body;
    for (const QString& path : {QStringLiteral("/100"), QStringLiteral("/399?query=1"), QStringLiteral("/399?other=2"),
                                QStringLiteral("/404"), QStringLiteral("/silent"), QStringLiteral("/loop")})
        body += "<a href=\"" + server.url(path).toUtf8() + "\">x</a>\n";
    // Links with an upper-case scheme must still be taken for web links and be asked.
    body.replace("http://127", "HTTP://127");
    write(QStringLiteral("index.html"), cleanPage(body));
    write(QStringLiteral("style.css"), "");
    validator = std::make_unique<HTMLValidator>();
    Recorder r;
    r.attach(*validator);
    QElapsedTimer clock;
    clock.start();
    run(*validator, {lang()});
    EXPECT_LT(clock.elapsed(), 15000);
    std::vector<QString> broken;
    for (const Found& f : r.of(QStringLiteral("English.lproj/index.html")))
        broken.push_back(f.message.section(QLatin1Char(':'), 3).section(QLatin1Char('/'), 1));
    // 399 and the redirect's 302 count as good answers. An interim 100 without a final answer, a
    // 404 and silence make a link broken.
    EXPECT_EQ(broken, (std::vector<QString>{QStringLiteral("100"), QStringLiteral("404"), QStringLiteral("silent")}));
    // The query is neither sent nor part of the cache key.
    EXPECT_EQ(server.requests.count(QStringLiteral("HEAD /399 HTTP/1.1")), 1);
    EXPECT_FALSE(server.requests.join(QLatin1Char(' ')).contains(QLatin1Char('?')));
    // Marks where the second run's requests begin. That run uses the same validator, because the
    // answers it remembers are what is being tested.
    const qsizetype first = server.requests.size();
    // A refresh asks again only the links that got no final answer (an
    // interim 100 is none), and a redirect is not followed.
    run(*validator, {lang()});
    // The 404 is not asked again: it was a final answer, although a bad one.
    EXPECT_EQ(server.requests.mid(first), (QStringList{QStringLiteral("HEAD /100 HTTP/1.1"), QStringLiteral("HEAD /silent HTTP/1.1")}));
    EXPECT_EQ(server.requests.count(QStringLiteral("HEAD /loop HTTP/1.1")), 1);
}

TEST_F(Validator, HostileServersEndWithinTheTimeOut) {
    LoopbackServer server;
    write(QStringLiteral("index.html"), cleanPage("<a href=\"" + server.url(QStringLiteral("/headers")).toUtf8() + "\">h</a>\n"
                                                  "<a href=\"" + server.url(QStringLiteral("/slow")).toUtf8() + "\">s</a>"));
    QElapsedTimer clock;
    clock.start();
    Recorder& r = validate();
    EXPECT_LT(clock.elapsed(), 15000);
    int broken = 0;
    // No style.css is written here, so the page also has a finding about its missing sheet. The
    // prefix picks out the two web links.
    for (const Found& f : r.of(QStringLiteral("English.lproj/index.html")))
        broken += f.message.startsWith(QStringLiteral("A 'href' missing: http://127.0.0.1")) ? 1 : 0;
    EXPECT_EQ(broken, 2);
    // The client read a bounded head and closed the connection: no reader
    // goes on taking the endless head after the run (the limit catches a hang
    // only; the close comes at once).
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.headersClosed == 1; }, 30000));
}

// HTTPS links are asked with the program's TLS settings: its authorities are
// trusted, peer and host still checked.
TEST_F(Validator, SecureWebLinksFollowTheProgramsTlsSettings) {
    const struct {
        const char* name;
        fixtures::HttpTestServer::Certificate certificate;
        bool broken;
    } cases[] = {
        {"trusted through the setting", fixtures::HttpTestServer::Certificate::Trusted, false},
        {"unknown authority", fixtures::HttpTestServer::Certificate::Untrusted, true},
        {"another host's certificate", fixtures::HttpTestServer::Certificate::WrongHost, true},
    };
    // Made before the loop so that it holds for all three cases: the two bad certificates have to
    // be refused while the setting is in force.
    fixtures::TlsCaEnvironment setting;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::HttpTestServer server(fixtures::HttpTestServer::Scheme::Https, c.certificate);
        server.setReply(QStringLiteral("/page"), fixtures::HttpReply::ok("body"));
        write(QStringLiteral("index.html"), cleanPage("<a href=\"" + server.url(QStringLiteral("/page")).toEncoded() + "\">x</a>"));
        write(QStringLiteral("style.css"), "");
        const std::vector<Found> found = validate().of(QStringLiteral("English.lproj/index.html"));
        EXPECT_EQ(found.size(), c.broken ? 1u : 0u);
        // A refused certificate ends the connection during the handshake, before a request is
        // sent, so the server counts none.
        EXPECT_EQ(server.requestCount(QStringLiteral("/page")), c.broken ? 0 : 1);
    }
}

TEST_F(Validator, WithoutAConnectionEveryWebLinkIsBroken) {
    HTMLValidator::connectionProbe() = [] { return false; };
    write(QStringLiteral("index.html"), cleanPage("<a href=\"https://example.com/\">x</a>"));
    write(QStringLiteral("style.css"), "");
    Recorder& r = validate();
    // Findings about the run as a whole carry an empty path, so they are looked up under "". The
    // broken link is reported separately under its page.
    EXPECT_EQ(r.of(QStringLiteral("")), (std::vector<Found>{{"", "Unable to validate links as no internet connection.", 6, ""}}));
    EXPECT_EQ(r.of(QStringLiteral("English.lproj/index.html")),
              (std::vector<Found>{{"English.lproj/index.html", "A 'href' missing: https://example.com/", 5, "12"}}));
}

TEST_F(Validator, TheRunOverLanguageFolders) {
    // No folders: only the completion.
    recorder = std::make_unique<Recorder>();
    validator = std::make_unique<HTMLValidator>();
    recorder->attach(*validator);
    // With no folders the run still has to announce its completion once, or whoever waits for the
    // signal would wait for ever.
    run(*validator, {});
    EXPECT_TRUE(recorder->findings.empty());
    EXPECT_EQ(recorder->completions, 1);

    // A folder of a style sheet, a picture, a PHP page, a dot file and a link.
    write(QStringLiteral("style.css"), "p {}");
    write(QStringLiteral("pictures/p.png"), QByteArray(2000, 'p'));
    write(QStringLiteral("tool.PHP"), "<?php ?>");
    write(QStringLiteral(".DS_Store"), "x");
    ASSERT_EQ(::symlink("/etc", (lang() + QStringLiteral("/outside")).toLocal8Bit().constData()), 0);
    recorder = std::make_unique<Recorder>();
    validator = std::make_unique<HTMLValidator>();
    recorder->attach(*validator);
    // The first bookmark leads to no folder. The run reports it by its place in the list, counted
    // from 1, and goes on to the next. run() takes folder paths, so the list is set directly here.
    validator->bookmark = {std::make_shared<TWBookmark>(QStringLiteral("twbookmark:00")), bookmarkOf(lang())};
    validator->checkHTML();
    ASSERT_TRUE(QTest::qWaitFor([&] { return validator->isFinished(); }, 30000));
    validator->stopAndWait();
    // The sizes follow from the bytes written above: "p {}" is 4 and "<?php ?>" is 8. The dot file
    // does not appear at all, and the link is reported but not entered.
    const std::vector<Found> expected = {
        {"", "Unable to verify language 1", 6, ""},
        {"outside", "This file is an Alias and not a real file.", 5, ""},
        {"tool.PHP", "HTMLValidator doesn't check this type of file", 3, ""},
        {"English.lproj", "No HTML files found.", 7, ""},
        {"English.lproj/pictures/p.png", "Unused file " + Halyard2015::AsFileSize(2000), 1, ""},
        {"English.lproj/style.css", "Unused file " + Halyard2015::AsFileSize(4), 1, ""},
        {"English.lproj/tool.PHP", "Unused file " + Halyard2015::AsFileSize(8), 1, ""},
    };
    EXPECT_EQ(recorder->findings, expected);
    // The counter is not the length of the list: seven findings were recorded and it stands at 5.
    EXPECT_EQ(validator->errorCount.load(), 5);
    EXPECT_EQ(recorder->completions, 1);
}

TEST_F(Validator, HostileFoldersAndPagesEndInBoundedTime) {
    // A pipe and a socket named as pages, an unreadable page, a page over
    // the limit, deep folders, a binary and a UTF-16 page, and pages made to
    // be slow.
    write(QStringLiteral("style.css"), "");
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // The run would hang if it opened the pipe like an ordinary page.
    ASSERT_EQ(::mkfifo((lang() + QStringLiteral("/pipe.html")).toLocal8Bit().constData(), 0644), 0);
    write(QStringLiteral("locked.html"), "x");
    ::chmod((lang() + QStringLiteral("/locked.html")).toLocal8Bit().constData(), 0);
    {
        QFile big(lang() + QStringLiteral("/big.html"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Setting the size one byte over the limit avoids writing that many bytes.
        ASSERT_TRUE(big.resize(HTMLValidator::kMaximumFileSize + 1));
    }
    QString deep = lang();
    // The 200 levels have to exceed kMaximumFolderDepth, or the finding about deep nesting
    // expected below would not appear.
    for (int i = 0; i < 200; ++i)
        deep += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deep));
    // The length 8 is needed because the first byte is NUL; without it the array would be empty.
    write(QStringLiteral("binary.html"), QByteArray("\x00\xff\xfe<\x01>\x80<", 8).repeated(1000));
    QByteArray utf16 = "\xff\xfe";
    // After the byte order mark each character is followed by a zero byte, so "p" becomes 70 00.
    // This gives valid UTF-16 because the page is plain ASCII.
    for (char c : cleanPage("<p>x</p>", "Wide"))
        utf16 += QByteArray(1, c) + '\0';
    write(QStringLiteral("wide.html"), utf16);
    write(QStringLiteral("closers.html"), QByteArray("</p>").repeated(1000000));
    write(QStringLiteral("attributes.html"), "<p " + QByteArray("a=1 ").repeated(100000) + ">");
    write(QStringLiteral("value.html"), "<p title=\"" + QByteArray(10 * 1024 * 1024, 'v') + "\">");
    // The stray </p> meets 200,000 open div tags. Searching all of them for a match at each
    // closing tag is the cost this page is meant to expose.
    write(QStringLiteral("nested.html"), QByteArray("<div>").repeated(200000) + "</p>" + QByteArray("</div>").repeated(200000));
    write(QStringLiteral("comment.html"), "<p><!-- " + QByteArray("<a href=x>").repeated(10000));
    write(QStringLiteral("opens.html"), QByteArray("<").repeated(1000000));
    // Style sheets: a pipe, one over the limit, one ending inside a comment.
    ASSERT_EQ(::mkfifo((lang() + QStringLiteral("/pipe.css")).toLocal8Bit().constData(), 0644), 0);
    {
        QFile big(lang() + QStringLiteral("/big.css"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(100 * 1024 * 1024));
    }
    write(QStringLiteral("open.css"), ".a { } /* never closed .b { }");
    // The page's class is defined only in open.css, so the page stays without findings only if
    // that sheet is still read after the pipe and the oversized one have failed.
    write(QStringLiteral("sheets.html"), cleanPage("<p class=\"a\">x</p>")
                                             .replace("href=\"style.css\"", "href=\"pipe.css\"")
                                             .replace("</head>", "<link rel=\"stylesheet\" type=\"text/css\" href=\"big.css\" />"
                                                                 "<link rel=\"stylesheet\" type=\"text/css\" href=\"open.css\" /></head>"));

    QElapsedTimer clock;
    clock.start();
    Recorder& r = validate();
    EXPECT_LT(clock.elapsed(), 120000) << "with the sanitizers on a busy machine";
    const Found unreadable[] = {{"English.lproj/big.html", "Unable to read this HTML file.", 6, ""},
                                {"English.lproj/pipe.html", "Unable to read this HTML file.", 6, ""}};
    for (const Found& f : unreadable)
        EXPECT_EQ(r.of(f.path), std::vector<Found>{f});
    // Root can read a file whatever its mode, so the locked page is checked only for other users.
    if (::geteuid() != 0)
        EXPECT_EQ(r.of(QStringLiteral("English.lproj/locked.html")),
                  (std::vector<Found>{{"English.lproj/locked.html", "Unable to read this HTML file.", 6, ""}}));
    QString tooDeep = QStringLiteral("English.lproj");
    // The expected path has exactly kMaximumFolderDepth levels below the language folder: the
    // first folder refused is reported once, and those beneath it are not mentioned.
    for (int i = 0; i < HTMLValidator::kMaximumFolderDepth; ++i)
        tooDeep += QStringLiteral("/d");
    EXPECT_EQ(r.of(tooDeep), (std::vector<Found>{{tooDeep, "Folder nested too deeply; not checked.", 6, ""}}));
    // A page's findings stop at the limit and say how many more there were.
    const std::vector<Found> closers = r.of(QStringLiteral("English.lproj/closers.html"));
    ASSERT_EQ(closers.size(), size_t(HTMLValidator::kMaximumFindingsPerPage + 1));
    EXPECT_EQ(closers.front().message, QStringLiteral("Extra </p>"));
    // A million extra closing tags and eight page-wide findings (XHTML, html, head, body, title,
    // description, keywords, encoding) make 1,000,008. With 1,000 of them listed, 999,008 remain.
    // A new page-wide finding would change this number.
    EXPECT_EQ(closers.back(), (Found{"English.lproj/closers.html", "999008 more findings of this page are not listed.", 3, ""}));
    EXPECT_EQ(r.of(QStringLiteral("English.lproj/wide.html")).size(), 0u);
    EXPECT_TRUE(r.of(QStringLiteral("English.lproj/sheets.html")).empty());
    // A sheet that cannot be read is reported under its own name, not under the page that links
    // it.
    for (const char* sheet : {"pipe.css", "big.css"})
        EXPECT_EQ(r.of(QLatin1String(sheet)), (std::vector<Found>{{sheet, "Unable to read CSS file, check permissions", 2, ""}}));
    EXPECT_EQ(r.of(QStringLiteral("English.lproj/attributes.html")).size(), size_t(HTMLValidator::kMaximumFindingsPerPage + 1));
    const std::vector<Found> nested = r.of(QStringLiteral("English.lproj/nested.html"));
    ASSERT_FALSE(nested.empty());
    EXPECT_EQ(nested.front().message, QStringLiteral("Extra </p>"));
}

TEST_F(Validator, AStopEndsARunAtOnceAndARestartBeginsAgain) {
    // 400 pages of 2,000 paragraphs each make the run long enough to be still going when it is
    // stopped below.
    for (int i = 0; i < 400; ++i)
        write(QStringLiteral("p%1.html").arg(i), cleanPage(QByteArray("<p>x</p>").repeated(2000)));
    validator = std::make_unique<HTMLValidator>();
    Recorder r;
    r.attach(*validator);
    validator->bookmark = {bookmarkOf(lang())};
    validator->checkHTML();
    // More than two progress messages prove that the run is under way. The lock is needed because
    // the validator's thread is adding to the list at the same time.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::lock_guard l(r.lock);
        return r.progress.size() > 2;
    }, 10000));
    QElapsedTimer clock;
    clock.start();
    validator->checkHTML(); // stops, joins, starts again
    validator->stopAndWait();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(validator->isRunning());
    // Neither the run stopped by the restart nor the one stopped after it may announce completion,
    // as neither reached its end.
    EXPECT_EQ(r.completions, 0);
    validator.reset(); // a stopped validator goes without waiting
}

} // namespace
