/*
 * Shows the facts about a document's application and the executables in its bundle, gathered on a
 * worker thread. setDocument() binds the document and starts the gathering, whose result comes
 * back to the main thread and waits in the pending members until completionTimer_Action() puts it
 * into the labels and the list. A gathering is stopped and joined before another starts and before
 * the pane goes. The list's contextual menu has a thread job of its own: it asks the signing tools
 * first, opens when they have answered, and writes the user's choice into the document's options.
 */
#include "report/appInformationControl.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/standardConstants.h"
#include "document/XojoVersionDatabase.h"
#include "document/crateloomDocument.h"
#include "document/otherOptions.h"
#include "macos/Foundation.h"
#include "macos/Runtime.h"
#include "nativeui/NativeControls.h"
#include "nativeui/SegmentedControl.h"
#include "report/NSDictionaryViewer.h"
#include "report/asrViewer.h"
#include "services/ShellProcess.h"
#include "services/TWBundle.h"
#include "services/twNotificationCenter.h"
#include "services/xPlatHandlers.h"
#include "wraprun/StepTools.h"
#include "wraprun/codeSigningFunctions.h"

namespace {
constexpr int kWorkerToolTimeoutMs = 60000;
// Shorter than the limit for a gathering, because the menu does not open until its tools have
// answered: 10 seconds against 60.
constexpr int kMenuToolTimeoutMs = 10000;
constexpr qsizetype kToolOutputBytes = 8 * 1024 * 1024;
// This text and the next are not localised. The menu is built from this constant and its handler
// compares with it, so both stay in step.
const QString kMarkNotExecutable = QStringLiteral("Mark as not executable");
const QString kActionMenu = QStringLiteral("Action");

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Changes only the text colour, on a copy of the label's palette. Unchanged leaves before
// setPalette(), so the label keeps the colour an earlier report gave it.
void setColour(QLabel* label, report::FactLabel::Colour colour) {
    QPalette palette = label->palette();
    switch (colour) {
    case report::FactLabel::Unchanged: return;
    // Taken from the application's palette, not the label's, which may still hold the red or green
    // of an earlier report.
    case report::FactLabel::SystemText: palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText)); break;
    case report::FactLabel::DarkRed: palette.setColor(QPalette::WindowText, QColor(128, 0, 0)); break;
    case report::FactLabel::DarkGreen: palette.setColor(QPalette::WindowText, QColor(0, 128, 0)); break;
    }
    label->setPalette(palette);
}
} // namespace

// A gathering works on copies and is stopped cooperatively: the flag its
// loops look at, the scanner's own, and the tools it has running.
class appInformationControl::Stopper {
public:
    explicit Stopper(std::shared_ptr<AppScanner2014r2NTV> scanner)
        : scanner(std::move(scanner)), group(std::make_shared<ShellProcess::StopGroup>()) {}

    void stop() {
        // The flag is set before the tools are stopped, so that a worker coming back from a
        // stopped tool already finds it set and does not go on to the next step.
        flag.store(true);
        if (scanner)
            scanner->requestStop();
        group->stop(200);
    }

    // Set on the main thread and read on the worker's, hence atomic. Nothing clears it again, so
    // each gathering needs a Stopper of its own.
    std::atomic<bool> flag{false};
    const std::shared_ptr<AppScanner2014r2NTV> scanner;
    const std::shared_ptr<ShellProcess::StopGroup> group;
};

