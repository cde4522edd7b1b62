#include "report/ReportRegistration.h"

#include "document/DocumentServices.h"
#include "editor/EditorParts.h"
#include "report/NSDictionaryViewer.h"
#include "report/appInformationControl.h"
#include "report/documentLogWindow.h"
#include "shell/ShellServices.h"

namespace report {

void registerReport(shell::ShellServices& shellServices) {
    editor::registerReportPane([](QWidget* parent) -> editor::ReportPane* { return new appInformationControl(parent); });
    document::services().makeLogWindow = [](const std::shared_ptr<crateloomDocument>& document) -> QWidget* {
        auto* window = new documentLogWindow;
        window->setDocument(document);
        return window;
    };
    shellServices.dictionaryViewer = [](const NSDictionaryRef& dictionary, const QString& title,
                                        bool entitlements) -> QWidget* {
        auto* viewer = new NSDictionaryViewer;
        viewer->showObject(dictionary, title,
                           entitlements ? NSDictionaryViewer::entitlementNames() : NSDictionaryViewer::infoPlistNames());
        return viewer;
    };
}

} // namespace report
