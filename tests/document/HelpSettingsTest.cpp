/*
 * Exercises the help settings as a view over a dictionary, where the bookmark object is cached in
 * the view and the manifest is wrapped anew on each call. Several views may share one dictionary,
 * but each has its own cached bookmark. That is why the tests open a second view when they want
 * the stored text to be read again.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "document/helpSettings.h"

namespace {

TEST(HelpSettings, BookmarkIsCachedAndSetterReplacesIt) {
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath(QStringLiteral("Viewer.help"));
    const QString book = tmp.filePath(QStringLiteral("Viewer.help"));
    helpSettings h;
    EXPECT_EQ(h.bookmark(), nullptr);
    // A null file counts as a match with or without a stored bookmark, while a real file never
    // matches when no bookmark is there.
    EXPECT_TRUE(h.isFile(nullptr));
    EXPECT_FALSE(h.isFile(fw::FileHandle::make(book)));

    h.identifier(QStringLiteral("Viewer Help"));
    h.foldername(QStringLiteral("Viewer.help"));
    auto b = std::make_shared<TWBookmark>(fw::FileHandle::make(book), 0);
    h.bookmark(b);
    // The setter keeps the very object it was given, so the getter does not rebuild it from the
    // stored text.
    EXPECT_EQ(h.bookmark(), b);
    // A second view over the same dictionary makes the bookmark once and keeps it.
    helpSettings other(h.Handle, true);
    auto first = other.bookmark();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(other.bookmark(), first);
    EXPECT_TRUE(other.isFile(fw::FileHandle::make(book)));
    EXPECT_TRUE(other.isFile(nullptr));
    EXPECT_FALSE(other.isFile(fw::FileHandle::make(tmp.path())));

    // Null removes just the bookmark key and leaves the other help values alone.
    h.bookmark(nullptr);
    EXPECT_FALSE(h.hasKey(QStringLiteral("bookmark")));
    EXPECT_EQ(h.identifier(), QStringLiteral("Viewer Help"));
    EXPECT_EQ(h.foldername(), QStringLiteral("Viewer.help"));
}

TEST(HelpSettings, GoneBookmarkMatchesNoFile) {
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath(QStringLiteral("Gone.help"));
    const QString book = tmp.filePath(QStringLiteral("Gone.help"));
    helpSettings h;
    // The saved text is written directly under the key, going around the setter, so no bookmark
    // object is cached. The folder is then deleted before a new view has to resolve it.
    h.value(QStringLiteral("bookmark"),
            fw::Variant(TWBookmark(fw::FileHandle::make(book), 0).saveData(0)));
    QDir(book).removeRecursively();
    helpSettings fresh(h.Handle, true);
    EXPECT_FALSE(fresh.isFile(fw::FileHandle::make(book)));
}

TEST(HelpSettings, ManifestIsALiveViewAndWrongKindsAreDefaults) {
    helpSettings h;
    EXPECT_EQ(h.manifest(), nullptr);
    h.manifest(std::make_shared<helpManifest>());
    auto a = h.manifest();
    auto b = h.manifest();
    ASSERT_NE(a, nullptr);
    // Two different view objects over one dictionary: the title set through a is read through b.
    EXPECT_NE(a, b);
    a->value(QStringLiteral("title"), fw::Variant(QStringLiteral("T")));
    EXPECT_EQ(b->lookup(QStringLiteral("title"), {}).toText(), QStringLiteral("T"));
    h.manifest(nullptr);
    EXPECT_FALSE(h.hasKey(QStringLiteral("helpManifest")));

    h.value(QStringLiteral("helpManifest"), fw::Variant(QStringLiteral("not a dictionary")));
    h.value(QStringLiteral("onlyOnBuild"), fw::Variant(QStringLiteral("yes")));
    h.value(QStringLiteral("identifier"), fw::Variant(int64_t(1)));
    EXPECT_EQ(h.manifest(), nullptr);
    EXPECT_FALSE(h.onlyOnBuild());
    EXPECT_EQ(h.identifier(), QString());
    h.onlyOnBuild(false);
    // False is stored rather than removed, and here it replaces the text of the wrong kind.
    EXPECT_TRUE(h.hasKey(QStringLiteral("onlyOnBuild")));
}

} // namespace
