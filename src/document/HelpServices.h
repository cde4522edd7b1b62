#pragma once
// What the settings document needs of help-book authoring: the manifest of a
// help book the program builds, a live view over its dictionary. The
// authoring subsystem gives it its content.
#include "document/SettingsView.h"

class helpManifest : public SettingsView {
public:
    using SettingsView::SettingsView;
};
