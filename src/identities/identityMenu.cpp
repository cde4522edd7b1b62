/*
 * Shows the chosen code signing identity as a pop-up control with a name, a status line and an
 * icon, and lets the user pick another. A choice goes through setSigningIdentity, which checks the
 * name against the catalogue, derives the type, status, texts and help tag, and emits changed;
 * paintEvent and sizeHint work from those stored values. Mouse and keyboard both lead to Push,
 * which builds a new menu, waits for it to close and hands the result to choose.
 * registerIdentityServices gives the catalogue and a maker of this control to the global
 * identityMenu namespace.
 */
#include "identities/identityMenu.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>

#include "docframework/Localized.h"
#include "framework/FileHandle.h"
#include "framework/SystemLog.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "macos/PlatformRoot.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "wraprun/codeSigningFunctions.h"

namespace identities {

namespace {

// The leading :: is needed: inside this namespace, plain identityMenu means the class and not the
// global namespace of that name.
QString kindOf(const QString& name) { return ::identityMenu::kindOf(name); }

bool isKind(const QString& kind, const char* text) { return kind.compare(QLatin1String(text), Qt::CaseInsensitive) == 0; }

// pointSize records the size asked for, since the image taken from a QIcon may have a different
// number of pixels.
DWPicture pictureOf(const QIcon& icon, int size) {
    DWPicture picture;
    picture.representations.push_back(icon.pixmap(size, size).toImage());
    picture.pointSize = QSizeF(size, size);
    return picture;
}

// Menu captions are plain text: an "&" stands for itself, not a shortcut.
QString menuText(const QString& text) {
    // Shortened before the ampersands are doubled: the other way round the cut could fall inside a
    // pair, and each "&" would count twice in the width. "A & B" becomes "A && B", which the menu
    // shows as "A & B".
    const QFontMetrics metrics(QApplication::font());
    QString shown = metrics.elidedText(text, Qt::ElideRight, 480);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return shown;
}

// The key "kNone" is looked up as "identityMenu.kNone". The joined key is a temporary, so its
// pointer is good only until the call returns.
QString localized(const char* key, const char* english) {
    return docframework::localizedConstant((QByteArray("identityMenu.") + key).constData(), QString::fromUtf8(english));
}

const QColor kDarkRed(128, 0, 0);
const QColor kGreen(0, 128, 0);

} // namespace

// setSigningIdentity puts the suggested name in place of <identity>, so a translation has to keep
// that marker as it is.
QString identityMenu::kDidYouMean() {
    return localized("kDidYouMean", "Did you mean \"<identity>\"? Choose it from the menu.");
}
QString identityMenu::kNone() { return localized("kNone", "None"); }
QString identityMenu::kNoCodeSigningIdentitySelected() {
    return localized("kNoCodeSigningIdentitySelected", "No code signing identity selected");
}
QString identityMenu::kClickToSelectAValidCodeSigningIdentity() {
    return localized("kClickToSelectAValidCodeSigningIdentity", "Click to select a valid code signing identity");
}
QString identityMenu::kIdentityDoesntExistInKeychainAccess() {
    return localized("kIdentityDoesntExistInKeychainAccess", "Identity doesn't appear to be valid.");
}
QString identityMenu::kGoodForCodeInstallerSigning() {
    return localized("kGoodForCodeInstallerSigning", "Good for code & installer signing");
}
QString identityMenu::kThisIdentityCanBeUsedToCodeSignApplicationsAndSignInstallers() {
    return localized("kThisIdentityCanBeUsedToCodeSignApplicationsAndSignInstallers",
                     "This identity can be used to code sign applications and sign installers.");
}
// The marker <installerIdentity> is replaced with the kind of the installer certificate and must
// survive translation.
QString identityMenu::kMissingInstallerCertificate() {
    return localized("kMissingInstallerCertificate", "\"<installerIdentity>\" certificate missing!");
}
// The leading space matters: this text is joined directly to the end of
// kMissingInstallerCertificate.
QString identityMenu::kInstallersCannotBeSigned() {
    return localized("kInstallersCannotBeSigned", " Installers cannot be signed.");
}
QString identityMenu::kCodeSigningOnlyCertificate() {
    return localized("kCodeSigningOnlyCertificate", "Code signing only certificate");
}
QString identityMenu::kThisIdentityDoesNotIncludeAInstallerCertificateThereforeNoInstallersCanBeSigned() {
    return localized("kThisIdentityDoesNotIncludeAInstallerCertificateThereforeNoInstallersCanBeSigned",
                     "This identity does not include a installer certificate, therefore no installers can be signed.");
}

identityMenu::identityMenu(int showMacDeveloperCertificates, QWidget* parent)
    : IdentityPopup(parent), mFilter(showMacDeveloperCertificates) {
    setObjectName(QStringLiteral("identityMenu"));
    // Both Tab and a click can give the control the keyboard, which Space and Down need to open
    // the menu.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    resize(286, 32);
}

void identityMenu::showEvent(QShowEvent* event) {
    IdentityPopup::showEvent(event);
    // Only the first show loads the certificates and emits Open. The flag is set before that work,
    // so a show event raised by it can't start it a second time.
    if (mOpened)
        return;
    mOpened = true;
    updateAvailableCertificates();
    emit Open();
}

void identityMenu::changeEvent(QEvent* event) {
    IdentityPopup::changeEvent(event);
    // leaveEvent does nothing while the control is disabled, so the flag is cleared here;
    // otherwise the arrow could come back on enabling with the pointer long gone. If the pointer
    // stayed inside, the arrow returns when it next enters.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && mMouseWithin) {
        mMouseWithin = false;
        update();
    }
}

