/*
 * Answers questions about property-list keys by passing each to the function registered for it in
 * the one shared table, with a plain default where none is registered.
 */
#include "controls/PlistKeyTable.h"

#include <QMenu>

PlistKeyTable& PlistKeyTable::shared() {
    static PlistKeyTable table;
    return table;
}

QMenu* PlistKeyTable::menu(bool readable, bool withOther) const {
    return buildMenu ? buildMenu(readable, withOther) : new QMenu;
}

QString PlistKeyTable::typeOf(const QString& key) const {
    // An empty answer from a registered keyType becomes "String" too.
    const QString type = keyType ? keyType(key) : QString();
    return type.isEmpty() ? QStringLiteral("String") : type;
}

std::shared_ptr<fw::Dictionary> PlistKeyTable::names() const { return readableNames ? readableNames() : nullptr; }
