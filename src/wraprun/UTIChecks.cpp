// The UTI declarations of the run's Info.plist: removal of declarations
// without identifier, foreign identifiers moved to the imported ones, and
// the comparison with the content types of the document types.
#include <vector>

#include "document/otherOptions.h"
#include "framework/Dictionary.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/StepSupport.h"

using wraprun::quoted;

namespace plistKeys {
QString UTImportedTypeDeclarations() { return QStringLiteral("UTImportedTypeDeclarations"); }
} // namespace plistKeys

namespace wrappingWindow {

namespace {

const QString kExported = QStringLiteral("UTExportedTypeDeclarations");

// Identifiers an application imports rather than owns.
bool isForeign(const QString& identifier) {
    // Letter case is ignored, so "Public.Image" counts as foreign just like "public.image".
    return identifier.startsWith(QLatin1String("public."), Qt::CaseInsensitive) ||
           identifier.startsWith(QLatin1String("com.apple."), Qt::CaseInsensitive) ||
           identifier.startsWith(QLatin1String("com.adobe."), Qt::CaseInsensitive) ||
           QStringLiteral("com.microsoft.bmp; com.compuserve.gif").contains(identifier, Qt::CaseInsensitive);
}

// What both passes share. The imported member points at the handle in processUTIs rather than
// holding a copy, so an array created during the exported pass is seen by the imported pass that
// follows.
struct Pass {
    RunContext& run;
    fw::Dictionary& availableUTIs;
    bool fixingAllowed;
    NSArrayRef* imported; // the imported array, for moves out of the exported pass
};

// One pass over a declaration array; true when the Info.plist changed.
bool checkDeclarations(Pass pass, NSArrayRef& array, const QString& key, bool exportedPass) {
    RunContext& run = pass.run;
    NSDictionary& plist = *run.applicationPropertyList;
    run.addLogMessage(QStringLiteral("Checking: ") + key + QStringLiteral(" count: ") + QString::number(array->count()));
    // Removal waits until the loop is over: taking out entry i at once would move the next entry
    // to i, and the loop would pass over it.
    std::vector<macos::Strong> declarationsToRemove;
    const int64_t count = array->count();
    for (int64_t i = 0; i < count; ++i) {
        macos::NSDictionary* declaration = wraprun::dictionaryElement(run, *array, i, key);
        bool ok = true;
        const QString identifier =
            wraprun::textOf(run, declaration, QStringLiteral("UTTypeIdentifier"), i, key, ok);
        // Both helpers have already reported these cases. An absent UTTypeIdentifier is not one of
        // them: it leaves ok true with an empty text and goes on to the removal below.
        if (!declaration || !ok)
            continue;
        const QString trimmed = identifier.trimmed();
        // This removal does not ask for fixingAllowed, unlike the move to the imported array
        // further down.
        if (trimmed.isEmpty()) {
            run.addMessage(RunContext::kAutoFix,
                           QStringLiteral("UTI %1 now removed because no identifier.").arg(i));
            declarationsToRemove.emplace_back(declaration);
        } else if (trimmed != identifier) {
            // The entry stays in the array but does not reach availableUTIs, so a document type
            // that uses this identifier is also reported as not specified, unless another
            // declaration supplies it.
            run.addMessage(RunContext::kPotentialIssue,
                           QStringLiteral("UTI ") + quoted(identifier) + QStringLiteral(" contains leading or trailing spaces."));
        } else if (exportedPass && isForeign(identifier) && !pass.fixingAllowed) {
            run.addMessage(RunContext::kPotentialIssue,
                           QStringLiteral("UTI ") + quoted(identifier) + QStringLiteral(" should be Importable, not exportable."));
        } else if (exportedPass && isForeign(identifier)) {
            // The first move creates the imported array when the plist has none. The identifier is
            // not registered here, because the imported pass reads the array after the move and
            // registers it then.
            NSArrayRef& imported = *pass.imported;
            if (!imported)
                imported = NSArray::make();
            else if (!imported->Mutable())
                imported->makeMutable();
            imported->addObjectHandle(declaration);
            run.addMessage(RunContext::kAutoFix, QStringLiteral("UTI ") + quoted(identifier) +
                                                     QStringLiteral(" now moved to ") +
                                                     plistKeys::UTImportedTypeDeclarations());
            declarationsToRemove.emplace_back(declaration);
        } else {
            pass.availableUTIs.setValue(identifier, true);
        }
    }
    for (const macos::Strong& declaration : declarationsToRemove) {
        if (!array->Mutable())
            array->makeMutable();
        static_cast<macos::NSMutableArray*>(array->Handle)->removeObject(declaration.get());
    }
    // This also holds for an array that was already empty when it was read: its key is removed and
    // the plist counts as changed.
    if (array->count() == 0) {
        plist.remove(key);
        run.addMessage(RunContext::kAutoFix, key + (exportedPass ? QStringLiteral(" is empty, now removed.")
                                                                 : QStringLiteral(" is empty, it's now been removed.")));
        return true;
    }
    // Mutability serves as the mark of a change, since the code above makes an array mutable right
    // before it alters it. The array is then stored under its key again.
    if (array->Mutable()) {
        run.addLogMessage(key + QStringLiteral(" has been modified and is being re-inserted into the plist."));
        plist.value(key, fw::Variant(array));
        return true;
    }
    return false;
}

} // namespace

// The two declaration passes fill availableUTIs, then the identifiers used by the document types
// are gathered and the two sets are compared. Only the declaration passes can change the plist,
// and the result says whether they did.
bool processUTIs(RunContext& run) {
    NSDictionary& plist = *run.applicationPropertyList;
    const QString infoPlist = QStringLiteral("the Info.plist");
    run.addLogMessage(QStringLiteral("Checking Universal Type Identifiers"));
    fw::Dictionary availableUTIs;
    bool plistChanged = false;
    const auto others = run.others();
    // A document without these options has fixing switched on.
    const bool fixingAllowed = !(others && others->disableUTIFixing());

    const QString importedKey = plistKeys::UTImportedTypeDeclarations();
    NSArrayRef imported = wraprun::arrayUnder(run, plist, importedKey, infoPlist);
    NSArrayRef exported = wraprun::arrayUnder(run, plist, kExported, infoPlist);
    const Pass pass{run, availableUTIs, fixingAllowed, &imported};
    // The exported pass goes first because it can add to the imported array or create it. The
    // other way round, moved declarations would be neither checked nor stored in the plist by the
    // imported pass.
    if (exported)
        plistChanged |= checkDeclarations(pass, exported, kExported, true);
    if (imported)
        plistChanged |= checkDeclarations(pass, imported, importedKey, false);

    // Used as a set, so an identifier that several document types share is compared and reported
    // once.
    fw::Dictionary usedUTIs;
    const QString documentTypesKey = QStringLiteral("CFBundleDocumentTypes");
    if (NSArrayRef documentTypes = wraprun::arrayUnder(run, plist, documentTypesKey, infoPlist)) {
        run.addLogMessage(QStringLiteral("Building a list of UTIs from CFBundleDocumentTypes, count: ") +
                          QString::number(documentTypes->count()));
        for (int64_t i = 0; i < documentTypes->count(); ++i) {
            macos::NSDictionary* documentType = wraprun::dictionaryElement(run, *documentTypes, i, documentTypesKey);
            if (!documentType)
                continue;
            macos::id contentTypes = documentType->objectForKey(QStringLiteral("LSItemContentTypes"));
            if (!contentTypes)
                continue;
            const QStringList texts = wraprun::textList(
                run, contentTypes, QStringLiteral("LSItemContentTypes of entry %1 of CFBundleDocumentTypes").arg(i));
            for (const QString& text : texts) {
                // The text is reported but kept as it is, so it does not match a declaration
                // written without the spaces and is reported again as not specified.
                if (text.trimmed() != text) {
                    bool ok = true;
                    const QString name =
                        wraprun::textOf(run, documentType, QStringLiteral("CFBundleTypeName"), i, documentTypesKey, ok);
                    run.addMessage(RunContext::kPotentialIssue, QStringLiteral("File Type ") + quoted(name) +
                                                                    QStringLiteral(", UTI ") + quoted(text) +
                                                                    QStringLiteral(" contains leading or trailing space."));
                }
                usedUTIs.setValue(text, true);
            }
        }
    }

    run.addLogMessage(QStringLiteral("Comparing list to availableUTIs"));
    // Each match is taken out of availableUTIs, so what is left after the loop is what was
    // declared but not used. With a.one and a.two declared and a.two and a.three used, a.three is
    // reported here and a.one is left for the orphan check.
    for (const fw::Variant& used : usedUTIs.keys()) {
        if (availableUTIs.hasKey(used))
            availableUTIs.remove(used);
        else
            run.addMessage(RunContext::kPotentialIssue, QStringLiteral("UTI ") + quoted(used.toText()) +
                                                            QStringLiteral(" is not specified, please add on the ") +
                                                            quoted(QStringLiteral("Info")) + QStringLiteral(" pane.."));
    }
    if (run.displayOrphanedUTIs) {
        run.addLogMessage(QStringLiteral("Checking for orphaned UTIs"));
        for (const fw::Variant& orphan : availableUTIs.keys())
            run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Orphaned UTI ") + quoted(orphan.toText()) +
                                                            QStringLiteral(". Its specified, but not used."));
    }
    return plistChanged;
}

} // namespace wrappingWindow
