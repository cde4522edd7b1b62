// The readable names of the entitlement keys, the full table that the
// property-list viewer and the run's entitlement checks show.
#include "panes/CapabilitiesPane.h"

#include "wraprun/BundleChecks.h"

namespace capabilities {

// Builds a new dictionary on every call, so a caller that changes its copy leaves the next
// caller's table as it was. The keys are the full entitlement identifiers and the values are the
// display names. A key that the table lacks has no readable name here, so a viewer that meets one
// must have its own fallback.
std::shared_ptr<fw::Dictionary> humanReadableKeys() {
    // Each row is a key followed by its name. The keys that the sandbox pane writes for its
    // switches, folder popups, Mach services and application groups appear here in the same
    // spelling, so a key changed there must be changed here too, or its name is no longer found.
    // The names hold a single "&", as in "Open & Save dialog Access", unlike the pane's captions,
    // which double it for Qt.
    static const char* const names[][2] = {
        {"com.apple.developer.game-center", "Game Center"},
        // The key the document's save writes for the Maps service.
        {"com.apple.developer.maps", "Maps"},
        {"com.apple.security.device.bluetooth", "Bluetooth Access"},
        {"com.apple.security.files.bookmarks.app-scope", "App Scoped Bookmarks"},
        {"com.apple.security.files.bookmarks.document-scope", "Document Scoped Bookmarks"},
        {"com.apple.security.personal-information.calendars", "Calendar Access"},
        {"com.apple.security.personal-information.addressbook", "Contacts Access"},
        {"com.apple.security.files.user-selected.executable", "Create Executable files"},
        {"com.apple.security.files.user-selected.read-only", "Open dialog Access"},
        {"com.apple.security.files.user-selected.read-write", "Open & Save dialog Access"},
        {"com.apple.security.files.downloads.read-write", "Downloads Folder: Read & Write"},
        {"com.apple.application-identifier", "iCloud Application Identifier"},
        {"com.apple.developer.ubiquity-container-identifiers", "iCloud Container Identifiers"},
        {"com.apple.developer.ubiquity-kvstore-identifier", "iCloud Key/Value Storage"},
        {"com.apple.security.inherit", "Inherit entitlements from parent app"},
        {"com.apple.security.device.camera", "iSight camera Access"},
        {"com.apple.security.personal-information.location", "Computers physical location"},
        {"com.apple.security.device.microphone", "Microphone Access"},
        {"com.apple.security.assets.movies.read-only", "Movies Folder: Read Only"},
        {"com.apple.security.assets.movies.read-write", "Movies Folder: Read & Write"},
        {"com.apple.security.assets.music.read-only", "Music Folder: Read Only"},
        {"com.apple.security.assets.music.read-write", "Music Folder: Read & Write"},
        {"com.apple.security.network.client", "Networking: Client"},
        {"com.apple.security.network.server", "Networking: Server"},
        {"com.apple.security.assets.pictures.read-only", "Pictures Folder: Read Only"},
        {"com.apple.security.assets.pictures.read-write", "Pictures Folder: Read & Write"},
        {"com.apple.security.print", "Printing Capable"},
        {"com.apple.developer.aps-environment", "Push Notifications"},
        {"com.apple.security.app-sandbox", "App Sandbox Enabled"},
        {"com.apple.security.scripting-targets", "Scripting Targets"},
        {"com.apple.security.device.serial", "Legacy Serial Device Access"},
        {"com.apple.security.temporary-exception.shared-preference.read-only", "Shared Preferences: Read Only"},
        {"com.apple.security.temporary-exception.shared-preference.read-write", "Shared Preferences: Read & Write"},
        {"com.apple.security.temporary-exception.files.absolute-path.read-only", "Temporary-Absolute Path: Read Only"},
        {"com.apple.security.temporary-exception.files.absolute-path.read-write", "Temporary-Absolute Path: Read & Write"},
        {"com.apple.security.temporary-exception.apple-events", "Temporary-Apple Events"},
        {"com.apple.security.temporary-exception.audio-unit-host", "Temporary-Unsafe Audio plugins"},
        {"com.apple.security.temporary-exception.mach-lookup.global-name", "Temporary-Mach Lookups"},
        {"com.apple.security.temporary-exception.files.home-relative-path.read-only", "Temporary-Relative Path: Read Only"},
        {"com.apple.security.temporary-exception.files.home-relative-path.read-write", "Temporary-Relative Path: Read & Write"},
        {"com.apple.security.application-groups", "Application Groups"},
        {"com.apple.security.device.audio-video-bridging", "Audio Video Bridging"},
        {"com.apple.security.device.usb", "USB Device Access"},
    };
    // The table is filled afresh from the static rows, which stay constant and are only read.
    auto table = fw::Dictionary::make();
    // The size is taken from the array itself, so a row can be added or dropped without a count to
    // keep in step. The cast turns the unsigned std::size into Qt's signed size type.
    table->reserve(qsizetype(std::size(names)));
    // The keys are plain ASCII, for which Latin-1 is exact. The names go through UTF-8, so a name
    // with an accented letter can be added without touching this loop.
    for (const auto& pair : names)
        table->setValue(QString::fromLatin1(pair[0]), QString::fromUtf8(pair[1]));
    // The result is shared and never null, and nothing here keeps a second reference to it.
    return table;
}

} // namespace capabilities
