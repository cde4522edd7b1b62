/*
 * Builds the one preferences window and ties its controls to settings that live elsewhere. The
 * constructor lays the controls out at fixed places, binds File > Close and then calls open().
 * That method copies the present settings into the check boxes and the script selector before it
 * connects them, so filling them writes nothing back. From then on a change goes from the
 * control's signal to a setter of App, wrappingPreferences, identityMenu or ToolWindows.
 */
#include "shell/prefsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "docframework/Localized.h"
#include "docframework/MenuHandlers.h"
#include "nativeui/FrameAutoSave.h"
#include "document/SigningServices.h"
#include "document/wrappingPreferences.h"
#include "services/Preferences.h"
#include "services/twNotificationCenter.h"
#include "shell/App.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"

namespace {
// The QPointer turns null by itself when the window, which deletes itself on closing, is
// destroyed. That is how instance() knows to build a new one; a plain pointer would dangle.
QPointer<prefsWindow>& current() {
    static QPointer<prefsWindow> w;
    return w;
}
} // namespace

prefsWindow* prefsWindow::instance() {
    if (!current())
        current() = new prefsWindow;
    return current();
}

prefsWindow::prefsWindow() {
    setObjectName(QStringLiteral("prefsWindow"));
    setWindowTitle(QStringLiteral("Preferences"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QMenuBar* bar = mainMenuBar::attachTo(this);
    auto* content = new QWidget;
    content->setFixedSize(508, 322);
    layout->addWidget(content);
    // The content has a fixed 508 × 322, so the height of the menu bar is added on top: a bar 22
    // high gives a window of 508 × 344.
    setFixedSize(508, 322 + bar->sizeHint().height());

    // Every label ends at x = 20 + 156 = 176, right-aligned, 12 short of the control column at
    // 188. The index serves only the object name, such as textLabel3.
    const auto label = [content](int index, const QString& text, int top) {
        auto* l = new QLabel(text, content);
        l->setObjectName(QStringLiteral("textLabel%1").arg(index));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(20, top, 156, 20);
        return l;
    };
    const auto box = [content](const char* name, const QString& text, int left, int top, int width, const QString& tip) {
        auto* b = new QCheckBox(text, content);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, top, width, 20);
        if (!tip.isEmpty())
            b->setToolTip(tip);
        return b;
    };
    // A null pop-up is allowed for: devIdentity is tested here and again in open(), and the other
    // controls do not depend on it.
    devIdentity = identityMenu::makePopup(2, content);
    if (devIdentity) {
        devIdentity->setObjectName(QStringLiteral("devIdentity"));
        devIdentity->setGeometry(188, 14, 300, 32);
    }
    label(0, kDebuggingIdentity(), 20);
    label(1, kReportingDisplay(), 76);
    displaySignedFiles = box("displaySignedFiles", kDisplaySignedFiles(), 188, 74, 300, {});
    displayPermissionResets = box("displayPermissionResets", kDisplayPermissionResets(), 188, 98, 300, {});
    label(2, QStringLiteral("Application"), 172);
    autoQuit = box("autoQuit", QStringLiteral("Auto Quit"), 188, 172, 300,
                   QStringLiteral("When selected Crateloom will quit on closing the last open window."));
    label(3, QStringLiteral("Identity menu"), 204);
    showAllCertificates = box("showAllCertificates", QStringLiteral("Show all certificates"), 188, 202, 300, {});
    label(4, QStringLiteral("Xojo Script compatibility"), 236);
    scriptFormatSelector = new QComboBox(content);
    scriptFormatSelector->setObjectName(QStringLiteral("scriptFormatSelector"));
    scriptFormatSelector->addItems({QStringLiteral("2014r3 and newer"), QStringLiteral("2014r2 and older")});
    scriptFormatSelector->setGeometry(188, 234, 146, 20);
    displayOrphanedUTIs = box("displayOrphanedUTIs", kOrphanedUTIs(), 188, 122, 300, {});
    label(5, QStringLiteral("Open window"), 284);
    ignoreAppleApps = box("ignoreAppleApps", QStringLiteral("Show Apple apps"), 188, 282, 146,
                          QStringLiteral("The Open window will include Apple apps when selected."));
    ignoreAdobeApps = box("ignoreAdobeApps", QStringLiteral("Show Adobe apps"), 342, 282, 146,
                          QStringLiteral("The Open window will include any running Adobe apps when selected."));
    // open() has to come last, because it uses the check boxes and the selector made above without
    // testing them for null.
    AddMenuHandlers();
    open();
}


DOCFRAMEWORK_CONSTANT(prefsWindow::, "prefsWindow", kDebuggingIdentity, QStringLiteral("Debugging Identity"))
DOCFRAMEWORK_CONSTANT(prefsWindow::, "prefsWindow", kReportingDisplay, QStringLiteral("Reporting"))
DOCFRAMEWORK_CONSTANT(prefsWindow::, "prefsWindow", kDisplaySignedFiles, QStringLiteral("Code Signed Files"))
DOCFRAMEWORK_CONSTANT(prefsWindow::, "prefsWindow", kDisplayPermissionResets, QStringLiteral("Permission Corrections"))
DOCFRAMEWORK_CONSTANT(prefsWindow::, "prefsWindow", kOrphanedUTIs, QStringLiteral("Orphaned UTIs"))


void prefsWindow::AddMenuHandlers() {
    // The comma expression makes the handler return true whatever close() answers.
    docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] { return close(), true; });
}