// Places the widgets at fixed positions in a pane of 600 by 776. No gathering starts here: the
// labels hold placeholders and the progress pane shows until setDocument() has led to a report or
// to the missing notice.
appInformationControl::appInformationControl(QWidget* parent) : editor::ReportPane(parent) {
    setObjectName(QStringLiteral("appReport"));
    resize(600, 776);
    QFont small = font();
    small.setPointSizeF(tillerset::smallSystemFontSize());
    setFont(small);
    auto label = [this](const QRect& r, const QString& text, Qt::Alignment align, const char* name) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(r);
        l->setAlignment(align | Qt::AlignVCenter);
        // Texts from the application show as they are, never as markup.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    // The index is the label's slot in m_textLabels as well as its "index" property. TextLabel()
    // answers only for the indexes it lists, so a new caption has to be added there too.
    auto caption = [&](int index, const QRect& r, const QString& text) {
        m_textLabels[index] = label(r, text, Qt::AlignRight, "TextLabel");
        m_textLabels[index]->setProperty("index", index);
        return m_textLabels[index];
    };
    const QString unknown = QStringLiteral("<unknown>");
    caption(0, {20, 46, 200, 18}, QStringLiteral("Bundle ID"));
    caption(1, {20, 68, 200, 18}, QStringLiteral("Bundle Version"));
    caption(4, {20, 90, 200, 18}, QStringLiteral("Framework & Architectures"));
    caption(5, {20, 112, 200, 18}, QStringLiteral("Development Tool"));
    m_bundleID = label({232, 46, 348, 18}, QStringLiteral("Application Bundle Information"), Qt::AlignLeft, "bundleID");
    m_bundleVersion = label({232, 68, 348, 18}, unknown, Qt::AlignLeft, "bundleVersion");
    m_framework = label({232, 90, 348, 18}, unknown, Qt::AlignLeft, "framework");
    m_developmentTool = label({232, 112, 348, 18}, unknown, Qt::AlignLeft, "developmentTool");
    m_developmentTool->setTextInteractionFlags(Qt::TextSelectableByMouse);
    caption(6, {20, 154, 200, 18}, QStringLiteral("Code Signature"));
    m_codeSignature = label({232, 154, 348, 18}, kNotCodesigned(), Qt::AlignLeft, "codeSignature");
    m_seePList = new QPushButton(kViewInfoPlist(), this);
    m_seePList->setObjectName(QStringLiteral("seePList"));
    m_seePList->setGeometry(450, 13, 130, 19);
    m_seePList->setAutoDefault(false);
    connect(m_seePList, &QPushButton::clicked, this, &appInformationControl::seePList_Action);
    caption(9, {20, 134, 200, 18}, QStringLiteral("Minimum Supported OS X Version"));
    m_minOSVersion = label({232, 134, 348, 18}, unknown, Qt::AlignLeft, "minOSVersion");
    // caption() aligns to the right, as suits a name beside its value; the two headings are set
    // back to the left.
    QLabel* heading = caption(10, {20, 14, 348, 18}, QStringLiteral("Application Bundle Information"));
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont bold = small;
    bold.setBold(true);
    heading->setFont(bold);
    m_seeEntitlemnts = new QPushButton(kViewEntitlements(), this);
    m_seeEntitlemnts->setObjectName(QStringLiteral("seeEntitlemnts"));
    m_seeEntitlemnts->setGeometry(450, 197, 130, 19);
    m_seeEntitlemnts->setAutoDefault(false);
    // Stays hidden until a report's labels ask for it through showEntitlements.
    m_seeEntitlemnts->hide();
    connect(m_seeEntitlemnts, &QPushButton::clicked, this, &appInformationControl::seeEntitlemnts_Action);
    caption(12, {20, 198, 200, 18}, QStringLiteral("is Sandboxed"));
    // Narrower than the other values to leave room for the entitlements button: it ends at 232 +
    // 206 = 438, and the button starts at 450.
    m_appSandboxed = label({232, 198, 206, 18}, kNotCodesigned(), Qt::AlignLeft, "appSandboxed");
    caption(13, {20, 176, 200, 18}, QStringLiteral("Gate Keeper validation"));
    m_gateKeeper = label({232, 176, 348, 18}, kNotCodesigned(), Qt::AlignLeft, "gateKeeper");

    m_progressPane = new QFrame(this);
    m_progressPane->setObjectName(QStringLiteral("progressPane"));
    m_progressPane->setFrameShape(QFrame::StyledPanel);
    m_progressPane->setFrameShadow(QFrame::Raised);
    m_progressPane->setAutoFillBackground(true);
    // Centred across the pane's 600: (600 - 378) / 2 = 111.
    m_progressPane->setGeometry(111, 112, 378, 67);
    // Made without caption(), because its parent is the progress pane: it is shown and hidden
    // together with that pane.
    m_textLabels[14] = new QLabel(QStringLiteral("Building Application Report..."), m_progressPane);
    m_textLabels[14]->setObjectName(QStringLiteral("TextLabel"));
    m_textLabels[14]->setProperty("index", 14);
    m_textLabels[14]->setGeometry(20, 20, 338, 28);
    m_textLabels[14]->setAlignment(Qt::AlignCenter);
    // 18 points on the Mac, in the proportion the small font keeps to 11.
    QFont large = font();
    // A small font of 9 points, for example, gives 9 times 18 / 11, about 14.7 points.
    large.setPointSizeF(small.pointSizeF() * 18.0 / 11.0);
    m_textLabels[14]->setFont(large);

    m_missingNotice = label({20, 220, 560, 18}, QString(), Qt::AlignLeft, "applicationMissing");
    setColour(m_missingNotice, report::FactLabel::DarkRed);
    m_missingNotice->hide();

    // The pause between the start of a gathering and the showing of its facts. It fires once for
    // each start; the later of the two, the timer or the gathering's result, brings the facts into
    // view.
    m_completionTimer = new QTimer(this);
    m_completionTimer->setObjectName(QStringLiteral("completionTimer"));
    m_completionTimer->setSingleShot(true);
    m_completionTimer->setInterval(15);
    connect(m_completionTimer, &QTimer::timeout, this, &appInformationControl::completionTimer_Action);

    QLabel* listHeading = caption(15, {20, 243, 200, 18}, QStringLiteral("Executable Files within the Bundle"));
    listHeading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    listHeading->setFont(bold);
    m_list = new asrViewer(this);
    m_list->setGeometry(0, 268, 600, 508);
    connect(m_list, &QWidget::customContextMenuRequested, this, &appInformationControl::showContextMenu);

    m_reportType = new SegmentedControl(this);
    m_reportType->setObjectName(QStringLiteral("executableReportType"));
    m_reportType->setSelectionType(SegmentedControl::SelectOne);
    m_reportType->addSegment(QStringLiteral("Executables"));
    m_reportType->addSegment(QStringLiteral("Lib Usage"));
    m_reportType->setSegmentWidth(0, 100);
    m_reportType->setSegmentWidth(1, 100);
    m_reportType->setSelected(0, true);
    m_reportType->setGeometry(380, 241, 200, 19);
    m_reportType->adjustSize();
    connect(m_reportType, &SegmentedControl::segmentClicked, this, &appInformationControl::executableReportType_Action);
    executableReportType_Open();
    // Widgets made later stack above their earlier siblings, so the progress pane is raised once
    // all of them exist.
    m_progressPane->raise();
    // Quitting ends a gathering as closing the pane does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &appInformationControl::stopGathering);
}

