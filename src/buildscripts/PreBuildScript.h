#pragma once
// The pre-build script of a Xojo-made application's document: a file of the
// user's whose two constants (App Store edition, sandboxed) follow the
// document. Everything else in it comes back byte for byte.
#include <QByteArray>
#include <QString>
#include <optional>

class crateloomDocument;

namespace buildscripts {

// "preBuildScript.xojo_script"
QString preBuildScriptName();

// The content with both constants at the wanted values; nullopt when it
// already holds them. A constant counts only on a line that begins (blanks
// aside) with "const isAppStoreEdition =" or "const isSandboxed =".
std::optional<QByteArray> updatedPreBuildScript(const QByteArray& content, bool appStore, bool sandboxed);

// Creates or updates the file in the data folder, replacing it in one step;
// false with failedName set when it can't be read or written.
bool createPreBuildScriptFile(crateloomDocument& document, QString& failedName);

} // namespace buildscripts
