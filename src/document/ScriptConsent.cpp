/*
 * Decides whether a completion script may run by comparing the SHA-256 of its present content with
 * the digest stored for its path. The gate first looks for a matching digest, then either declines
 * with a log line (unattended) or asks through the dialog service, and an accepted dialog stores
 * the new digest. The user defaults table is the shared state; it is read afresh for each check
 * and written back whole after a change.
 */
#include "document/ScriptConsent.h"

#include <QCryptographicHash>

#include "bridge/NSDictionary.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "document/DocumentSettings.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"
#include "services/Preferences.h"

namespace scriptConsent {

namespace {

// The stored table as a new mutable dictionary (empty when absent or of
// another kind).
NSDictionaryRef storedTable() {
    auto table = NSDictionary::make();
    // mutableCopy hands over an owned object, hence the false: the wrapper adopts it without a
    // second retain. Edits touch this copy until storeTable writes it back.
    if (auto* stored = dynamic_cast<macos::NSDictionary*>(Preferences::objectForKey(QString::fromLatin1(kDefaultsKey))))
        table = NSDictionary::make(stored->mutableCopy(), false);
    return table;
}

void storeTable(const NSDictionaryRef& table) {
    Preferences::setObjectforKey(fw::Variant(fw::Pointer{table->Handle}), QString::fromLatin1(kDefaultsKey));
    Preferences::synchronize();
}

} // namespace

bool isBashScript(const fw::FileRef& script) {
    const FileTypeRef type = Otherformats::BashScript();
    return script && type && FileTypeRegistry::acceptsFile({type->name}, script->nativePath());
}

QString notABashScript(const fw::FileRef& script) {
    return QStringLiteral("\"%1\" is not a bash script: only a file ending in \".sh\" runs when wrapping completes.")
        .arg(script ? script->name() : QString());
}

QString digest(const fw::FileRef& script) {
    if (!script)
        return {};
    const fw::CheckedRead read = fw::readRegularFile(script->nativePath(), kMaxScriptBytes);
    if (read.error)
        return {};
    // The hex text is what the table stores, so changing the hash or its encoding makes existing
    // confirmations stop matching.
    return QString::fromLatin1(QCryptographicHash::hash(read.data, QCryptographicHash::Sha256).toHex());
}

bool isConfirmed(const fw::FileRef& script) {
    const QString current = digest(script);
    // The empty test matters: an unreadable script has an empty digest and an unknown path reads
    // as empty text, so the comparison alone would treat the two as a match.
    return !current.isEmpty() && settings::textAt(storedTable(), script->nativePath(), {}) == current;
}

bool confirm(const fw::FileRef& script) {
    const QString current = digest(script);
    if (current.isEmpty())
        return false;
    auto table = storedTable();
    // Setting the path's entry replaces its earlier digest, so one version of a script is
    // confirmed at a time.
    table->value(script->nativePath(), current);
    storeTable(table);
    return true;
}

void revoke(const fw::FileRef& script) {
    if (!script)
        return;
    auto table = storedTable();
    table->remove(script->nativePath());
    storeTable(table);
}

bool mayRun(const fw::FileRef& script, bool unattended, const std::function<void(const QString&)>& log,
            QWidget* parent) {
    if (isConfirmed(script))
        return true;
    const QString path = script ? script->nativePath() : QString();
    // An unattended run has nobody to answer, so it returns before the dialog is built and leaves
    // the stored table untouched.
    if (unattended) {
        if (log)
            log(QStringLiteral("The completion script \"%1\" was not run: it has not been confirmed, or it changed "
                               "since it was.")
                    .arg(path));
        return false;
    }
    docframework::MessageDialogRequest ask;
    ask.message = QStringLiteral("Run the completion script \"%1\"?").arg(script ? script->name() : QString());
    ask.explanation = QStringLiteral("The script at %1 is new or has changed since you last allowed it. It runs with "
                                     "your rights once the application is wrapped.")
                          .arg(path);
    ask.actionCaption = QStringLiteral("Run Script");
    ask.cancelCaption = QStringLiteral("Don't Run");
    ask.cancelShown = true;
    ask.icon = docframework::DialogIcon::Caution;
    ask.sheetParent = parent;
    if (docframework::dialogs().showMessageDialog(ask) != docframework::DialogButton::Action) {
        if (log)
            log(QStringLiteral("The completion script \"%1\" was not run.").arg(path));
        return false;
    }
    // Agreement alone is not enough: confirm hashes the file again, and if it cannot be read the
    // answer is still false and nothing is stored.
    return confirm(script);
}

} // namespace scriptConsent