void identityMenu::setHelpTag(const QString& text) {
    // mHelpTag keeps the text as given; only the tool tip gets the converted form.
    mHelpTag = text;
    // A tool tip that looks like markup would be shown as such: show it as text.
    setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
}

void identityMenu::setSigningIdentity(const QString& identity) {
    // A name that differs only in case counts as the same: the stored spelling stays, nothing is
    // checked again and changed isn't emitted.
    if (identity.compare(mcodeSignIdentity, Qt::CaseInsensitive) == 0)
        return;
    // Copied first, so that the name survives even if the argument refers to a member that changes
    // below.
    QString value = identity;
    mcodeSignIdentity = value;
    if (value.isEmpty()) {
        mShortName.clear();
        mStatusMessage.clear();
        setHelpTag({});
        mType = otherIdentity;
        mStatus = noIdentity;
        emit changed();
        update();
        return;
    }
    // A name missing from the catalogue stays as it was stored, shown as not
    // valid: swapping it for a look-alike would be saved by the owner
    // without the user having chosen it. The one catalogue name that
    // contains it is offered instead (the help tag names it, the menu opens
    // on it).
    mSuggestion.clear();
    if (!signingIdentityValid(value)) {
        // Only names this menu would list are considered, and only a single hit counts. With
        // "Direct" stored, "Developer ID Application: Direct (DIRECT1234)" is suggested if it
        // alone contains the word; with two such names there is no suggestion.
        QStringList containing;
        for (const QString& name : signingcertificates())
            if (listed(name) && name.contains(value, Qt::CaseInsensitive))
                containing << name;
        if (containing.size() == 1)
            mSuggestion = containing.front();
    }
    const QString kind = kindOf(value);
    // The 1 skips the colon after the kind. "Developer ID Application" has 24 characters, so the
    // text from position 25 on, trimmed, is "Direct (DIRECT1234)".
    mShortName = value.mid(kind.size() + 1).trimmed();
    const QString installer = installerIdentity(value);
    if (isAppStoreApplication(value))
        mType = appStoreIdentity;
    else if (isKind(kind, "Developer ID Application"))
        mType = developerIDIdentity;
    else if (isDevelopmentIdentity(value))
        mType = macDeveloperIdentity;
    else {
        // For a kind not known here the whole name is shown, kind included.
        mType = otherIdentity;
        mShortName = value;
    }
    QString detail;
    // The order of these tests decides the result. A name not in the catalogue is caught first,
    // then a valid certificate that is for installers only. After that the matching installer
    // decides: known, named but not found, or no name for one at all.
    if (!signingIdentityValid(value)) {
        mStatus = identityNotValid;
        mStatusMessage = detail = kIdentityDoesntExistInKeychainAccess();
        if (!mSuggestion.isEmpty())
            detail += QStringLiteral("\n\n") + kDidYouMean().replace(QStringLiteral("<identity>"), mSuggestion);
    } else if (installerCertificateKnown(value)) {
        mStatus = installerNotApplication;
        mStatusMessage = detail = QStringLiteral("Installer signing certificate, not application!");
    } else if (!installer.isEmpty() && installerCertificateKnown(installer)) {
        mStatus = codeAndInstallerSigning;
        mStatusMessage = kGoodForCodeInstallerSigning();
        detail = QStringLiteral("Installer sign identity: ") + installer + QStringLiteral("\n\n") +
                 kThisIdentityCanBeUsedToCodeSignApplicationsAndSignInstallers();
    } else if (!installer.isEmpty()) {
        mStatus = installerCertificateMissing;
        // Names only the kind of the missing certificate, such as "Developer ID Installer",
        // without the team.
        mStatusMessage = kMissingInstallerCertificate().replace(QStringLiteral("<installerIdentity>"), kindOf(installer));
        detail = mStatusMessage + kInstallersCannotBeSigned();
    } else {
        mStatus = codeSigningOnly;
        mStatusMessage = kCodeSigningOnlyCertificate();
        detail = kThisIdentityDoesNotIncludeAInstallerCertificateThereforeNoInstallersCanBeSigned();
    }
    setHelpTag((QStringLiteral("Code sign identity: ") + mcodeSignIdentity + QStringLiteral("\n\n") + detail).trimmed());
    emit changed();
    update();
    // sizeHint depends on the texts set above, so the layout has to measure the control again.
    updateGeometry();
}

