#pragma once
// The document-type settings of a document ("docTypes"): type name (exact,
// letter case counts) to that type's settings.
#include <QString>
#include <memory>

#include "document/SettingsView.h"
#include "document/documentTypeSettings.h"

class documentTypeContainer : public SettingsView {
public:
    using SettingsView::SettingsView;

    // A view over the stored entry; nil when there is none (or it is no dictionary).
    std::shared_ptr<documentTypeSettings> document(const QString& name) const {
        return overKey<documentTypeSettings>(*this, name);
    }
    // Stores the settings' own dictionary under name, replacing any entry.
    void document(const QString& name, const std::shared_ptr<documentTypeSettings>& settings) {
        storeObject(name, settings);
    }
    // Replaces every entry by a changeable copy (entries read from a file are
    // not). Entries that are no dictionary are left as they are.
    void makeContentsMutable();
};
