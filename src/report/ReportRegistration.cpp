/*
 * Hooks the report's pane, windows and documents into the editor, document and shell services as
 * factory functions, so that those parts can make them without knowing their classes.
 * registerReport() only stores the lambdas; nothing is created until one of them is called.
 */
#include "report/ReportRegistration.h"

#include "docframework/FileTypes.h"
#include "document/DocumentServices.h"
#include "editor/EditorParts.h"
#include "report/NSDictionaryViewer.h"
#include "report/appInformationControl.h"
#include "report/documentLogWindow.h"
#include "report/plistDocument.h"
#include "shell/ShellServices.h"

namespace report {

void registerReport() {
    shell::ShellServices& shellServices = shell::services();
    editor::registerReportPane([](QWidget* parent) -> editor::ReportPane* { return new appInformationControl(parent); });
    document::services().makeLogWindow = [](const std::shared_ptr<crateloomDocument>& document) -> QWidget* {
        auto* window = new documentLogWindow;
        window->setDocument(document);
        return window;
    };
    shellServices.dictionaryViewer = [](const NSDictionaryRef& dictionary, const QString& title,
                                        bool entitlements) -> QWidget* {
        // Made without a parent. The viewer sets WA_DeleteOnClose on itself, so a caller must not
        // use the pointer after the window has closed.
        auto* viewer = new NSDictionaryViewer;
        viewer->showObject(dictionary, title,
                           entitlements ? NSDictionaryViewer::entitlementNames() : NSDictionaryViewer::infoPlistNames());
        return viewer;
    };
    // Property lists and entitlements open as property-list documents, as
    // do their stored windows.
    shellServices.otherDocument = [](const FileTypeRef& type, const QString& className) -> std::shared_ptr<TWDocument> {
        // A class name matches in any letter case, even when type is null; null says the document
        // is of another kind.
        if (className.compare(QString::fromLatin1(plistDocument::kClassName), Qt::CaseInsensitive) == 0 ||
            (type && (type == Otherformats::PropertyListFiles() || type == Otherformats::EntitlementFiles())))
            return std::make_shared<plistDocument>();
        return nullptr;
    };
}

} // namespace report
