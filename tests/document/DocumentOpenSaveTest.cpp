// Opening an application, saving its settings and opening it again; the
// document log; the data folder and its files.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <sys/stat.h>

#include "support/PlainEditorWindow.h"
#include "support/PlainLogWindow.h"
#include "document/DocumentFixture.h"
#include "services/bundleIDCache.h"
#include "framework/SafeFiles.h"

namespace {

// Adds nothing to the fixture but the suite name. The tests enter in two ways: read() runs the
// document's reader alone and hands back its error text, while open() goes through the framework
// and gives a document with an editor window, or null. A document from open() is taken off the
// controller with removeDocument before the same application is opened again.
class DocumentOpenSave : public DocumentFixture {};

TEST_F(DocumentOpenSave, OpensSavesAndReopensWithSettingsAndUnknownKeysKept) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    // The three keys are followed through the whole test: futureKey must survive a save, lastPage
    // 2 must select pane 2, and the signing identity must still be there after reopening.
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>futureKey</key><array><string>kept</string></array>"
                                               "<key>lastPage</key><integer>2</integer>"
                                               "<key>codesigning</key><dict><key>signingIdentity</key>"
                                               "<string>Developer ID Application: Example</string></dict></dict>"))));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->UUID, QStringLiteral("com.example.tool"));
    auto* w = qobject_cast<PlainEditorWindow*>(doc->window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->currentPane(), 2);
    EXPECT_TRUE(w->xojoElementsHidden());
    // The length is checked apart from the pattern because "$" also matches before a final line
    // end: 32 digits and a "\n" would pass the pattern but have size 33.
    EXPECT_EQ(doc->wrapToken.size(), 32);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(doc->wrapToken).hasMatch());
    w->show();
    screenshot(w, QStringLiteral("g-editor-window"));

    // Both values differ from what a document without them reads, true and 0, so finding them
    // after reopening proves that they came from the file.
    doc->setResetPermissions(false);
    doc->setUTIAction(1);
    ASSERT_TRUE(doc->Save());

    auto saved = readPlist(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->hasKey(QStringLiteral("futureKey")));
    // Of these seven sections the prepared file held just codesigning. The other six must have
    // been added as dictionaries by the time the save is done.
    for (const char* key : {"plistValues", "versionNumber", "codesigning", "help", "packaging", "docTypes",
                            "appleOnlineServices"})
        EXPECT_TRUE(settings::dictionaryAt(saved, QString::fromLatin1(key))) << key;
    EXPECT_TRUE(QFile::exists(dataPath(QStringLiteral("com.example.tool/inheritedEntitlements.entitlements"))));
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("com.example.tool/mainApplication.entitlements"))));

    // Taking the document off the controller and dropping the reference held here makes the second
    // open start from the saved file, not from the object in memory.
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    auto again = open(app);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->resetPermissions());
    EXPECT_EQ(again->UTIAction(), 1);
    EXPECT_EQ(again->signingIdentity(), QStringLiteral("Developer ID Application: Example"));
    EXPECT_TRUE(again->settingsArray(QStringLiteral("futureKey")));
    EXPECT_NE(again->wrapToken, QString());
}

TEST_F(DocumentOpenSave, TheWrapTokenIsSavedAndKeptAcrossReopening) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    const QString token = doc->wrapToken;
    // Asserted before the save, so that the comparisons below are between sound tokens and cannot
    // succeed on two equally broken ones.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(token).hasMatch());
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")))); // opening saves nothing
    ASSERT_TRUE(doc->Save());
    auto saved = readPlist(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(settings::textAt(saved, QStringLiteral("wrapToken"), QString()), token);
    TWDocumentController::removeDocument(doc.get());
    doc.reset();

    auto again = open(app);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->wrapToken, token);
}

