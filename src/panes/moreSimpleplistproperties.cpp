/*
 * Shows a popover of check boxes and radio buttons and copies each click on them into the
 * property-list values of the document it was shown for. showoptions takes two callbacks, one that
 * answers the document and one that marks it edited. fill reads the values through the first, and
 * the click handlers end in setValue, which compares, writes and then calls the second. An event
 * filter on the anchor's window drops both callbacks when that window closes or hides, after which
 * reads give fallbacks and writes do nothing.
 */
#include "panes/moreSimpleplistproperties.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>

#include "document/SettingsView.h"
#include "document/crateloomDocument.h"
#include "nativeui/NativeControls.h"

namespace {

// Keeps the shared popover in a guarded pointer, which turns null by itself when the popover is
// deleted. That is how accessor knows to make a new one instead of answering a dangling pointer.
QPointer<moreSimpleplistproperties>& openPopover() {
    static QPointer<moreSimpleplistproperties> popover;
    return popover;
}

QFont smallFont() {
    QFont f;
    f.setPointSizeF(tillerset::smallSystemFontSize());
    return f;
}

// Numbers compare by value whatever their stored width; other kinds exactly.
bool sameValue(const fw::Variant& stored, const fw::Variant& value) {
    // A boolean equals only another boolean. A stored number 1 therefore differs from true, and
    // setting the flag replaces the number with a real boolean.
    const bool storedBool = stored.kind() == fw::Kind::Boolean;
    const bool valueBool = value.kind() == fw::Kind::Boolean;
    if (storedBool || valueBool)
        return storedBool && valueBool && stored.get<bool>() == value.get<bool>();
    if (stored.isNumber() && value.isNumber()) {
        try {
            return stored.toDouble() == value.toDouble();
        } catch (const std::exception&) {
            // A number that can't be converted counts as different, so setValue goes on and
            // overwrites it.
            return false;
        }
    }
    if (stored.isText() && value.isText())
        return stored.get<QString>() == value.get<QString>();
    return false;
}

} // namespace

moreSimpleplistproperties* moreSimpleplistproperties::accessor() {
    if (!openPopover())
        openPopover() = new moreSimpleplistproperties;
    return openPopover();
}

moreSimpleplistproperties::moreSimpleplistproperties(QWidget* parent) : NSPopover(parent) {
    // The positions below are fixed numbers inside this size. The separators, for example, start
    // at x 20 and are 358 wide, which leaves 20 free on the right of 398.
    setContentSize(QSize(398, 245));
    setFont(smallFont());
    const auto label = [this](const char* text, int y) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setFont(smallFont());
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(0, y, 142, 18);
        return l;
    };
    const auto box = [this](const char* caption, int x, int y, int width) {
        auto* b = new QCheckBox(QString::fromLatin1(caption), this);
        b->setFont(smallFont());
        b->setGeometry(x, y, width, 18);
        return b;
    };
    // The label set by index: 0 Termination, 1 Background App, 2 Notification
    // Style, 3 Disable OS functions.
    m_labels = {label("Termination", 20), label("Background App", 62), label("Notification Style", 200),
                label("Disable OS functions", 126)};
    m_automaticTermination = box("Automatic", 150, 20, 100);
    m_suddenTermination = box("Sudden", 260, 20, 100);
    m_backgroundApp = box("Enable background mode", 150, 62, 230);
    m_bgaSupportsAppNap = box("Supports App Nap", 150, 86, 230);
    // App Nap can be chosen only for a background application: fill and backgroundApp_Action
    // switch this box with the one above it.
    m_bgaSupportsAppNap->setEnabled(false);
    m_highPerformanceGraphics = box("GPU switching", 150, 126, 120);
    m_quarantine = box("File Quarantine", 270, 126, 124);
    m_disableResume = box("Disable document restoration", 150, 150, 240);
    m_highPerformanceGraphics->setToolTip(
        QStringLiteral("Disabling the High Performance GPU will potentially help save battery life as it prevents this "
                       "application from causing the laptop to power up the dedicated graphics card.\n\nWith this option "
                       "enabled there is no way this application can switch to the dedicated graphics card. To allow "
                       "the user to do the switch themselves, consider an option within the application to use "
                       "software rendering as opposed to hardware rendering."));
    m_quarantine->setToolTip(QStringLiteral(
        "When the application is Sandboxed, file quarantine is on by default. Which means that files created by the "
        "application will have the quarantine flag set.\n\nSelecting this option inserts the plist key asking the OS "
        "to not quarantine the files."));
    m_disableResume->setToolTip(QStringLiteral("Prevents the OS from trying to restore the document windows."));
    for (int y : {48, 112, 184}) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setGeometry(20, y, 358, 2);
        line->hide();
        // The order of creation is the index the Separator accessors use, so index 0 is the line
        // at y 48.
        m_separators << line;
    }
    m_noteGroup = new QButtonGroup(this);
    const char* captions[] = {"None", "Alert", "Banner"};
    const char* tags[] = {"Blocks notifications from displaying.",
                          "Displays a notification with buttons in the right hand side of the screen.",
                          "Displays a standard notification in the right hand side of the screen."};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(captions[i]), this);
        radio->setFont(smallFont());
        radio->setGeometry(150 + i * 75, 200, 72, 18);
        radio->setToolTip(QString::fromLatin1(tags[i]));
        // The button's id is its index in m_noteStyle; idClicked hands that id to
        // noteStyle_Action, which looks the button up by it. Both must stay in step.
        m_noteGroup->addButton(radio, i);
        m_noteStyle << radio;
    }
    // An exclusive group won't let its checked button be unchecked, and fill must be able to show
    // none chosen.
    m_noteGroup->setExclusive(false);
    tillerset::fixControls(this);

    // The boxes are connected by clicked, not toggled: setChecked emits toggled but not clicked,
    // so filling the controls runs no handler and stores nothing.
    connect(m_automaticTermination, &QCheckBox::clicked, this, &moreSimpleplistproperties::automaticTermination_Action);
    connect(m_suddenTermination, &QCheckBox::clicked, this, &moreSimpleplistproperties::suddenTermination_Action);
    connect(m_backgroundApp, &QCheckBox::clicked, this, &moreSimpleplistproperties::backgroundApp_Action);
    connect(m_bgaSupportsAppNap, &QCheckBox::clicked, this, &moreSimpleplistproperties::bgaSupportsAppNap_Action);
    connect(m_highPerformanceGraphics, &QCheckBox::clicked, this,
            &moreSimpleplistproperties::highPerformanceGraphics_Action);
    connect(m_quarantine, &QCheckBox::clicked, this, &moreSimpleplistproperties::quarantine_Action);
    connect(m_disableResume, &QCheckBox::clicked, this, &moreSimpleplistproperties::disableResume_Action);
    connect(m_noteGroup, &QButtonGroup::idClicked, this, &moreSimpleplistproperties::noteStyle_Action);
}

