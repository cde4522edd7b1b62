// Whole build-step scripts compared with the golden files byte for byte
// (CRATELOOM_UPDATE_GOLDEN=1 rewrites them), and the commands the running
// script builds tried through bash with hostile names.
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QUrl>
#include <ctime>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "buildscripts/BuildScriptServices.h"
#include "buildscripts/BuildStepScript.h"
#include "buildscripts/PlistScriptText.h"
#include "document/DocumentFixture.h"
#include "document/codeSigningSettings.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/versionNumberSettings.h"

namespace {

using namespace buildscripts;

// Gives each test a newly opened document and a fixed context, so that the script text can be
// compared with a stored file. Tests change the document, then call script() or expectGolden().
class BuildStepScript : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // Dates and numbers may be worded by the default locale, so it is set the same on every
        // machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The header's time names its zone: one zone on every machine.
        qputenv("TZ", "UTC");
        // Makes the C library read the new TZ value; built below is a local time and takes its
        // zone from it.
        tzset();
        doc = open(makeApp(QStringLiteral("Tool.debug.app"), QStringLiteral("com.example.tool")));
        ASSERT_TRUE(doc);
        // The token and the context values are pinned because text that differs between runs could
        // not match a golden file.
        doc->wrapToken = QStringLiteral("0123456789abcdef0123456789abcdef");
        context.applicationName = QStringLiteral("Crateloom");
        context.applicationVersion = QStringLiteral("3.1 (42)");
        context.built = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
        // The apostrophe in the name makes the script quote it correctly for the shell.
        context.developerIdentity = QStringLiteral("Mac Developer: Dev O'Person (AB12)");
        context.codesignPath = QStringLiteral("/usr/bin/codesign");
    }

    // Errors go to the caller's list if one is given, otherwise into a local list that is dropped.
    // A test that cares about errors must therefore pass its own.
    QString script(QStringList* errors = nullptr) {
        QStringList e;
        QString text = createXojoScript(*doc, context, errors ? *errors : e);
        // The data folder's path differs between runs and machines, so a fixed word takes its
        // place before any comparison.
        return text.replace(doc->dataFolder()->nativePath(), QStringLiteral("$DATA"));
    }

    // In update mode the file is rewritten and nothing is compared, so the changed files must be
    // read through by hand. A fatal check leaves only this function, and the calling test goes on.
    void expectGolden(const QString& name) {
        const QByteArray actual = script().toUtf8();
        const QString path = QStringLiteral(CRATELOOM_GOLDEN_DIR "/") + name + QStringLiteral(".xojo_script");
        QFile f(path);
        if (qEnvironmentVariableIsSet("CRATELOOM_UPDATE_GOLDEN")) {
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(actual);
            return;
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        // As plain strings, a mismatch is printed as text with the differing lines, not as a list
        // of characters.
        EXPECT_EQ(QString::fromUtf8(f.readAll()).toStdString(), QString::fromUtf8(actual).toStdString()) << name.toStdString();
    }

    // Puts a file into the document's data folder. The one-byte default will do where a test needs
    // the file to exist and its content does not matter.
    void writeDataFile(const QString& name, const QByteArray& content = "x") {
        QFile f(doc->dataFolder()->child(name)->nativePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    std::shared_ptr<crateloomDocument> doc;
    ScriptContext context;
};

TEST_F(BuildStepScript, DefaultsAndScriptFormat) {
    expectGolden(QStringLiteral("defaults"));
    const QString zero = script();
    context.xojoScriptFormat = 1;
    const QString one = script();
    EXPECT_TRUE(one.startsWith(QLatin1String("If BuildMacMachOx86 then\n")));
    // Both texts are cut at their first line end, so everything after the opening condition must
    // be identical.
    EXPECT_EQ(one.mid(one.indexOf('\n')), zero.mid(zero.indexOf('\n'))) << "only the first line changes";
}

TEST_F(BuildStepScript, CustomIconWithAndWithoutBuildOnly) {
    writeDataFile(QStringLiteral("applicationIcon.icns"));
    writeDataFile(QStringLiteral("Credits.rtf"));
    expectGolden(QStringLiteral("icon"));
    // The files stay the same between the two golden files; only this flag differs.
    doc->setIconInBuildOnly(true);
    expectGolden(QStringLiteral("icon-build-only"));
}

TEST_F(BuildStepScript, HelpBookAndItsLostFolder) {
    // The quotes in the folder name have to survive the script's own literals.
    const QString book = temp.filePath(QStringLiteral("apps/My \"Help\".help"));
    ASSERT_TRUE(QDir().mkpath(book));
    // The bookmark is made while the folder exists. Deleting the folder later is what makes the
    // script's lookup fail.
    doc->help()->bookmark(std::make_shared<TWBookmark>(fw::FileHandle::make(book), 0));
    doc->help()->foldername(QStringLiteral("My \"Help\".help"));
    doc->help()->identifier(QStringLiteral("com.example.tool.help"));
    doc->help()->onlyOnBuild(true);
    QString text = script();
    // The book lies outside the data folder, so script() leaves its path alone and the temporary
    // path needs a replacement of its own. That is why this test does not use expectGolden().
    text.replace(temp.path(), QStringLiteral("$TEMP"));
    QFile golden(QStringLiteral(CRATELOOM_GOLDEN_DIR "/help.xojo_script"));
    if (qEnvironmentVariableIsSet("CRATELOOM_UPDATE_GOLDEN")) {
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(text.toUtf8());
    } else {
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(golden.readAll()).toStdString(), text.toStdString());
    }

    // A folder that is gone: the two fixed lines only, and the save hears of it.
    ASSERT_TRUE(QDir(book).removeRecursively());
    // From here on the settings still name the help book, but its bookmark leads nowhere.
    QStringList errors;
    const QString lost = script(&errors);
    EXPECT_FALSE(lost.contains(QLatin1String("CFBundleHelpBookFolder")));
    EXPECT_TRUE(lost.contains(QLatin1String("Dim targetHelpFolder as string")));
    // The script is still produced, and the lost folder is reported exactly once.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QLatin1String("Unable to add the help book to the application\n\nReceived the error: ")));
}

TEST_F(BuildStepScript, VersionNumbersInFormatOneWithTheStage) {
    doc->versionNumber()->format(1);
    doc->versionNumber()->includeStage(true);
    expectGolden(QStringLiteral("version-format-1"));
    // The format and the stage stay set, yet the whole step leaves the script.
    doc->versionNumber()->alwaysApply(false);
    EXPECT_FALSE(script().contains(QLatin1String("Converting Version Numbers"))) << "not for the App Store, not always";
}

TEST_F(BuildStepScript, DocumentTypes) {
    auto types = doc->docTypes();
    // One ordinary type and one package, whose name has quotes that the script must escape.
    for (const auto& [name, package] : {std::pair{QStringLiteral("Plain"), false}, {QStringLiteral("Say \"Bundle\""), true}}) {
        auto t = std::make_shared<documentTypeSettings>();
        t->isPackage(package);
        types->document(name, t);
    }
    expectGolden(QStringLiteral("document-types"));
    // Only the plain type is left. The helper function remains, but no append line does, so those
    // lines are written for packages alone.
    types->remove(QStringLiteral("Say \"Bundle\""));
    const QString none = script();
    EXPECT_FALSE(none.contains(QLatin1String("newDocTypeData.append")));
    EXPECT_TRUE(none.contains(QLatin1String("Function readDocTypes"))) << "helpers stay while types exist";
}

TEST_F(BuildStepScript, UrlTypesUTIsAndHostileValues) {
    auto url = NSDictionary::make();
    // An apostrophe, double quotes and a line break in one value go through the script literal and
    // the shell quoting together.
    url->value(QStringLiteral("CFBundleURLName"), fw::Variant(QStringLiteral("Tom's \"tool\"\nline")));
    auto schemes = NSArray::make();
    schemes->addString(QStringLiteral("tool"));
    url->value(QStringLiteral("CFBundleURLSchemes"), fw::Variant(schemes));
    auto urls = NSArray::make();
    urls->addObject(url);
    doc->setURlAliases(urls);
    auto exported = NSDictionary::make();
    exported->value(QStringLiteral("UTTypeIdentifier"), fw::Variant(QStringLiteral("com.example.doc")));
    auto imported = NSDictionary::make();
    imported->value(QStringLiteral("UTTypeIdentifier"), fw::Variant(QStringLiteral("org.other.doc")));
    // Apart from the identifier, this mark is all that tells the imported entry from the exported
    // one.
    imported->value(QStringLiteral("isImportable"), fw::Variant(true));
    auto utis = NSArray::make();
    utis->addObject(exported);
    utis->addObject(imported);
    doc->setUTI(utis);
    auto values = doc->plistValues();
    values->value(QStringLiteral("NSHighResolutionCapable"), fw::Variant(false));
    // Mixes a non-ASCII letter, shell variables, backticks, a backslash and a line break. The
    // small-letter ${year} is not replaced by the current year, so the golden file does not go
    // stale when the year changes.
    values->value(QStringLiteral("NSHumanReadableCopyright"), fw::Variant(QStringLiteral("© ${year} \"Q\" $HOME `x` \\ it's\r\nnext")));
    values->value(QStringLiteral("LSMinimumSystemVersion"), fw::Variant(QStringLiteral("10.9")));
    expectGolden(QStringLiteral("urls-utis-values"));
    // The type entries are still in the document; the action alone keeps the exported declarations
    // out of the script.
    doc->setUTIAction(2);
    EXPECT_FALSE(script().contains(QLatin1String("UTExportedTypeDeclarations")));
}

// The document is changed step by step and each golden file builds on the settings before it, so
// reordering these steps changes what the files must hold.
TEST_F(BuildStepScript, SigningForms) {
    auto signing = doc->codesigning();
    signing->signingIdentity(QStringLiteral("Developer ID Application: Tom's \"Firm\" (XY)"));
    signing->sandbox(1);
    expectGolden(QStringLiteral("sandboxed-inherited"));
    signing->useInhertiance(false);
    expectGolden(QStringLiteral("sandboxed-plain"));
    signing->signingIdentity(QStringLiteral("3rd Party Mac Developer Application: Firm (XY)"));
    signing->sandbox(2);
    expectGolden(QStringLiteral("app-store-identity"));
    // Once the debugging identity is off, the signing command names the document's own identity,
    // in single quotes for the shell.
    signing->useDebuggingIdentity(false);
    EXPECT_TRUE(script().contains(QLatin1String("-s '3rd Party Mac Developer Application: Firm (XY)'")));
}

TEST_F(BuildStepScript, ScriptFileNameAndSaveWritesBothScripts) {
    // Both ".debug" and ".app" are dropped from "Tool.debug.app" to form the script's name.
    EXPECT_EQ(doc->xojoScriptFile()->name(), QStringLiteral("Tool.xojo_script"));
    registerServices();
    // The provider captures this fixture, so it has to be removed before the fixture is destroyed.
    setContextProvider([this] { return context; });
    doc->developedWith = crateloomDocument::toolXojo;
    // A derived class may name a protected member through itself. The pointer it gets belongs to
    // the base class, so it can be called on any document, without a cast and without making the
    // method public.
    struct Saver : crateloomDocument {
        static bool save(crateloomDocument& d, QString& e) {
            // Through a pointer to the member: the document is no Saver.
                return (d.*(&Saver::writeToFolderitem))(nullptr, nullptr, actionSave, e);
        }
    };
    QString error;
    // A non-fatal check, so that the provider is still removed below when the save fails.
    EXPECT_TRUE(Saver::save(*doc, error)) << error.toStdString();
    setContextProvider(nullptr);
    EXPECT_TRUE(doc->xojoScriptFile()->exists());
    QFile pre(doc->dataFolder()->child(QStringLiteral("preBuildScript.xojo_script"))->nativePath());
    ASSERT_TRUE(pre.open(QIODevice::ReadOnly));
    // Both values are quoted texts and not booleans, and each line ends with a newline. With no
    // signing set up, both are "False".
    EXPECT_EQ(pre.readAll(), QByteArray("const isSandboxed = \"False\"\nconst isAppStoreEdition = \"False\"\n"));
}

// What the running script's release hand-off and shellEncode do, in bash:
// the URL value, decoded and read in shell form, is the application's path.
TEST(BuildStepScriptShell, ReleaseUrlBringsHostilePathsBack) {
    const QStringList names = {QStringLiteral("My App (1) & 'co' \"q\" $HOME `id` 100% ü;#!.app"),
                               QStringLiteral("back\\slash\ttab.app")};
    for (const QString& name : names) {
        // shellEncode as the script's helper writes it: backslash first, then each special.
        QString encoded = name;
        encoded.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        for (QChar c : QStringLiteral(" \t'\"`$&|;<>()[]{}*?!#~=%^-"))
            encoded.replace(c, QStringLiteral("\\") + c);
        const QString appPath = QStringLiteral("/Builds/") + encoded;
        QString quoted = appPath;
        // A single quote can't stand inside single quotes, so each one closes the text, adds an
        // escaped quote and opens it again: it's becomes it'\''s.
        quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
        QProcess bash;
        // The path goes in through printf without a newline, which would otherwise end up encoded
        // in the URL. Perl is looked up on the search path here, since test machines may keep it
        // elsewhere.
        bash.start(QStringLiteral("/bin/bash"),
                   {QStringLiteral("-c"), QStringLiteral("printf '%s' '") + quoted + QStringLiteral("' | ") +
                                              urlEncodingPipeline().replace(QLatin1String("/usr/bin/perl"), QLatin1String("perl"))});
        ASSERT_TRUE(bash.waitForFinished());
        const QByteArray url = bash.readAllStandardOutput();
        // Everything outside this list must be percent-encoded, byte by byte: ü leaves as %C3%BC.
        for (char c : url)
            EXPECT_TRUE(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._~-%").contains(c)) << url.toStdString();
        // The URL handling decodes, then reads the shell form; here bash reads it.
        const QString shellForm = QUrl::fromPercentEncoding(url);
        QProcess echo;
        // The text is left unquoted so that bash removes the backslashes itself. A special
        // character that had lost its backslash would split the path or be expanded, and the
        // comparison below would fail.
        echo.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + shellForm});
        ASSERT_TRUE(echo.waitForFinished());
        EXPECT_EQ(QString::fromUtf8(echo.readAllStandardOutput()), QStringLiteral("/Builds/") + name);
    }
}