TEST_F(DocumentOpenSave, AnUnsoundStoredWrapTokenIsReplaced) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    // Each value breaks one condition of a sound token, 32 lower-case hex digits in a text. The
    // one with "\n" has 31 digits and the line end, so it is 32 characters long and would get past
    // a check of the length alone. The dictionary holds a sound token one level too deep, where
    // the lookup must not find it.
    const char* const stored[] = {
        "<string></string>",
        "<string>0123456789ABCDEF0123456789ABCDEF</string>", // upper case
        "<string>0123456789abcdef0123456789abcde</string>",  // 31 digits
        "<string>0123456789abcdef0123456789abcdef0</string>", // 33 digits
        "<string>0123456789abcdef0123456789abcdeg</string>",
        "<string>0123456789abcdef0123456789abcde\n</string>",
        "<integer>12345</integer>",
        "<dict><key>wrapToken</key><string>0123456789abcdef0123456789abcdef</string></dict>",
    };
    for (const char* value : stored) {
        // Names the stored value in each failure message, since the checks below are the same on
        // every pass.
        SCOPED_TRACE(value);
        ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")),
                              plist(QStringLiteral("<dict><key>lastPage</key><integer>3</integer><key>wrapToken</key>%1</dict>")
                                        .arg(QString::fromLatin1(value)))));
        auto doc = open(app);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(doc->wrapToken).hasMatch());
        // All the stored texts with digits begin with this run. Its absence shows that the token
        // was made anew and not repaired, for instance by cutting the 33 digits down to 32.
        EXPECT_FALSE(doc->wrapToken.contains(QLatin1String("0123456789")));
        // The saved settings hold the new token before any save, and nothing else changed.
        auto stored = readPlist(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")));
        ASSERT_TRUE(stored);
        EXPECT_EQ(settings::textAt(stored, QStringLiteral("wrapToken"), QString()), doc->wrapToken);
        EXPECT_EQ(settings::integerAt(stored, QStringLiteral("lastPage"), 0), 3);
        // A full Save would also have added section dictionaries such as plistValues. A count of
        // 2, for lastPage and wrapToken, shows that opening exchanged the token and left the rest
        // of the file alone.
        EXPECT_EQ(stored->count(), 2);
        // The next pass opens the same application with another stored value, so this document
        // must be off the controller by then.
        TWDocumentController::removeDocument(doc.get());
    }
}

TEST_F(DocumentOpenSave, OpeningWritesItsLogInOrder) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    // The reader runs without the framework here, so the log holds what reading itself writes and
    // the positions below can be fixed.
    Read r = read(app);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QStringList lines = messages(*r.doc);
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines.at(0), QString(49, QLatin1Char('/')));
    EXPECT_EQ(lines.at(1), QStringLiteral("//  Opening the application file..."));
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("Path: ")));
    EXPECT_EQ(lines.at(5), QStringLiteral("Executable: Tool (com.example.tool)"));
    // The size depends on the executable the fixture builds, so only the text before and after it
    // is compared.
    EXPECT_TRUE(lines.at(6).startsWith(QStringLiteral("UUID: 10111213-1415-1617-1819-1A1B1C1D1E1F  size: ")));
    EXPECT_TRUE(lines.at(6).endsWith(QStringLiteral("  architectures: Intel 64-Bit")));
    EXPECT_EQ(lines.at(7), QStringLiteral("Version: 1.2 (12)"));
    EXPECT_EQ(lines.at(9), QStringLiteral("There's nothing I recognize in here...."));
    EXPECT_EQ(lines.mid(10), (QStringList{QStringLiteral("Loading Settings"), QStringLiteral("Loading Entitlements")}));
    // Reading an application also records its identifier under the bundle's file name, suffix
    // included. A later read of a missing bundle relies on that entry.
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("Tool.app")), QStringLiteral("com.example.tool"));
}

