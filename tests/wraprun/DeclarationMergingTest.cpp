/*
 * Checks how an application's type declarations are merged with those of a document into a new
 * mutable array. Document entries take the place of application entries with the same identifier,
 * and the others follow at the end. mergeUTIs drops entries that have no identifier and reports
 * them, whereas mergeArray keeps them, which URL types depend on. Each test passes its own
 * RecordingRunContext, so the reports it compares come from its own merges alone.
 */
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include "wraprun/BundleChecks.h"

using namespace testsupport;

namespace {

PV uti(const char* identifier, const char* description = "d") {
    return PList{{"UTTypeIdentifier", identifier}, {"UTTypeDescription", description}};
}

// The identifiers (or descriptions where asked) of the result, in order.
QStringList column(const NSArrayRef& array, const char* key = "UTTypeIdentifier") {
    QStringList out;
    for (int64_t i = 0; i < array->count(); ++i) {
        auto* d = dynamic_cast<macos::NSDictionary*>(array->objectAtIndex(i));
        out << (d ? macos::toQString(d->objectForKey(QString::fromLatin1(key))) : QStringLiteral("<not a dictionary>"));
    }
    return out;
}

TEST(MergeUTIs, KeepsOrderReplacesMatchesIgnoringCaseAndAppendsTheRest) {
    RecordingRunContext run;
    auto app = plistArray({uti("com.example.a", "app a"), uti("com.example.b", "app b")});
    auto doc = plistArray({uti("COM.EXAMPLE.B", "doc b"), uti("com.example.c", "doc c")});
    // The text of both inputs is taken before the merge, so that a change made in place would show
    // up in the later comparison.
    const QString appBefore = app->description();
    const QString docBefore = doc->description();

    // "COM.EXAMPLE.B" matches position 1 and replaces "app b" there, while "com.example.c" matches
    // nothing and goes to the end.
    auto result = wrappingWindow::mergeUTIs(run, app, doc);
    EXPECT_TRUE(result->Mutable());
    EXPECT_EQ(column(result, "UTTypeDescription"), (QStringList{"app a", "doc b", "doc c"}));
    // The very objects of the inputs, and the inputs unchanged.
    EXPECT_EQ(result->objectAtIndex(1), doc->objectAtIndex(0));
    EXPECT_EQ(result->objectAtIndex(0), app->objectAtIndex(0));
    EXPECT_EQ(app->description(), appBefore);
    EXPECT_EQ(doc->description(), docBefore);
    EXPECT_TRUE(run.events.empty());
}

TEST(MergeUTIs, ReportsAndLeavesOutDeclarationsWithoutIdentifier) {
    RecordingRunContext run;
    // An absent and an empty identifier are both refused, but a single blank passes because the
    // text is not trimmed.
    auto app = plistArray({PList{{"UTTypeDescription", "Nameless"}}, uti("", "Empty"), uti(" ", "Blank")});
    auto doc = plistArray({PList{{"UTTypeDescription", "Lost"}}});
    auto result = wrappingWindow::mergeUTIs(run, app, doc);
    // An identifier of blanks is an identifier here.
    EXPECT_EQ(column(result), (QStringList{" "}));
    const QString description = doc->objectAtIndex(0)->description();
    // Each refusal gives a log line and then a message, application entries first. Those are named
    // by their UTTypeDescription and "removed"; the document's entry is named by its whole printed
    // form and "not included".
    EXPECT_EQ(run.events, (std::vector<RunEvent>{
                              logLine("Auto Fixed: UTI \"Nameless\" has no identifier and shall be removed."),
                              msg(3, "UTI \"Nameless\" has no identifier and shall be removed."),
                              logLine("Auto Fixed: UTI \"Empty\" has no identifier and shall be removed."),
                              msg(3, "UTI \"Empty\" has no identifier and shall be removed."),
                              logLine("Auto Fixed: UTI \"" + description + "\" has no identifier and shall not be included."),
                              msg(3, "UTI \"" + description + "\" has no identifier and shall not be included."),
                          }));
    // Guards the comparison above, which would also hold if the printed form were empty on both
    // sides.
    EXPECT_TRUE(description.contains(QLatin1String("Lost")));
}

TEST(MergeUTIs, DuplicateIdentifiers) {
    RecordingRunContext run;
    // Two application entries of one identifier: the later is replaced.
    auto result = wrappingWindow::mergeUTIs(run, plistArray({uti("x", "first"), uti("X", "second")}),
                                            plistArray({uti("x", "doc1"), uti("x", "doc2"), uti("new", "n1"), uti("new", "n2")}));
    // Several document entries for one position: the last remains; new ones are all appended.
    EXPECT_EQ(column(result, "UTTypeDescription"), (QStringList{"first", "doc2", "n1", "n2"}));
}

TEST(MergeUTIs, EmptyArrays) {
    RecordingRunContext run;
    EXPECT_EQ(wrappingWindow::mergeUTIs(run, plistArray({}), plistArray({}))->count(), 0);
    // The nameless entry is dropped even when there is nothing to merge it into.
    EXPECT_EQ(column(wrappingWindow::mergeUTIs(run, plistArray({}), plistArray({uti("a"), uti("")}))), (QStringList{"a"}));
}

TEST(MergeArray, KeepsEntriesWithoutIdentifierAndAppendsDocumentsURLTypes) {
    RecordingRunContext run;
    PV scheme = PList{{"CFBundleURLName", "web"}, {"CFBundleURLSchemes", PArray{"x-app"}}};
    // The two empty identifiers match, so "doc empty" takes position 1. Both "web" entries stay
    // although they are equal, and "other" follows, giving four entries.
    auto result = wrappingWindow::mergeArray(run, plistArray({scheme, uti("", "app empty")}),
                                             plistArray({scheme, uti("", "doc empty"), PList{{"CFBundleURLName", "other"}}}));
    // An empty identifier is one like any other; URL types carry none, so both sides stay.
    EXPECT_EQ(column(result, "CFBundleURLName"), (QStringList{"web", "", "web", "other"}));
    EXPECT_EQ(column(result, "UTTypeDescription")[1], QStringLiteral("doc empty"));
    EXPECT_TRUE(run.events.empty());
}

TEST(MergeArray, ExchangedEntryKeepsNoKeyOfTheOldOne) {
    RecordingRunContext run;
    // A match exchanges the whole dictionary; the keys of the two entries are not combined.
    auto result = wrappingWindow::mergeArray(run, plistArray({PList{{"UTTypeIdentifier", "a"}, {"Old", "1"}}}),
                                             plistArray({PList{{"UTTypeIdentifier", "A"}, {"New", "2"}}}));
    ASSERT_EQ(result->count(), 1);
    auto* entry = dynamic_cast<macos::NSDictionary*>(result->objectAtIndex(0));
    EXPECT_FALSE(entry->objectForKey(QStringLiteral("Old")));
    EXPECT_TRUE(entry->objectForKey(QStringLiteral("New")));
}

TEST(Merges, MalformedElementsAreReportedAndSkipped) {
    RecordingRunContext run;
    // The last argument is the name used in reports, and the document's array gets a prefix to
    // tell the two apart. Indexes count input positions, so the numeric identifier is reported as
    // entry 2 although entry 0 was already skipped. A wrong type is reported differently from an
    // absent identifier.
    auto result = wrappingWindow::mergeUTIs(run, plistArray({"text", uti("a"), PList{{"UTTypeIdentifier", 7}}}),
                                            plistArray({5}), QStringLiteral("UTImportedTypeDeclarations"));
    EXPECT_EQ(column(result), (QStringList{"a"}));
    EXPECT_EQ(run.texts(5), (QStringList{
                                "Entry 0 of \"UTImportedTypeDeclarations\" is not a dictionary and was skipped.",
                                "Entry 2 of \"UTImportedTypeDeclarations\" was skipped: its \"UTTypeIdentifier\" is not a text.",
                                "Entry 0 of \"the document's UTImportedTypeDeclarations\" is not a dictionary and was skipped.",
                            }));
    RecordingRunContext other;
    // mergeArray keeps entries without an identifier, but still skips and reports one that is not
    // a dictionary.
    EXPECT_EQ(wrappingWindow::mergeArray(other, plistArray({1, uti("a")}), plistArray({})) ->count(), 1);
    EXPECT_EQ(other.texts(5).size(), 1);
}

TEST(NSArrayMakeMutable, SameElementsInANewArray) {
    auto source = plistArray({uti("a"), uti("b")});
    auto copy = wrappingWindow::NSArrayMakeMutable(source);
    EXPECT_TRUE(copy->Mutable());
    // The array is new but its elements are shared, so adding to the copy leaves the source alone,
    // while changing an element would show in both.
    EXPECT_NE(copy->Handle, source->Handle);
    ASSERT_EQ(copy->count(), 2);
    EXPECT_EQ(copy->objectAtIndex(1), source->objectAtIndex(1));
}

} // namespace
