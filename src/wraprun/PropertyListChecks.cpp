// The Info.plist step: the run's Info.plist amended from the document, the
// request pairs and the fixed and Mac App Store rules.
#include <limits>

#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/StepSupport.h"

using wraprun::quoted;

namespace wrappingWindow {

namespace {

const QString kMinimumVersionKey = QStringLiteral("LSMinimumSystemVersion");
const QString kInfoPlist = QStringLiteral("the Info.plist");

// The value as text: a string as it is, a number as its digits; anything
// else (and a missing key) reads as empty.
QString textOfValue(macos::id value) {
    // A dynamic_cast of a null pointer gives null, so a missing key falls through both tests to
    // the empty result.
    if (auto* s = dynamic_cast<macos::NSString*>(value))
        return macos::toQString(s);
    if (auto* n = dynamic_cast<macos::NSNumber*>(value))
        return n->description();
    return {};
}
// A missing key, a blank string and a value of another kind all look the same here. Code that must
// tell a missing key apart asks hasKey first, as rule 14a does.
QString textOfKey(const NSDictionary& d, const QString& key) { return textOfValue(d.valueForKey(key)); }

// The leading decimal digits of a text as a number (0 without any),
// bounded to what the run's field holds.
int32_t leadingNumber(const QString& text) {
    // The sum is kept in 64 bits and checked after each digit. Before a step it is at most
    // 2147483647, so ten times that plus 9 cannot overflow, and "99999999999" ends at the 32-bit
    // maximum.
    int64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
    }
    return int32_t(value);
}

// "10.7.3" -> 100703: field 1 followed by fields 2 and 3 as two digits each.
int32_t minimumVersionNumber(const QString& version) {
    // "10.6" gives "10", "06" and "00", so 100600, and "10.10.5" gives 101005. Fields after the
    // third are ignored. An empty text gives 0, which is below every threshold the checks compare
    // with.
    const QStringList fields = version.split(QLatin1Char('.'));
    auto field = [&fields](int i) { return i < fields.size() ? fields[i] : QString(); };
    // Padding in front and cutting from the right makes "6" into "06" and a missing field into
    // "00", so the fields keep their places and versions compare as plain numbers.
    auto lastTwo = [](const QString& f) { return (QStringLiteral("00") + f).right(2); };
    return leadingNumber(field(0) + lastTwo(field(1)) + lastTwo(field(2)));
}

// The short version reduced to its leading run of digits and dots, without
// a trailing dot ("1.2 beta 3" -> "1.2").
QString leadingVersion(const QString& version) {
    qsizetype end = 0;
    // isDigit also accepts digits of other scripts; the limit of 128 keeps the run to 0 to 9. A
    // text such as "v1.2" stops at once and gives an empty result, for which the caller needs a
    // fallback.
    while (end < version.size() && (version[end].isDigit() && version[end].unicode() < 128 || version[end] == QLatin1Char('.')))
        ++end;
    QString result = version.left(end);
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result;
}

// A missing key or a value that is no array gives false, so the caller removes only a real array
// without elements.
bool isEmptyArray(const NSDictionary& d, const QString& key) {
    auto* array = dynamic_cast<macos::NSArray*>(d.valueForKey(key));
    return array && array->count() == 0;
}

// Stores LSMinimumSystemVersion in the document's values: in the snapshot
// now, in the document when the type-7 message is delivered.
void writeMinimumVersionToDocument(RunContext& run, const QString& value) {
    // The snapshot is changed at once so that later steps of this run read the new value.
    run.ensuredPlistValues()->value(kMinimumVersionKey, fw::Variant(value));
    // The value is captured by copy because the change runs after this call has returned.
    run.writeBack([value](crateloomDocument& doc) {
        // The live document may have no plist values yet, so the dictionary is made first and then
        // fetched again from the document.
        if (!doc.plistValues())
            doc.setPlistValues(NSDictionary::make());
        if (auto values = doc.plistValues())
            values->value(kMinimumVersionKey, fw::Variant(value));
    });
}

// Lays the document's own keys over the Info.plist, replacing values already there. Strings have
// their dynamic variables replaced first; values of other kinds, such as arrays or numbers, go in
// without that step.
void addDocumentValues(RunContext& run, NSDictionary& plist) {
    run.addLogMessage(QStringLiteral("// --- Adding custom property list keys"));
    const NSDictionaryRef values = run.plistValues();
    if (!values)
        return;
    for (const QString& key : values->allKeys()) {
        macos::id value = values->valueForKey(key);
        QString shown;
        if (auto* s = dynamic_cast<macos::NSString*>(value)) {
            shown = crateloomDocument::replaceDynamicPlistVariables(macos::toQString(s));
            plist.value(key, fw::Variant(shown));
        } else {
            plist.setValueForKey(value, key);
            // A null value is logged as an empty text instead of being asked for its description.
            shown = value ? value->description() : QString();
        }
        run.addLogMessage(QStringLiteral("Added ") + quoted(key) + QStringLiteral(": ") + quoted(shown));
    }
}

// Only the version keys may come from a request: anything else (a bundle
// identifier, an environment) would let any local program or web page
// rewrite the application before it is signed.
void addRequestPairs(RunContext& run, NSDictionary& plist) {
    if (!run.extraPlistKeys)
        return;
    run.addLogMessage(QStringLiteral("// ---- Adding in extra plist keys"));
    const fw::Dictionary& pairs = *run.extraPlistKeys;
    // A refused key is reported and skipped, and the remaining pairs are still handled.
    for (qsizetype i = 0; i < pairs.count(); ++i) {
        const QString key = pairs.key(i).toText();
        if (key != QLatin1String("CFBundleShortVersionString") && key != QLatin1String("CFBundleVersion")) {
            run.addMessage(RunContext::kPotentialIssue,
                           QStringLiteral("Refused the request key ") + quoted(key) +
                               QStringLiteral(": a request may only set CFBundleShortVersionString and CFBundleVersion."));
            continue;
        }
        const fw::Variant& value = pairs.valueAt(i);
        const QString text = value.isText() ? value.get<QString>() : value.toText();
        plist.value(key, fw::Variant(text));
        run.addLogMessage(QStringLiteral("Added ") + quoted(key) + QStringLiteral(":") + quoted(text) + QStringLiteral("."));
    }
}

// Brings the document's exported and imported type declarations into the Info.plist. Action 2
// leaves the application's declarations alone, action 1 replaces them, and any other value,
// including the default 0, merges the two lists.
void applyDeclarations(RunContext& run, NSDictionary& plist) {
    const int action = run.UTIAction();
    if (action == 2) {
        run.addLogMessage(QStringLiteral("UTI Types are disabled"));
        return;
    }
    // Exported and imported types follow the same steps and differ only in key, source array and
    // log text, so both run through one table.
    struct Kind {
        QString key;
        NSArrayRef documentArray;
        const char* added;
        const char* merged;
    };
    const Kind kinds[] = {
        {QStringLiteral("UTExportedTypeDeclarations"), run.UTExportedTypeDeclarations(), "Added Exported UTI types",
         "Merged in Exported UTI types"},
        {plistKeys::UTImportedTypeDeclarations(), run.UTImportedTypeDeclarations(), "Added Imported UTI Types",
         "Merged in Imported UTI types"},
    };
    for (const Kind& kind : kinds) {
        // Without declarations in the document the application's own list stays, even under action
        // 1.
        if (!kind.documentArray)
            continue;
        // Under action 1 the existing array is not even read; the null sends it down the same path
        // as an application that has none.
        const NSArrayRef existing = action == 1 ? nullptr : wraprun::arrayUnder(run, plist, kind.key, kInfoPlist);
        if (!existing) {
            plist.value(kind.key, fw::Variant(kind.documentArray));
            run.addLogMessage(QString::fromLatin1(kind.added));
        } else {
            plist.value(kind.key, fw::Variant(mergeUTIs(run, existing, kind.documentArray, kind.key)));
            run.addLogMessage(QString::fromLatin1(kind.merged));
        }
    }
}

// Merges the document's URL types into the application's, or sets them when there is no array to
// merge with. Unlike the type declarations there is no setting to replace or disable them.
void applyURLTypes(RunContext& run, NSDictionary& plist) {
    const NSArrayRef aliases = run.URlAliases();
    if (!aliases)
        return;
    const QString key = QStringLiteral("CFBundleURLTypes");
    if (const NSArrayRef existing = wraprun::arrayUnder(run, plist, key, kInfoPlist)) {
        plist.value(key, fw::Variant(mergeArray(run, existing, aliases, key)));
        run.addLogMessage(QStringLiteral("Merged CFBUndleURLTypes"));
    } else {
        plist.value(key, fw::Variant(aliases));
        run.addLogMessage(QStringLiteral("Added CFBUndleURLTypes"));
    }
}

// Amends the document types the application already declares, matched by CFBundleTypeName; it
// never adds a new entry. The work is done on copies, which replace the array only when something
// changed.
void applyDocumentTypes(RunContext& run, NSDictionary& plist) {
    const auto docTypes = run.docTypes();
    if (!docTypes || docTypes->count() == 0)
        return;
    const QString key = QStringLiteral("CFBundleDocumentTypes");
    // The missing key is told apart first so that it gets its own message; after this a null array
    // means a value that could not be used as one.
    if (!plist.hasKey(key)) {
        run.addMessage(RunContext::kPotentialIssue, QStringLiteral("The application has no document types."));
        return;
    }
    const NSArrayRef entries = wraprun::arrayUnder(run, plist, key, kInfoPlist);
    if (!entries)
        return;
    if (entries->count() == 0) {
        run.addMessage(RunContext::kPotentialIssue, QStringLiteral("The application's document types is empty."));
        return;
    }
    // Takes one element for each existing entry in the same order, changed or not, because this
    // array may replace the whole original.
    auto copies = NSArray::make();
    fw::Dictionary found;
    bool changed = false;
    for (int64_t i = 0; i < entries->count(); ++i) {
        macos::NSDictionary* entry = wraprun::dictionaryElement(run, *entries, i, key);
        if (!entry) {
            copies->addObjectHandle(entries->objectAtIndex(i)); // kept as it was
            continue;
        }
        // Edits go to this copy, which is already in the new array; the original entry is only
        // read.
        auto copy = NSDictionary::make(entry->mutableCopy(), false);
        copies->addObject(copy);
        bool ok = true;
        const QString name = wraprun::textOf(run, entry, QStringLiteral("CFBundleTypeName"), i, key, ok);
        if (!ok || !docTypes->hasKey(name))
            continue;
        // Marked before the settings are read, so a type that is in the Info.plist is not reported
        // as absent below when its settings can't be had.
        found.setValue(name, true);
        const auto settings = docTypes->document(name);
        if (!settings)
            continue;
        if (settings->isPackage()) {
            copy->value(QStringLiteral("LSTypeIsPackage"), fw::Variant(int32_t(1)));
            run.addLogMessage(name + QStringLiteral(" added ") + quoted(QStringLiteral("LSTypeIsPackage = 1")));
            changed = true;
        }
        const QString iconName = settings->iconFileName();
        // An icon name the application already has is kept. insertCustomIcons later writes the
        // chosen icon under whichever name stands here.
        if (!iconName.isEmpty() && !copy->hasKey(QStringLiteral("CFBundleTypeIconFile"))) {
            run.addLogMessage(name + QStringLiteral(" doesn't have a CFBundleTypeIconFile, adding ") + quoted(iconName));
            copy->value(QStringLiteral("CFBundleTypeIconFile"), fw::Variant(iconName));
            changed = true;
        }
    }
    if (changed)
        plist.value(key, fw::Variant(copies));
    // Names the document types that matched no entry, for example after the application renamed
    // one.
    for (const QString& name : docTypes->allKeys())
        if (!found.hasKey(name))
            run.addMessage(RunContext::kPotentialIssue,
                           QStringLiteral("The document type ") + quoted(name) + QStringLiteral(" is not present in the plist."));
}

// Applies the Mac App Store rules to the nearly finished Info.plist: what can be corrected is
// changed as an auto fix, the rest is reported. It relies on run.minSystemVersion having just been
// computed. documentUpdated is only ever set to true, so an earlier finding of the caller is kept.
void applyAppStoreRules(RunContext& run, NSDictionary& plist, bool& documentUpdated) {
    const QString versionKey = QStringLiteral("CFBundleVersion");
    const QString shortKey = QStringLiteral("CFBundleShortVersionString");
    const QString general = quoted(QStringLiteral("General"));
    // 14a
    if (!plist.hasKey(versionKey)) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("CFBundleVersion is missing from the property list."));
    } else if (const QString b = textOfKey(plist, versionKey); b.isEmpty()) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("CFBundleVersion version is blank!"));
    } else if (const QStringList fields = b.split(QLatin1Char('.')); fields.size() > 3) {
        const QString shortened = fields.mid(0, 3).join(QLatin1Char('.'));
        plist.value(versionKey, fw::Variant(shortened));
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Bundle version adjusted for App Store ") + quoted(b) +
                                                 QStringLiteral(" - > ") + quoted(shortened));
        documentUpdated = true;
    }
    // 14b
    const QString s = textOfKey(plist, shortKey);
    for (const char* stage : {"alpha", "beta", "development"})
        if (s.contains(QLatin1String(stage), Qt::CaseInsensitive)) {
            run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Version string contains non-final stage ") + s);
            // One message is enough, even for a text that names several stages.
            break;
        }
    // 14c
    QString digits = leadingVersion(s);
    // A short version such as "beta 3" has no leading number, so CFBundleVersion takes its place.
    // "1.2 beta 3" needs no fallback and becomes "1.2".
    if (digits.isEmpty())
        digits = textOfKey(plist, versionKey);
    if (digits != s) {
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Short string version updated to ") + quoted(digits) + QStringLiteral("."));
        plist.value(shortKey, fw::Variant(digits));
        documentUpdated = true;
    }
    // 14d, 14e
    if (!plist.hasKey(QStringLiteral("LSApplicationCategoryType")))
        run.addMessage(RunContext::kMASRejection, QStringLiteral("No Category, please select on the ") + general + QStringLiteral(" pane."));
    if (!plist.hasKey(QStringLiteral("NSHumanReadableCopyright")))
        run.addMessage(RunContext::kMASRejection, QStringLiteral("No Copyright, please specify on the ") + general + QStringLiteral(" pane."));
    // 14f
    if (run.minSystemVersion < 100606) {
        const QString minimum = QStringLiteral("10.6.6");
        plist.value(kMinimumVersionKey, fw::Variant(minimum));
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Set the mimimum OS version to ") + quoted(minimum) +
                                                 QStringLiteral(" for the App Store"));
        // 10.6.6 in number form: 10, 06, 06. The field is raised along with the key because later
        // checks compare the number and do not read the key again.
        run.minSystemVersion = 100606;
        writeMinimumVersionToDocument(run, minimum);
        documentUpdated = true;
    }
    // 14g
    if (!plist.hasKey(QStringLiteral("CFBundleIconFile")))
        run.addMessage(RunContext::kMASRejection, QStringLiteral("This application has no icon, please add one."));
}

} // namespace