TEST_F(DocumentOpenSave, RefusesApplicationsItCannotName) {
    const struct {
        const char* identifier;
        QByteArray executable;
        const char* error;
    } cases[] = {
        {"", fixtures::plainExecutable(), "This application does not have a Bundle Identifier specified."},
        {"../escape", fixtures::plainExecutable(), "The bundle identifier \"../escape\" is not valid."},
        {"..", fixtures::plainExecutable(), "The bundle identifier \"..\" is not valid."},
        {"com.example.ppc", fixtures::MachOBuilder::powerPC().build(), "This application is PowerPC only and cannot be code signed."},
    };
    // Numbers the bundles App0.app to App3.app in table order, so App1.app, which the cache is
    // asked about below, is the one with "../escape".
    int n = 0;
    for (const auto& c : cases) {
        const QString app = makeApp(QStringLiteral("App%1.app").arg(n++), QString::fromUtf8(c.identifier), c.executable);
        Read r = read(app);
        EXPECT_FALSE(r.ok) << c.identifier;
        EXPECT_EQ(r.error, QString::fromUtf8(c.error));
        // The refusal has to reach the user in two ways, as the reader's error and as the last
        // line of the document's log.
        EXPECT_EQ(messages(*r.doc).last(), QString::fromUtf8(c.error));
    }
    // Nothing was made for the refused names, and no folder outside the data folder.
    EXPECT_FALSE(QFileInfo::exists(dataPath(QStringLiteral("com.example.ppc/mainDataFile.plist"))));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("data/escape"))));
    // An empty identifier is remembered under the name; an invalid one never.
    EXPECT_EQ(bundleIDCache().bundleID(QStringLiteral("App1.app")), QString());

    // A broken Info.plist is told apart from one without an identifier.
    const QString noPlist = makeApp(QStringLiteral("NoPlist.app"), QStringLiteral("com.example.noplist"));
    // The bundle is made complete and then loses this one file, so nothing else can be the cause
    // of the error.
    QFile::remove(noPlist + QStringLiteral("/Contents/Info.plist"));
    EXPECT_EQ(read(noPlist).error, QStringLiteral("\"Info.plist\" is missing."));
    const struct {
        const char* name;
        QByteArray text;
        const char* reason; // a part of the reader's reason
    } broken[] = {
        {"Cut.app", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>", ""},
        {"Array.app", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "not a dictionary"},
    };
    for (const auto& b : broken) {
        const QString app = makeApp(QString::fromUtf8(b.name), QStringLiteral("com.example.broken"));
        QFile plist(app + QStringLiteral("/Contents/Info.plist"));
        // Truncate matters here: makeApp has already written a sound file, and a shorter text laid
        // over its start would leave the old rest behind.
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
        plist.write(b.text);
        plist.close();
        const QString error = read(app).error;
        EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to open the plist file. "))) << error.toStdString();
        // The opening words alone would tell the user nothing, so some reason from the property
        // list reader has to follow them.
        EXPECT_GT(error.size(), QStringLiteral("Failed to open the plist file. ").size()) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(b.reason))) << error.toStdString();
        // An unreadable file says nothing about the identifier, so the message for a missing
        // identifier must not turn up here.
        EXPECT_FALSE(error.contains(QStringLiteral("Bundle Identifier"))) << error.toStdString();
    }

    const QString noExecutable = makeApp(QStringLiteral("Gone.app"), QStringLiteral("com.example.gone"));
    // The executable is called Tool whatever the bundle's name. Without it Gone.app still has its
    // Info.plist, so reading gets past the identifier and fails at the executable.
    QFile::remove(noExecutable + QStringLiteral("/Contents/MacOS/Tool"));
    EXPECT_EQ(read(noExecutable).error, QStringLiteral("The application is missing it's main executable file."));
}

