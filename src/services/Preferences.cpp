/*
 * Reads and writes single values in the user defaults, and can delete the whole domain after
 * asking the user. The typed accessors share one pattern: inside objcGuard they fetch the defaults
 * object through defaults() and send it one message. checkForHardReset goes another way, running a
 * separate tool on the domain and then synchronizing. The only state kept here is the pair of
 * hooks that stand in for the keyboard and the message box, guarded by g_hooksMutex.
 */
#include "services/Preferences.h"
#include "framework/Localized.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <unistd.h>
#include <QPushButton>

#include "bridge/Halyard2015.h"
#include "bridge/MenuItems.h"
#include "bridge/ObjCGuard.h"
#include "framework/ChildProcess.h"
#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "macos/UserDefaults.h"

namespace Preferences {

namespace {

// Callers use this inside their own objcGuard block, and standardUserDefaults opens another, so
// the guards nest.
macos::NSUserDefaults* defaults() {
    return macos::messageTarget<macos::NSUserDefaults>(standardUserDefaults(), "standardUserDefaults");
}

// The language has no effect on the result: a caller that passes one gets the same text as a
// caller that passes none.
QString caption(const char* key, const char* english, const QString& language) {
    Q_UNUSED(language); // the installed translators are those of the user's language
    return fw::localizedText("Preferences", key, QString::fromUtf8(english));
}

using fw::replaceFirst;

// Asks for the keys' state at this moment, as keyboardModifiers() would only reflect the events Qt
// has already handled. Further keys don't matter: Command, Option and Shift together still count.
bool keyboardHoldsCommandAndOption() {
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::AltModifier);
}

bool askWithMessageBox(const HardResetQuestion& q) {
    QMessageBox box;
    box.setWindowTitle(q.title);
    box.setIcon(QMessageBox::Warning);
    box.setText(q.message);
    box.setInformativeText(q.explanation);
    QPushButton* reset = box.addButton(q.actionCaption, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(reset);
    box.exec();
    // Comparing the button itself means that Cancel, Escape and closing the box all count as a
    // refusal.
    return box.clickedButton() == reset;
}

QMutex g_hooksMutex;
ModifierProbe g_keysHeld;
ResetConfirmation g_confirm;

} // namespace

QString kAreYouSureYouWantToResetAppnamesPreferences(const QString& language) {
    return caption("Preferences.kAreYouSureYouWantToResetAppnamesPreferences",
                   "Are you sure you want to reset <appName>'s preferences?", language);
}

QString kResettingThePreferencesMayHelpWithTroubleShootingAndShouldntAffectAnyDocumentsPleaseNoteThatThisOperationCannotBeUndone(
    const QString& language) {
    return caption("Preferences.kResettingThePreferencesMayHelpWithTroubleShootingAndShouldntAffectAnyDocumentsPleaseNo"
                   "teThatThisOperationCannotBeUndone",
                   "Resetting the preferences may help with trouble shooting and shouldn't affect any documents. "
                   "Please note that this operation cannot be undone.",
                   language);
}

QString kReset(const QString& language) { return caption("Preferences.kReset", "Reset", language); }

// Both hooks change under one lock, so checkForHardReset can't pair the probe of one call with the
// confirmation of another.
void setHardResetHooks(ModifierProbe keysHeld, ResetConfirmation confirm) {
    QMutexLocker lock(&g_hooksMutex);
    g_keysHeld = std::move(keysHeld);
    g_confirm = std::move(confirm);
}

macos::id standardUserDefaults() {
    return objcGuard([] { return static_cast<macos::id>(macos::NSUserDefaults::standardUserDefaults()); });
}

QString stringForKey(const QString& key) {
    return objcGuard([&] {
        macos::NSString* s = defaults()->stringForKey(key);
        // A nil string becomes a null QString, so callers testing isEmpty() treat an absent key
        // and a stored empty text alike.
        return s ? s->string() : QString();
    });
}

int32_t integerForKey(const QString& key) {
    // The cast keeps 32 bits, so only a number within int32_t's range comes back unchanged.
    return objcGuard([&] { return int32_t(defaults()->integerForKey(key)); });
}

// Takes the value first, as setObjectforKey does, whereas setBoolforKey and setDoubleforKey take
// the key first. Swapping the arguments of the Bool or Double setter is easily done when copying a
// call.
void setIntegerforKey(int32_t value, const QString& key) {
    objcGuard([&] { defaults()->setInteger(value, key); });
}

bool boolForKey(const QString& key) {
    return objcGuard([&] { return defaults()->boolForKey(key); });
}

void setBoolforKey(const QString& key, bool value) {
    objcGuard([&] { defaults()->setBool(value, key); });
}

double doubleForKey(const QString& key) {
    return objcGuard([&] { return defaults()->doubleForKey(key); });
}

void setDoubleforKey(const QString& key, double value) {
    objcGuard([&] { defaults()->setDouble(value, key); });
}

macos::id objectForKey(const QString& key) {
    return objcGuard([&] { return defaults()->objectForKey(key); });
}

void setObjectforKey(const fw::Variant& value, const QString& key) {
    // The cast checks nothing, so a Pointer variant must really hold a Cocoa object. The
    // conversion of other kinds runs outside objcGuard, which covers only the store below.
    macos::id object = value.kind() == fw::Kind::Pointer ? static_cast<macos::id>(value.get<fw::Pointer>().value)
                                                         : Halyard2015::NSObjectRef(value);
    // Catches a nil pointer as well as a conversion that gave nil. Returning here leaves whatever
    // the key held before untouched.
    if (!object) {
        fw::systemLog(QStringLiteral("Preferences.setObjectforKey cannot assign value to \"") + key +
                      QStringLiteral("\" as value didn't translate."));
        return;
    }
    objcGuard([&] { defaults()->setObject(object, key); });
}

bool synchronize() {
    return objcGuard([] { return defaults()->synchronize(); });
}

// Works in three stages: pick the hooks, ask only if the keys are held, and run the deletion only
// if the user agrees. A failed deletion is logged and not reported to the caller.
void checkForHardReset() {
    ModifierProbe keysHeld;
    ResetConfirmation confirm;
    {
        QMutexLocker lock(&g_hooksMutex);
        // The choice is made on copies under the lock, but the hooks run after it is released.
        // Otherwise a modal question would block setHardResetHooks for as long as it stays open.
        keysHeld = g_keysHeld ? g_keysHeld : ModifierProbe(keyboardHoldsCommandAndOption);
        confirm = g_confirm ? g_confirm : ResetConfirmation(askWithMessageBox);
    }
    if (keysHeld()) {
        const QString appName = Halyard2015::localizedAppName();
        HardResetQuestion q;
        q.title = appName;
        // With the English text and an application called Demo, this asks "Are you sure you want
        // to reset Demo's preferences?"
        q.message = replaceFirst(kAreYouSureYouWantToResetAppnamesPreferences(), QStringLiteral("<appName>"), appName);
        q.explanation =
            kResettingThePreferencesMayHelpWithTroubleShootingAndShouldntAffectAnyDocumentsPleaseNoteThatThisOperationCannotBeUndone();
        q.actionCaption = kReset();
        if (confirm(q)) {
            // The domain the store itself uses (the bundle identifier, or the
            // program's name without one), as one argument: no shell reads it.
            const QString domain = objcGuard([] { return defaults()->domainName(); });
            fw::ToolStart start;
            start.program = macos::platformPath(QStringLiteral("/usr/bin/defaults"));
            start.arguments = {QStringLiteral("delete"), domain};
            const fw::Expected<fw::ToolRun> run = fw::runTool(start);
            // Three outcomes count as failure: the tool didn't start, ended abnormally, or
            // returned a non-zero code. The test of run comes first because the other two read
            // through it. The log gets the start error in the first case and the tool's own output
            // in the others, for example when it exits with 1.
            if (!run || !run->exitedNormally || run->exitCode != 0)
                fw::systemLog(QStringLiteral("Preferences.checkForHardReset unable to delete the preferences plist file ") +
                              (run ? QString::fromUtf8(run->output) : run.error().message));
        }
    }
    // Comes after the tool's run, so the deletion made by that other process precedes it. The
    // result is dropped.
    synchronize();
}

} // namespace Preferences
