#pragma once
// What the property-list editor needs of the Info.plist key table, which
// lives in a higher layer: that layer registers these at start-up. Without
// them the key menu is empty, every key reads "String" and names stay raw.
#include <QString>
#include <functional>
#include <memory>

#include "framework/Dictionary.h"

class QMenu;

struct PlistKeyTable {
    // A new menu (owned by the caller) whose submenus group the known keys;
    // each key action's text is its readable name (readable) or the raw key,
    // its data always the raw key; withOther puts an "Other" item and a
    // separator first.
    std::function<QMenu*(bool readable, bool withOther)> buildMenu;
    // "Boolean", "Integer" or "String"; "String" for an unknown key.
    std::function<QString(const QString& key)> keyType;
    // Raw key to readable name.
    std::function<std::shared_ptr<fw::Dictionary>()> readableNames;

    static PlistKeyTable& shared();

    // The registered forms, or their empty answers.
    QMenu* menu(bool readable, bool withOther) const;
    QString typeOf(const QString& key) const;
    std::shared_ptr<fw::Dictionary> names() const;
};