bool identityMenu::listed(const QString& name) const {
    // Filter 1 hides development certificates and 2 shows nothing else; other values show
    // everything, as does the "Show all certificates" setting whatever the filter. The search for
    // a suggestion uses this too, so it never offers a name the menu would hide.
    if ((mFilter != 1 && mFilter != 2) || showAllCertificates())
        return true;
    const bool development = name.startsWith(QLatin1String("Mac Developer"), Qt::CaseInsensitive) ||
                             name.startsWith(QLatin1String("Apple Development"), Qt::CaseInsensitive);
    return mFilter == 1 ? !development : development;
}

void identityMenu::setTransparent(bool on) {
    // When set, paintEvent leaves out the white ground, the highlight and the frame, and doesn't
    // fade the icon of a disabled control.
    mTransparent = on;
    update();
}

QMenu* identityMenu::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("identityMenuMenu"));
    QAction* none = menu->addAction(menuText(kNone()));
    none->setCheckable(true);
    none->setChecked(mcodeSignIdentity.isEmpty());
    none->setData(QStringLiteral("none"));
    menu->addSeparator();
    const bool showAll = showAllCertificates();
    for (const QString& name : signingcertificates()) {
        if (!listed(name))
            continue;
        QString caption = name;
        // Short captions are used unless all certificates are shown: "Developer ID Application:
        // Direct (DIRECT1234)" first becomes "Gate Keeper - Direct (DIRECT1234)" and then, cut at
        // the bracket, "Gate Keeper - Direct".
        if (!showAll) {
            auto replaceFirst = [&](const char* from, const char* to) {
                const qsizetype at = caption.indexOf(QLatin1String(from), 0, Qt::CaseInsensitive);
                if (at >= 0)
                    caption.replace(at, qsizetype(qstrlen(from)), QLatin1String(to));
            };
            replaceFirst("3rd Party Mac Developer Application:", "App Store -");
            replaceFirst("Developer ID Application:", "Gate Keeper -");
            replaceFirst("Mac App Distribution:", "App Store -");
            replaceFirst("Apple Distribution:", "App Store -");
            if (const qsizetype at = caption.indexOf(QLatin1String(" (")); at >= 0)
                caption = caption.left(at);
        }
        QAction* item = menu->addAction(menuText(caption));
        item->setCheckable(true);
        item->setChecked(name.compare(mcodeSignIdentity, Qt::CaseInsensitive) == 0);
        // The caption may have lost its kind, team identifier or end, so the full name travels in
        // the data, where choose finds it. It also tells apart two entries whose captions have
        // become the same.
        item->setData(name);
        item->setToolTip(name);
        if (!mSuggestion.isEmpty() && name.compare(mSuggestion, Qt::CaseInsensitive) == 0) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            // Push reads this active action back to know which entry to open on.
            menu->setActiveAction(item);
        }
        if (std::optional<DWPicture> picture = icon(name)) {
            Dotwell::setSize(*picture, 16, 16);
            item->setIcon(Dotwell::icon(*picture, palette()));
        }
    }
    menu->addSeparator();
    QAction* diagnostics = menu->addAction(menuText(codesigningDiagnosticsv2::kWindowTitle()));
    diagnostics->setData(QStringLiteral("diagnostics"));
    QAction* all = menu->addAction(menuText(QStringLiteral("Show all certificates")));
    all->setCheckable(true);
    all->setChecked(showAll);
    all->setData(QStringLiteral("showAll"));
    return menu;
}