// Builds the Info.plist in layers and then checks it. Computed versions come first, then the
// document's values, then the request pairs, so a later source wins. Defaults fill keys that are
// still missing, and only then are the minimum version, the App Store rules and the blank values
// dealt with. Moving a step changes which value wins or what a check sees.
void processPropertyList(RunContext& run) {
    NSDictionary& plist = *run.applicationPropertyList;
    bool documentUpdated = false;
    run.addMessage(RunContext::kProgress, QStringLiteral("Compiling && Verifying the Application Property List..."));

    const auto [shortVersion, bundleVersion] = run.versionNumberProcess();
    plist.value(QStringLiteral("CFBundleShortVersionString"), fw::Variant(shortVersion));
    plist.value(QStringLiteral("CFBundleVersion"), fw::Variant(bundleVersion));
    run.addLogMessage(QStringLiteral("Updated version number ") + quoted(shortVersion) + QStringLiteral(" and ") + quoted(bundleVersion));

    addDocumentValues(run, plist);

    // Added only when the principal class is missing, so one set by the application or the
    // document stays. It comes after the document's values because either key may arrive with
    // them.
    if (plist.hasKey(QStringLiteral("NSHighResolutionCapable")) && !plist.hasKey(QStringLiteral("NSPrincipleClass"))) {
        plist.value(QStringLiteral("NSPrincipleClass"), fw::Variant(QStringLiteral("NSApplication")));
        run.addLogMessage(QStringLiteral("Added ") + quoted(QStringLiteral("NSPrincipleClass")) + QStringLiteral(" to stabilize ") +
                          quoted(QStringLiteral("NSHighResolutionCapable")));
    }

    // Comes after the document's values so that a version given with the request replaces both the
    // computed one and a custom one.
    addRequestPairs(run, plist);

    // Only fills a gap: a name already in the Info.plist stays, although processApplicationIcon
    // checks the custom icon file first.
    if (run.hasValidIcon() && !plist.hasKey(QStringLiteral("CFBundleIconFile"))) {
        plist.value(QStringLiteral("CFBundleIconFile"), fw::Variant(run.customIconFile()->name()));
        run.addLogMessage(QStringLiteral("CFBundleIconFile was added."));
    }
    if (!plist.hasKey(QStringLiteral("CFBundleSupportedPlatforms"))) {
        auto platforms = NSArray::make();
        platforms->addString(QStringLiteral("MacOSX"));
        plist.value(QStringLiteral("CFBundleSupportedPlatforms"), fw::Variant(platforms));
        run.addLogMessage(QStringLiteral("CFBundleSupportedPlatforms was added"));
    }
    if (const auto help = run.help()) {
        // The help keys are written only when the bookmark leads to an item, so the Info.plist
        // does not announce a help book that can't be found.
        if (const auto bookmark = help->bookmark(); bookmark && bookmark->folderitemValue(0)) {
            plist.value(QStringLiteral("CFBundleHelpBookFolder"), fw::Variant(help->foldername()));
            plist.value(QStringLiteral("CFBundleHelpBookName"), fw::Variant(help->identifier()));
            run.addLogMessage(QStringLiteral("Add in the required plist values for Apple Help."));
        }
    }

    applyDeclarations(run, plist);
    applyURLTypes(run, plist);
    applyDocumentTypes(run, plist);

    // 12: the minimum system version.
    if (!plist.hasKey(kMinimumVersionKey)) {
        const QString minimum = QStringLiteral("10.6.6");
        plist.value(kMinimumVersionKey, fw::Variant(minimum));
        // The default also goes to the document, so the key is among its values on the next run.
        writeMinimumVersionToDocument(run, minimum);
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Added ") + quoted(kMinimumVersionKey) + QStringLiteral(" with value of ") +
                                                 quoted(textOfKey(plist, kMinimumVersionKey)));
        documentUpdated = true;
    }
    // Computed after the default is in place and before the App Store rules, which compare it. A
    // value that is present but has no leading digits gives 0, which those rules then raise to
    // 10.6.6.
    run.minSystemVersion = minimumVersionNumber(textOfKey(plist, kMinimumVersionKey));

    const QString versionKey = QStringLiteral("CFBundleVersion");
    const QString shortKey = QStringLiteral("CFBundleShortVersionString");
    // Done before the App Store rules so that rule 14a finds a version to check instead of
    // reporting a blank one.
    if (textOfKey(plist, versionKey).isEmpty() && !textOfKey(plist, shortKey).isEmpty()) {
        plist.setValueForKey(plist.valueForKey(shortKey), versionKey);
        run.addMessage(RunContext::kAutoFix, QStringLiteral("Added ") + quoted(versionKey) + QStringLiteral(" with value of ") +
                                                 quoted(textOfKey(plist, versionKey)));
    }
    if (run.buildingForMAS)
        applyAppStoreRules(run, plist, documentUpdated);
    // Still blank at this point means the short version was blank too, as it would have been
    // copied above. There is nothing left to derive a version from, so this is a critical error
    // and not an auto fix.
    if (textOfKey(plist, versionKey).isEmpty())
        run.addMessage(RunContext::kCriticalError, QStringLiteral("CFBundleVersion is blank, please add one in the ") +
                                                       quoted(QStringLiteral("Info")) + QStringLiteral(" pane."));
    const QString dictionaryVersionKey = QStringLiteral("CFBundleInfoDictionaryVersion");
    // A missing key reads as "0.0" and so takes the same path as a wrong version.
    const QString dictionaryVersion = plist.hasKey(dictionaryVersionKey) ? textOfKey(plist, dictionaryVersionKey) : QStringLiteral("0.0");
    if (dictionaryVersion != QLatin1String("6.0")) {
        plist.value(dictionaryVersionKey, fw::Variant(QStringLiteral("6.0")));
        run.addMessage(RunContext::kAutoFix, QStringLiteral("CFBundleInfoDictionaryVersion was set to ") + quoted(QStringLiteral("6.0")));
    }
    const QString creator = textOfKey(plist, QStringLiteral("CFBundleSignature"));
    if (QString(creator).remove(QLatin1Char('?')).isEmpty())
        run.addMessage(RunContext::kPotentialIssue,
                       QStringLiteral("OS Creator Code should be a unique 4 letter string, not ") + quoted(creator));
    const QString getInfoKey = QStringLiteral("CFBundleGetInfoString");
    // 100500 stands for 10.5, and only versions above it are checked. A text with content is left
    // for the user to move; a blank one is removed.
    if (run.minSystemVersion > 100500 && plist.hasKey(getInfoKey)) {
        if (!textOfKey(plist, getInfoKey).isEmpty()) {
            run.addMessage(RunContext::kPotentialIssue, QStringLiteral("CFBundleGetInfoString is deprecated, use ") +
                                                            quoted(QStringLiteral("Copyright")) + QStringLiteral(" instead."));
        } else {
            plist.remove(getInfoKey);
            run.addMessage(RunContext::kAutoFix, QStringLiteral("CFBundleGetInfoString is deprecated & blank, has been removed."));
        }
    }
    if (textOfKey(plist, shortKey).isEmpty()) {
        const QString version = textOfKey(plist, versionKey);
        plist.value(shortKey, fw::Variant(version));
        run.addMessage(RunContext::kAutoFix,
                       QStringLiteral("Set Short string version to ") + quoted(version) + QStringLiteral(", shouldn't be blank"));
    }
    // Runs after the merges, so an array that gained entries from the document is kept and only
    // one that is still empty goes.
    for (const QString key : {QStringLiteral("CFBundleDocumentTypes"), QStringLiteral("CFBundleURLTypes")})
        if (isEmptyArray(plist, key)) {
            plist.remove(key);
            run.addMessage(RunContext::kAutoFix, QStringLiteral("Removed ") + quoted(key) + QStringLiteral(" as it was empty."));
        }
    // processUTIs stands first because || skips its right side: the other way round it would not
    // run once documentUpdated was true. The message comes last because its delivery applies the
    // queued write-backs, so they must all be queued by now.
    if (processUTIs(run) || documentUpdated)
        run.addMessage(RunContext::kDocumentUpdated, RunContext::kUpdatedTheDocumentPropertyListValues());
}

} // namespace wrappingWindow
