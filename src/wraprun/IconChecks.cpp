// The application icon check and the document-type icons of a wrap.
#include "bridge/ApplicationObject.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/NativeServices.h"
#include "document/documentTypeContainer.h"
#include "framework/SafeFiles.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/StepSupport.h"

using wraprun::quoted;

namespace wrappingWindow {

namespace {

// Icons larger than this are not copied.
constexpr qint64 kMaximumIconSize = 64 * 1024 * 1024;

// DotwellOpen may be unset; the result is then the same nullopt that stands for a picture that did
// not open, so the caller has one failure case to handle.
std::optional<DWPicture> openPicture(const fw::FileRef& item) {
    const NativeServices& ns = NativeServices::shared();
    return ns.DotwellOpen ? ns.DotwellOpen(item) : std::nullopt;
}

} // namespace

// Settles on one file to open, the custom icon or else the one CFBundleIconFile names, and for a
// Mac App Store build checks which pixel sizes that picture holds. It compares
// run.minSystemVersion, which processPropertyList computes from the Info.plist, so that step has
// to come first.
void processApplicationIcon(RunContext& run) {
    NSDictionary& plist = *run.applicationPropertyList;
    // The same finding is graded by the kind of build. Both grades set encounteredErrors in
    // addMessage, and neither of them aborts the run.
    const int problem = run.buildingForMAS ? RunContext::kMASRejection : RunContext::kPotentialIssue;
    bool found1024 = false;
    bool found512 = false;
    run.addMessage(RunContext::kProgress, QStringLiteral("Verifying the Application icon file..."));

    fw::FileRef item;
    // A custom icon wins: the name in the Info.plist is then not looked at.
    if (run.hasValidIcon()) {
        item = run.customIconFile();
    } else {
        macos::id value = plist.valueForKey(QStringLiteral("CFBundleIconFile"));
        QString name;
        if (auto* s = dynamic_cast<macos::NSString*>(value))
            name = macos::toQString(s);
        else if (value)
            run.addMessage(RunContext::kPotentialIssue,
                           quoted(QStringLiteral("CFBundleIconFile")) + QStringLiteral(" in the Info.plist is not a text."));
        // An empty name stands for a missing key, an empty string or a value that is no text. The
        // item stays null, so the opening step below is skipped.
        if (name.isEmpty()) {
            run.addMessage(problem, QStringLiteral("No icon specified, please add an icon on the ") + quoted(QStringLiteral("General")) +
                                        QStringLiteral(" pane."));
        } else {
            // "app" becomes "app.icns", while "App.ICNS" stays as it is because the test ignores
            // case.
            if (!name.endsWith(QLatin1String(".icns"), Qt::CaseInsensitive))
                name += QStringLiteral(".icns");
            const fw::FileRef bundle = run.document->file;
            const fw::FileRef resources = bundle ? bundle->child(QStringLiteral("Contents"))->child(QStringLiteral("Resources")) : nullptr;
            // The name comes from the application: one that is no single file
            // name ("Icons/app", "../icon") names nothing in Resources, and is
            // never followed elsewhere.
            item = resources && ApplicationObject::isSingleName(name) ? resources->child(name) : nullptr;
            // The order of the tests matters: resources is null without a bundle, and item is null
            // for a refused name, so each pointer is tested before it is used.
            if (!resources || !resources->exists() || !item || !item->exists()) {
                run.addMessage(problem, QStringLiteral("The App Icon ") + quoted(name) + QStringLiteral(" is missing from the resources folder."));
                // Cleared so that the block below does not report the same icon again as one that
                // can't be opened.
                item = nullptr;
            }
        }
    }

    if (item && item->exists()) {
        // A folder is taken as an icon set, in which each size is a file of its own. Only one of
        // them is opened below, so the two sizes are found in different ways.
        if (item->isFolder()) {
            // The 512 size counts by the presence of its file, because the picture opened later is
            // the larger one.
            if (item->child(QStringLiteral("icon_512x512.png"))->exists())
                found512 = true;
            // 512x512 at double scale is 1024 x 1024 pixels, so this is the file that can set
            // found1024.
            item = item->child(QStringLiteral("icon_512x512@2x.png"));
            if (!item->exists())
                item = nullptr;
            // 100800 is 10.8 in the form minimumVersionNumber produces: 10, 08, 00.
            if (run.minSystemVersion < 100800) {
                plist.value(QStringLiteral("LSMinimumSystemVersion"), fw::Variant(QStringLiteral("10.8")));
                run.addMessage(RunContext::kAutoFix, QStringLiteral("Set the mimimum OS version to ") + quoted(QStringLiteral("10.8")) +
                                                         QStringLiteral(" because the icon is a IconSet."));
            }
        }
        if (item) {
            // A link (the custom icon linked to the user's own file is an
            // alias file, not a symbolic link) is read at its target.
            item = Halyard2015::resolveAlias(item);
            // Resolving the alias may leave no item, which then ends in the same message as a
            // picture that does not open.
            std::optional<DWPicture> picture = item ? openPicture(item) : std::nullopt;
            // Every element is counted by its pixels, not by what its header says.
            if (picture && run.buildingForMAS)
                picture->decodeEvery();
            if (!picture) {
                run.addMessage(problem, QStringLiteral("Unable to open the App Icon ") + quoted(item ? item->name() : QString()) +
                                            QStringLiteral("."));
            } else if (run.buildingForMAS) {
                // Both sides must match exactly, and the flags only go from false to true, so the
                // order of the elements does not matter. Each size is logged to show why an icon
                // was turned down.
                for (const QSize& size : picture->availableSizes()) {
                    if (size.width() == 1024 && size.height() == 1024)
                        found1024 = true;
                    if (size.width() == 512 && size.height() == 512)
                        found512 = true;
                    run.addLogMessage(QStringLiteral("Found element size %1 x %2").arg(size.width()).arg(size.height()));
                }
            }
        }
    }

    // The flags are still false on the paths where no picture was read, so a missing or unreadable
    // icon brings these two rejections besides its own message.
    if (run.buildingForMAS) {
        if (!found1024)
            run.addMessage(RunContext::kMASRejection, QStringLiteral("App Icon requires a 1024 x 1024 represenation."));
        if (!found512)
            run.addMessage(RunContext::kMASRejection, QStringLiteral("App Icon requires a 512 x 512 representation."));
    }
}

// Copies the icon chosen in the document over the file that each document type names in
// CFBundleTypeIconFile. Entries without that key are skipped, and applyDocumentTypes is what adds
// it, so the Info.plist has to be amended before this runs.
void insertCustomIcons(RunContext& run, const fw::FileRef& resourcesFolder) {
    const QString key = QStringLiteral("CFBundleDocumentTypes");
    const NSArrayRef entries = wraprun::arrayUnder(run, *run.applicationPropertyList, key, QStringLiteral("the Info.plist"));
    if (!entries || entries->count() == 0)
        return;
    const auto docTypes = run.docTypes();
    for (int64_t i = 0; i < entries->count(); ++i) {
        macos::NSDictionary* entry = wraprun::dictionaryElement(run, *entries, i, key);
        if (!entry)
            continue;
        bool hasName = false;
        bool hasIcon = false;
        bool nameOk = true;
        bool iconOk = true;
        const QString typeName = wraprun::textOf(run, entry, QStringLiteral("CFBundleTypeName"), i, key, nameOk, &hasName);
        const QString iconName = wraprun::textOf(run, entry, QStringLiteral("CFBundleTypeIconFile"), i, key, iconOk, &hasIcon);
        // Both the type name and the icon name must be present and read as text: the first finds
        // the settings, the second names the file to write.
        if (!hasName || !hasIcon || !nameOk || !iconOk || !docTypes)
            continue;
        const auto settings = docTypes->document(typeName);
        // A type the document does not know, or one without a chosen icon, leaves the
        // application's own icon file alone.
        const auto bookmark = settings ? settings->iconFile() : nullptr;
        if (!bookmark)
            continue;
        // The icon file name of a document type must name an item inside Resources.
        if (!ApplicationObject::isSingleName(iconName)) {
            run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Refused the icon file name ") + quoted(iconName) +
                                                            QStringLiteral(" of the document type ") + quoted(typeName) +
                                                            QStringLiteral(": it must be a plain file name."));
            continue;
        }
        const fw::FileRef icon = bookmark->folderitemValue(0);
        // Tested before the target is touched, so a chosen icon that is gone leaves the existing
        // file in Resources.
        if (!icon || !icon->exists()) {
            const QString path = bookmark->path();
            run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Icon file for ") + quoted(typeName) + QStringLiteral(" not found: ") +
                                                            (path.isEmpty() ? QStringLiteral("bookmark can't be resolved") : path));
            continue;
        }
        const fw::FileRef target = resourcesFolder->child(iconName);
        if (target->exists()) {
            // A link there goes as the link itself, never what it leads to.
            if (const auto error = fw::removeTree(target->nativePath())) {
                // A critical error is recorded, but the loop goes on, so one bad icon does not
                // keep the other types from getting theirs.
                run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to remove ") + quoted(target->nativePath()) +
                                                               QStringLiteral(": ") + error->message);
                continue;
            }
        }
        fw::CheckedRead read = fw::readRegularFile(icon->nativePath(), kMaximumIconSize);
        // The read error is carried over and the write happens only without one, so a single
        // message below serves both failures and unread data is never written.
        std::optional<fw::FileError> error = read.error;
        if (!error)
            error = fw::saveAtomically(target->nativePath(), read.data);
        if (error) {
            run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to copy the icon ") + quoted(icon->nativePath()) +
                                                           QStringLiteral(" into the resources: ") + error->message);
            continue;
        }
        run.addLogMessage(QStringLiteral("Icon copied into resources: ") + Halyard2015::shortpath(icon->nativePath()));
    }
}

} // namespace wrappingWindow