// The gathering's finishing step uses the pane's members, so the gathering is ended while they
// still exist.
appInformationControl::~appInformationControl() {
    stopGathering();
}

std::shared_ptr<const XojoVersionDatabase> appInformationControl::XojoVersionDB() { return XojoVersionDatabase::shared(); }

// Null for an index without a caption, such as 2 or 3. The array is read only after a match, so a
// negative or too large index never reaches it.
QLabel* appInformationControl::TextLabel(int index) const {
    static constexpr int kMembers[] = {0, 1, 4, 5, 6, 9, 10, 12, 13, 14, 15};
    for (int m : kMembers)
        if (m == index)
            return m_textLabels[index];
    return nullptr;
}

QWidget* appInformationControl::executableReportType() const { return m_reportType; }

// At a height of 776 the list gets 776 - 268 = 508, the size it is made with. A pane lower than
// 268 gives it a height of 0, not a negative one.
void appInformationControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the list follows the pane's size.
    m_list->setGeometry(0, 268, std::max(0, width()), std::max(0, height() - 268));
}

// --- Binding and gathering -----------------------------------------------------------

void appInformationControl::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    // Binds only once: a second document is ignored, and so is null. updateDetails() empties mfile
    // first to get past this check.
    if (mfile || !document)
        return;
    mfile = document;
    const TWBundle* bundle = mfile->applicationBundle.get();
    // Depends on the bundle the document holds now and not on the report, so the Info.plist can be
    // viewed while the gathering still runs.
    m_seePList->setEnabled(bundle && bundle->infoDictionary);
    if (mfile->file() && mfile->file()->exists())
        startGathering();
    else
        showApplicationMissing();
}