void identityMenu::choose(const QAction* item) {
    // exec returns null when the menu is closed without a choice; the identity then stays as it
    // is.
    if (!item)
        return;
    // The commands are told apart by their caption, as the menu shows them.
    const QString caption = item->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    // An entry that matches none of the three commands is taken for an identity, by the full name
    // in its data and not by its caption. Switching the setting leaves the identity alone and
    // takes effect in the next menu built.
    if (caption.compare(QLatin1String("Show all certificates"), Qt::CaseInsensitive) == 0)
        setShowAllCertificates(!showAllCertificates());
    else if (caption.compare(codesigningDiagnosticsv2::kWindowTitle(), Qt::CaseInsensitive) == 0)
        codesigningDiagnosticsv2::instance()->showWindow();
    else if (caption.compare(kNone(), Qt::CaseInsensitive) == 0)
        setSigningIdentity({});
    else
        setSigningIdentity(item->data().toString());
}

void identityMenu::Push() {
    // Built anew for each opening, so that the ticks, captions and suggestion match the present
    // state.
    QMenu* menu = buildMenu();
    // The suggested identity is the one the menu opens on, so Return takes it.
    QAction* offered = menu->activeAction();
    // exec blocks, so the entry can't be activated after that call. The zero timer fires in the
    // event loop that exec runs, and having the menu as its context it is dropped if the menu goes
    // first.
    if (offered)
        QTimer::singleShot(0, menu, [menu, offered] { menu->setActiveAction(offered); });
    // Placed at the control's top left corner, so the menu covers the control. The mouse and key
    // handlers that called Push wait here until it closes.
    QAction* chosen = menu->exec(mapToGlobal(QPoint(0, 0)));
    choose(chosen);
    // The chosen action belongs to the menu, so the menu may go only after choose has read it.
    menu->deleteLater();
}

std::optional<DWPicture> identityMenu::icon(const QString& name) {
    const QString kind = kindOf(name);
    if (isAppStoreApplication(name)) {
        // Kept between calls, so an icon found once still serves if the application is gone or its
        // icon can't be read later. While the application is there its icon is asked for again
        // each time; the built-in picture is used only if nothing has been found so far.
        static std::optional<DWPicture> appStore;
        const QString store = macos::platformPath(QStringLiteral("/Applications/App Store.app"));
        if (QFileInfo::exists(store)) {
            if (std::optional<DWPicture> found = Dotwell::iconForFile(fw::FileHandle::make(store)))
                appStore = found;
            else
                fw::systemLog(QStringLiteral("identityMenu.icon can't get the icon from the App Store application."));
        }
        if (!appStore)
            appStore = Dotwell::imageNamed(QStringLiteral("AppStore24"));
        return appStore;
    }
    if (isKind(kind, "Developer ID Application"))
        return Dotwell::imageNamed(QStringLiteral("developerID24"));
    if (isDevelopmentIdentity(name))
        return pictureOf(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon), 24);
    return Dotwell::imageNamed(QStringLiteral("certificate24"));
}

const DWPicture& identityMenu::stopIcon() {
    // Made at the first call and kept from then on. That call needs a running QApplication, as the
    // picture comes from its style.
    static const DWPicture stop = pictureOf(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical), 32);
    return stop;
}

const DWPicture& identityMenu::cautionIcon() {
    static const DWPicture caution = pictureOf(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning), 32);
    return caution;
}

// The name line in the small system font; the status line below it at 9 points.
QFont identityMenu::smallFont() const {
    QFont small = font();
    // A font set in pixels reports a point size of -1, which this lower limit turns into 10.
    small.setPointSizeF(std::max(10.0, small.pointSizeF()));
    return small;
}