TEST_F(DocumentOpenSave, DetectsTheDevelopmentToolFirstMatchWins) {
    // A row is recognised by a library its executable links, by an entry in the bundle, or by
    // both. The first row links libmono and FMEngine together and must give 2, not the 3 of the
    // FMEngine row below it, which shows that the earlier match is kept.
    const struct {
        QList<QByteArray> libraries;
        const char* resource; // an entry made in the bundle
        int tool;
        const char* line;
    } cases[] = {
        {{"@executable_path/../Frameworks/MonoEmbedRuntime/osx/libmono.0.dylib", "@rpath/FMEngine"}, nullptr, 2,
         "Found libMomo framework, assuming this is a .NET application."},
        {{"@executable_path/../Frameworks/FMEngine.framework/Versions/A/FMEngine"}, nullptr, 3,
         "Found FMEngine framework, suggesting it's a FileMaker application."},
        {{"@rpath/libswift_stdlib_core.dylib"}, nullptr, 9, "Found Apple's Swift framework in the Executable file."},
        {{}, "Contents/Resources/qt_menu.nib", 7, "Found Nokia's QT Framework."},
        {{}, "Contents/MacOS/python", 5, "Found python executable in the MacOS folder"},
        {{}, "Contents/MacOS/Externals", 4,
         "Found \"Externals\" in the MacOS folder, which is typical of a LiveCode application."},
        {{"@executable_path/../Frameworks/XojoFramework.framework/XojoFramework"}, nullptr, 1,
         "Found the Xojo Framework version Unable to get the Xojo Framework file."},
        {{"@executable_path/../Frameworks/rbframework.dylib"}, "Contents/Frameworks/rbframework.dylib", 1,
         "Found the Xojo Framework version Real Studio unknown (21212121-2121-2121-2121-212121212121)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString app = makeApp(QStringLiteral("T%1.app").arg(n), QStringLiteral("com.example.t%1").arg(n),
                                    executableLinking(c.libraries));
        // Raised in a statement of its own because the call above uses n twice, and the order in
        // which arguments are evaluated is not fixed. Every row gets a new bundle name and
        // identifier, so neither stored settings nor cache entries of one row reach the next.
        ++n;
        // The framework library is an executable of its own; other entries need only exist.
        if (c.resource)
            ASSERT_TRUE(writeFile(app + QLatin1Char('/') + QString::fromLatin1(c.resource),
                                  c.tool == 1 ? executableLinking({}) : QByteArray("x")));
        Read r = read(app);
        ASSERT_TRUE(r.ok) << c.line;
        // Both rows for tool 1 are settled by the linked library. The one without the framework
        // file in its bundle still gives 1, and its log line says that the file could not be had
        // instead of naming a version.
        EXPECT_EQ(r.doc->developedWith, c.tool) << c.line;
        EXPECT_TRUE(messages(*r.doc).contains(QString::fromUtf8(c.line))) << c.line;
    }
}

TEST_F(DocumentOpenSave, StoredToolCountsOnlyWhenNothingIsRecognised) {
    const QString plain = makeApp(QStringLiteral("Plain.app"), QStringLiteral("com.example.plain"));
    const QString swift = makeApp(QStringLiteral("Swift.app"), QStringLiteral("com.example.swift"),
                                  executableLinking({"@rpath/libswift_stdlib_core.dylib"}));
    // Both applications get the same stored 1. It must hold for Plain.app, where nothing is
    // recognised, and give way to 9 for Swift.app, whose linked library is found.
    for (const char* id : {"com.example.plain", "com.example.swift"})
        ASSERT_TRUE(writeFile(dataPath(QString::fromLatin1(id) + QStringLiteral("/mainDataFile.plist")),
                              plist(QStringLiteral("<dict><key>developedWith</key><integer>1</integer></dict>"))));
    EXPECT_EQ(read(plain).doc->developedWith, 1);
    EXPECT_EQ(read(swift).doc->developedWith, 9);
}

TEST_F(DocumentOpenSave, DamagedSettingsFilesOpenAsEmptySettings) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    const QString settingsFile = dataPath(QStringLiteral("com.example.tool/mainDataFile.plist"));
    const QByteArray good = plist(QStringLiteral("<dict><key>lastPage</key><integer>3</integer></dict>"));
    // In order: no bytes, a file cut in half, plain text, and a sound property list whose root is
    // an array. The good file has 123 bytes, so the cut keeps 61 and ends right after the opening
    // plist tag and its line end.
    const QByteArray cases[] = {QByteArray(), good.left(good.size() / 2), QByteArray("not a property list"),
                                plist(QStringLiteral("<array><string>a</string></array>"))};
    for (const QByteArray& content : cases) {
        ASSERT_TRUE(writeFile(settingsFile, content));
        Read r = read(app);
        // Damaged settings are no reason to refuse the application: reading succeeds, and lastPage
        // falls back to 0 instead of the 3 in the good file.
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.doc->hasSettings());
        EXPECT_EQ(r.doc->lastPage(), 0);
    }
    // A pipe in place of the file neither blocks nor counts as settings.
    QFile::remove(settingsFile);
    // mkfifo fails when the name is taken, hence the removal before it. With no writer on the
    // pipe, a reader that simply opened it would wait here for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFile).constData(), 0600), 0);
    Read r = read(app);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.doc->hasSettings());
}