TEST(PlistScriptText, Values) {
    auto inner = NSDictionary::make();
    inner->value(QStringLiteral("A"), fw::Variant(QStringLiteral("x")));
    auto numbers = NSArray::make();
    numbers->addObject(NSObject::make(nullptr, false)); // nil adds nothing
    auto dict = NSDictionary::make();
    dict->value(QStringLiteral("A"), fw::Variant(QStringLiteral("x")));
    dict->value(QStringLiteral("B"), fw::Variant(NSArray::make()));
    dict->value(QStringLiteral("C"), fw::Variant(inner));
    // 1 << 40 is 1099511627776, beyond 32 bits. Inside a collection it is written in full, while a
    // 64-bit number as the value itself gives no line in the cases below.
    dict->value(QStringLiteral("D"), fw::Variant(int64_t(1) << 40));
    // Quotes come out doubled because the text goes into a script literal. The spacing is compared
    // exactly, including the two spaces inside an empty array.
    EXPECT_EQ(convertNSObjectToString(fw::Variant(dict)),
              QStringLiteral("{ A = \"\"x\"\"; B = (  ); C = { A = \"\"x\"\"; }; D = 1099511627776; }"));
    EXPECT_EQ(convertNSObjectToString(fw::Variant(NSDictionary::make())), QStringLiteral("{ }"));

    struct Case {
        fw::Variant value;
        bool escape;
        const char* line; // nullptr: no line
    };
    // With escape on, quotes and dollar signs get a backslash for the shell, and each line break
    // becomes one space, a carriage return with newline counting as one. With escape off, the
    // quotes pass through raw, so "+v+" closes the literal and joins a script variable into the
    // line.
    const std::vector<Case> cases = {
        {fw::Variant(true), true, "plistEntries.append \"K -bool YES\""},
        {fw::Variant(false), true, "plistEntries.append \"K -bool NO\""},
        {fw::Variant(int32_t(-3)), true, "plistEntries.append \"K -int -3\""},
        {fw::Variant(2.5), true, "plistEntries.append \"K -float 2.5\""},
        {fw::Variant(QString()), true, "plistEntries.append \"K -string \"\"\"\"\""},
        {fw::Variant(QStringLiteral("a\r\nb\rc\nd")), true, "plistEntries.append \"K -string \"\"a b c d\"\"\""},
        {fw::Variant(QStringLiteral("say \"hi\" $x")), true, "plistEntries.append \"K -string \"\"say \\\"\"hi\\\"\" \\$x\"\"\""},
        {fw::Variant(QStringLiteral("\"+v+\"")), false, "plistEntries.append \"K -string \"\"\"+v+\"\"\"\""},
        {fw::Variant(NSArray::make()), true, "plistEntries.append \"K -array \""},
        {fw::Variant(NSDictionary::make()), true, "plistEntries.append \"K -dict '{ }'\""},
        {fw::Variant(int64_t(5)), true, nullptr},
        {fw::Variant(), true, nullptr},
    };
    for (const Case& c : cases) {
        // The line already there shows that the function adds to the list and does not replace it.
        QStringList lines{QStringLiteral("kept")};
        createPlistString(lines, QStringLiteral("K"), c.value, c.escape);
        EXPECT_EQ(lines.value(0), QStringLiteral("kept"));
        // Reading past the end of the list gives empty text, so a case with a null line passes
        // only if nothing was added.
        EXPECT_EQ(lines.value(1).toStdString(), c.line ? std::string(c.line) : std::string());
    }
    QStringList year;
    // Only the capital ${YEAR} is replaced. The small-letter form stays as ordinary text, with its
    // dollar sign escaped.
    createPlistString(year, QStringLiteral("K"), fw::Variant(QStringLiteral("${YEAR} ${year}")), true);
    EXPECT_EQ(year.value(0).toStdString(), (QStringLiteral("plistEntries.append \"K -string \"\"") + QString::number(QDate::currentDate().year()) +
                                 QStringLiteral(" \\${year}\"\"\"")).toStdString());
}

