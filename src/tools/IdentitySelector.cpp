/*
 * Builds a popover's controls by hand, fills its team list from the code signing identities, and
 * turns a chosen team and destination into certificates set on maButton. Control runs through Qt
 * signals: a new team runs updateDisplay and then setCertificate, a newly checked destination runs
 * setCertificate alone. Both read their input from the controls and return at once while maButton
 * is null, so the first real layout needs that pointer set and then a call of updateDisplay. In
 * both control arrays index 0 is the App Store and index 1 is Gatekeeper. The rules about
 * certificates lie in identityRules; the code here shows their results and stacks the blocks by
 * text height.
 */
#include "tools/IdentitySelector.h"

#include <QComboBox>
#include <QDir>
#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QUrl>

#include "bridge/ApplicationResources.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MakerAddresses.h"
#include "bridge/MenuItems.h"
#include "bridge/VersionNumbers.h"
#include "bridge/WindowHelpers.h"
#include "docframework/DialogService.h"
#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NSLabel.h"
#include "nativeui/NativeControls.h"
#include "shell/ShellServices.h"
#include "signing/IdentityStore.h"
#include "tools/toolbarCodesignButton.h"

QString IdentitySelector::diagnosticsReport;

namespace {

using Security::SecCertificateRef;

// The red box behind a problem's texts.
class ProblemBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // An alpha of 183 out of 255 leaves the box about 72 percent opaque, so the popover's
        // background shows through.
        painter.setBrush(QColor(255, 102, 102, 183));
        painter.drawRoundedRect(QRectF(0, 0, width(), height()), 8, 8);
    }
};

// A size of 0 or less keeps the default font's own size, which is how the problem's title and
// message ask for it.
QFont systemFont(double points, bool bold = false) {
    QFont font;
    if (points > 0)
        font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

NSLabel* makeLabel(QWidget* parent, const QRect& frame, const QFont& font, bool multiline, const QString& text) {
    auto* label = new NSLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(font);
    label->setMultiline(multiline);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The box's children are placed relative to the box (designed at 20, 222).
QRect inBox(int left, int top, int width, int height) { return QRect(left - 20, top - 222, width, height); }

// The first row below the control, in its parent's coordinates: y 157 and height 45 give 202.
// QRect::bottom() would give one less.
int bottomOf(const QWidget* control) { return control->y() + control->height(); }

// An application that is not installed is not asked for: the user is told
// nothing, and the popover stays as it is.
void launchIfInstalled(const QString& bundleIdentifier) {
    if (!Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(bundleIdentifier).isEmpty())
        Halyard2015::NSWorkspaceLaunchAppWithBundleIdentifier(bundleIdentifier);
}

// Name of the dynamic property that keeps a destination's caption without the blank put before its
// title; buildReport reads it.
const char* const kCaption = "Caption";

// The middle of a sentence: selectCertificate puts the quoted certificate name before it and the
// application's name after it, hence the blanks at both ends.
const QString kNotFoundMessage = QStringLiteral(" has a TeamID that doesn't match what ");

} // namespace

IdentitySelector::IdentitySelector(QWidget* parent) : NSPopover(parent) {
    resize(490, 362);
    // The controls and their connections must exist before Event_Open fills the team list. The
    // signals that filling sends do reach the handlers, but maButton is still null then, so they
    // change nothing.
    CreateControls();
    Event_Open();
}

IdentitySelector::~IdentitySelector() = default;

void IdentitySelector::CreateControls() {
    const QFont small = systemFont(tillerset::smallSystemFontSize());
    teamSelector = new QComboBox(this);
    teamSelector->setGeometry(20, 20, 450, 20);
    const QString notFound = QStringLiteral("✖︎ Application signing certificate is not found.\r"
                                            "✖︎ Installer signing certificate is not found.");
    // The text and the 45 pixel height are a starting state; updateDisplay replaces both once the
    // requirements are known.
    destinationInfo[0] = makeLabel(this, QRect(37, 76, 433, 45), small, true, notFound);
    destination[1] = new QRadioButton(kGateKeeper(), this);
    destination[1]->setGeometry(20, 133, 373, 20);
    destination[0] = new QRadioButton(kMacAppStoreSubmission(), this);
    destination[0]->setGeometry(20, 52, 373, 20);
    destinationInfo[1] = makeLabel(this, QRect(37, 157, 433, 45), small, true, notFound);
    for (NSLabel* label : destinationInfo) {
        label->setVibrant(true);
        label->setSelectable(false);
    }
    problem = new ProblemBox(this);
    problem->setGeometry(20, 222, 450, 120);
    problem->setVisible(false);
    // inBox turns the design position (40, 233) into (20, 11) inside the box, so the texts and
    // buttons move along when hasProblem moves the box.
    problemTitle = makeLabel(problem, inBox(40, 233, 348, 20), systemFont(0, true), false, QStringLiteral("Untitled"));
    problemMessage = makeLabel(problem, inBox(40, 253, 398, 60), systemFont(0), true, kMsgDownloadCertificates());
    problemAction = new QPushButton(QStringLiteral("Download Xcode"), problem);
    problemAction->setGeometry(inBox(309, 310, 130, 18));
    problemAction->setFont(small);
    problemAction->setDefault(true);
    helpMenu = new QToolButton(problem);
    helpMenu->setGeometry(inBox(40, 307, 60, 20));
    helpMenu->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(helpMenu);
    const QStringList rows{QStringLiteral("Help"), QStringLiteral("Help with installing identities..."),
                           QStringLiteral("-"), QStringLiteral("E-mail report to Tallowick..."),
                           QStringLiteral("Save report to disk...")};
    // Each action carries its row number, and the separator counts as row 2. That makes mailing
    // row 3 and saving row 4, the numbers helpMenu_Change tests, so adding or moving a row means
    // changing them there too.
    for (int row = 0; row < rows.size(); ++row) {
        QAction* action = rows[row] == QLatin1String("-") ? menu->addSeparator() : menu->addAction(rows[row]);
        action->setData(row);
    }
    helpMenu->setMenu(menu);
    helpMenu->setText(rows[0]);

    connect(teamSelector, &QComboBox::currentIndexChanged, this, [this] { teamSelector_Change(); });
    for (int index = 0; index < 2; ++index)
        connect(destination[index], &QRadioButton::toggled, this, [this, index](bool on) {
            // The two radio buttons share a parent and exclude each other, so a switch sends
            // toggled twice, once for the button going off. Acting on the checked one sets the
            // certificates once per switch.
            if (on)
                destination_Action(index);
        });
    connect(problemAction, &QPushButton::clicked, this, [this] { problemAction_Action(); });
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { helpMenu_Change(action->data().toInt()); });
    helpMenu_Open();
}