QString identityMenu::line1() const {
    // An identity never set is no fault: plain "None", as the menu names it.
    if (mcodeSignIdentity.isEmpty())
        return kNone();
    // In these two states the full stored name is shown, since its kind or spelling is what the
    // user has to see; the others show the short name up to the bracket, so "Direct (DIRECT1234)"
    // reads "Direct".
    if (mStatus == identityNotValid || mStatus == installerNotApplication)
        return mcodeSignIdentity;
    QString text = mShortName;
    if (const qsizetype at = text.indexOf(QLatin1Char('(')); at >= 0)
        text = text.left(at).trimmed();
    return text;
}

QSize identityMenu::sizeHint() const {
    // As wide as its text needs (with the icon and the arrow), so a run
    // window shows the whole name rather than cutting it.
    const QFontMetrics one(smallFont());
    QFont nine = smallFont();
    nine.setPointSizeF(9);
    const QFontMetrics two(nine);
    const QString second = mcodeSignIdentity.isEmpty() ? QString() : mStatusMessage;
    const int text = std::max(one.horizontalAdvance(line1()), two.horizontalAdvance(second));
    // 34 is where the text starts beside an icon and 17 the room kept for the arrow, both as in
    // paintEvent. A text 200 wide gives 251; one of 60 gives 111, raised to 144; one of 500 gives
    // 551, held at 420, and is then drawn shortened.
    return QSize(std::clamp(34 + text + 17, 144, 420), 32);
}

void identityMenu::paintEvent(QPaintEvent*) {
    QPainter g(this);
    const int W = width(), H = height();
    const bool enabled = isEnabled();
    if (!mTransparent) {
        g.fillRect(rect(), Qt::white);
        if (enabled) {
            g.setPen(palette().color(QPalette::Highlight));
            g.drawRect(QRect(1, 1, W - 2, H));
        }
    }
    const QFont font1 = smallFont();
    g.setFont(font1);
    const QFontMetrics m1(font1);
    // Without a status line (no identity) the name sits in the middle.
    int T = mcodeSignIdentity.isEmpty() ? (H - m1.height()) / 2 : (H - 2 * m1.height()) / 2;
    // The right limit of the text. It moves from W - 4 to W - 17 while the arrow shows, so a long
    // name may be cut shorter under the pointer: in a control 286 wide, 248 are left beside an
    // icon without the arrow and 235 with it.
    int R = W - 4;
    if (mMouseWithin && enabled) {
        if (std::optional<DWPicture> arrow = Dotwell::imageNamed(QStringLiteral("popupMenuIcon")))
            Dotwell::drawPicture(g, *arrow, W - 13, (H - 16) / 2, 7, 16, 0, 0, -1, -1);
        R = W - 17;
    }
    QColor colour1 = palette().color(QPalette::Active, QPalette::WindowText);
    QColor colour2 = palette().color(QPalette::Disabled, QPalette::WindowText);
    std::optional<DWPicture> picture;
    std::optional<DWPicture> badge;
    QString text2;
    if (!mcodeSignIdentity.isEmpty()) {
        if (mStatus == identityNotValid)
            colour1 = kDarkRed;
        picture = icon(mcodeSignIdentity);
        text2 = mStatusMessage;
        // An installer that isn't there still allows code signing, so it gets a caution badge over
        // the usual icon. The two states that rule the identity out replace that icon with the
        // stop sign.
        if (mStatus == codeAndInstallerSigning || mStatus == codeSigningOnly)
            colour2 = kGreen;
        else if (mStatus == installerCertificateMissing) {
            colour2 = kDarkRed;
            badge = cautionIcon();
        } else if (mStatus == identityNotValid || mStatus == installerNotApplication) {
            colour2 = kDarkRed;
            picture = stopIcon();
        }
    }
    if (!enabled && !mTransparent) {
        colour1 = palette().color(QPalette::Disabled, QPalette::WindowText);
        g.setOpacity(0.5);
    }
    // Centres the icon of 24: at a height of 32 it starts at 4. The badge, drawn from X - 23 and V
    // + 8, then covers 11 to 27 across and 12 to 28 down, over the icon's lower part.
    const int V = (H - 24) / 2;
    int X = 6;
    if (picture) {
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        Dotwell::drawPicture(g, *picture, 6, V, 24, 24, 0, 0, -1, -1);
        X = 34;
    }
    // The fading is for the icon alone; disabled text is greyed by its colour.
    g.setOpacity(1.0);
    if (badge)
        Dotwell::drawPicture(g, *badge, X - 23, V + 8, 16, 16, 0, 0, -1, -1);
    // Names are outside input: drawn as plain text, shortened to fit.
    g.setPen(colour1);
    // drawText takes the baseline at a point, hence the ascent added to the top. The lower limit
    // of 0 keeps the width from turning negative in a very narrow control.
    g.drawText(QPoint(X, T + m1.ascent()), m1.elidedText(line1(), Qt::ElideRight, std::max(0, R - X)));
    // The status line starts one name line lower, which fits the two equal lines that T was
    // centred for. With a line height of 13 in a control 32 high, the name starts at 3 and the
    // status at 16.
    T += m1.height();
    QFont font2 = font1;
    font2.setPointSizeF(9);
    g.setFont(font2);
    const QFontMetrics m2(font2);
    g.setPen(enabled ? colour2 : palette().color(QPalette::Disabled, QPalette::WindowText));
    g.drawText(QPoint(X, T + m2.ascent()), m2.elidedText(text2, Qt::ElideRight, std::max(0, R - X)));
    if (!mTransparent) {
        g.setPen(palette().color(QPalette::Dark));
        g.setBrush(Qt::NoBrush);
        // An outline covers one pixel more than the width and height given, so both are one less
        // to keep the right and bottom edges inside the control.
        g.drawRect(QRect(0, 0, W - 1, H - 1));
    }
    tillerset::drawFocusRing(g, this);
}

