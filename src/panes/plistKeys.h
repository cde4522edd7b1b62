#pragma once
// The program's vocabulary of Info.plist keys: short readable names for
// display, the value type a new entry of a key takes, and the grouped menu
// from which a key is picked. Everything here is a fixed text of the module
// except the caption of the "Other" item, which is localisable.
//
// Look-ups ignore letter case; the key an item of the menu stands for is its
// data (the raw key), never its text, since several keys share a readable
// name. Main thread only, except UTImportedTypeDeclarations.
#include <QString>
#include <QStringList>
#include <memory>

#include "framework/Dictionary.h"
#include "wraprun/BundleChecks.h" // plistKeys::UTImportedTypeDeclarations

class QMenu;

namespace plistKeys {

// The readable name of key; the key itself when it has none.
QString readableName(const QString& key);
// "Boolean", "Integer" or "String"; "String" for a key the table lacks.
QString keyType(const QString& key);
// The shared readable-name table (the same object on every call); callers
// only look keys up in it.
std::shared_ptr<fw::Dictionary> readableNames();

// A new menu owned by the caller: with withOther an "Other" action and a
// separator, then one submenu per group whose actions carry their key as
// data and show the readable name (useReadableNames) or the raw key.
QMenu* buildMenu(bool useReadableNames, bool withOther);
// Appends one key action per key to parent, in order.
void addChunkToMenu(QMenu* parent, const QStringList& keys, bool useReadableNames);

// The caption of the item that lets the user type a key of his own.
QString kOther(const QString& language = {});

// Whether the tables have been built (they are built on first look-up).
bool tablesBuilt();
// Builds both tables anew.
void init();

// Hands the menu, the types and the names to the property-list editor.
void registerWithKeyEditor();

} // namespace plistKeys