// A nested text reaches defaults whole: the line, read as the script
// literal and then by bash, gives the value that defaults parses.
TEST(PlistScriptText, NestedTextsPassBothQuotingLevels) {
    // Has each character that one of the levels treats specially: both kinds of quote, a line
    // break, a backslash and a dollar sign.
    const QString hostile = QStringLiteral("it's \"q\"\nline \\ $HOME");
    auto d = NSDictionary::make();
    d->value(QStringLiteral("N"), fw::Variant(hostile));
    auto array = NSArray::make();
    // The text sits in a dictionary within an array, so it also passes through the nested form of
    // the value.
    array->addObject(d);
    QStringList lines;
    createPlistString(lines, QStringLiteral("K"), fw::Variant(array), true);
    ASSERT_EQ(lines.size(), 1);
    // The literal's content: between the first and last double quote, "" read as ".
    QString entry = lines[0].mid(lines[0].indexOf('"') + 1);
    // The closing quote must go before doubled quotes are joined, or it could pair up with a quote
    // that belongs to the content.
    entry.chop(1);
    entry.replace(QLatin1String("\"\""), QLatin1String("\""));
    QProcess bash;
    // Bash repeats the format for each argument and ends each with a zero byte. No argument can
    // contain one, so splitting on it brings back exactly the words that defaults would receive.
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + entry});
    ASSERT_TRUE(bash.waitForFinished());
    const QList<QByteArray> args = bash.readAllStandardOutput().split('\0');
    // The last zero byte leaves an empty piece at the end, so at least three pieces are needed
    // before the indexes below may be used.
    ASSERT_GE(args.size(), 3);
    EXPECT_EQ(args[0], "K");
    // The whole dictionary must arrive as the single argument after this one. In it the line break
    // is a backslash and an n, and $HOME is not expanded.
    EXPECT_EQ(args[1], "-array");
    // The old-style text that defaults reads, with the text escaped in it.
    EXPECT_EQ(QString::fromUtf8(args[2]), QStringLiteral("{ N = \"it's \\\"q\\\"\\nline \\\\ $HOME\"; }"));
}

} // namespace
