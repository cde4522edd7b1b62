/*
 * Feeds hand-built property lists to wrappingWindow::processUTIs and checks what it returns, what
 * it leaves in the plist and which messages it sends. The call edits applicationPropertyList in
 * place, so a test fills the list first and reads it back afterwards. The returned flag tells
 * whether the declarations were changed; findings that are only reported leave it false. In the
 * expected messages, type 3 stands for changes made to the plist and type 5 for findings left to
 * the user.
 */
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include "wraprun/BundleChecks.h"

using namespace testsupport;

namespace {

PV uti(const char* identifier) { return PList{{"UTTypeIdentifier", identifier}}; }
// The content types are a PV and not a list, so that a test can hand over an array, a single text
// or a value of the wrong kind such as 42.
PV docType(const char* name, PV contentTypes) {
    return PList{{"CFBundleTypeName", name}, {"LSItemContentTypes", std::move(contentTypes)}};
}

// Lists the identifiers in their stored order and spelling. Entries have to be dictionaries,
// because the result of the cast is used directly.
QStringList identifiers(const NSDictionary& plist, const QString& key) {
    auto* array = dynamic_cast<macos::NSArray*>(plist.valueForKey(key));
    // A missing key, or a value that is no array, gives a marker of its own, so it can't be
    // mistaken for an array that is present but empty.
    if (!array)
        return {QStringLiteral("<absent>")};
    QStringList out;
    for (qsizetype i = 0; i < array->count(); ++i)
        out << macos::toQString(dynamic_cast<macos::NSDictionary*>(array->objectAtIndex(i))->objectForKey(QStringLiteral("UTTypeIdentifier")));
    return out;
}

// Of the five exported entries, entry 1 has no identifier and is dropped, two foreign ones move to
// the imported list, and two stay. The document types then cover a list, a single text and a
// number.
TEST(ProcessUTIs, CleansMovesAndComparesInOrder) {
    RecordingRunContext run;
    run.applicationPropertyList = plistDictionary({
        {"UTExportedTypeDeclarations",
         PArray{uti("com.example.doc"), PList{{"UTTypeDescription", "x"}}, uti("PUBLIC.PLAIN-TEXT"), uti("com.apple.foo"),
                uti("com.example.pad ")}},
        {"CFBundleDocumentTypes",
         PArray{docType("Doc", PArray{"COM.EXAMPLE.DOC", "public.png"}), docType("Pad", " com.example.pad"),
                docType("Odd", 42)}},
    });
    EXPECT_TRUE(wrappingWindow::processUTIs(run));
    const NSDictionary& plist = *run.applicationPropertyList;
    // Spaces around an identifier are reported but not trimmed: the trailing blank of
    // "com.example.pad " is still there.
    EXPECT_EQ(identifiers(plist, "UTExportedTypeDeclarations"), (QStringList{"com.example.doc", "com.example.pad "}));
    // The imported key didn't exist before; the move creates it. "PUBLIC.PLAIN-TEXT" is recognised
    // in spite of its capitals and keeps them.
    EXPECT_EQ(identifiers(plist, "UTImportedTypeDeclarations"), (QStringList{"PUBLIC.PLAIN-TEXT", "com.apple.foo"}));
    // The whole sequence is compared, so the order of the steps counts. The imported count of 2
    // shows that the exported list is handled first. "COM.EXAMPLE.DOC" finds "com.example.doc",
    // while " com.example.pad" with its leading blank finds no declaration. Entry numbers in the
    // messages start at 0.
    EXPECT_EQ(run.events,
              seq({{logLine("Checking Universal Type Identifiers"), logLine("Checking: UTExportedTypeDeclarations count: 5")},
                   sent(3, "UTI 1 now removed because no identifier."),
                   sent(3, "UTI \"PUBLIC.PLAIN-TEXT\" now moved to UTImportedTypeDeclarations"),
                   sent(3, "UTI \"com.apple.foo\" now moved to UTImportedTypeDeclarations"),
                   sent(5, "UTI \"com.example.pad \" contains leading or trailing spaces."),
                   {logLine("UTExportedTypeDeclarations has been modified and is being re-inserted into the plist."),
                    logLine("Checking: UTImportedTypeDeclarations count: 2"),
                    logLine("UTImportedTypeDeclarations has been modified and is being re-inserted into the plist."),
                    logLine("Building a list of UTIs from CFBundleDocumentTypes, count: 3")},
                   sent(5, "File Type \"Pad\", UTI \" com.example.pad\" contains leading or trailing space."),
                   sent(5, "\"LSItemContentTypes of entry 2 of CFBundleDocumentTypes\" is neither a text nor a list and was skipped."),
                   {logLine("Comparing list to availableUTIs")},
                   sent(5, "UTI \"public.png\" is not specified, please add on the \"Info\" pane.."),
                   sent(5, "UTI \" com.example.pad\" is not specified, please add on the \"Info\" pane.."),
                   {logLine("Checking for orphaned UTIs")},
                   sent(5, "Orphaned UTI \"PUBLIC.PLAIN-TEXT\". Its specified, but not used."),
                   sent(5, "Orphaned UTI \"com.apple.foo\". Its specified, but not used.")}));
}

TEST(ProcessUTIs, ForeignIdentifiers) {
    // A company's prefix alone doesn't decide: "com.microsoft.bmp" is foreign,
    // "com.microsoft.word.doc" is not. A bare "bmp" counts as foreign too, and "Com.Apple.x" shows
    // that case is ignored.
    struct Case {
        const char* identifier;
        bool foreign;
    } cases[] = {{"public.data", true},       {"Com.Apple.x", true},   {"com.adobe.pdf", true},
                 {"com.microsoft.bmp", true}, {"com.compuserve.gif", true}, {"bmp", true},
                 {"com.microsoft.word.doc", false}, {"com.example", false}};
    for (const Case& c : cases) {
        RecordingRunContext run;
        run.displayOrphanedUTIs = false;
        run.applicationPropertyList = plistDictionary({{"UTExportedTypeDeclarations", PArray{uti(c.identifier)}}});
        // Each plist holds a single declaration, so the flag is true exactly when that one was
        // moved.
        EXPECT_EQ(wrappingWindow::processUTIs(run), c.foreign) << c.identifier;
        EXPECT_EQ(run.applicationPropertyList->hasKey("UTImportedTypeDeclarations"), c.foreign) << c.identifier;
        // All moved: the exported key goes.
        EXPECT_EQ(run.applicationPropertyList->hasKey("UTExportedTypeDeclarations"), !c.foreign) << c.identifier;
    }
}

TEST(ProcessUTIs, FixingDisabledOnlyReports) {
    // With disableUTIFixing set, the misplaced declaration stays where it is and the result is
    // false, since nothing was changed.
    RecordingRunContext run(snapshotWith({{"others", PList{{"disableUTIFixing", true}}}}));
    run.displayOrphanedUTIs = false;
    run.applicationPropertyList = plistDictionary({{"UTExportedTypeDeclarations", PArray{uti("public.foo")}},
                                                   {"CFBundleDocumentTypes", PArray{docType("F", "public.foo")}}});
    EXPECT_FALSE(wrappingWindow::processUTIs(run));
    EXPECT_EQ(identifiers(*run.applicationPropertyList, "UTExportedTypeDeclarations"), (QStringList{"public.foo"}));
    // Document type F uses "public.foo", yet the second message calls it not specified: a
    // declaration reported as misplaced doesn't count as available, even though it remains in the
    // exported list.
    EXPECT_EQ(run.texts(5), (QStringList{"UTI \"public.foo\" should be Importable, not exportable.",
                                         "UTI \"public.foo\" is not specified, please add on the \"Info\" pane.."}));
}

// The two nameless entries are equal in content, so only their positions tell them apart; both
// have to go.
TEST(ProcessUTIs, EmptyArraysAreRemovedAndIdenticalNamelessDuplicatesGoTogether) {
    RecordingRunContext run;
    run.applicationPropertyList = plistDictionary({{"UTImportedTypeDeclarations", PArray{}},
                                                   {"UTExportedTypeDeclarations", PArray{PList{{"a", "1"}}, PList{{"a", "1"}}}}});
    EXPECT_TRUE(wrappingWindow::processUTIs(run));
    // The exported list is emptied by the cleaning and the imported one was empty from the start.
    // Either way the key itself is removed.
    EXPECT_FALSE(run.applicationPropertyList->hasKey("UTExportedTypeDeclarations"));
    EXPECT_FALSE(run.applicationPropertyList->hasKey("UTImportedTypeDeclarations"));
    // Positions are those of the original list: the second entry is still called 1 after entry 0
    // has been dropped.
    EXPECT_EQ(run.texts(3), (QStringList{"UTI 0 now removed because no identifier.", "UTI 1 now removed because no identifier.",
                                         "UTExportedTypeDeclarations is empty, now removed.",
                                         "UTImportedTypeDeclarations is empty, it's now been removed."}));
}

// Types A and B name the same identifier in different capitals, one as a text and one in a list.
// Both match the single declaration.
TEST(ProcessUTIs, UnchangedDeclarationsGiveFalseAndMatchIgnoringCaseOnce) {
    RecordingRunContext run;
    run.applicationPropertyList = plistDictionary(
        {{"UTExportedTypeDeclarations", PArray{uti("com.example.doc"), uti("com.example.unused")}},
         {"CFBundleDocumentTypes", PArray{docType("A", "com.Example.doc"), docType("B", PArray{"COM.EXAMPLE.DOC"})}}});
    // An orphaned declaration is reported but not removed, so it doesn't count as a change.
    EXPECT_FALSE(wrappingWindow::processUTIs(run));
    // The list is compared as a whole, so this also rules out a "not specified" message for either
    // spelling.
    EXPECT_EQ(run.texts(5), (QStringList{"Orphaned UTI \"com.example.unused\". Its specified, but not used."}));
}

// One call meets four malformed values, and each gets its own message: a bad value doesn't end the
// check of those after it.
TEST(ProcessUTIs, MalformedInfoPlistValuesAreReportedAndSkipped) {
    RecordingRunContext run;
    run.displayOrphanedUTIs = false;
    run.applicationPropertyList = plistDictionary({{"UTExportedTypeDeclarations", PList{{"a", "b"}}},
                                                   {"UTImportedTypeDeclarations", PArray{"text", PList{{"UTTypeIdentifier", 3}}}},
                                                   {"CFBundleDocumentTypes", 12}});
    // Skipping is no change. An identifier that is a number, such as 3, is therefore treated
    // differently from a missing one, which would have its entry removed.
    EXPECT_FALSE(wrappingWindow::processUTIs(run));
    EXPECT_EQ(run.texts(5), (QStringList{
                                "\"UTExportedTypeDeclarations\" in the Info.plist is not a list and was skipped.",
                                "Entry 0 of \"UTImportedTypeDeclarations\" is not a dictionary and was skipped.",
                                "Entry 1 of \"UTImportedTypeDeclarations\" was skipped: its \"UTTypeIdentifier\" is not a text.",
                                "\"CFBundleDocumentTypes\" in the Info.plist is not a list and was skipped.",
                            }));
}

} // namespace
