/*
 * Turns an entitlements dictionary into rows that lists can show and turns edited rows back into
 * keys; it also converts container-migration paths between stored and edited form and checks
 * dropped applications. Reading goes from a key's value through type checks to FlaggedRow or
 * appleScriptItem. Writing goes the other way and replaces a whole group of keys at once, so a
 * caller must pass the full set of rows, not just the changed ones. The order of the key tables
 * ties the reading and writing of flagged rows together. No state is kept between calls apart from
 * constant tables and one compiled pattern.
 */
#include "panes/CapabilitiesData.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <QSet>

#include "bridge/CrateloomNSXojoBridge.h"
#include "bridge/Halyard2015.h"

namespace capabilities {

namespace {

// A null object counts as no text, so callers can pass the result of a lookup straight in without
// testing it first.
bool isString(macos::id o) { return o && o->isKindOfClass(Halyard2015::NSStringClass()); }

// Takes the texts as given, blanks and duplicates included, and turns an empty list into an empty
// array. writeScriptTargets() relies on that to store a target that has no groups.
NSArrayRef arrayOf(const QStringList& texts) {
    auto a = NSArray::make();
    for (const QString& t : texts)
        a->addString(t);
    return a;
}

} // namespace

// Whitespace as trimmed() sees it, without making the trimmed copy: this runs
// for every row of every write-back.
bool isBlank(const QString& text) {
    // An empty text has no character that could fail the test, so it is blank just as a row of
    // spaces or tabs is.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// Only whole blank texts go; a kept text such as " a " keeps its outer spaces, since the test
// changes nothing.
QStringList withoutBlanks(const QStringList& texts) {
    QStringList out;
    out.reserve(texts.size());
    for (const QString& t : texts)
        if (!isBlank(t))
            out << t;
    return out;
}

// The flags let a caller tell three cases apart: no value (present false, clean true), a usable
// value (both true), and a value that is only partly readable or not at all (clean false). An
// array of "a", a number and "b" gives the texts "a" and "b" with clean false.
TextList readTextList(const NSDictionary& entitlements, const QString& key) {
    TextList out;
    macos::id value = entitlements.valueForKey(key);
    if (!value)
        return out;
    out.present = true;
    if (isString(value)) {
        out.texts << CrateloomNSXojoBridge::toXojo(value).toText();
        return out;
    }
    if (!value->isKindOfClass(Halyard2015::NSArrayClass())) {
        out.clean = false;
        return out;
    }
    const NSArray array(value, true);
    const int64_t n = array.count();
    out.texts.reserve(qsizetype(n));
    for (int64_t i = 0; i < n; ++i) {
        macos::id element = array.objectAtIndex(i);
        // The element's kind is tested before stringAtIndex() is asked for it, so a number or
        // nested array is marked through clean and not taken as text.
        if (isString(element))
            out.texts << array.stringAtIndex(i);
        else
            out.clean = false;
    }
    return out;
}

namespace {

// A key's array, made when its first non-blank text comes; a key left without
// one is removed. Rows go straight into their key's array, so a write-back of
// thousands of rows makes no lists in between.
class KeyArray {
public:
    // Blank texts are refused before the array is made. mArray therefore stays null until there is
    // something to store, and store() reads that null as "no rows for this key".
    void add(const QString& text) {
        if (isBlank(text))
            return;
        if (!mArray)
            mArray = NSArray::make();
        mArray->addString(text);
    }
    // Whether the dictionary was changed.
    bool store(NSDictionary& entitlements, const QString& key) const {
        if (!mArray) {
            // Removing a key that isn't there would be no change, so this case alone reports
            // false.
            if (!entitlements.hasKey(key))
                return false;
            entitlements.remove(key);
            return true;
        }
        // The new array replaces the old value without a comparison, so true here means the key
        // was written, even if the texts are the same as before.
        entitlements.value(key, fw::Variant(mArray));
        return true;
    }

private:
    NSArrayRef mArray;
};

} // namespace

bool writeTextList(NSDictionary& entitlements, const QString& key, const QStringList& texts) {
    KeyArray array;
    for (const QString& t : texts)
        array.add(t);
    return array.store(entitlements, key);
}

bool isOn(const NSDictionary& entitlements, const QString& key) {
    // The kind is tested before the value is taken, so get() runs only on a Boolean; a missing key
    // falls back to the empty Variant.
    const fw::Variant v = entitlements.lookup(key, fw::Variant());
    return v.kind() == fw::Kind::Boolean && v.get<bool>();
}

// --- Two-kinds lists ---------------------------------------------------------------------

const QStringList& pathKeys() {
    // The position carries the meaning: the index is 2 for home-relative plus 1 for read-write.
    // readPathRows() and writePathRows() both count on it, so a reordered list would store rows
    // under the wrong permission.
    static const QStringList keys = {
        QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only"),
        QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write"),
        QStringLiteral("com.apple.security.temporary-exception.files.home-relative-path.read-only"),
        QStringLiteral("com.apple.security.temporary-exception.files.home-relative-path.read-write"),
    };
    return keys;
}

const QStringList& sharedPreferenceKeys() {
    // Index 0 is read-only and index 1 read-write; the reader and the writer of these rows use the
    // index as the write flag.
    static const QStringList keys = {
        QStringLiteral("com.apple.security.temporary-exception.shared-preference.read-only"),
        QStringLiteral("com.apple.security.temporary-exception.shared-preference.read-write"),
    };
    return keys;
}

// Rows come out grouped by key, in key order. Rows of mixed kinds that were written in another
// order are therefore regrouped on the next read, while the order within one key stays.
std::vector<FlaggedRow> readPathRows(const NSDictionary& entitlements) {
    std::vector<FlaggedRow> rows;
    for (int n = 0; n < 4; ++n) {
        const TextList list = readTextList(entitlements, pathKeys()[n]);
        for (const QString& text : list.texts)
            rows.push_back({text, n == 1 || n == 3, n >= 2});
    }
    return rows;
}

void writePathRows(NSDictionary& entitlements, const std::vector<FlaggedRow>& rows) {
    KeyArray byKey[4];
    for (const FlaggedRow& row : rows)
        byKey[(row.home ? 2 : 0) + (row.write ? 1 : 0)].add(row.text);
    // All four keys are stored, also those that got no row. When the last row of a key is switched
    // to another kind, this is what removes the old key and with it the old permission.
    for (int n = 0; n < 4; ++n)
        byKey[n].store(entitlements, pathKeys()[n]);
}

std::vector<FlaggedRow> readSharedPreferenceRows(const NSDictionary& entitlements) {
    std::vector<FlaggedRow> rows;
    for (int n = 0; n < 2; ++n)
        for (const QString& text : readTextList(entitlements, sharedPreferenceKeys()[n]).texts)
            rows.push_back({text, n == 1, false});
    return rows;
}

void writeSharedPreferenceRows(NSDictionary& entitlements, const std::vector<FlaggedRow>& rows) {
    KeyArray byKey[2];
    for (const FlaggedRow& row : rows)
        byKey[row.write ? 1 : 0].add(row.text);
    // Both keys are stored even if one got no row, so a row whose write flag was switched doesn't
    // stay under its former key as well.
    for (int n = 0; n < 2; ++n)
        byKey[n].store(entitlements, sharedPreferenceKeys()[n]);
}

// --- Scripting targets -------------------------------------------------------------------

QString scriptingTargetsKey() { return QStringLiteral("com.apple.security.scripting-targets"); }
QString appleEventsKey() { return QStringLiteral("com.apple.security.temporary-exception.apple-events"); }

bool isScriptingKey(const QString& key) {
    if (key == scriptingTargetsKey() || key == appleEventsKey())
        return true;
    // Only the first colon splits the key, so the suffix may hold more of them. The part before it
    // has to equal the Apple-events key exactly; a longer key that merely starts with the same
    // letters is not taken.
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    return colon >= 0 && QStringView(key).left(colon) == appleEventsKey();
}

bool isAppleEventsExtension(const QString& text) {
    // The anchored pattern has to cover the whole text, so "a.b-c" passes and "a b" fails on its
    // space. The star also lets the empty text through.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.:_-]*")));
    return allowed.match(text).hasMatch();
}

namespace {

// Items keyed by identifier, letter case ignored, in the order first met.
struct ItemCollection {
    std::vector<appleScriptItemRef> items;
    // Maps the case-folded identifier to its position in items. The positions hold because items
    // are appended or replaced in place and not erased.
    QHash<QString, qsizetype> index;

    // Hands out the shared item itself, not a copy: what readValues() sets on the result shows in
    // the collection too.
    appleScriptItemRef find(const QString& identifier) const {
        const auto it = index.constFind(identifier.toCaseFolded());
        return it == index.constEnd() ? nullptr : items[size_t(*it)];
    }
    // An identifier already present keeps its place in the order; only the item at that place is
    // exchanged.
    void store(const appleScriptItemRef& item) {
        const QString k = item->identifier.toCaseFolded();
        if (const auto it = index.constFind(k); it != index.constEnd()) {
            items[size_t(*it)] = item;
            return;
        }
        index.insert(k, qsizetype(items.size()));
        items.push_back(item);
    }
};

// Each key holding what the rows can't carry is named once: rewriting the
// entitlements from the rows would lose it.
void invalidDataUnder(ScriptTargetsRead& out, const QString& key) {
    const QString problem = key + QStringLiteral(" contains invalid data.");
    if (!out.problems.contains(problem))
        out.problems << problem;
}

// Adds the identifiers under one Apple-events key to the collection. An item already there from
// the scripting targets is marked legacy and keeps its groups, which makes its caption "Both"; an
// unknown identifier becomes a new item.
void readValues(macos::id value, ItemCollection& items, const QString& key, const QString& extension,
                ScriptTargetsRead& out) {
    if (!value)
        return;
    QStringList identifiers;
    if (isString(value)) {
        identifiers << CrateloomNSXojoBridge::toXojo(value).toText();
    } else if (value->isKindOfClass(Halyard2015::NSArrayClass())) {
        const NSArray array(value, true);
        const int64_t n = array.count();
        bool clean = true;
        for (int64_t i = 0; i < n; ++i) {
            if (isString(array.objectAtIndex(i)))
                identifiers << array.stringAtIndex(i);
            else
                clean = false;
        }
        // The texts of such an array are still used below; the log line and the problem only
        // record that the other elements have no row.
        if (!clean) {
            out.logLines << QStringLiteral("scriptTargetsListBox.entitlements.Set %1 holds elements that are no text").arg(key);
            invalidDataUnder(out, key);
        }
    } else {
        out.logLines << QStringLiteral("scriptTargetsListBox.entitlements.Set %1 is neither a text nor an array").arg(key);
        invalidDataUnder(out, key);
        return;
    }
    for (const QString& identifier : identifiers) {
        // A blank identifier is reported and gets no row, because writeScriptTargets() would leave
        // it out.
        if (isBlank(identifier)) {
            invalidDataUnder(out, key);
            continue;
        }
        appleScriptItemRef item = items.find(identifier);
        if (!item) {
            item = std::make_shared<appleScriptItem>();
            item->identifier = identifier;
        }
        item->extension = extension;
        item->legacy = true;
        item->oldLegacyIdentifier = key;
        items.store(item);
    }
}

} // namespace

ScriptTargetsRead readScriptTargets(const NSDictionary& entitlements) {
    ScriptTargetsRead out;
    ItemCollection items;
    // The scripting targets have to be read before the Apple-events keys. This part stores fresh
    // items with legacy unset, so run second it would replace the items readValues() had marked
    // and lose their legacy flag.
    if (macos::id targets = entitlements.valueForKey(scriptingTargetsKey())) {
        if (!targets->isKindOfClass(Halyard2015::NSDictionaryClass())) {
            out.logLines << QStringLiteral("scriptTargetsListBox.entitlements.Set %1 is not a dictionary")
                                .arg(scriptingTargetsKey());
            invalidDataUnder(out, scriptingTargetsKey());
        } else {
            const NSDictionary groups(targets, true);
            for (const QString& identifier : groups.allKeys()) {
                if (isBlank(identifier)) {
                    invalidDataUnder(out, scriptingTargetsKey());
                    continue;
                }
                auto item = std::make_shared<appleScriptItem>();
                item->identifier = identifier;
                item->inScriptingTargets = true;
                const TextList list = readTextList(groups, identifier);
                item->target = withoutBlanks(list.texts);
                if (!list.clean) {
                    out.logLines << QStringLiteral("scriptTargetsListBox.entitlements.Set the groups of %1 are no array of texts")
                                        .arg(identifier);
                    invalidDataUnder(out, scriptingTargetsKey());
                }
                items.store(item);
            }
        }
    }
    // Keys match exactly, as the dictionary matches them.
    for (const QString& key : entitlements.allKeys()) {
        if (key == appleEventsKey()) {
            readValues(entitlements.valueForKey(key), items, key, QString(), out);
            continue;
        }
        const qsizetype colon = key.indexOf(QLatin1Char(':'));
        // For the Apple-events key followed by ":abc", the text after the colon, "abc", becomes
        // the item's extension; writeScriptTargets() puts the key together again from it.
        if (colon >= 0 && QStringView(key).left(colon) == appleEventsKey())
            readValues(entitlements.valueForKey(key), items, key, key.mid(colon + 1), out);
    }
    out.items = std::move(items.items);
    return out;
}

// Both groups are collected first, then the old keys go, then the new ones are written. An item
// can land in both groups: one marked legacy that also has access groups is stored under an
// Apple-events key and as a scripting target.
void writeScriptTargets(NSDictionary& entitlements, const std::vector<appleScriptItemRef>& items) {
    // Apple-events keys in the order first used, each with its identifiers.
    std::vector<std::pair<QString, QStringList>> events;
    // Holds positions in events rather than pointers, since the vector may move its elements as it
    // grows.
    QHash<QString, size_t> eventIndex;
    // Scripting targets by identifier, letter case ignored; a later row wins.
    std::vector<std::pair<QString, QStringList>> targets;
    QHash<QString, size_t> targetIndex;
    for (const appleScriptItemRef& item : items) {
        if (!item || isBlank(item->identifier))
            continue;
        if (item->effectivelyLegacy()) {
            const QString key = item->extension.isEmpty() ? appleEventsKey()
                                                          : appleEventsKey() + QLatin1Char(':') + item->extension;
            const QString folded = key.toCaseFolded();
            auto it = eventIndex.constFind(folded);
            if (it == eventIndex.constEnd()) {
                // The size is taken before the push_back below, so it is the position the new
                // entry gets: 0 for the first key, 1 for the second. The iterator is renewed from
                // insert(), which may rearrange the hash.
                it = eventIndex.insert(folded, events.size());
                events.push_back({key, {}});
            }
            events[*it].second << item->identifier;
        }
        if (item->writesScriptingTarget()) {
            const QString folded = item->identifier.toCaseFolded();
            const QStringList groups = withoutBlanks(item->target);
            if (auto it = targetIndex.constFind(folded); it != targetIndex.constEnd()) {
                // Only the groups are exchanged; the first row's place and spelling of the
                // identifier remain.
                targets[*it].second = groups;
            } else {
                targetIndex.insert(folded, targets.size());
                targets.push_back({item->identifier, groups});
            }
        }
    }
    // Clears every key the reader takes, so a suffix no item uses any more doesn't keep its
    // permission. With no items left, no scripting key remains.
    for (const QString& key : entitlements.allKeys())
        if (isScriptingKey(key))
            entitlements.remove(key);
    for (const auto& [key, identifiers] : events) {
        // One identifier is stored as a plain text and several as an array; readValues() accepts
        // both. The list can't be empty, since an entry is made only when it gets its first
        // identifier.
        if (identifiers.size() == 1)
            entitlements.value(key, fw::Variant(identifiers.first()));
        else
            entitlements.value(key, fw::Variant(arrayOf(identifiers)));
    }
    // Without targets the key stays removed instead of holding an empty dictionary. A single
    // target without groups still gets an empty array, so that it is read back.
    if (!targets.empty()) {
        auto dictionary = NSDictionary::make();
        for (const auto& [identifier, groups] : targets)
            dictionary->value(identifier, fw::Variant(arrayOf(groups)));
        entitlements.value(scriptingTargetsKey(), fw::Variant(dictionary));
    }
}

QStringList scanAccessGroups(const QString& sdefOutput) {
    static const QString marker = QStringLiteral("access-group identifier=\"");
    QStringList out;
    QSet<QString> seen;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = sdefOutput.indexOf(marker, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        // The marker ends with the opening quote, so the value starts right behind it.
        const qsizetype start = at + marker.size();
        const qsizetype end = sdefOutput.indexOf(QLatin1Char('"'), start);
        if (end < 0)
            break; // never closed: truncated output names nothing
        const QString identifier = sdefOutput.mid(start, end - start).trimmed();
        // The search goes on from the start of the value, not its end. If one value lacks its
        // closing quote, the quote found belongs to the next line's marker; going on from there
        // would step over that marker and miss its identifier. The line break inside the overlong
        // value gets it dropped below.
        from = start;
        if (identifier.isEmpty() || identifier == QLatin1String("*") || identifier.contains(QLatin1Char('\n')))
            continue;
        const QString folded = identifier.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        out << identifier;
    }
    return out;
}

// --- Container-migration paths --------------------------------------------------------------

const QStringList& migrationFolderVariables() {
    static const QStringList variables = {
        QStringLiteral("${ApplicationSupport}"), QStringLiteral("${AutosavedInformation}"), QStringLiteral("${Caches}"),
        QStringLiteral("${Documents}"),          QStringLiteral("${Home}"),                 QStringLiteral("${Library}"),
    };
    return variables;
}

QString kAbsolutePath() { return QStringLiteral("Absolute Path"); }

QString composeMigrationPath(const QString& folder, const QString& subPath) {
    // One line: a line end typed or pasted into the field is no part of a path.
    QString s = subPath;
    // Done before trimming, so line ends at either side vanish with the other spaces, while one in
    // the middle stays as a space.
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    s = s.trimmed();
    if (s.isEmpty())
        return {};
    if (!s.startsWith(QLatin1Char('/')))
        s.prepend(QLatin1Char('/'));
    // "x" with "${Caches}" gives "${Caches}/x", and with "Absolute Path" or no folder just "/x".
    // The slash added above also keeps the folder and the sub path apart.
    if (folder.compare(kAbsolutePath(), Qt::CaseInsensitive) == 0 || folder.isEmpty())
        return s;
    return folder + s;
}

// Splits at the first slash. "${caches}/x" gives the folder "${Caches}" and the sub path "/x";
// "/a/b" has nothing before its slash and stays whole as an absolute path; "Foo/x" also stays
// whole but with matched false.
MigrationPathParts parseMigrationPath(const QString& stored) {
    MigrationPathParts parts{kAbsolutePath(), stored, true};
    const qsizetype slash = stored.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? stored : stored.left(slash);
    if (first.isEmpty())
        return parts;
    parts.subPath = stored.mid(first.size());
    for (const QString& variable : migrationFolderVariables()) {
        if (variable.compare(first, Qt::CaseInsensitive) == 0) {
            parts.folder = variable;
            return parts;
        }
    }
    parts.matched = false;
    // A first part that names no folder stays in the field, so the text is
    // not lost when the user edits it.
    if (slash >= 0)
        parts.subPath = stored;
    return parts;
}

QString expandMigrationPath(const QString& stored, const QString& bundleIdentifier, const QString& home) {
    const QString library = home + QStringLiteral("/Library");
    // Variables are replaced one after the other, anywhere in the text and in any letter case.
    // With the home folder "/h", "${Caches}/x" becomes "/h/Library/Caches/x".
    const std::pair<const char*, QString> table[] = {
        {"${BundleId}", bundleIdentifier},
        {"${ApplicationSupport}", library + QStringLiteral("/Application Support")},
        {"${AutosavedInformation}", library + QStringLiteral("/Autosave Information")},
        {"${Caches}", library + QStringLiteral("/Caches")},
        {"${Documents}", home + QStringLiteral("/Documents")},
        {"${Home}", home},
        {"${Library}", library},
    };
    QString p = stored;
    for (const auto& [variable, value] : table)
        p.replace(QString::fromLatin1(variable), value, Qt::CaseInsensitive);
    return p;
}

} // namespace capabilities

QString appleScriptItem::legacyCaption() const {
    // Tested before legacy, as an item with no groups and no scripting-targets entry is written
    // under an Apple-events key alone, whether or not its legacy flag is set. The captions thus
    // follow what writeScriptTargets() stores.
    if (target.isEmpty() && !inScriptingTargets)
        return QStringLiteral("Only");
    if (legacy)
        return QStringLiteral("Both");
    return QStringLiteral("10.8 +");
}

#include <QFileInfo>

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"
#include "services/TWBundle.h"

namespace capabilities {

bool isApplicationFolder(const QString& path) {
    const QFileInfo info(path);
    // The link test is needed beside isDir(), which follows a link and would accept one that
    // points to a folder.
    if (info.isSymLink() || !info.isDir() || !info.fileName().endsWith(QStringLiteral(".app"), Qt::CaseInsensitive))
        return false;
    const QString contents = path + QStringLiteral("/Contents");
    // The folder in the middle of the path gets its own link test, so the property list isn't
    // reached through a linked "Contents".
    if (QFileInfo(contents).isSymLink())
        return false;
    const fw::CheckedOpen plist = fw::openRegularFile(contents + QStringLiteral("/Info.plist"), fw::FinalLink::Refuse);
    // An Info.plist is a few kilobytes; anything far larger is no bundle's.
    return !plist.error && plist.size <= macos::kMaxInfoPlistBytes;
}

QString applicationIdentifier(const QString& path) {
    if (!isApplicationFolder(path))
        return {};
    // A bundle that can't be read ends as an empty identifier, the same answer as for a path that
    // is no application, so callers have one case to test.
    try {
        TWBundle bundle(fw::FileHandle::make(path));
        return bundle.bundleIdentifier().trimmed();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace capabilities