// Clears away all that an earlier report left, then shows and logs where the application was
// expected. Also works without a document; the path is then empty and nothing is logged.
void appInformationControl::showApplicationMissing() {
    // The gathering ends first, so that it cannot fill the pending members again after they are
    // cleared below.
    stopGathering();
    m_completionTimer->stop();
    m_pendingReport.reset();
    m_pendingExecutables.reset();
    // An empty report, not null: factLabels() is given a reference to it here, and the
    // entitlements button's action looks into it without a check.
    m_applicationReport = fw::Dictionary::make();
    // Every fact unknown, in the colours an empty report gives (the labels
    // that a report never colours keep theirs).
    const report::FactLabels empty = report::factLabels(*m_applicationReport);
    // The pairs point into empty, so it has to be a named local that outlives the loop.
    const std::pair<QLabel*, const report::FactLabel*> facts[] = {
        {m_bundleID, &empty.bundleID},           {m_bundleVersion, &empty.bundleVersion},
        {m_minOSVersion, &empty.minOSVersion},   {m_developmentTool, &empty.developmentTool},
        {m_framework, &empty.framework},         {m_codeSignature, &empty.codeSignature},
        {m_gateKeeper, &empty.gateKeeper},       {m_appSandboxed, &empty.appSandboxed},
    };
    for (const auto& [label, fact] : facts) {
        label->setText(QStringLiteral("<unknown>"));
        setColour(label, fact->colour);
    }
    m_seeEntitlemnts->hide();
    m_list->setExecutableReport(nullptr);
    const QString path = mfile && mfile->file() ? mfile->file()->nativePath() : QString();
    // Holds the full path, for the tip and the log; the label gets a shortened one.
    const QString message = QString(kApplicationMissing()).replace(QStringLiteral("<path>"), path);
    // Below the facts, where it hides none of them; a long path is
    // shortened in its middle, and the whole message is the tip.
    const int room = m_missingNotice->width() - m_missingNotice->fontMetrics().horizontalAdvance(
                                                    QString(kApplicationMissing()).remove(QStringLiteral("<path>")));
    // The fixed words are measured without the marker, and the path gets what is left. If they
    // take 300 of the label's 560, the path is elided to 260. A translation wider than the label
    // would leave a negative room, which counts as 0.
    m_missingNotice->setText(QString(kApplicationMissing())
                                 .replace(QStringLiteral("<path>"),
                                          m_missingNotice->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(0, room))));
    m_missingNotice->setToolTip(message);
    m_missingNotice->show();
    m_progressPane->hide();
    if (mfile)
        mfile->addLogMessage(message);
}

// Gathers afresh for the document already bound, for instance after its application has changed on
// disk. The Info.plist button and the check that the file exists are renewed on the way.
void appInformationControl::updateDetails() {
    if (!mfile)
        return;
    const std::shared_ptr<crateloomDocument> document = std::move(mfile);
    mfile = nullptr;
    setDocument(document);
}

bool appInformationControl::isGathering() const { return m_gathering.running(); }

// Blocks the calling thread until the worker has ended. The early return also covers the time
// before the first gathering, when there is no m_stopper yet.
void appInformationControl::stopGathering() {
    if (!m_gathering.running())
        return;
    // The stop has to come before the join, which would otherwise wait for the whole gathering,
    // with up to 60 seconds for a single tool.
    m_stopper->stop();
    m_gathering.join();
}