TEST_F(DocumentOpenSave, ValuesOfTheWrongKindReadAsDefaultsAndStayInTheFile) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    // Each key holds another kind of value than its reader asks for, such as a text for the number
    // lastPage or a dictionary for UTIAction. The array under debugPaths has an integer in it but
    // no text.
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>codesigning</key><string>odd</string>"
                                               "<key>others</key><array/>"
                                               "<key>resetPermissions</key><string>no</string>"
                                               "<key>debugPaths</key><array><integer>4</integer></array>"
                                               "<key>lastPage</key><string>two</string>"
                                               "<key>UTIAction</key><dict/></dict>"))));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    // The text "no" is not interpreted as false. A value that is no boolean counts as absent, and
    // the default is true.
    EXPECT_TRUE(doc->resetPermissions());
    EXPECT_FALSE(doc->debugPaths());
    EXPECT_EQ(doc->lastPage(), 0);
    EXPECT_EQ(doc->UTIAction(), 0);
    EXPECT_EQ(doc->signingIdentity(), QString());
    doc->entitlementsNeedSaving = true; // the debugging entitlements read the debug paths
    ASSERT_TRUE(doc->Save());
    auto saved = readPlist(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")));
    ASSERT_TRUE(saved);
    // The defaults read above must not be written over the values they stood in for. What was not
    // set through the document goes back into the file as it was found.
    EXPECT_TRUE(settings::arrayAt(saved, QStringLiteral("others")));
    EXPECT_EQ(settings::textAt(saved, QStringLiteral("resetPermissions"), {}), QStringLiteral("no"));
    EXPECT_TRUE(settings::arrayAt(saved, QStringLiteral("debugPaths")));
}

TEST_F(DocumentOpenSave, MissingApplicationIsFoundThroughTheCache) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    // This read fills the cache with the pair Tool.app and com.example.tool. Without it the read
    // after the removal would end like the one for Unknown.app below.
    ASSERT_TRUE(read(app).ok);
    ASSERT_TRUE(fw::removeTree(app) == std::nullopt);
    Read r = read(app);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.doc->UUID, QStringLiteral("com.example.tool"));
    // The document is usable for its stored settings, but callers must expect the bundle to be
    // null after such a restore.
    EXPECT_FALSE(r.doc->applicationBundle);
    EXPECT_TRUE(messages(*r.doc).contains(
        QStringLiteral("Application is missing, attempting to restore from the bundle ID: com.example.tool")));

    // The framework asks the document whether a missing file may be read.
    auto doc = open(temp.filePath(QStringLiteral("apps/Unknown.app")));
    EXPECT_FALSE(doc);
    // open() gives back nothing but null here, so the reason is fetched with a direct read of the
    // same path.
    Read unknown = read(temp.filePath(QStringLiteral("apps/Unknown.app")));
    EXPECT_EQ(unknown.error, QStringLiteral("Unknown Bundle ID registered to the appName: Unknown.app"));
    EXPECT_FALSE(open(temp.filePath(QStringLiteral("apps/notes.txt"))));
}

TEST_F(DocumentOpenSave, SeveralIdentifiersForOneNameAreToldApart) {
    // The same name carried by two identifiers, seen at two places.
    const QString first = temp.filePath(QStringLiteral("apps/a/Tool.app"));
    const QString second = temp.filePath(QStringLiteral("apps/b/Tool.app"));
    fixtures::writeApplication(first, QStringLiteral("Tool"), QStringLiteral("com.example.first"));
    fixtures::writeApplication(second, QStringLiteral("Tool"), QStringLiteral("com.example.second"));
    // Both bundles have to exist while they are read, since that is what records each identifier
    // with its place. They are removed afterwards to force the lookup through the cache.
    ASSERT_TRUE(read(first).ok);
    ASSERT_TRUE(read(second).ok);
    fw::removeTree(first);
    fw::removeTree(second);

    // At a path where one was last seen, that one wins without a question.
    EXPECT_EQ(read(first).doc->UUID, QStringLiteral("com.example.first"));
    EXPECT_TRUE(dialogs.shownOf(DialogResponder::Shown::Choice).isEmpty());
    // Elsewhere the user chooses.
    dialogs.answerChoice(1);
    Read elsewhere = read(temp.filePath(QStringLiteral("apps/c/Tool.app")));
    EXPECT_EQ(elsewhere.doc->UUID, QStringLiteral("com.example.second"));
    // One question in all: the read at the known place above asked none, and this one asked once,
    // offering both identifiers.
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Choice).size(), 1);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Choice).first().choice.choices.size(), 2);
    EXPECT_TRUE(messages(*elsewhere.doc).contains(
        QStringLiteral("Application is missing, attempting to restore from the bundle ID: com.example.second")));
}

