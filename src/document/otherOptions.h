#pragma once
// The cleaning options of a document ("others"): what a run deletes, which
// architectures it keeps, the per-file manual-control table, and what
// happens when a wrap completes. A run keeps one view from makeEasy to
// releaseEasy: the lookup tables it fills live in the view object, never in
// the settings.
#include <QString>
#include <QStringList>
#include <memory>

#include "document/SettingsView.h"
#include "framework/Dictionary.h"
#include "services/TWBookmark.h"

namespace otherOptionsModule {
enum deploymentTarget : int64_t { targetBoth = 0, targetAppStoreOnly = 1, targetOther = 2 };
} // namespace otherOptionsModule

class otherOptions : public SettingsView {
public:
    using SettingsView::SettingsView;

    // Per-file actions of the manual-control table.
    enum action : int64_t {
        actionNone = 0,
        actionIgnore = 1,
        actionDeleteMAS = 2,
        actionDeleteOther = 3,
        actionNotExecutable = 4,
        actionDelete = 7,
        actionRequiresIdentity = 9,
    };

    // Whether a rule bound to target applies to the run whose identity is codesignature.
    bool applyCleaning(int64_t target) const;
    // Fills the run cache from the run's signing identity and these settings.
    // Malformed entries of the table are skipped and reported to log.
    void makeEasy(const QString& signingIdentity, const SettingsLog& log = {});
    void releaseEasy();

    // The stored entry object is entry itself. Paths are compared exactly here.
    void setManualControl(const QString& relativePath, const NSDictionaryRef& entry);
    void removeManualControl(const QString& relativePath);
    // nil without a table; otherwise each path to a framework copy of its
    // entry, "action" a plain integer. Entries that are no dictionary or have
    // no readable action are left out (and reported to log).
    std::shared_ptr<fw::Dictionary> manualControlList(const SettingsLog& log = {}) const;
    // A view over the stored entry; nil when there is none.
    NSDictionaryRef manualControl(const QString& relativePath) const;
    // Moves the per-file lists of older editions into the table. Malformed
    // elements are skipped with a line to log; the migration always finishes.
    void updateToManualControl(const SettingsLog& log = {});

    // The stored "cleaning" dictionary, or a new empty one that is not stored.
    NSDictionaryRef cleaning() const;
    void cleaning(const NSDictionaryRef& d);
    NSArrayRef cleanByFileExtensions() const { return arrayIn(*cleaning(), QStringLiteral("cleanByFileExtension")); }
    void cleanByFileExtensions(const NSArrayRef& extensions);
    int64_t cleanFileExtenstionsTarget() const {
        return integerIn(*cleaning(), QStringLiteral("cleaningFileExtensionTarget"), 0);
    }
    void cleanFileExtenstionsTarget(int64_t v) { setCleaningInteger(QStringLiteral("cleaningFileExtensionTarget"), v); }
    int64_t cleanLanguageTarget() const { return integerIn(*cleaning(), QStringLiteral("cleanLanguageTarget"), 0); }
    void cleanLanguageTarget(int64_t v) { setCleaningInteger(QStringLiteral("cleanLanguageTarget"), v); }
    NSDictionaryRef cleanTheseLanguages() const { return dictionaryIn(*cleaning(), QStringLiteral("cleanTheseLanguages")); }
    void cleanTheseLanguages(const NSDictionaryRef& languages);
    // 0 Intel 32 and 64-bit, 1 Intel 32-bit, 2 Intel 64-bit, 3 no architecture cleaning.
    int64_t cleanArchitecture() const { return integerIn(*cleaning(), QStringLiteral("cleanArchitecture"), 0); }
    void cleanArchitecture(int64_t v) { setCleaningInteger(QStringLiteral("cleanArchitecture"), v); }

    bool validateRetinaAssests() const { return boolValue(QStringLiteral("validateRetinaAssests"), false); }
    void validateRetinaAssests(bool v) { storeBoolUnlessDefault(QStringLiteral("validateRetinaAssests"), v, false); }
    std::shared_ptr<TWBookmark> bashScript() const { return bookmarkValue(QStringLiteral("bashScriptBookmark")); }
    void bashScript(const std::shared_ptr<TWBookmark>& b) { storeBookmark(QStringLiteral("bashScriptBookmark"), b); }
    bool completedShowInFinder() const { return boolValue(QStringLiteral("completedShowInFinder"), false); }
    void completedShowInFinder(bool v) { storeBoolUnlessDefault(QStringLiteral("completedShowInFinder"), v, false); }
    bool disableUTIFixing() const { return boolValue(QStringLiteral("disableUTIFixing"), false); }
    void disableUTIFixing(bool v) { storeBoolUnlessDefault(QStringLiteral("disableUTIFixing"), v, false); }
    bool removeResourceForks() const { return boolValue(QStringLiteral("removeResourceForks"), false); }
    void removeResourceForks(bool v) { storeBoolUnlessDefault(QStringLiteral("removeResourceForks"), v, false); }
    bool removeACLs() const { return boolValue(QStringLiteral("removeACLs"), false); }
    void removeACLs(bool v) { storeBoolUnlessDefault(QStringLiteral("removeACLs"), v, false); }
    bool removeXATTRS() const { return boolValue(QStringLiteral("removeXATTRS"), false); }
    void removeXATTRS(bool v) { storeBoolUnlessDefault(QStringLiteral("removeXATTRS"), v, false); }
    bool removeQuarantine() const { return boolValue(QStringLiteral("removeQuarantine"), false); }
    void removeQuarantine(bool v) { storeBoolUnlessDefault(QStringLiteral("removeQuarantine"), v, false); }

    // The run cache (letter case ignored in both tables).
    QString codesignature;
    std::shared_ptr<fw::Dictionary> searchExtensions;  // extension (no dot) to true
    std::shared_ptr<fw::Dictionary> searchIgnoreFiles; // relative path to true
    QStringList searchFalseExecutables;

    // The dictionary under key in d when it can be changed in place, else a
    // mutable copy of it (not stored), else nil.
    static NSDictionaryRef mutableDictionaryIn(const NSDictionary& d, const QString& key);

private:
    NSDictionaryRef editableCleaning() const;
    void setCleaningInteger(const QString& key, int64_t v);
    void storeCleaningValue(const QString& key, const std::shared_ptr<NSObject>& v);
    NSDictionaryRef table() const { return dictionaryValue(QStringLiteral("manualControl")); }
};
