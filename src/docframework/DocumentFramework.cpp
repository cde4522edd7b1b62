#include "docframework/DocumentFramework.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "bridge/MenuItems.h"
#include "docframework/CLWindowRestore.h"
#include "docframework/DialogService.h"
#include "docframework/DocServices.h"
#include "docframework/EventIntake.h"
#include "docframework/AppleEvent.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocumentController.h"
#include "macos/Workspace.h"
#include "services/OpenDocumentRequest.h"
#include "services/ServiceDialogs.h"
#include "services/WindowList.h"

namespace {
// The launch whose ties are in place; a later start takes them over.
DocumentFramework* g_current = nullptr;
} // namespace

std::unique_ptr<DocumentFramework> DocumentFramework::start(TWDocBasedApplication& app, Options options) {
    std::unique_ptr<DocumentFramework> framework(new DocumentFramework(app));
    framework->connectServices();
    framework->launch(options);
    return framework;
}

DocumentFramework::DocumentFramework(TWDocBasedApplication& app) : m_app(&app) {}

DocumentFramework::~DocumentFramework() {
    QObject::disconnect(m_intakeConnection);
    if (g_current != this)
        return;
    g_current = nullptr;
    OpenDocumentRequest::setHandler({});
    ServiceDialogs::setMessageHandler({});
    ServiceDialogs::setQuestionHandler({});
    ServiceDialogs::setOptionKeyProbe({});
    macos::setDesktopFailureReporter({});
}

void DocumentFramework::connectServices() {
    g_current = this;
    // Both window orders start now, so that the store at quit and the
    // framework's walks see every activation from the start.
    WindowList::track();
    Halyard2015::windowsFrontToBack();

    // Open Recent and the window restoration hand files over exactly as a
    // file opened from the desktop: queued while starting, opened after.
    QPointer<TWDocBasedApplication> app = m_app;
    OpenDocumentRequest::setHandler([app](const fw::FileRef& file) {
        if (app)
            app->Event_OpenDocument(file);
    });

    // The services' messages go through the same service as the framework's
    // own dialogs, so one responder answers them all.
    ServiceDialogs::setMessageHandler(
        [](const QString& text) { docframework::dialogs().showMessageBox(text, nullptr); });
    ServiceDialogs::setQuestionHandler([](const ServiceDialogs::Question& question) {
        docframework::MessageDialogRequest request;
        request.message = question.message;
        request.explanation = question.explanation;
        request.actionCaption = question.actionCaption;
        request.cancelCaption = question.cancelCaption;
        request.cancelShown = true;
        request.icon = docframework::DialogIcon::Question;
        return docframework::dialogs().showMessageDialog(request) == docframework::DialogButton::Action;
    });
    ServiceDialogs::setOptionKeyProbe([] { return docframework::dialogs().optionKeyDown(); });
    // What the desktop could not open or show is told to the user, not only
    // to the log; a run's worker hands it to the main thread.
    macos::setDesktopFailureReporter([](const QString& message) {
        const auto show = [message] { docframework::dialogs().showMessageBox(message, nullptr); };
        QCoreApplication* core = QCoreApplication::instance();
        if (!core || QThread::currentThread() == core->thread())
            show();
        else
            QMetaObject::invokeMethod(core, show, Qt::QueuedConnection);
    });
}

void DocumentFramework::launch(const Options& options) {
    TWDocBasedApplication& app = *m_app;
    // Connected before anything below can turn an event loop (a question at
    // restoration does): a later start's files then wait in the queue like
    // the first ones.
    if (options.intake) {
        m_intakeConnection = QObject::connect(options.intake, &EventIntake::eventReceived, &app,
                                              [&app](const AppleEvent& event) { app.Event_HandleAppleEvent(event); });
    }

    app.Event_Open();

    if (options.restoreWindows) {
        // Kept only for the launch; the document windows take their stored
        // entries when their documents open at the end of start-up.
        const CLWindowRestore restoration;
        m_restored = restoration.restored;
    }

    // The start's own events answer the start itself: a link it can't take
    // is refused with its reason, which the start then says.
    bool onlyLinks = false;
    bool everyOneRefused = true;
    if (options.intake) {
        const QList<AppleEvent> initial = options.intake->initialEvents();
        onlyLinks = !initial.isEmpty();
        for (AppleEvent event : initial) {
            onlyLinks = onlyLinks && event.eventID.compare(QLatin1String("GURL"), Qt::CaseInsensitive) == 0;
            if (!event.reply)
                event.reply = std::make_shared<AppleEventReply>();
            {
                const AppleEventReply::Handling handling(event.reply.get());
                app.Event_HandleAppleEvent(event);
            }
            const bool refused = event.reply->answered() && event.reply->result() == AppleEventReply::Result::Refused;
            everyOneRefused = everyOneRefused && refused;
            if (refused && !event.reply->text().isEmpty())
                m_startRefusals << event.reply->text();
        }
    }
    // What the program was started to do and could not is in its exit code,
    // whenever it ends.
    if (!m_startRefusals.isEmpty())
        docframework::setExitCode(1);
    if (onlyLinks && everyOneRefused && !m_restored && TWDocumentController::count() == 0) {
        m_startRefusedWhole = true;
        return;
    }

    app.Event_NewDocument();
}