TEST_F(DocumentOpenSave, DataFolderDifferingOnlyInLetterCaseIsUsed) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.Tool"));
    // The stored folder is spelt with a small "t" and the application's identifier with a capital
    // one.
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>lastPage</key><integer>4</integer></dict>"))));
    Read r = read(app);
    ASSERT_TRUE(r.ok);
    // The document takes on the folder's spelling and not the application's, so that what it saves
    // later goes into the folder where its settings already are.
    EXPECT_EQ(r.doc->UUID, QStringLiteral("com.example.tool"));
    EXPECT_EQ(r.doc->lastPage(), 4);
    EXPECT_TRUE(messages(*r.doc).join(QLatin1Char('\n')).contains(QStringLiteral("only in letter case")));

    // With the exact name present, it is taken.
    QDir().mkpath(dataPath(QStringLiteral("com.example.Tool")));
    // The new folder is empty and the other one still holds settings, yet the exact spelling wins.
    EXPECT_EQ(read(app).doc->UUID, QStringLiteral("com.example.Tool"));
}

TEST_F(DocumentOpenSave, DataFolderOpenedDirectlyUsesTheFolderOfItsName) {
    const QString elsewhere = temp.filePath(QStringLiteral("apps/com.example.direct"));
    // The two files differ on purpose: the one in the opened folder has no lastPage and would give
    // 0, the one in the data folder gives 1. The 1 below shows that just the folder's name was
    // taken from the opened path.
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/mainDataFile.plist"), plist(QStringLiteral("<dict/>"))));
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.direct/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>lastPage</key><integer>1</integer></dict>"))));
    Read r = read(elsewhere);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.doc->UUID, QStringLiteral("com.example.direct"));
    EXPECT_EQ(r.doc->lastPage(), 1);
    // The question is about the folder, so the settings file inside it must not pass for one.
    EXPECT_FALSE(crateloomDocument::isCrateloomDataFolder(fw::FileHandle::make(elsewhere + QStringLiteral("/mainDataFile.plist"))));
}

TEST_F(DocumentOpenSave, LogLinesAreTrimmedAndPostedFromAnyThread) {
    crateloomDocument doc;
    doc.addLogMessage(QStringLiteral("  hello \n"));
    doc.addLogMessage(QString());
    const QStringList lines = doc.log().split(QLatin1Char('\n'));
    // Every message ends with a line end, so two messages split into three parts, the last of them
    // empty. Each line is the time, a tab and the trimmed text.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("\thello")));
    EXPECT_TRUE(lines.at(1).endsWith(QLatin1Char('\t')));
    // An empty message still gets its time, so it stays visible as a line of its own.
    EXPECT_FALSE(lines.at(1).section(QLatin1Char('\t'), 0, 0).isEmpty());

    // Appends from several threads at once all arrive whole.
    std::vector<std::unique_ptr<QThread>> threads;
    // The threads hold a reference to doc, so they must all be finished before it goes out of
    // scope. The number t is copied because the loop changes it while they are being made.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(QThread::create([&doc, t] {
            for (int i = 0; i < 200; ++i)
                doc.addLogMessage(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        }));
    // Starting them in a loop of its own, after all are built, lets their appends overlap. Waiting
    // for all of them then makes the count below final: 4 threads with 200 lines each give 800.
    for (auto& t : threads)
        t->start();
    for (auto& t : threads)
        t->wait();
    EXPECT_EQ(messages(doc).filter(QStringLiteral("thread ")).size(), 800);
}