// Needs a bound document, since the input is taken from *mfile.
void appInformationControl::startGathering() {
    // One gathering at a time: the one running now is stopped and joined,
    // and whatever it might still hand over goes with it.
    stopGathering();
    // gatheringShown() carries this number, so a listener can tell which gathering it sees. One
    // that is stopped or replaced before it shows never has its number sent.
    ++m_generation;
    // Armed as the gathering starts, so that its pause runs beside the
    // gathering rather than after it; firing before the facts are in, it
    // shows nothing.
    m_completionTimer->start();
    // A result may have arrived and still be waiting for the timer; it belongs to the gathering
    // before this one.
    m_pendingReport.reset();
    m_pendingExecutables.reset();
    // A new scanner each time: the old one may have been asked to stop, and the worker moves the
    // executable report out of it.
    executableScanner = std::make_shared<AppScanner2014r2NTV>();
    // Back from a missing application: the placard shows the work again.
    if (m_missingNotice->isVisibleTo(this)) {
        // isVisibleTo() disregards whether the pane itself is on screen. In a refresh without the
        // notice the progress pane is not shown again, and the earlier facts stay in view until
        // the new ones replace them.
        m_missingNotice->hide();
        m_progressPane->show();
    }
    m_stopper = std::make_shared<Stopper>(executableScanner);
    // The first function runs on the worker thread and captures nothing of the pane. Its input is
    // taken from the document here, before the thread starts, and the weak pointer keeps a running
    // gathering from holding a closed document alive.
    m_gathering.start(
        this,
        [stopper = m_stopper, input = report::GatheringInput::of(*mfile), weak = std::weak_ptr<crateloomDocument>(mfile)] {
            // These three last for the whole gathering: the group lets Stopper::stop() reach the
            // tools started here, the limits bound each tool's time and output, and the pool frees
            // the autoreleased objects of this thread.
            ShellProcess::StopGroup::Scope group(stopper->group);
            wraprun::ToolLimitScope limits(kWorkerToolTimeoutMs, kToolOutputBytes);
            macos::AutoreleasePool pool;
            const report::LogFunction log = [weak](const QString& message) {
                // A message for a document that has gone meanwhile is dropped.
                if (auto doc = weak.lock())
                    doc->addLogMessage(message);
            };
            AppScanner2014r2NTV& scanner = *stopper->scanner;
            Gathered gathered;
            std::shared_ptr<fw::Dictionary> report = informationObtainerThread_Run(input, log, scanner, stopper->flag);
            // What a stopped gathering has found may be incomplete, so it is withheld: the result
            // goes back without a report, and the finishing step takes that as the sign to show
            // nothing.
            if (stopper->flag.load())
                return gathered;
            gathered.report = std::move(report);
            // Moved rather than copied, as the scanner serves this gathering alone. Without a
            // scanner's report the pointer stays null.
            if (scanner.executableReport)
                gathered.executables = std::make_shared<const asrExecutable>(std::move(*scanner.executableReport));
            return gathered;
        },
        [this](Gathered gathered) {
            if (!gathered.report)
                return;
            // Parked instead of shown, because the timer's pause may still be running; in that
            // case the timer shows them when it fires.
            m_pendingReport = std::move(gathered.report);
            m_pendingExecutables = std::move(gathered.executables);
            // The timer's pause has passed while the worker gathered: the
            // facts show now rather than a pause later.
            if (!m_completionTimer->isActive())
                completionTimer_Action();
        });
}

// Runs on the worker thread and is called without a pane, so it must get along with its arguments
// and touch no widget.
std::shared_ptr<fw::Dictionary> appInformationControl::informationObtainerThread_Run(const report::GatheringInput& input,
                                                                                 const report::LogFunction& log,
                                                                                 AppScanner2014r2NTV& scanner,
                                                                                 const std::atomic<bool>& stop) {
    return report::gatherFacts(input, log, scanner, stop);
}

// Moves the pending result into view. Called by the timer and by the gathering's finishing step,
// both on the main thread.
void appInformationControl::completionTimer_Action() {
    m_completionTimer->stop();
    // The timer came first. If the facts take 3 seconds, the call at 15 ms ends here and the
    // finishing step calls again; if they take 5 ms, they wait and the timer's call shows them.
    if (!m_pendingReport)
        return;
    // Kept after it is shown, because the entitlements button reads its text from here, and
    // emptied from the pending member so that a second call shows nothing twice.
    m_applicationReport = std::move(m_pendingReport);
    m_pendingReport.reset();
    if (mfile)
        mfile->addLogMessage(xPlatHandlers::description(*m_applicationReport));
    const report::FactLabels labels = report::factLabels(*m_applicationReport);
    // The pairs point into labels, which has to live until the loop is done.
    const std::pair<QLabel*, const report::FactLabel*> fill[] = {
        {m_bundleID, &labels.bundleID},           {m_bundleVersion, &labels.bundleVersion},
        {m_minOSVersion, &labels.minOSVersion},   {m_developmentTool, &labels.developmentTool},
        {m_framework, &labels.framework},         {m_codeSignature, &labels.codeSignature},
        {m_gateKeeper, &labels.gateKeeper},       {m_appSandboxed, &labels.appSandboxed},
    };
    m_seeEntitlemnts->setVisible(labels.showEntitlements);
    for (const auto& [label, fact] : fill) {
        label->setText(fact->text);
        setColour(label, fact->colour);
    }
    m_list->setExecutableReport(std::move(m_pendingExecutables));
    m_pendingExecutables.reset();
    m_list->viewport()->update();
    m_progressPane->hide();
    // Sent last, so that a listener finds the labels and the list filled and the progress pane
    // gone.
    emit gatheringShown(m_generation);
}