moreSimpleplistproperties::~moreSimpleplistproperties() {
    // The pointer is guarded and is null here if the window was destroyed first.
    if (m_window)
        m_window->removeEventFilter(this);
}

NSDictionaryRef moreSimpleplistproperties::values() const {
    // m_document is empty before the first showing and after the window has closed, and it may
    // itself answer null. Either way the result is null, which callers must check.
    std::shared_ptr<crateloomDocument> doc = m_document ? m_document() : nullptr;
    return doc ? doc->plistValues() : nullptr;
}

fw::Variant moreSimpleplistproperties::getValue(const QString& key, const fw::Variant& fallback) const {
    NSDictionaryRef d = values();
    // No document, no such key and an unreadable value all give the same fallback, so a caller
    // can't tell them apart from the result.
    if (!d || !d->hasKey(key))
        return fallback;
    try {
        return d->lookup(key, fallback);
    } catch (const std::exception&) {
        return fallback; // a kind the bridge can't show, such as a date
    }
}

void moreSimpleplistproperties::setValue(const QString& key, const fw::Variant& value) {
    NSDictionaryRef d = values();
    if (!d)
        return;
    if (value.isNil()) {
        // Removing a key that isn't there changes nothing, so the document isn't marked as edited.
        if (!d->hasKey(key))
            return;
        d->remove(key);
    } else {
        // A stored value that can't be read comes back from getValue as the empty fallback, which
        // doesn't match, so it is replaced.
        if (d->hasKey(key) && sameValue(getValue(key, fw::Variant()), value))
            return;
        d->value(key, value);
    }
    if (m_markAsDirty)
        m_markAsDirty();
}

void moreSimpleplistproperties::fill() {
    const NSDictionaryRef d = values();
    // Without a document this empty dictionary is read instead, and every control shows its
    // default.
    const NSDictionary empty;
    const NSDictionary& v = d ? *d : empty;
    m_automaticTermination->setChecked(SettingsView::boolIn(v, QStringLiteral("NSSupportsAutomaticTermination"), false));
    m_suddenTermination->setChecked(SettingsView::boolIn(v, QStringLiteral("NSSupportsSuddenTermination"), false));
    // The flag is a number here, the same 1 that backgroundApp_Action stores. Another number, such
    // as 2, shows the box unchecked.
    m_backgroundApp->setChecked(SettingsView::integerIn(v, QStringLiteral("LSUIElement"), 0) == 1);
    m_bgaSupportsAppNap->setChecked(SettingsView::boolIn(v, QStringLiteral("NSSupportsAppNap"), false));
    m_highPerformanceGraphics->setChecked(
        SettingsView::boolIn(v, QStringLiteral("NSSupportsAutomaticGraphicsSwitching"), false));
    // The box asks the system not to quarantine: it shows checked only for
    // a stored false, the value checking it stores.
    const QString quarantineKey = QStringLiteral("LSFileQuarantineEnabled");
    m_quarantine->setChecked(v.hasKey(quarantineKey) && !SettingsView::boolIn(v, quarantineKey, true));
    m_disableResume->setChecked(SettingsView::boolIn(v, QStringLiteral("ApplePersistenceIgnoreState"), false));
    // A stored value that is no text matches no caption: none is shown chosen.
    const QString styleKey = QStringLiteral("NSUserNotificationAlertStyle");
    // A missing key means banner, because noteStyle_Action stores that choice by removing the key.
    const QString style = v.hasKey(styleKey) ? SettingsView::textIn(v, styleKey, QString()) : QStringLiteral("banner");
    m_noteGroup->setExclusive(false);
    bool found = false;
    for (QRadioButton* radio : m_noteStyle) {
        // Once a caption has matched, the later buttons are unchecked, so at most one ends up
        // chosen.
        const bool match = !found && radio->text().compare(style, Qt::CaseInsensitive) == 0;
        radio->setChecked(match);
        found = found || match;
    }
    // The group becomes exclusive only when a button is chosen; otherwise it stays open and shows
    // none until a click.
    m_noteGroup->setExclusive(found);
    m_bgaSupportsAppNap->setEnabled(m_backgroundApp->isChecked());
}