// A line's time is in the locale of the moment, also when the locale
// changes within the second of the line before.
TEST_F(DocumentOpenSave, LogLinesTakeTheTimeInTheLocaleOfTheMoment) {
    crateloomDocument doc;
    const QLocale before;
    const auto timeOf = [&](int line) { return doc.log().split(QLatin1Char('\n')).at(line).section(QLatin1Char('\t'), 0, 0); };
    const auto nowIn = [](const QLocale& locale) {
        return locale.toString(QDateTime::currentDateTime().time(), QLocale::LongFormat);
    };
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The passes follow each other without a pause, so they usually fall within one second. A time
    // text kept from the line before and renewed only when the second changes would then show up
    // in the wrong language.
    for (const QLocale& locale : {english, german, english}) {
        QLocale::setDefault(locale);
        // The second may turn while the line is being added, so the time is formatted just before
        // and just after, and either text is accepted.
        const QString earliest = nowIn(locale);
        doc.addLogMessage(QStringLiteral("line"));
        const QString latest = nowIn(locale);
        // The log ends with a line end, so the number of line ends less one is the index of the
        // newest line: 0 after the first pass, 2 after the third.
        const QString stamp = timeOf(int(doc.log().count(QLatin1Char('\n'))) - 1);
        EXPECT_TRUE(stamp == earliest || stamp == latest) << stamp.toStdString() << " in " << locale.name().toStdString();
    }
    // The default locale belongs to the whole process, and later tests would otherwise run with
    // the one set last.
    QLocale::setDefault(before);
}

TEST_F(DocumentOpenSave, LogNotificationCarriesTheLine) {
    struct Listener : twNotificationListener {
        void notificationReceived(const QString&, const fw::Variant& payload, const fw::Variant& poster) override {
            lines << payload.toText();
            sender = poster.object<crateloomDocumentSender>();
        }
        QStringList lines;
        std::shared_ptr<crateloomDocumentSender> sender;
    };
    auto listener = std::make_shared<Listener>();
    twNotificationCenter::listen(listener, QString::fromLatin1(crateloomDocument::kLogNotification));
    auto doc = std::make_shared<crateloomDocument>();
    doc->addLogMessage(QStringLiteral(" padded "));
    // The notification may be delivered through the event loop, so this keeps processing events
    // until the line has come or the time runs out.
    QTRY_COMPARE(listener->lines.size(), 1);
    // The payload is the finished log line with its time and trimmed text. Only the line end is
    // missing, which the log itself adds.
    EXPECT_EQ(listener->lines.first() + QLatin1Char('\n'), doc->log());
    ASSERT_TRUE(listener->sender);
    // The sender refers to its document weakly, so receivers have to lock it and a notification
    // does not keep a document alive.
    EXPECT_EQ(listener->sender->document.lock(), doc);
    twNotificationCenter::stopListening(listener.get());
}

TEST_F(DocumentOpenSave, LogWindowIsOneWindowUntilClosed) {
    testsupport::usePlainLogWindow();
    auto doc = std::make_shared<crateloomDocument>();
    doc->addLogMessage(QStringLiteral("first entry"));
    // Counts what the user can see: top-level windows that are visible and whose title ends in "
    // log". A closed window that still waits for its deletion is left out.
    auto logWindows = [] {
        QList<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle().endsWith(QStringLiteral(" log")) && w->isVisible())
                out << w;
        return out;
    };
    doc->showLogWindow();
    doc->showLogWindow();
    ASSERT_EQ(logWindows().size(), 1);
    // Becomes null by itself when the window is destroyed, which is how the test notices the
    // deletion after close().
    QPointer<QWidget> first = logWindows().first();
    auto* text = first->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("first entry")));
    // It follows the log.
    doc->addLogMessage(QStringLiteral("second entry"));
    // The new line reaches the window through events, so its text is polled and not read at once.
    QTRY_VERIFY(text->toPlainText().contains(QStringLiteral("second entry")));
    screenshot(first, QStringLiteral("g-log-window"));

    first->close();
    // close() merely schedules the deletion, and Qt holds such events back until control returns
    // to an event loop. Sending them by hand destroys the window now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    doc->showLogWindow();
    ASSERT_EQ(logWindows().size(), 1);
    logWindows().first()->close();
}