// --- The two View buttons ------------------------------------------------------------

QString appInformationControl::fileDisplayName() const {
    if (!mfile)
        return {};
    // The name used in the viewers' titles; a document without an application file lends its own
    // name.
    return mfile->file() ? mfile->file()->name() : mfile->name();
}

void appInformationControl::seePList_Action() {
    const NSDictionaryRef info =
        mfile && mfile->applicationBundle ? mfile->applicationBundle->infoDictionary : NSDictionaryRef();
    // The button was enabled when the document was bound, so the dictionary is looked up again and
    // may be missing by now.
    if (!info)
        return;
    // Has no parent and deletes itself on closing, so it may stay open after the pane is gone.
    auto* viewer = new NSDictionaryViewer;
    viewer->setProperty(kViewerProperty, true);
    viewer->showObject(info, QString(kWindowTitleInfoPlist()).replace(QStringLiteral("<fileName>"), fileDisplayName()),
                       NSDictionaryViewer::infoPlistNames());
}

void appInformationControl::seeEntitlemnts_Action() {
    // The last completed report, also while a refresh gathers.
    const QString text = m_applicationReport->lookup(QStringLiteral("sandBoxData"), QString()).toText();
    auto* viewer = new NSDictionaryViewer;
    viewer->setProperty(kViewerProperty, true);
    viewer->showWithStringData(text, QString(kWindowTitleEntitlements()).replace(QStringLiteral("<fileName>"), fileDisplayName()),
                               NSDictionaryViewer::entitlementNames());
}

// --- The report-type switch ----------------------------------------------------------

void appInformationControl::executableReportType_Open() { tillerset::setControlSize(m_reportType, 1); }

void appInformationControl::executableReportType_Action(int segment) {
    // The numbers follow the order in which the constructor added the segments: 0 for Executables,
    // 1 for Lib Usage. Any other number is ignored.
    if (segment == 0 || segment == 1)
        m_list->displayReport(segment);
}

// --- Per-file actions ----------------------------------------------------------------

int64_t appInformationControl::manualAction(const QString& relativePath) const {
    // An answer of 0 means that no action is set. It is given alike for a missing document,
    // missing options, a missing entry and an entry without "action".
    const std::shared_ptr<otherOptions> options = mfile ? mfile->others() : nullptr;
    const NSDictionaryRef entry = options ? options->manualControl(relativePath) : nullptr;
    if (!entry || !entry->hasKey(QStringLiteral("action")))
        return 0;
    const fw::Variant v = entry->lookup(QStringLiteral("action"), fw::Variant());
    // Only whole numbers count; a text or a fractional number stored under "action" reads as 0.
    switch (v.kind()) {
    case fw::Kind::Int32:
    case fw::Kind::UInt32:
    case fw::Kind::Int64:
    case fw::Kind::UInt64: {
        // Negative and huge values are no action this program knows.
        const int64_t n = v.toInt64();
        // The upper bound is the largest signed 32-bit number: 2147483647 passes, 2147483648 gives
        // 0.
        return n < 0 || n > 0x7fffffff ? 0 : n;
    }
    default: return 0;
    }
}

