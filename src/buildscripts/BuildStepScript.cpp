/*
 * Composes the text of a Xojo build script from a document's settings and a ScriptContext.
 * createXojoScript runs one ScriptWriter, whose section methods append to a shared list of lines
 * that is indented and joined at the end. Two flags carry knowledge forward: one tells the section
 * that writes Info.plist that entries were made, the other asks for extra helper functions. Some
 * choices are settled while the script is made and others are written as script code, to be
 * settled when it runs. Text often needs quoting twice, for the shell and for the script literal
 * around it.
 */
#include "buildscripts/BuildStepScript.h"

#include <QLocale>

#include "bridge/ApplicationResources.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "buildscripts/PlistScriptText.h"
#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/versionNumberSettings.h"
#include "services/Preferences.h"
#include "signing/IdentityStore.h"

namespace buildscripts {

namespace {

// An empty function means that no replacement is set. As a local static it is built at the first
// call, so it does not depend on the order of static initialisation.
std::function<ScriptContext()>& provider() {
    static std::function<ScriptContext()> p;
    return p;
}

const QString kSlashLine = QString(96, QLatin1Char('/'));

// A shell-form path inside a script string literal.
QString pathLiteral(const fw::FileRef& file) { return scriptLiteral(file->shellPath()); }

// A null file comes back as null, but pathLiteral dereferences what it is given, so its callers
// need a file that is there.
fw::FileRef resolved(const fw::FileRef& file) { return file ? Halyard2015::resolveAlias(file) : file; }

// The characters the script's shellEncode escapes with a backslash, after
// the backslash itself; a line end is quoted instead.
const QString kShellSpecials = QStringLiteral(" '\"`$&|;<>()[]{}*?!#~=%^-");

// The running script's test of a signing command: the tool's exit status,
// which the command line prints last.
const QString kStatusMark = QStringLiteral("crateloom-status=");
// From output ending in crateloom-status=1 the second field is 1, which differs from 0. Output
// without the mark has an empty second field and so counts as a failure too.
QString statusFailed() { return QStringLiteral("trim( nthfield( result, \"") + kStatusMark + QStringLiteral("\", 2 ) ) <> \"0\""); }
QString toolOutput() { return QStringLiteral("trim( nthfield( result, \"") + kStatusMark + QStringLiteral("\", 1 ) )"); }
// Standard error is joined in because codesign writes its messages there. $? must follow the tool
// directly, as any command in between would replace its status.
QString withStatus() { return QStringLiteral(" 2>&1; echo ") + kStatusMark + QStringLiteral("$?"); }

// Compares beginnings only, so "end if" also matches an End If with a remark behind it. The
// trailing blank in words such as "for " keeps longer words that begin alike from matching.
bool startsWithAny(const QString& line, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (line.startsWith(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// Gives each open block two blanks. A line first closes and then opens, so else and case do both:
// they stand level with their if or select case, and the lines below go in again. Blanks that a
// section put at the start of a line are lost. Chopping an empty string does nothing, so a surplus
// end is harmless to the layout.
void indent(QStringList& lines) {
    QString current;
    for (QString& line : lines) {
        const QString t = line.trimmed();
        if (startsWithAny(t, {"end if", "end try", "else", "next", "end function", "end sub", "end select", "case "}))
            current.chop(2);
        line = current + t;
        // An If opens a block only when nothing follows its then: "If BuildMac then" does, while
        // "if handOff <> "" then print( handOff )" has a blank after then and is complete in
        // itself. This relies on the trimmed text, which has no blank at the end.
        if ((t.startsWith(QLatin1String("if "), Qt::CaseInsensitive) && !t.contains(QLatin1String(" then "), Qt::CaseInsensitive)) ||
            startsWithAny(t, {"Try", "else", "for ", "Function ", "sub ", "case ", "select case "}))
            current += QLatin1String("  ");
    }
}

// Makes one script per object: the lines and flags are not reset, so a second write() would append
// the script again. The document, context and error list are held by reference and must outlive
// the writer.
class ScriptWriter {
public:
    ScriptWriter(crateloomDocument& d, const ScriptContext& c, QStringList& e) : doc(d), context(c), errors(e) {}

    // The order matters in two ways. While the script is made, sections that add entries must
    // precede propertyListWrite, and documentTypes must precede helperFunctions, because the later
    // ones read flags set by the earlier. When the script runs, changes to the bundle must precede
    // codeSigning, since a signature does not match contents altered after it. indent needs the
    // complete list.
    QString write() {
        platformGuard();
        header();
        variables();
        releaseHandOff();
        retina();
        customIcon();
        credits();
        helpBook();
        versionNumbers();
        documentTypes();
        urlTypes();
        utiDeclarations();
        propertyListWrite();
        containerMigration();
        cleanAndTouch();
        codeSigning();
        closeGuards();
        helperFunctions();
        indent(lines);
        return lines.join(QLatin1Char('\n'));
    }

private:
    void add(const QString& line) { lines << line; }
    void block(const QString& title) { scriptAddBlockHeader(lines, title); }
    // The growth of the list shows whether createPlistString added anything. With escape false the
    // value is spliced in as script code, so it must bring its own quotes and plus signs.
    void entry(const QString& key, const fw::Variant& value, bool escape) {
        const qsizetype before = lines.size();
        createPlistString(lines, key, value, escape);
        if (lines.size() > before)
            entriesMade = true;
    }

    // Opens the outermost If, which closeGuards ends.
    void platformGuard() { add(context.xojoScriptFormat == 0 ? QStringLiteral("If BuildMac then") : QStringLiteral("If BuildMacMachOx86 then")); }

    void header() {
        add({});
        add(kSlashLine);
        add(QStringLiteral("// Xojo build script; created with ") + context.applicationName + QLatin1Char(' ') + context.applicationVersion);
        // The default locale decides the form of the date and time, so the same moment can look
        // different on two machines.
        const QLocale locale;
        add(QStringLiteral("// Script built: ") + locale.toString(context.built.date(), QLocale::ShortFormat) +
            QStringLiteral(" @ ") + locale.toString(context.built.time(), QLocale::LongFormat));
        add(QStringLiteral("// Script Format: 0013"));
        add(QStringLiteral("// EDITING THIS FILE IS A FUTILE TASK AS CRATELOOM WILL OVER WRITE IT"));
        add(kSlashLine);
        add(QStringLiteral("// Set-up the globally required variables"));
        add(kSlashLine);
        add({});
    }

    // Declares the names that later sections use. appPath is shell-encoded here and the two paths
    // made from it inherit that, so commands take them in without further quoting. The Else stays
    // open, and the sections up to closeGuards write inside it.
    void variables() {
        add(QStringLiteral("dim appPath as string = shellEncode( currentBuildLocation ) + \"/\" + shellEncode( currentBuildAppName )"));
        add(QStringLiteral("if right( appPath, 4 ) <> \".app\" then appPath = appPath + \".app\""));
        // With an empty build location and name, appPath is "/" and gains the suffix, giving
        // "/.app". The remark follows then without a blank on purpose: with one, indent would take
        // the line for a one-line If and not indent the block.
        add(QStringLiteral("if appPath = \"/.app\" then// - Validate that the script occurs _after_ the Build stage!"));
        add(QStringLiteral("print( \"Critical Script Error: Unable to get the path to the built application.\" + endOfLine + endOfLine + "
                           "\"Please ensure the Crateloom script is below the 'Build' action in the 'OS X' build settings.\" )"));
        add({});
        add(QStringLiteral("else"));
        add(QStringLiteral("Dim isDebugBuild as boolean = right( currentBuildAppName, 6 ) = \".debug\""));
        add(QStringLiteral("dim resourcesFolder as string = appPath + \"/Contents/Resources/\""));
        add(QStringLiteral("dim plistFile as string = appPath+\"/Contents/Info.plist\""));
        add(QStringLiteral("dim plistEntries( -1 ) as string"));
    }

    // Ends a release build early: the return leaves the rest of the main code to debug builds. The
    // URL stands between apostrophes because its & would otherwise end the shell command, and the
    // encoded path cannot contain an apostrophe that closes them.
    void releaseHandOff() {
        block(QStringLiteral("When building pass to the Crateloom Executable"));
        add(QStringLiteral("if not isDebugBuild then"));
        // printf '%s' adds no line end, which perl would encode as %0A behind the path. An
        // apostrophe in appPath is written as '\'' so that the path stays one word. Its
        // backslashes reach perl unchanged: an escaped blank arrives as two characters and becomes
        // %5C%20.
        add(QStringLiteral("Dim URLPath as string = doShellCommand( \"printf '%s' '\" + replaceAll( appPath, \"'\", \"'\\''\" ) + \"' | ") +
            scriptLiteral(urlEncodingPipeline()) + QStringLiteral("\" )"));
        // What the opener prints (a missing opener, a refused URL) is shown
        // to the user, who would otherwise wait for a wrap that never starts.
        add(QStringLiteral("Dim handOff as string = doShellCommand( \"") +
            urlOpenCommand(QStringLiteral("'crateloom://wrap=\" + URLPath + \"&token=") + scriptLiteral(doc.wrapToken) +
                               QStringLiteral("'"),
                           true) +
            QStringLiteral("\" )"));
        add(QStringLiteral("if handOff <> \"\" then print( handOff )"));
        add(QStringLiteral("return"));
        add(QStringLiteral("end if"));
    }

    void retina() {
        const NSDictionaryRef values = doc.plistValues();
        // The presence of the key is enough; its value is not looked at.
        if (!values || !values->hasKey(QStringLiteral("NSHighResolutionCapable")))
            return;
        block(QStringLiteral("Enabling the Retina Bit, so we should enforce NSPrincipleClass"));
        entry(QStringLiteral("NSPrincipleClass"), fw::Variant(QStringLiteral("NSApplication")), true);
    }

    // Overwrites the icon file that the built Info.plist already names, so that key needs no
    // change. The name is known only when the script runs and is encoded there by shellEncode,
    // while the source path is fixed when the script is made.
    void customIcon() {
        if (!doc.hasValidIcon())
            return;
        const bool buildOnly = doc.iconInBuildOnly();
        block(QStringLiteral("// Adding in a custom application icon file"));
        // This line and the closing one below depend on the same flag and must change together, or
        // the script's blocks no longer match.
        add(buildOnly ? QStringLiteral("If not isDebugBuild then") : QStringLiteral("Try"));
        add(QStringLiteral("Dim iconFileName as string = readValue( plistFile, \"CFBundleIconFile\" )"));
        add(QStringLiteral("If trim( iconFileName ) = \"\" then"));
        add(QStringLiteral("print( \"There was an issue reading the apps plist file, the icon cannot be correctly installed.\" )"));
        add(QStringLiteral("else"));
        add(QStringLiteral("if right( iconFileName, 5 ) <> \".icns\" then iconfileName = iconFileName + \".icns\""));
        add(QStringLiteral("call copyFile( \"") + pathLiteral(resolved(doc.customIconFile(false))) +
            QStringLiteral("\", resourcesFolder+ shellEncode( iconFileName ), \"Installing custom icon\" )"));
        add(QStringLiteral("End If"));
        add(buildOnly ? QStringLiteral("End if") : QStringLiteral("End Try"));
    }

    void credits() {
        const fw::FileRef file = doc.creditsFile(false);
        // The file is looked for when the script is made. The script keeps just its path, so a
        // file removed later shows up as a message from cp.
        if (!file || !file->exists())
            return;
        block(QStringLiteral("Inserting Apple About Box Credits"));
        add(QStringLiteral("call copyFile( \"") + pathLiteral(resolved(file)) +
            QStringLiteral("\", resourcesFolder + \"/Credits.rtf\", \"Installing Credits File\" )"));
    }

    // The heading and the declaration are written even for a document without help. A help item
    // that cannot be found adds to errors and ends this section only.
    void helpBook() {
        block(QStringLiteral("// Add the help into the application."));
        add(QStringLiteral("Dim targetHelpFolder as string"));
        const auto help = doc.help();
        const auto bookmark = help ? help->bookmark() : nullptr;
        if (!bookmark)
            return;
        const fw::FileRef item = bookmark->folderitemValue(0);
        if (!item || !item->exists()) {
            errors << QStringLiteral("Unable to add the help book to the application\n\nReceived the error: ") + bookmark->error;
            return;
        }
        if (help->onlyOnBuild())
            add(QStringLiteral("If not isDebugBuild then"));
        // Escaped: these are plain texts, not spliced script expressions.
        entry(QStringLiteral("CFBundleHelpBookFolder"), fw::Variant(help->foldername()), true);
        entry(QStringLiteral("CFBundleHelpBookName"), fw::Variant(help->identifier()), true);
        // Set outright, so the loop that writes entries is included whatever the two calls above
        // added.
        entriesMade = true;
        add(QStringLiteral("targetHelpFolder = resourcesFolder+shellEncode( \"") + scriptLiteral(help->foldername()) + QStringLiteral("\" )"));
        add(QStringLiteral("call copyFile( \"") + pathLiteral(item) + QStringLiteral("\", targetHelpFolder , \"Adding Help Files\" )"));
        if (help->onlyOnBuild())
            add(QStringLiteral("End if"));
    }

    // An App Store document gets its version numbers in any case, others only with alwaysApply. A
    // document without version settings counts as having it and gets format 0. A format other than
    // 0 or 1 writes nothing.
    void versionNumbers() {
        const auto v = doc.versionNumber();
        const bool alwaysApply = v ? v->alwaysApply() : true;
        if (!doc.isForTheAppStore() && !alwaysApply)
            return;
        const int format = v ? v->format() : 0;
        // This is script code, not text: PropertyValue is read when the script runs, so the
        // numbers follow the project without a new script. That is why the entries below pass
        // false for escape. Major 2, minor 5 and bug 3 give 2.5.3 in format 0.
        const QString major = QStringLiteral("\"\"+PropertyValue( \"App.MajorVersion\" ) + \".\" + PropertyValue( \"App.MinorVersion\" )");
        if (format == 0) {
            block(QStringLiteral("// Begin Converting Version Numbers to Hybrid format."));
            const QString value = major + QStringLiteral(" + \".\" + PropertyValue( \"App.BugVersion\" )+\"\"");
            entry(QStringLiteral("CFBundleShortVersionString"), fw::Variant(value), false);
            entry(QStringLiteral("CFBundleVersion"), fw::Variant(value), false);
        } else if (format == 1) {
            block(QStringLiteral("// Begin Converting Version Numbers"));
            // Declared even when the stage is not included, because both short version entries
            // name it. Left unset, it is an empty string and adds nothing.
            add(QStringLiteral("dim stage as string"));
            if (v && v->includeStage()) {
                for (const char* l : {"// - Add the 'stage' to the version number\"", "select case PropertyValue( \"App.StageCode\" )",
                                      "case \"0\"", "stage = \" Development\"", "case \"1\"", "stage = \" Alpha\"", "case \"2\"",
                                      "stage = \" Beta\"", "else", "stage = \"\"", "end select"})
                    add(QString::fromUtf8(l));
            }
            // A bug version of 0 is left out. With the stage included and a stage code of 2,
            // version 2.5 gives "2.5 Beta", and with bug version 3 it gives "2.5.3 Beta".
            add(QStringLiteral("If PropertyValue( \"App.BugVersion\" ) = \"0\" then"));
            entry(QStringLiteral("CFBundleShortVersionString"), fw::Variant(major + QStringLiteral(" + stage + \"\"")), false);
            add(QStringLiteral("Else"));
            entry(QStringLiteral("CFBundleShortVersionString"),
                  fw::Variant(major + QStringLiteral(" + \".\" + PropertyValue( \"App.BugVersion\" ) + stage + \"\"")), false);
            add(QStringLiteral("End If"));
            entry(QStringLiteral("CFBundleVersion"), fw::Variant(QStringLiteral("\"\"+PropertyValue( \"App.NonReleaseVersion\" )+\"\"")), false);
        }
    }

    // Marks types as packages in the CFBundleDocumentTypes that the build already wrote, not
    // through plistEntries. The script reads that array, adds a key to the matching items and
    // writes the whole array back if something changed.
    void documentTypes() {
        const auto types = doc.docTypes();
        if (!types || types->count() == 0)
            return;
        // Set before the types are filtered, so the two array functions are included even when no
        // type is a package.
        helpersNeeded = true;
        QStringList entries;
        for (const QString& name : types->allKeys()) {
            const auto settings = types->document(name);
            if (!settings || settings->count() == 0 || !settings->isPackage())
                continue;
            // Two fields parted by a bar: a type named Note gives "Note|Package;", from which the
            // script takes the name to search for and the change to make.
            entries << QLatin1Char('"') + scriptLiteral(name) + QStringLiteral("|Package;\"");
        }
        if (entries.isEmpty())
            return;
        block(QStringLiteral("Modifiying the Document Types, through the power of..."));
        add(QStringLiteral("Try"));
        add(QStringLiteral("dim newDocTypeData(-1) as string"));
        for (const QString& e : entries)
            add(QStringLiteral("newDocTypeData.append ") + e);
        // A name without a match is reported and the loop goes on, so the other types are still
        // changed. For an empty docType, ubound gives -1 and the inner loop does not run.
        for (const char* l : {
                 "Dim emCount as integer = ubound( newDocTypeData )", "Dim emPos, l as integer", "Dim searchID, modData as string",
                 "const packageKey = \"LSTypeIsPackage = 1;\"", "dim docType(-1) as string = readDocTypes( plistFile )",
                 "dim n as integer = ubound( docType )", "dim foundKey, modifiedDocTypes as boolean", "for emPos=0 to emCount",
                 "searchID = \"CFBundleTypeName = \"+chr(34)+nthfield( newDocTypeData( emPos ), \"|\", 1 )+chr(34)",
                 "modData = nthfield( newDocTypeData( emPos ), \"|\", 2 )", "foundKey = false", "for l=0 to n",
                 "if instr( docType( l ), searchID ) > 0 then", "if instr( modData, \"Package\" ) > 0 then",
                 "docType( l ) = docType( l ) + packageKey", "modifiedDocTypes = true", "end if", "foundKey = true", "end if", "next",
                 "if foundKey = false then print( \"Unable to find Document Type \"+chr(34)+nthfield( newDocTypeData( emPos ), \"|\", 1 )+chr(34) )",
                 "next", "if modifiedDocTypes then", "call writeArray( plistFile, \"CFBundleDocumentTypes\", docType )", "End if",
                 "End Try"})
            add(QString::fromUtf8(l));
    }

    void urlTypes() {
        const NSArrayRef urls = doc.URlAliases();
        if (!urls)
            return;
        block(QStringLiteral("Adding URL Aliases or CFBundleURLTypes"));
        entry(QStringLiteral("CFBundleURLTypes"), fw::Variant(urls), true);
    }

    void utiDeclarations() {
        // Action 2 leaves both declarations out; with other values each is written if the document
        // has it.
        if (doc.UTIAction() == 2)
            return;
        if (const NSArrayRef exported = doc.UTExportedTypeDeclarations()) {
            block(QStringLiteral("Adding Exportable UTI Types"));
            entry(QStringLiteral("UTExportedTypeDeclarations"), fw::Variant(exported), true);
        }
        if (const NSArrayRef imported = doc.UTImportedTypeDeclarations()) {
            block(QStringLiteral("Adding Importable UTI Types"));
            entry(QStringLiteral("UTImportedTypeDeclarations"), fw::Variant(imported), true);
        }
    }

    // Adds the document's own values and then the loop that passes the collected entries to
    // defaults. An entry appended by a section placed after this one would not reach Info.plist.
    void propertyListWrite() {
        const NSDictionaryRef values = doc.plistValues();
        const bool hasValues = values && values->count() > 0;
        if (!entriesMade && !hasValues)
            return;
        if (hasValues) {
            block(QStringLiteral("// Begin Building Property List Entries"));
            for (const QString& key : values->allKeys())
                entry(key, values->value(key), true);
            add(QStringLiteral("// End Building Property List Entries"));
        }
        block(QStringLiteral("Begin adding property list entries"));
        // A test key is written and read back first, so the loop runs only when Info.plist can
        // really be changed. The first entry that fails ends the loop and leaves the later ones
        // unwritten. The deletion stands behind End If and so runs in both cases.
        for (const char* l : {"call writeValue( plistFile, \"CrateloomTest -int 1\" )",
                              "If readValue( plistFile, \"CrateloomTest\" ) <> \"1\" then",
                              "print( \"Failed to write to the plist file successfully\" )", "Else", "Dim n,l as integer",
                              "n = ubound( plistEntries )", "for l=0 to n", "If writeValue( plistFile, plistEntries( l ) ) = false then exit",
                              "next", "End If", "call deleteValue( plistFile, \"CrateloomTest\" )"})
            add(QString::fromUtf8(l));
    }

    // The target name is fixed, whatever the source file is called, because macOS looks for the
    // migration file under it.
    void containerMigration() {
        const fw::FileRef file = doc.containerMigrationFile(false);
        if (!doc.useContainerMigration() || !file || !file->exists())
            return;
        add(QStringLiteral("call copyFile( \"") + pathLiteral(file) +
            QStringLiteral("\", resourcesFolder+\"container-migration.plist\", \"Adding Container Migration File\" )"));
    }

    // Extended attributes must go before signing, as codesign refuses a bundle that still carries
    // Finder information or resource forks. What xattr and chmod print is ignored, while touch
    // goes through execute and is reported.
    void cleanAndTouch() {
        block(QStringLiteral("Start macOS Sierra cleaning, a it doesn't like it's own meta data."));
        add(QStringLiteral("call doShellCommand( \"xattr -crs \" + appPath )"));
        add(QStringLiteral("call doShellCommand( \"chmod -RN \" + appPath )"));
        block(QStringLiteral("Touching the application in a non-sexual way"));
        add(QStringLiteral("call execute( \"/usr/bin/touch -acm \"+appPath, \"Touching the app\" )"));
    }

    // Makes one script line that leaves the tool's output and the status mark in result. The
    // identity must arrive escaped both for the apostrophes around it and for the script literal.
    // appPath stays outside the literals, as its value exists only when the script runs. Null
    // entitlements leave the option out. The -f replaces an existing signature, without which a
    // second pass could not sign again.
    QString signCommand(const QString& identity, bool deep, const fw::FileRef& entitlements) const {
        QString line = QStringLiteral("result = DoShellCommand( \"") + context.codesignPath +
                       (deep ? QStringLiteral(" -f --deep --timestamp=none  -s '") : QStringLiteral(" -f --timestamp=none  -s '")) +
                       identity + QStringLiteral("' \" + appPath");
        if (entitlements)
            line += QStringLiteral(" + \" --entitlement ") + pathLiteral(entitlements) + QLatin1Char('"');
        return line + QStringLiteral(" + \"") + withStatus() + QStringLiteral("\" )");
    }

    void codeSigning() {
        const auto signing = doc.codesigning();
        const QString chosen = signing ? signing->signingIdentity() : QString();
        if (chosen.isEmpty())
            return;
        // The developer identity steps in only for an App Store identity, and only when the
        // settings ask for it.
        const QString name = identityMenu::isAppStoreCert(chosen) && signing->useDebuggingIdentity() ? context.developerIdentity : chosen;
        // A name that several certificates carry (a renewal) reaches codesign
        // as the chosen certificate's SHA-1; the script still names it.
        const QString handed = signing::IdentityStore::signingNameFor(name);
        // A copy, because replace works in place and handed is still compared with name below.
        QString identity = handed;
        // The shell's escaping is applied first and the script's second, as they are undone in the
        // reverse order: the script reads its literal, then the shell reads the command. For the
        // shell, it's becomes it'\''s, which closes the quote, adds an apostrophe and opens the
        // quote again.
        identity = scriptLiteral(identity.replace(QLatin1Char('\''), QLatin1String("'\\''")));
        block(QStringLiteral("// --- New codesigning function introduced on Dec 10th, to meet further Apple undocumented changes."));
        if (handed != name)
            add(QStringLiteral("// --- Signing identity: ") + scriptLiteral(name) + QStringLiteral(" (its certificate's SHA-1, as another certificate carries its name)"));
        add(QStringLiteral("dim result, errors as string"));
        // Signing with entitlements needs both the sandbox setting and a main entitlements file.
        // Otherwise one deep pass without them is enough, and its failure is shown at once.
        if (!signing->useSandbox() || !doc.entitlementsMainFile(false)) {
            add(QStringLiteral("// --- Codesigning only."));
            add(signCommand(identity, true, nullptr));
            add(QStringLiteral("if ") + statusFailed() + QStringLiteral(" then print( \"Codesigning error\" + endOfLine + endOfLine + ") +
                toolOutput() + QStringLiteral(" )"));
            return;
        }
        // Failures are collected instead of shown, so a second pass still runs after a failed
        // first one and the user gets a single message.
        const QString failed = QStringLiteral("if ") + statusFailed() + QStringLiteral(" then errors = errors + \"\u2022 \" + ") + toolOutput() +
                               QStringLiteral(" + \".\" + endOfLine");
        const bool inherit = signing->useInhertiance();
        add(QStringLiteral("// --- Codesigning & Sandboxing."));
        // With inheritance, the deep pass gives the inherited entitlements to the nested code and
        // the application alike, and the pass below signs the application again with its own. That
        // one must not be deep, or the nested code would get them too. In the other order the
        // application would end up with the inherited ones.
        add(signCommand(identity, true, inherit ? doc.entitlementsInheritedFile() : doc.entitlementsDebugFile()));
        add(failed);
        if (inherit) {
            add(signCommand(identity, false, doc.entitlementsDebugFile()));
            add(failed);
        }
        add({});
        // codesign prints the path without the backslashes of appPath, so they are removed before
        // the path is cut from the messages. The path with ": " goes first, since cutting the bare
        // path first would leave the ": " behind.
        for (const char* l : {"// --- If we have any errors, now is the time to display them.", "if trim( errors ) <> \"\" then",
                              "errors = replaceAll( errors, replaceAll( appPath, \"\\\", \"\" ) + \": \", \"\" )",
                              "errors = replaceAll( errors, replaceAll( appPath, \"\\\", \"\" ), \"\" )",
                              "print( \"Failed to code sign the application \" + currentBuildAppName + endOfLine + endOfLine + errors )",
                              "end if"})
            add(QString::fromUtf8(l));
    }

    // Closes the location test from variables and then the platform If, whose Else holds the
    // message for other targets. A section that left a block open would shift what these lines
    // close.
    void closeGuards() {
        add({});
        add(QStringLiteral("End if // End Execution Block - after validating the script is in the correct location."));
        add({});
        add(QStringLiteral("Else"));
        add(QStringLiteral("print( \"Crateloom currently only support Mac builds\" )"));
        add(QStringLiteral("End If // End Macintosh Specific Block"));
    }

    void helperFunctions() {
        block(QStringLiteral("Helper functions used within this script, contents may vary from packaging"));
        for (const char* l : {"Function execute( inCommand as string, inMethodName as string ) as boolean",
                              "Dim result as string = DoShellCommand( inCommand )", "if result <> \"\" then",
                              "print( \"An error occurred while \"+inMethodName + endOfLine + endOfLine + \"Message: \"+result )",
                              "return false", "else", "return true", "end if", "End Function",
                              "Function shellEncode( inValue as string ) as string",
                              "Dim rvalue as string = replaceAll( inValue, \"\\\", \"\\\\\" )",
                              "rvalue = replaceAll( rvalue, chr( 9 ), \"\\\" + chr( 9 ) )"})
            add(QString::fromUtf8(l));
        for (QChar c : kShellSpecials) {
            const QString s = scriptLiteral(QString(c));
            add(QStringLiteral("rvalue = replaceAll( rvalue, \"") + s + QStringLiteral("\", \"\\") + s + QStringLiteral("\" )"));
        }
        // The line feed comes after the loop above, which would otherwise escape the apostrophes
        // put around it. A backslash will not do here, because the shell drops a backslash
        // together with the line end behind it. writeValue expects key, type and value in one
        // string, such as CrateloomTest -int 1.
        for (const char* l : {
                 "rvalue = replaceAll( rvalue, chr( 10 ), \"'\" + chr( 10 ) + \"'\" )", "return rvalue", "End Function",
                 "Sub msgBox( inMessage as string, inSecondLine as string = \"\" )",
                 "call showDialog( inMessage, inSecondLine, \"OK\", \"\", \"\", 0 )", "End Sub",
                 "Function copyFile( inSource as string, inTarget as string, inMethodName as string ) as boolean",
                 "return execute( \"/bin/cp -fR \"+inSource+\" \"+inTarget, inMethodName )", "End Function",
                 "Function readValue( plistFile as string, key as string ) as string",
                 "return trim( DoShellCommand( \"/usr/bin/defaults read \"+plistfile+\" \"+key ) )", "End Function",
                 "Function writeValue( plistFile as string, value as string ) as boolean",
                 "return execute( \"/usr/bin/defaults write \"+plistFile+\" \" + value, \"Adding \"+value+\" to the info.plist file.\" )",
                 "End Function", "Function deleteValue( plistFile as string, key as string ) as boolean",
                 "return execute( \"/usr/bin/defaults delete \"+plistFile+\" \"+key, \"Deleting \"+key+\" from info.plist file.\" )",
                 "End Function"})
            add(QString::fromUtf8(l));
        if (!helpersNeeded)
            return;
        // readDocTypes cuts the printed array at "}," and joins the trimmed lines of each item, so
        // the last one ends in "})", which is cut off. writeArray reverses this: the items A = 1;
        // and B = 2; become '{ A = 1; }' '{ B = 2; }', one shell word for each dictionary.
        for (const char* l : {
                 "Function readDocTypes( plistFile as string ) as string()", "Dim r(-1) as string",
                 "Dim docData as string = readValue( plistFile, \"CFBundleDocumentTypes\" )", "const dictBreak = \"},\"",
                 "Dim n,l, elementCount, elementPos as integer", "Dim rawData, cleanData as string", "Dim EOL as string = chr( 10 )",
                 "n = countfields( docData, dictBreak )", "for l=1 to n",
                 "rawData = trim( nthfield( nthfield( docData, dictBreak, l ), \"{\", 2 ) )", "cleanData = \"\"",
                 "elementCount = countfields( rawData, EOL )", "for elementPos = 1 to elementCount",
                 "cleanData = cleanData + replaceAll( trim( nthfield( rawData, EOL, elementPos ) ), \"    \", \"\" )", "next",
                 "if right( cleanData, 2 ) = \"})\" then cleanData = left( cleanData, len( cleanData )-2 )", "r.append cleanData",
                 "next", "Return r", "End Function",
                 "Function writeArray( plistFile as string, keyName as string, inDicItems() as string ) as boolean",
                 "Dim arrayData as string = \"'{\"+ join( inDicItems, \"}' '{\" ) + \"}'\"",
                 "arrayData = ReplaceAll( arrayData, \";\", \"; \" )", "arrayData = replaceAll( arrayData, \"{\", \"{ \" )",
                 "return writeValue( plistFile, keyName+\" -array \"+arrayData )", "End Function"})
            add(QString::fromUtf8(l));
    }

    crateloomDocument& doc;
    const ScriptContext& context;
    QStringList& errors;
    QStringList lines;
    // Settled while the script is made, even for entries inside a run-time If. The loop may
    // therefore meet an empty plistEntries, where ubound is -1 and nothing is written.
    bool entriesMade = false;
    bool helpersNeeded = false;
};

} // namespace

QString urlEncodingPipeline() {
    // In the format, %% gives the percent sign and %02X two hexadecimal digits, so a blank, byte
    // 32, becomes %20. The text contains double quotes, so a caller that puts it inside a script
    // literal must pass it through scriptLiteral first.
    return QStringLiteral("/usr/bin/perl -pe 's/([^A-Za-z0-9\\/._~-])/sprintf(\"%%%02X\", ord($1))/ge'");
}

QString urlOpenCommand(const QString& urlWord, bool messageOnOutput) {
    // No double quote in here: the command also stands inside script literals.
    return QStringLiteral("if command -v xdg-open >/dev/null 2>&1; then xdg-open ") + urlWord +
           (messageOnOutput ? QStringLiteral(" 2>&1") : QString()) +
           QStringLiteral("; else echo 'Crateloom: xdg-open is missing, so the application cannot be handed to Crateloom; "
                          "install xdg-utils.'") +
           (messageOnOutput ? QString() : QStringLiteral(" >&2")) + QStringLiteral("; false; fi");
}

void scriptAddBlockHeader(QStringList& lines, const QString& title) {
    lines << QString() << kSlashLine;
    // A title shorter than three characters cannot match and gets the prefix.
    lines << (title.left(3).compare(QLatin1String("// "), Qt::CaseInsensitive) != 0 ? QStringLiteral("// ") + title : title);
    lines << kSlashLine << QString();
}

ScriptContext currentContext() {
    // The first call fetches the stored function and the second runs it. The test is needed
    // because calling an empty std::function throws.
    if (provider())
        return provider()();
    ScriptContext c;
    c.xojoScriptFormat = Preferences::integerForKey(QStringLiteral("xojoScriptFormat"));
    c.developerIdentity = Preferences::stringForKey(QStringLiteral("developerIdentity"));
    // An identity set in the preferences wins; another is looked for only when there is none.
    if (c.developerIdentity.isEmpty())
        c.developerIdentity = identityMenu::developmentIdentity();
    c.applicationName = Halyard2015::localizedAppName();
    c.applicationVersion = Halyard2015::versionString();
    c.built = QDateTime::currentDateTime();
    c.codesignPath = codeSigningFunctions::codesignPath();
    return c;
}

void setContextProvider(std::function<ScriptContext()> p) { provider() = std::move(p); }

QString createXojoScript(crateloomDocument& document, const ScriptContext& context, QStringList& errors) {
    // The temporary writer lives until write() has returned, so the references it holds stay valid
    // throughout.
    return ScriptWriter(document, context, errors).write();
}

} // namespace buildscripts
