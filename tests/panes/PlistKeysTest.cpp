/*
 * Checks the tables behind the property list editor: the readable name and value type of a key,
 * the menu that offers the keys in groups, the same data reached through PlistKeyTable, and the
 * rows of App Store categories. Much of it rests on exact counts and fixed positions, so a key or
 * category added to the tables means new numbers here. Each menu built is owned by the test that
 * asked for it, while the list of names is shared. Menus are widgets, so a QApplication must exist
 * before these tests run.
 */
#include <QMenu>
#include <QSet>
#include <gtest/gtest.h>

#include "controls/PlistKeyTable.h"
#include "panes/appStoreCategories.h"
#include "panes/plistKeys.h"

namespace {

// Collects the entries one level down, in menu order. Top items without a submenu, such as a
// separator, add nothing, and a submenu inside a group would count as one entry. The pointers are
// good only while the menus live.
QList<QAction*> keyItems(QMenu* root) {
    QList<QAction*> out;
    for (QAction* a : root->actions())
        if (a->menu())
            out += a->menu()->actions();
    return out;
}

TEST(PlistKeys, NamesAndTypes) {
    struct Case {
        const char* key;
        const char* name;
        const char* type;
    };
    // Name and type are looked up apart: SUScheduledCheckInterval is shown as the key itself and
    // still has the type Integer. An empty key gives an empty name and String.
    const Case cases[] = {
        {"CFBundleIdentifier", "Bundle identifier", "String"},
        {"SUScheduledCheckInterval", "SUScheduledCheckInterval", "Integer"},
        {"LSUIElement", "UI Element", "Integer"},
        {"LSUIPresentationMode", "Presentation mode", "Integer"},
        {"LSVisibleInClassic", "Show in Classic", "Integer"},
        {"NSUserNotificationAlertStyle", "Notification type", "String"},
        {"NSHighResolutionCapable", "Supports Retina", "Boolean"},
        {"NSUbiquitousDisplaySet", "NSUbiquitousDisplaySet", "String"},
        {"DTSDKName", "DTSDKName", "String"},
        {"NSLocationAlwaysUsageDescription", "Location Usage Description", "String"},
        {"UTImportedTypeDeclarations", "Imporatable UTI Types", "String"},
        {"cfbundlename", "Bundle Name", "String"}, // letter case ignored
        {"", "", "String"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plistKeys::readableName(QString::fromLatin1(c.key)), QString::fromLatin1(c.name)) << c.key;
        EXPECT_EQ(plistKeys::keyType(QString::fromLatin1(c.key)), QString::fromLatin1(c.type)) << c.key;
    }
    EXPECT_EQ(plistKeys::readableNames()->count(), 54);
    EXPECT_EQ(plistKeys::readableNames(), plistKeys::readableNames()); // shared, not copied
    // Counts the keys whose type isn't String: two of these three, without telling which.
    int typed = 0;
    for (const char* k : {"NSSupportsAutomaticTermination", "SUAllowsAutomaticUpdates", "NSContactsUsageDescription"})
        typed += plistKeys::keyType(QString::fromLatin1(k)) != QLatin1String("String") ? 1 : 0;
    EXPECT_EQ(typed, 2);
    EXPECT_EQ(plistKeys::UTImportedTypeDeclarations(), QStringLiteral("UTImportedTypeDeclarations"));
}

TEST(PlistKeys, Menu) {
    std::unique_ptr<QMenu> raw(plistKeys::buildMenu(false, false));
    ASSERT_EQ(raw->actions().size(), 11);
    EXPECT_EQ(raw->actions().first()->text(), QStringLiteral("Commonly added"));
    EXPECT_EQ(raw->actions().last()->text(), QStringLiteral("Compiler Information"));
    const QList<QAction*> rawKeys = keyItems(raw.get());
    ASSERT_EQ(rawKeys.size(), 64);
    QSet<QString> distinct;
    for (QAction* a : rawKeys) {
        EXPECT_EQ(a->text(), a->data().toString());
        distinct.insert(a->data().toString());
    }
    // 64 entries with 61 different keys: three entries repeat a key that is already in the menu.
    EXPECT_EQ(distinct.size(), 61);

    std::unique_ptr<QMenu> readable(plistKeys::buildMenu(true, true));
    const QList<QAction*> top = readable->actions();
    // The 11 groups plus an item "Other" and a separator in front of them.
    ASSERT_EQ(top.size(), 13);
    EXPECT_EQ(top[0]->text(), QStringLiteral("Other"));
    // Key entries carry their key as data, so the missing data sets this item apart from them.
    EXPECT_FALSE(top[0]->data().isValid());
    EXPECT_TRUE(top[1]->isSeparator());
    const QList<QAction*> keys = keyItems(readable.get());
    // Still 64, because "Other" and the separator have no submenu to collect from.
    ASSERT_EQ(keys.size(), 64);
    EXPECT_EQ(keys[0]->text(), QStringLiteral("Copyright"));
    EXPECT_EQ(keys[0]->data().toString(), QStringLiteral("NSHumanReadableCopyright"));
    int locations = 0;
    for (QAction* a : keys)
        if (a->text() == QLatin1String("Location Usage Description"))
            ++locations;
    EXPECT_EQ(locations, 3); // three keys under one name, each its own data
    std::unique_ptr<QMenu> again(plistKeys::buildMenu(true, true));
    // The first menu is still alive here, so a different address proves a newly built one, not
    // reused memory.
    EXPECT_NE(again.get(), readable.get());
}

TEST(PlistKeys, KeyEditorHook) {
    // Has to come first: the lookups below go through the shared table and expect the data of
    // plistKeys in it.
    plistKeys::registerWithKeyEditor();
    std::unique_ptr<QMenu> menu(PlistKeyTable::shared().menu(true, false));
    EXPECT_EQ(menu->actions().size(), 11);
    EXPECT_EQ(PlistKeyTable::shared().typeOf(QStringLiteral("LSUIElement")), QStringLiteral("Integer"));
    EXPECT_EQ(PlistKeyTable::shared().names(), plistKeys::readableNames());
}

TEST(AppStoreCategories, Rows) {
    const QList<appStoreCategories::Row> rows = appStoreCategories::all();
    ASSERT_EQ(rows.size(), 44);
    EXPECT_EQ(rows[0].text, QStringLiteral("None"));
    EXPECT_FALSE(rows[0].value.has_value());
    // The dividers between the groups of rows; like "None", they have no value.
    for (int i : {1, 7, 28}) {
        EXPECT_EQ(rows[i].text, QStringLiteral("-"));
        EXPECT_FALSE(rows[i].value.has_value());
    }
    QSet<QString> values;
    for (const auto& row : rows)
        if (row.value) {
            EXPECT_TRUE(row.value->startsWith(QStringLiteral("public.app-category."))) << row.value->toStdString();
            values.insert(*row.value);
        }
    // 44 rows less "None" and three dividers leaves 40, so every other row has a value of its own.
    EXPECT_EQ(values.size(), 40);
    EXPECT_EQ(rows[3].text, QStringLiteral("Developer Tools"));
    EXPECT_EQ(rows[24].text, QStringLiteral("Games - Sports"));
    EXPECT_EQ(*rows[24].value, QStringLiteral("public.app-category.sports-games"));
    // Row 24 is the games category and row 39 the plain one; their values differ only in the
    // ending.
    EXPECT_EQ(*rows[39].value, QStringLiteral("public.app-category.sports"));
    EXPECT_EQ(*rows[9].value, QStringLiteral("public.app-category.action-games"));
    EXPECT_EQ(rows[29].text, QStringLiteral("Graphics & Design")); // shown with one ampersand
    // The constant keeps the ampersand doubled, as Qt takes a single one in menu and button texts
    // for a shortcut mark.
    EXPECT_EQ(appStoreCategories::kGraphicsDesign(), QStringLiteral("Graphics && Design"));
    EXPECT_EQ(*rows[43].value, QStringLiteral("public.app-category.weather"));
    const auto pairs = appStoreCategories::popupRows();
    ASSERT_EQ(pairs.size(), 44);
    // The pairs have no optional value: a row without one gets an empty string instead.
    EXPECT_EQ(pairs[0], std::make_pair(QStringLiteral("None"), QString()));
    EXPECT_EQ(pairs[2].second, QStringLiteral("public.app-category.business"));
    const auto other = appStoreCategories::all();
    EXPECT_EQ(other.size(), rows.size());
    EXPECT_EQ(other[10].text, rows[10].text);
}

} // namespace