// Stores the choice for one file in the document's options and sends the notification about them.
// An action of 0 takes the choice back instead of storing a 0.
void appInformationControl::setManualAction(const QString& relativePath, int64_t action) {
    if (!mfile)
        return;
    // A document may have no options yet; the new ones become its own through setOthers() below.
    std::shared_ptr<otherOptions> options = mfile->others();
    if (!options)
        options = std::make_shared<otherOptions>();
    const NSDictionaryRef existing = options->manualControl(relativePath);
    // An entry of "action" and one other key has a count of 2, more than 1, and is kept without
    // "action". With "action" alone, 1 is not more than 1 and the whole entry goes. An entry that
    // never had "action" stays if it holds any key.
    if (action == 0) {
        // Only "action" goes; an entry that holds more keeps them.
        if (existing && existing->count() > (existing->hasKey(QStringLiteral("action")) ? 1 : 0)) {
            NSDictionaryRef entry = existing->mutableCopy();
            entry->remove(QStringLiteral("action"));
            options->setManualControl(relativePath, entry);
        } else {
            options->removeManualControl(relativePath);
        }
    } else {
        // The change is made on a copy, so the entry's other keys are kept and the dictionary
        // handed out by manualControl() is not altered.
        NSDictionaryRef entry = existing ? existing->mutableCopy() : NSDictionary::make();
        entry->value(QStringLiteral("action"), fw::Variant(int64_t(action)));
        options->setManualControl(relativePath, entry);
    }
    // Stored before the notification goes out, so that a receiver reading the document finds the
    // new choice.
    mfile->setOthers(options);
    twNotificationCenter::send(QString::fromLatin1(crateloomDocument::kCleaningOptionsNotification),
                               fw::Variant(std::make_shared<crateloomDocumentSender>(mfile)),
                               fw::Variant());
}

// --- The contextual menu -------------------------------------------------------------

appInformationControl::NodeQueries appInformationControl::queryNode(const fw::FileRef& file) {
    // Runs on the menu query's thread, with nothing but the file to work on; it must not touch the
    // pane or its document.
    NodeQueries q;
    if (!file)
        return q;
    wraprun::ToolLimitScope limits(kMenuToolTimeoutMs, kToolOutputBytes);
    QString authority;
    // A signature without a named authority does not count. The entitlements are asked for only
    // after one was found, which spares unsigned files a second call.
    q.signedWithAuthority = wraprun::codeSigningFunctions::codeSignature(file, authority) && !authority.isEmpty();
    if (q.signedWithAuthority) {
        QString text;
        // Stays unset if the call fails, and the menu then has no entitlements item.
        if (wraprun::codeSigningFunctions::entitlements(file, text))
            q.entitlements = text;
    }
    q.answered = true;
    return q;
}

namespace {
// What an item of the menu carries: the node's file and path, and for the
// View items what they show.
struct MenuTag {
    fw::FileRef file;
    QString relativePath;
    NSDictionaryRef info;
    QString entitlements;
    // The check mark as it was when the menu was built. Qt toggles a checkable action before it
    // sends triggered(), so the action itself already shows the new state in the handler.
    bool wasChecked = false;
};
} // namespace
// Lets a QAction carry a MenuTag in its QVariant. The macro has to stand at global scope, outside
// the namespace.
Q_DECLARE_METATYPE(MenuTag)

std::optional<appInformationControl::MenuNode> appInformationControl::selectedNode() const {
    const asrExecutable* node = m_list->selectedExecutable();
    if (!node)
        return std::nullopt;
    // Copies the file and path out of the row: the menu opens later, and a refresh may have
    // replaced the list's report by then, leaving the row's pointer invalid.
    return MenuNode{node->file, node->relativePath};
}

// Fills the menu for one row, on the main thread, from the answers queryNode() brought. Answers
// false on every path, with or without items.
bool appInformationControl::containedExecutables_ConstructContextualMenu(QMenu* base, const std::optional<MenuNode>& node,
                                                                         const NodeQueries& queries) {
    if (!base || !node)
        return false;
    // Each item gets its own copy of this tag, so a click acts on the row the menu was made for,
    // even if the selection has moved.
    MenuTag tag{node->file, node->relativePath, nullptr, QString(), false};
    auto add = [&](QMenu* menu, const QString& text, const MenuTag& t) {
        QAction* a = menu->addAction(text);
        a->setData(QVariant::fromValue(t));
        return a;
    };
    add(base, standardConstants::showInFinder(), tag);
    base->addSeparator();
    if (node->file) {
        try {
            const TWBundle bundle(node->file);
            if (bundle.infoDictionary) {
                MenuTag t = tag;
                t.info = bundle.infoDictionary;
                add(base, kViewInfoPlist(), t);
            }
        } catch (const std::exception&) {
            // No bundle: no Info.plist item.
        }
    }
    if (queries.answered && queries.signedWithAuthority && queries.entitlements) {
        MenuTag t = tag;
        t.entitlements = *queries.entitlements;
        add(base, kViewEntitlements(), t);
    }
    // Without a View item the separator after the Finder item is still the last one, and a second
    // is not added.
    if (base->actions().isEmpty() || !base->actions().last()->isSeparator())
        base->addSeparator();
    QMenu* actions = base->addMenu(kActionMenu);
    const int64_t current = manualAction(node->relativePath);
    MenuTag sign = tag;
    // Code Sign is checked unless actionIgnore is stored, so a file without any stored action
    // counts as one to sign.
    sign.wasChecked = current != otherOptions::actionIgnore;
    QAction* codeSign = add(actions, kCodeSign(), sign);
    codeSign->setCheckable(true);
    codeSign->setChecked(sign.wasChecked);
    MenuTag notExecutable = tag;
    notExecutable.wasChecked = current == otherOptions::actionNotExecutable;
    QAction* mark = add(actions, kMarkNotExecutable, notExecutable);
    mark->setCheckable(true);
    mark->setChecked(notExecutable.wasChecked);
    return false;
}

