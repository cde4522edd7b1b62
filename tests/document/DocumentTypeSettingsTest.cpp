/*
 * Checks how document type entries are stored by name in a container and edited through views that
 * share the stored dictionary. A lookup yields such a view or null, so a change made through it
 * shows up in the entry that was put in. Entries read from a file need makeContentsMutable before
 * they can be edited this way.
 */
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "document/documentTypeContainer.h"

namespace {

TEST(DocumentTypes, EntriesAreLiveAndExact) {
    documentTypeContainer c;
    auto entry = std::make_shared<documentTypeSettings>();
    c.document(QStringLiteral("Viewer Document"), entry);
    // Names are compared with their case, so a different spelling finds nothing.
    EXPECT_EQ(c.document(QStringLiteral("viewer document")), nullptr);
    auto view = c.document(QStringLiteral("Viewer Document"));
    ASSERT_NE(view, nullptr);
    view->isPackage(true);
    EXPECT_TRUE(entry->isPackage());
    view->isPackage(false);
    EXPECT_TRUE(entry->hasKey(QStringLiteral("isPackage"))); // false is stored
    // Passing null for an icon that was never set adds no key, so isPackage stays the only one.
    view->iconFile(nullptr);
    EXPECT_EQ(entry->count(), 1);
    // Storing under an existing name replaces the entry.
    c.document(QStringLiteral("Viewer Document"), std::make_shared<documentTypeSettings>());
    EXPECT_EQ(c.document(QStringLiteral("Viewer Document"))->count(), 0);
    EXPECT_EQ(c.count(), 1);
}

TEST(DocumentTypes, IconFile) {
    QTemporaryDir tmp;
    const QString icon = tmp.filePath(QStringLiteral("Doc.icns"));
    QFile f(icon);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    documentTypeSettings s;
    EXPECT_EQ(s.iconFileName(), QString());
    // An empty stored text counts as no bookmark.
    s.value(QStringLiteral("iconFile"), fw::Variant(QString()));
    EXPECT_EQ(s.iconFile(), nullptr);
    s.iconFile(std::make_shared<TWBookmark>(fw::FileHandle::make(icon), 0));
    EXPECT_EQ(s.iconFileName(), QStringLiteral("Doc.icns"));
    // The icon file was created with no bytes, so its name resolves but there is no image to
    // return.
    EXPECT_EQ(s.iconFileIcon(), nullptr);
    QFile::remove(icon);
    EXPECT_EQ(s.iconFileName(), QString()); // no longer resolves
}

TEST(DocumentTypes, MakeContentsMutableOfAFileAndBadEntries) {
    auto read = NSDictionary::dictionaryWithString(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>A</key><dict><key>isPackage</key><true/></dict>"
        "<key>B</key><dict/>"
        "<key>C</key><dict><key>iconFile</key><string></string></dict>"
        "<key>Bad</key><string>no dictionary</string>"
        "</dict></plist>"));
    ASSERT_NE(read, nullptr);
    // mutableCopy makes only the outer dictionary changeable. The entries inside stay as read
    // until the next call, and isPackage(true) in the loop depends on that call.
    auto c = SettingsView::over<documentTypeContainer>(read->mutableCopy());
    c->makeContentsMutable();
    for (const char* name : {"A", "B", "C"}) {
        auto e = c->document(QString::fromLatin1(name));
        ASSERT_NE(e, nullptr) << name;
        e->isPackage(true); // changeable in place now
        EXPECT_TRUE(c->document(QString::fromLatin1(name))->isPackage());
    }
    // A value that is no dictionary is passed over and not dropped: the lookup gives null, yet the
    // text is still stored.
    EXPECT_EQ(c->document(QStringLiteral("Bad")), nullptr);
    EXPECT_EQ(c->textIn(*c, QStringLiteral("Bad")), QStringLiteral("no dictionary"));
    documentTypeContainer empty;
    empty.makeContentsMutable();
    EXPECT_EQ(empty.count(), 0);
}

} // namespace