TEST_F(DocumentOpenSave, NamesAndLocatorsFollowTheirRules) {
    const struct {
        QString identifier;
        bool valid;
    } identifiers[] = {{QStringLiteral("com.example.tool"), true}, {QStringLiteral("a-b_c.9"), true},
                       {QString(), false},                          {QStringLiteral("."), false},
                       {QStringLiteral(".."), false},               {QStringLiteral("a/b"), false},
                       {QStringLiteral("a b"), false},              {QStringLiteral("\u00e9"), false},
                       // Control characters, a final line end above all.
                       {QStringLiteral("com.example\n"), false},    {QStringLiteral("\ncom.example"), false},
                       {QStringLiteral("com.example\r\n"), false},  {QStringLiteral("com\texample"), false},
                       {QStringLiteral("com.example") + QChar(0), false}, {QStringLiteral("com\u007fexample"), false}};
    for (const auto& c : identifiers)
        EXPECT_EQ(crateloomDocument::isValidBundleIdentifier(c.identifier), c.valid) << c.identifier.toStdString();

    crateloomDocument doc;
    const struct {
        const char* file;
        const char* clean;
    } names[] = {{"Tool.debug.app", "Tool"}, {"Tool.APP", "Tool"}, {"Tool.Debug.App", "Tool"}, {"Tool", "Tool"},
                 {"Tool.application", "Tool.application"}};
    for (const auto& c : names) {
        // Nothing needs to exist at this path, as the clean name comes from the file name alone.
        // "Tool.Debug.App" loses ".App" and then ".Debug", in any letter case, while
        // "Tool.application" stays whole because ".app" is not its ending.
        doc.setFile(fw::FileHandle::make(temp.filePath(QString::fromLatin1(c.file))));
        EXPECT_EQ(doc.cleanAppName(), QString::fromLatin1(c.clean));
    }

    doc.UUID = QStringLiteral("com.example.locators");
    // With false the locator just looks, giving null and leaving the disk untouched. With true it
    // provides a place to write to and makes the data folder on the way.
    EXPECT_FALSE(doc.entitlementsMainFile(false));
    EXPECT_FALSE(QFileInfo::exists(dataPath(QStringLiteral("com.example.locators"))));
    EXPECT_EQ(doc.entitlementsMainFile(true)->name(), QStringLiteral("mainApplication.entitlements"));
    EXPECT_TRUE(QFileInfo(dataPath(QStringLiteral("com.example.locators"))).isDir());
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.locators/sandbox.entitlements")), plist("<dict/>")));
    EXPECT_EQ(doc.entitlementsMainFile(false)->name(), QStringLiteral("sandbox.entitlements"));
    // The locators check the identifier themselves, so one that points out of the data folder
    // gives null and never a path.
    doc.UUID = QStringLiteral("../outside");
    EXPECT_FALSE(doc.dataFolder());
    EXPECT_FALSE(doc.mainDataFile());
}

// The program registers its editor window at start-up; a program that did
// not stops with a message at the first document instead of showing it bare.
TEST_F(DocumentOpenSave, WithoutARegisteredEditorWindowTheFirstDocumentStopsTheProgram) {
    // This style runs the test program afresh for the child instead of going on in a bare fork,
    // which would carry over one thread of a process that may have several.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    // Has to come before EXPECT_DEATH: the child runs the test body again up to that statement,
    // and so clears the registration for itself too.
    document::services().makeEditorWindow = nullptr;
    EXPECT_DEATH(open(app), "No editor window is registered");
}

TEST_F(DocumentOpenSave, TheUTIActionPopUpShowsTheStoredRowAndKeepsItForAnUnknownValue) {
    const QString app = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>UTIAction</key><integer>2</integer></dict>"))));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    auto* w = qobject_cast<PlainEditorWindow*>(doc->window());
    ASSERT_TRUE(w);
    auto* popup = w->findChild<QComboBox*>(QStringLiteral("UTIAction"));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->currentText().toStdString(), std::string("Leave declarations out"));

    // The row the user picks is the value stored.
    popup->setFocus();
    // A key press takes the same way as a user's choice. Setting the index from code would not
    // send the combo box's activated signal. One step up from the row for 2 is the row for 1.
    QTest::keyClick(popup, Qt::Key_Up);
    EXPECT_EQ(popup->currentText().toStdString(), std::string("Replace the application's declarations"));
    EXPECT_EQ(doc->UTIAction(), 1);

    // A value no row is tagged with (a newer program's) leaves the row shown as it was.
    doc->setUTIAction(7);
    doc->displaySettings(w);
    EXPECT_EQ(popup->currentText().toStdString(), std::string("Replace the application's declarations"));
    // Showing the settings must not write the visible row back, or the 7 would silently become 1
    // and be lost with the next save.
    EXPECT_EQ(doc->UTIAction(), 7);
}

} // namespace