bool appInformationControl::containedExecutables_ContextualMenuAction(QAction* item) {
    // Actions that carry no MenuTag are left alone.
    if (!item || !item->data().canConvert<MenuTag>())
        return false;
    const MenuTag tag = item->data().value<MenuTag>();
    const QString text = item->text();
    // The items are told apart by their shown text, so each comparison must use the same text the
    // menu was built with.
    if (same(text, standardConstants::showInFinder())) {
        if (tag.file)
            Halyard2015::showInFinder(tag.file);
    } else if (same(text, kCodeSign())) {
        // A click reverses the state kept in the tag: a checked Code Sign stores actionIgnore, an
        // unchecked one goes back to 0, which removes the stored action.
        setManualAction(tag.relativePath, tag.wasChecked ? int64_t(otherOptions::actionIgnore) : int64_t(0));
    } else if (same(text, kMarkNotExecutable)) {
        // Both items write the same "action" value, so marking a file here replaces an
        // actionIgnore set through Code Sign.
        setManualAction(tag.relativePath, tag.wasChecked ? int64_t(0) : int64_t(otherOptions::actionNotExecutable));
    } else if (same(text, kViewEntitlements())) {
        auto* viewer = new NSDictionaryViewer;
        viewer->setProperty(kViewerProperty, true);
        viewer->showWithStringData(tag.entitlements,
                                   QString(kWindowTitleEntitlements()).replace(QStringLiteral("<fileName>"), tag.file ? tag.file->name() : QString()),
                                   NSDictionaryViewer::entitlementNames());
    } else if (same(text, kViewInfoPlist())) {
        auto* viewer = new NSDictionaryViewer;
        viewer->setProperty(kViewerProperty, true);
        // The dictionary read when the menu was built. The title names the clicked file, not the
        // document's application.
        viewer->showObject(tag.info,
                           QString(kWindowTitleInfoPlist()).replace(QStringLiteral("<fileName>"), tag.file ? tag.file->name() : QString()),
                           NSDictionaryViewer::infoPlistNames());
    }
    return false;
}

void appInformationControl::showContextMenu(const QPoint& position) {
    const std::optional<MenuNode> node = selectedNode();
    // One query at a time: a request made while the tools are still answering is dropped, so that
    // menus do not pile up.
    if (!node || m_menuQuery.running())
        return;
    // The signing tool answers off the main thread; the menu opens when it
    // has, for the row it was asked about.
    const QPoint global = m_list->viewport()->mapToGlobal(position);
    // The thread gets a copy of the file only. The row and the screen position go to the second
    // function, so the menu opens where the click was, even if the list has scrolled since.
    m_menuQuery.start(this, [file = node->file] { return queryNode(file); }, [this, node, global](const NodeQueries& queries) {
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        containedExecutables_ConstructContextualMenu(menu, node, queries);
        if (menu->actions().isEmpty()) {
            // WA_DeleteOnClose acts only on a menu that is closed, and this one is never opened.
            delete menu;
            return;
        }
        connect(menu, &QMenu::triggered, this, [this](QAction* a) { containedExecutables_ContextualMenuAction(a); });
        // popup() returns at once, so the menu and its connection have to outlast this function;
        // the menu deletes itself when it closes.
        menu->popup(global);
    });
}