void prefsWindow::open() {
    // The window comes back where the user left it, kept on a screen.
    tillerset::setFrameAutoSave(this, QStringLiteral("PrefsWindow"));
    // The controls' own opening state.
    showAllCertificates->setChecked(identityMenu::showAllCertificates());
    // With no App the format counts as 0. Any value other than 1 selects the first entry.
    const int format = App::instance() ? App::instance()->xojoScriptFormat() : 0;
    scriptFormatSelector->setCurrentIndex(format == 1 ? 1 : 0);
    displayOrphanedUTIs->setChecked(wrappingPreferences::displayOrphanedUTIs());

    if (devIdentity) {
        connect(devIdentity, &IdentityPopup::changed, this, [this] {
            if (App* app = App::instance())
                app->setDeveloperIdentity(devIdentity->signingIdentity());
        });
        if (App* app = App::instance())
            devIdentity->setSigningIdentity(app->developerIdentity());
    }
    displaySignedFiles->setChecked(wrappingPreferences::displaySignedItems());
    displayPermissionResets->setChecked(wrappingPreferences::displayPermissionCorrections());
    autoQuit->setChecked(App::instance() && App::instance()->autoQuit());
    // A set bit means a ticked box, whatever the names ignoreAppleApps and ignoreAdobeApps
    // suggest: bit 1 is Show Apple apps, bit 2 is Show Adobe apps. A filter of 2 ticks the Adobe
    // box alone.
    const int filter = ToolWindows::listFilter();
    ignoreAppleApps->setChecked(filter & 1);
    ignoreAdobeApps->setChecked(filter & 2);

    // The getter and setter are plain function pointers copied into the connection, so the slot
    // holds no reference to this local lambda's arguments after open() returns. The setter is
    // called only when the stored value really differs.
    const auto flag = [](QCheckBox* b, bool (*get)(), void (*set)(bool)) {
        connect(b, &QCheckBox::toggled, b, [get, set](bool on) {
            if (on != get())
                set(on);
        });
    };
    flag(displaySignedFiles, wrappingPreferences::displaySignedItems, wrappingPreferences::setDisplaySignedItems);
    flag(displayPermissionResets, wrappingPreferences::displayPermissionCorrections,
         wrappingPreferences::setDisplayPermissionCorrections);
    flag(displayOrphanedUTIs, wrappingPreferences::displayOrphanedUTIs, wrappingPreferences::setDisplayOrphanedUTIs);
    // Without an App, or when it already has this value, nothing is stored. Otherwise the running
    // App is changed first, then the defaults receive the text True or False rather than a
    // boolean.
    connect(autoQuit, &QCheckBox::toggled, this, [](bool on) {
        App* app = App::instance();
        if (!app || app->autoQuit() == on)
            return;
        app->setAutoQuit(on);
        Preferences::setObjectforKey(fw::Variant(on ? QStringLiteral("True") : QStringLiteral("False")),
                                     QStringLiteral("autoQuit"));
    });
    connect(showAllCertificates, &QCheckBox::toggled, this, [](bool on) { identityMenu::setShowAllCertificates(on); });
    // Index 1 is format 1; any other index, also the -1 of an empty selection, is format 0.
    connect(scriptFormatSelector, &QComboBox::currentIndexChanged, this, [](int index) {
        const int format = index == 1 ? 1 : 0;
        if (App* app = App::instance(); app && app->xojoScriptFormat() != format)
            app->setXojoScriptFormat(format);
    });
    listFilterBox(ignoreAppleApps, 1);
    listFilterBox(ignoreAdobeApps, 2);
}

void prefsWindow::listFilterBox(QCheckBox* box, int bit) {
    connect(box, &QCheckBox::toggled, this, [bit](bool on) {
        // The filter is read afresh at each toggle, since the other box may have changed its own
        // bit meanwhile. From 1, ticking the Adobe box stores 1 | 2 = 3; unticking the Apple box
        // then stores 3 & ~1 = 2.
        const int filter = ToolWindows::listFilter();
        if (bool(filter & bit) == on)
            return;
        ToolWindows::setListFilter(on ? (filter | bit) : (filter & ~bit));
        // Sent after the filter is stored, so a listener that reads it back gets the new value.
        twNotificationCenter::send(QStringLiteral("openWindow.listFilterChanged"), fw::Variant(), fw::Variant());
    });
}