void IdentitySelector::Event_Open() {
    // One look at the keychain for the whole listing.
    signing::IdentityStore::Pin pin;
    // When the lookup yields no list, an empty one takes its place, and the popover then behaves
    // as it does for a keychain without identities.
    const auto identities = Security::codesigningIdentities(QString());
    for (const identityRules::Team& team : identityRules::groupTeams(identities.value_or(std::vector<Security::SecIdentityRef>{}))) {
        auto collection = std::make_shared<IdentityCollection>();
        // The row's tag keeps the team's identities with the row, so later handlers get them from
        // the selected row without grouping again.
        collection->items = team.identities;
        Halyard2015::addRowAndTag(teamSelector, team.text, fw::Variant(collection));
    }
    // The enabled state doubles as the flag for having a team: updateDisplay, setCertificate and
    // buildReport test it instead of counting rows.
    if (teamSelector->count() == 0)
        teamSelector->setEnabled(false);
    else if (teamSelector->currentIndex() < 0)
        teamSelector->setCurrentIndex(0);
    // Meant to run once per popover: a second run would store the title with its blank as the
    // caption and add another blank.
    setDestinationTitles();
}

void IdentitySelector::setDestinationTitles() {
    std::optional<DWPicture> icons[2] = {
        Dotwell::iconForFile(fw::FileHandle::make(macos::platformPath(QStringLiteral("/Applications/App Store.app")))),
        Dotwell::imageNamed(QStringLiteral("developerID24"))};
    for (int index = 0; index < 2; ++index) {
        if (icons[index])
            Dotwell::setSize(*icons[index], 22, 22);
        Dotwell::setIcon(destination[index], icons[index]);
        destination[index]->setIconSize(QSize(22, 22));
        // The title carries the icon and a blank; the caption stays as it is.
        destination[index]->setProperty(kCaption, destination[index]->text());
        destination[index]->setText(QStringLiteral(" ") + destination[index]->text());
    }
}

// The result can be null, and both callers treat that as having no identities to work with.
std::shared_ptr<IdentityCollection> IdentitySelector::selectedTeam() const {
    return Halyard2014::rowTag(teamSelector, teamSelector->currentIndex()).object<IdentityCollection>();
}