void moreSimpleplistproperties::showoptions(QWidget* anchor, editor::DocumentRequest document,
                                            std::function<void()> markAsDirty) {
    // The callbacks must be in place before fill, which reads the document through m_document.
    // With a null anchor the controls are still filled, but nothing is shown.
    m_document = std::move(document);
    m_markAsDirty = std::move(markAsDirty);
    setBehavior(Halyard2015::NSPopoverBehavior::Transient);
    fill();
    if (!anchor)
        return;
    // When the popover is shown again from another window, the filter moves along, so only the
    // latest window can close it.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = anchor->window();
    m_window->installEventFilter(this);
    showPopover(anchor, Halyard2015::NSPopoverEdge::MinX);
}

bool moreSimpleplistproperties::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        m_window->removeEventFilter(this);
        // The callbacks go before the popover closes, so a handler running after this finds no
        // document to write to. The event itself is still passed on to the base class.
        m_document = nullptr;
        m_markAsDirty = nullptr;
        closePopover(false);
    }
    return NSPopover::eventFilter(watched, event);
}

void moreSimpleplistproperties::storeFlag(QCheckBox* box, const QString& key, const fw::Variant& checkedValue) {
    // Unchecking passes nil, which makes setValue remove the key. For quarantine, checking stores
    // false and unchecking removes the entry; false is never used to mean unchecked.
    setValue(key, box->isChecked() ? checkedValue : fw::Variant());
}

void moreSimpleplistproperties::automaticTermination_Action() {
    storeFlag(m_automaticTermination, QStringLiteral("NSSupportsAutomaticTermination"), fw::Variant(true));
}
void moreSimpleplistproperties::suddenTermination_Action() {
    storeFlag(m_suddenTermination, QStringLiteral("NSSupportsSuddenTermination"), fw::Variant(true));
}
void moreSimpleplistproperties::backgroundApp_Action() {
    storeFlag(m_backgroundApp, QStringLiteral("LSUIElement"), fw::Variant(int64_t(1)));
    // Unchecking background mode only disables the App Nap box. Its own key stays stored, and the
    // box keeps its check mark.
    m_bgaSupportsAppNap->setEnabled(m_backgroundApp->isChecked());
}
void moreSimpleplistproperties::bgaSupportsAppNap_Action() {
    storeFlag(m_bgaSupportsAppNap, QStringLiteral("NSSupportsAppNap"), fw::Variant(true));
}
void moreSimpleplistproperties::highPerformanceGraphics_Action() {
    storeFlag(m_highPerformanceGraphics, QStringLiteral("NSSupportsAutomaticGraphicsSwitching"), fw::Variant(true));
}
void moreSimpleplistproperties::quarantine_Action() {
    storeFlag(m_quarantine, QStringLiteral("LSFileQuarantineEnabled"), fw::Variant(false));
}
void moreSimpleplistproperties::disableResume_Action() {
    storeFlag(m_disableResume, QStringLiteral("ApplePersistenceIgnoreState"), fw::Variant(true));
}

void moreSimpleplistproperties::noteStyle_Action(int index) {
    // An index outside the list gives null, which ends the handler.
    QRadioButton* chosen = m_noteStyle.value(index);
    if (!chosen)
        return;
    // A click on a button of a group that showed none chosen: make it the only one.
    m_noteGroup->setExclusive(false);
    // With exclusivity off the group clears nothing itself, so the other buttons are unchecked by
    // hand before it is switched on again.
    for (QRadioButton* radio : m_noteStyle)
        radio->setChecked(radio == chosen);
    m_noteGroup->setExclusive(true);
    // The caption is also the stored value: Alert is stored as "alert" and None as "none". fill
    // matches stored text against the captions, so renaming a button changes both what is written
    // and which existing documents are recognized.
    const QString caption = chosen->text();
    if (caption.compare(QStringLiteral("Banner"), Qt::CaseInsensitive) == 0)
        setValue(QStringLiteral("NSUserNotificationAlertStyle"), fw::Variant());
    else
        setValue(QStringLiteral("NSUserNotificationAlertStyle"), fw::Variant(caption.toLower()));
}