void identityMenu::mousePressEvent(QMouseEvent* event) {
    // Opens on the press, not the release, and only for the left button; other buttons go to the
    // base class.
    if (isEnabled() && event->button() == Qt::LeftButton) {
        Push();
        event->accept();
        return;
    }
    IdentityPopup::mousePressEvent(event);
}

void identityMenu::enterEvent(QEnterEvent* event) {
    // A disabled control doesn't record the pointer, so it shows no arrow.
    if (isEnabled()) {
        mMouseWithin = true;
        update();
    }
    IdentityPopup::enterEvent(event);
}

void identityMenu::leaveEvent(QEvent* event) {
    if (isEnabled()) {
        mMouseWithin = false;
        update();
    }
    IdentityPopup::leaveEvent(event);
}

void identityMenu::keyPressEvent(QKeyEvent* event) {
    // Taken here without any action, as the menu opens on release in keyReleaseEvent; the base
    // class never sees this press.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    // Down (with Alt too) opens the menu as on any pop-up button.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The keypad modifier is masked out because macOS reports it with the arrow keys, and a plain
    // Down would otherwise not match. Down with Shift or Control goes on to the base class.
    if (event->key() == Qt::Key_Down && (modifiers == Qt::NoModifier || modifiers == Qt::AltModifier) && isEnabled()) {
        event->accept();
        Push();
        return;
    }
    IdentityPopup::keyPressEvent(event);
}

void identityMenu::focusInEvent(QFocusEvent* event) {
    // Gaining or losing the focus has to repaint the control, because the focus ring is drawn at
    // the end of paintEvent.
    update();
    IdentityPopup::focusInEvent(event);
}

void identityMenu::focusOutEvent(QFocusEvent* event) {
    update();
    IdentityPopup::focusOutEvent(event);
}

void identityMenu::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat also sends releases while the key is held; they are left out, so one long press
    // opens the menu once.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && isEnabled()) {
        Push();
        return;
    }
    IdentityPopup::keyReleaseEvent(event);
}

// Registers two functions to be called later: one lists the certificates at the time it is asked,
// the other makes a control for a given parent, where the filter number has the meaning that
// listed gives it.
void registerIdentityServices() {
    ::identityMenu::registerIdentities([] { return wraprun::codeSigningFunctions::certificates(true, true); });
    ::identityMenu::registerPopupMaker([](int filter, QWidget* parent) -> IdentityPopup* {
        return new identityMenu(filter, parent);
    });
}

} // namespace identities