QString IdentitySelector::getTeamID(Security::SecCertificate& certificate) { return identityRules::teamText(certificate); }

bool IdentitySelector::validateCert(Security::SecCertificate& certificate, QString& info) {
    return identityRules::validateCert(certificate, info);
}

void IdentitySelector::teamSelector_Change() {
    updateDisplay();
    setCertificate();
}

// The index is not needed, because setCertificate reads the radio buttons themselves.
void IdentitySelector::destination_Action(int) { setCertificate(); }

// Fills, places and shows the problem box, but leaves the popover's size to the caller. With
// hideChoices the box moves up to the team list's place; otherwise it goes 20 below the Gatekeeper
// text, so that text must have its final place and height before the call.
void IdentitySelector::hasProblem(const QString& title, const QString& message, const QString& action, bool hideChoices) {
    problemTitle->setText(title);
    problemMessage->setText(message);
    for (QWidget* choice : std::initializer_list<QWidget*>{teamSelector, destination[0], destinationInfo[0],
                                                           destination[1], destinationInfo[1]})
        choice->setVisible(!hideChoices);
    const int top = hideChoices ? teamSelector->y() : bottomOf(destinationInfo[1]) + 20;
    // The box ends 20 below its last used control. With an action button that is 88 + 18 + 20 =
    // 126 high, without one 31 + 60 + 20 = 111.
    const int inner = action.isEmpty() ? bottomOf(problemMessage) : bottomOf(problemAction);
    problem->setGeometry(problem->x(), top, problem->width(), inner + 20);
    problemAction->setVisible(!action.isEmpty());
    problemAction->setText(action);
    problem->setVisible(true);
}

// The 2048 is just ample room for the layout; the width is what makes the text wrap, so the label
// must have its final width and font first.
double IdentitySelector::textHeight(NSLabel* field) const {
    const QRect bounds = field->fontMetrics().boundingRect(QRect(0, 0, field->width(), 2048),
                                                           Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                                           field->text());
    return double(bounds.height());
}

void IdentitySelector::sizeToContent() {
    // isVisibleTo asks whether the box would show if the popover did. isVisible would be false for
    // a popover not yet on screen, and the box would be left out of the size.
    const int bottom = problem->isVisibleTo(this) ? bottomOf(problem) : bottomOf(destinationInfo[1]);
    setContentSize(QSize(width(), bottom + 20));
}

// Works in a fixed order: the button's status, the certificates, the texts and their heights, the
// positions, the problem, and the size last. Each step uses what the one before it set.
void IdentitySelector::updateDisplay() {
    if (!maButton)
        return;
    signing::IdentityStore::Pin pin;
    // A problem from the last team must not linger; hasProblem shows the box again if one still
    // applies.
    problem->setVisible(false);
    const int status = maButton->status();
    // This status and the next end the update before any certificate is looked up, since the
    // choices are hidden and their texts would not be seen.
    if (status == toolbarCodesignButton::kRequiresNewerOS) {
        hasProblem(maButton->text(),
                   Halyard2015::localizeString(kErrorNewerOSX(), {{QStringLiteral("%OS"), identityRules::kMinimumOS}}),
                   QString(), true);
        sizeToContent();
        return;
    }
    if (status == toolbarCodesignButton::kToolsMissing) {
        hasProblem(maButton->text(), kErrorXcode(),
                   toolbarCodesignButton::toolsAreInstalled() ? kOpenXcode() : kDownloadXcode(), true);
        sizeToContent();
        return;
    }
    // 0 stacks both destinations and 1 shows Gatekeeper alone; with another value the blocks keep
    // their places.
    const int show = maButton->showIdentities();
    const bool hasTeam = teamSelector->isEnabled();
    // Identities that yield no certificate are left out, so the rules receive no null entries from
    // here.
    std::vector<SecCertificateRef> certificates;
    if (hasTeam)
        if (const auto team = selectedTeam())
            for (const Security::SecIdentityRef& identity : team->items)
                if (SecCertificateRef certificate = identity->certificate())
                    certificates.push_back(certificate);
    // The rules look up an authority by name through this callback. They learn just whether it was
    // found; the error text is dropped.
    const identityRules::Requirements requirements =
        identityRules::certificateRequirements(show, hasTeam, certificates, [](const QString& name) {
            // Where signing finds them: a chain that verifies holds its authorities.
            QString error;
            return Security::authorityNamed(name, error);
        });

    destinationInfo[0]->setText(requirements.appStoreLines.join(QLatin1Char('\n')));
    destinationInfo[1]->setText(requirements.developerIdLines.join(QLatin1Char('\n')));
    // The heights must follow the new texts, because the positions below are worked out from them.
    for (NSLabel* label : destinationInfo)
        label->resize(label->width(), int(textHeight(label)));

    if (show == 0) {
        // With an App Store text at 76 that is 30 high, the Gatekeeper button goes to 76 + 30 + 12
        // = 118 and its text to 142.
        destination[1]->move(destination[1]->x(), bottomOf(destinationInfo[0]) + 12);
        destinationInfo[1]->move(destinationInfo[1]->x(), destination[1]->y() + 24);
    } else if (show == 1) {
        // Gatekeeper takes over the App Store block's rows. The App Store button moves sideways
        // only, so its y still serves as the reference at the next update.
        destination[1]->move(destination[1]->x(), destination[0]->y());
        destinationInfo[1]->move(destinationInfo[1]->x(), destinationInfo[0]->y());
        // Moved out past the left edge instead of hidden, since hasProblem can make all the
        // choices visible again. At a width of 490 it spans -490 to -117.
        destination[0]->move(-width(), destination[0]->y());
    }
    // The text takes its button's x, so it leaves the popover together with a button moved out.
    destinationInfo[0]->move(destination[0]->x(), destinationInfo[0]->y());

    // Comes after the moves, because hasProblem places the box by the Gatekeeper text's bottom.
    if (const auto shown = identityRules::problemFor(requirements, hasTeam))
        hasProblem(shown->title, shown->message, shown->action, shown->hideChoices);
    sizeToContent();
}

