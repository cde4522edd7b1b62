#pragma once
// The launch of a document-based program, in one place so that the program
// and its tests start the same way. start() ties the services below the
// framework to it (the open-document request to the application's
// open-document handling, the services' message boxes and questions to the
// DialogService, the window order followed from the first moment), then runs
// the launch: the application's Open event, the window restoration, the
// files and URLs the program was started with, and the single new-document
// notification that ends start-up. Events from later starts reach the
// application as they come. The returned object keeps the ties; destroying it
// withdraws them, unless a later start has taken them over. Main thread only.
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class EventIntake;
class TWDocBasedApplication;

class DocumentFramework {
public:
    struct Options {
        // The program's intake of files and URLs; nullptr when it has none.
        // Its initial events are handed on at launch and its later events as
        // they arrive.
        EventIntake* intake = nullptr;
        // Bring back the windows stored at the last quit.
        bool restoreWindows = true;
    };

    static std::unique_ptr<DocumentFramework> start(TWDocBasedApplication& app, Options options);
    static std::unique_ptr<DocumentFramework> start(TWDocBasedApplication& app) { return start(app, Options{}); }

    ~DocumentFramework();
    DocumentFramework(const DocumentFramework&) = delete;
    DocumentFramework& operator=(const DocumentFramework&) = delete;

    // Whether the launch brought back a stored window.
    bool restoredWindows() const { return m_restored; }
    // The reasons, a line each, for which links the program was started
    // with were refused: the start says them, as a second start says what
    // the running copy refused, and the program ends with exit code 1.
    const QStringList& startRefusals() const { return m_startRefusals; }
    // The start held links only, each was refused and nothing else opened:
    // there is nothing to show, and the program ends (exit code 1) rather
    // than wait on a window nobody asked for.
    bool startRefusedWhole() const { return m_startRefusedWhole; }

private:
    explicit DocumentFramework(TWDocBasedApplication& app);
    void connectServices();
    void launch(const Options& options);

    QPointer<TWDocBasedApplication> m_app;
    QMetaObject::Connection m_intakeConnection;
    bool m_restored = false;
    QStringList m_startRefusals;
    bool m_startRefusedWhole = false;
};
