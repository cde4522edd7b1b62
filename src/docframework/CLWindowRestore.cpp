#include "docframework/CLWindowRestore.h"

#include "docframework/WindowClasses.h"

CLWindowRestore::CLWindowRestore() : TWWindowRestoration(&CLWindowRestore::windowByClassIdentifier) {}

QWidget* CLWindowRestore::windowByClassIdentifier(const QString& identifier) {
    // In this order; the first match decides. The diagnostics window reports
    // "codesignDiagnostics" and is found here only because case is ignored.
    static const char* const table[] = {WindowClasses::kScriptEditor, WindowClasses::kPrefsWindow,
                                        WindowClasses::kInstallerTester, WindowClasses::kCodesignDiagnostics};
    for (const char* row : table) {
        if (identifier.compare(QLatin1String(row), Qt::CaseInsensitive) == 0)
            return WindowClasses::make(QString::fromLatin1(row));
    }
    return nullptr;
}