// Passes the current choice to the button. It needs a team, a checked destination and a living
// button; lacking one of these, it leaves the button's identity as it was.
void IdentitySelector::setCertificate() {
    if (!teamSelector->isEnabled() || !(destination[0]->isChecked() || destination[1]->isChecked()) || !maButton)
        return;
    const auto team = selectedTeam();
    if (!team)
        return;
    // The guard above ensures that one destination is checked, so an unchecked App Store button
    // here means Gatekeeper.
    const identityRules::Choice choice = identityRules::chooseCertificates(team->items, destination[0]->isChecked());
    // A null certificate becomes the variant's empty state, so the button can tell a missing one
    // from a reference.
    auto value = [](const SecCertificateRef& certificate) -> toolbarCodesignButton::CertValue {
        if (certificate)
            return certificate;
        return std::monostate{};
    };
    maButton->setIdentity(value(choice.application), value(choice.installer), value(choice.debugging));
    maButton->updateDisplay();
}

void IdentitySelector::selectCertificate(const Security::SecCertificateRef& certificate) {
    if (!certificate) {
        // When the button offers Gatekeeper alone, that destination is checked at once, as the
        // other one lies outside the popover. Otherwise the choice stays open.
        if (maButton && maButton->showIdentities() == 1)
            destination[1]->setChecked(true);
        return;
    }
    // Rows are teams by their identifier (see groupTeams): the certificate's
    // row is the one of its organisational unit, whatever its label says.
    const QString unit = certificate->subjectOrganizationalUnit();
    bool found = false;
    // A certificate without a unit skips the search and counts as not found, so it cannot match a
    // team whose unit is empty too.
    for (int row = 0; row < teamSelector->count() && !unit.isEmpty(); ++row) {
        const auto tag = Halyard2014::rowTag(teamSelector, row).object<IdentityCollection>();
        // The first identity stands for its whole team; a row without a usable first certificate
        // is passed over.
        const Security::SecCertificateRef member = tag && !tag->items.empty() && tag->items.front()
                                                       ? tag->items.front()->certificate()
                                                       : nullptr;
        if (member && member->subjectOrganizationalUnit().compare(unit, Qt::CaseInsensitive) == 0) {
            teamSelector->setCurrentIndex(row);
            found = true;
        }
    }
    // Checking a destination runs setCertificate, which reads the selected row. The row is
    // therefore set first, so that the certificates come from the matching team.
    switch (identityRules::destinationOf(*certificate)) {
    case identityRules::Destination::AppStore: destination[0]->setChecked(true); break;
    case identityRules::Destination::Website: destination[1]->setChecked(true); break;
    case identityRules::Destination::Unchanged: break;
    }
    // Reported last, because a row change above runs updateDisplay, which would hide the box
    // again. The choices stay visible so that another team can be picked.
    if (!found) {
        hasProblem(QStringLiteral("🚫 Problem selecting certificate"),
                   QLatin1Char('"') + certificate->subjectSummary() + QLatin1Char('"') + kNotFoundMessage +
                       tillerset::localizedAppName() + QStringLiteral(" can find."),
                   QString(), false);
        setContentSize(QSize(width(), bottomOf(problem) + 20));
    }
}

// The button's caption decides what happens, so an action text passed to hasProblem needs a branch
// here with the same text. An unknown caption does nothing.
void IdentitySelector::problemAction_Action() {
    const QString caption = problemAction->text();
    auto is = [&](const QString& text) { return caption.compare(text, Qt::CaseInsensitive) == 0; };
    if (is(kDownloadXcode()))
        shell::openURL(QUrl(MakerAddresses::kXcodeStorePage));
    else if (is(kOpenXcode()))
        launchIfInstalled(QStringLiteral("com.apple.dt.Xcode"));
    else if (is(kShowIdentitiesFolder())) {
        // Made when missing, so that there is a place to copy an identity to.
        const QString folder = signing::IdentityStore::defaultIdentitiesFolder();
        QDir().mkpath(folder);
        Halyard2015::showInFinder(fw::FileHandle::make(folder));
    } else if (is(kOpenKeyChainAccess()))
        launchIfInstalled(QStringLiteral("com.apple.keychainaccess"));
    else if (is(kReadIssuerArticle()))
        shell::openURL(QUrl(MakerAddresses::kIssuerCertificateArticle));
}

void IdentitySelector::helpMenu_Open() { tillerset::setPullsDown(helpMenu, true); }

// Reads what the controls show at this moment and stores nothing itself; helpMenu_Change keeps the
// result in diagnosticsReport.
QString IdentitySelector::buildReport() const {
    identityRules::ReportInput input;
    input.when = QDateTime::currentDateTime();
    input.applicationLine = tillerset::localizedAppName() + QLatin1Char(' ') + Halyard2015::versionString() +
                            QLatin1Char(' ') + Halyard2015::architecture(App()) +
                            QStringLiteral(" - OS X ") + Halyard2015::operatingSystemVersionString();
    input.teamsEnabled = teamSelector->isEnabled();
    for (int row = 0; row < teamSelector->count(); ++row)
        input.teams << teamSelector->itemText(row);
    // This is -1 when the list has no rows.
    input.selectedTeam = teamSelector->currentIndex();
    if (destination[0]->isChecked())
        input.selectedDestination = destination[0]->property(kCaption).toString();
    else if (destination[1]->isChecked())
        input.selectedDestination = destination[1]->property(kCaption).toString();
    input.appStoreInfo = destinationInfo[0]->text();
    input.developerIdInfo = destinationInfo[1]->text();
    // A hidden box keeps its last texts, or the initial ones, so the report needs this flag to
    // tell a current problem from leftovers.
    input.problemVisible = problem->isVisibleTo(this);
    input.problemTitle = problemTitle->text();
    input.problemMessage = problemMessage->text();
    return identityRules::reportText(input);
}

void IdentitySelector::helpMenu_Change(int row) {
    if (row != 3 && row != 4)
        return;
    // Built before the branch, since both the mail and saveReport take the text from this shared
    // field.
    diagnosticsReport = buildReport();
    if (row == 3)
        Halyard2015::mailto(MakerAddresses::kSupportEmail,
                            tillerset::localizedAppName() + QStringLiteral(" Code signing diagnostics"),
                            QLatin1Char('\n') + diagnosticsReport + QLatin1Char('\n'));
    else
        saveReport();
}

// Writes diagnosticsReport as it stands, so the caller has to fill it first.
void IdentitySelector::saveReport() {
    docframework::SaveDialogRequest request;
    request.suggestedFileName = QStringLiteral("Code signing diagnostics report.txt");
    request.fileTypes = QStringLiteral("text/plain");
    request.sheetParent = this;
    const fw::FileRef file = docframework::dialogs().showSaveDialog(request);
    // No file means that there is nothing to write, and the method ends without a message.
    if (!file)
        return;
    // The report is added to the end of a file that already exists, and two line breaks set it
    // apart from the next one. A returned error is shown over the popover, and the file is then
    // not revealed.
    if (const auto error = fw::appendToRegularFile(file->nativePath(), (diagnosticsReport + QStringLiteral("\n\n")).toUtf8())) {
        docframework::dialogs().showMessageBox(QStringLiteral("The report could not be saved. ") + error->message, this);
        return;
    }
    Halyard2015::showInFinder(file);
}
