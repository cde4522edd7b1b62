/*
 * Adapts stock Qt widgets to the control behaviour the program's windows expect. An event filter
 * on the application object handles wheel turns over combo boxes and gives text fields a
 * validator, while a keeper object owned by each pop-up button copies the right menu row onto the
 * button's face. The remaining functions set Qt state directly or record AppKit numbers in dynamic
 * properties, which the matching getters read back. Functions that go through required() throw for
 * a null control; those for borders, opacity, focus, menu position and pulling down accept null.
 */
#include "nativeui/NativeControls.h"

#include <QAction>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QPainter>
#include <QLabel>
#include <QList>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolTip>
#include <QValidator>
#include <utility>

#include "bridge/MenuItems.h"
#include "framework/Exceptions.h"
#include "macos/PropertyList.h"
#include "nativeui/ImageWell.h"
#include "nativeui/SegmentedControl.h"

namespace {

// Counts what the property-list writer would refuse; macos::uncarriableCharacter
// finds the first.
qsizetype uncarriableCount(QStringView text) {
    qsizetype count = 0;
    // Each search resumes one past the last hit, so the search must accept a start equal to the
    // text's length and answer with a negative number there.
    for (qsizetype at = 0; (at = macos::uncarriableCharacter(text, at)) >= 0; ++at)
        ++count;
    return count;
}

// Refuses an edit that brings into a field a character a property list can't
// carry, and says so beside the field. Only what the user gives is judged
// against what the field held: a value the program sets (read from a file)
// is shown as it is, and the user can still edit around it or remove it.
class PlistTextValidator final : public QValidator {
public:
    // The field may have been given text before it is first polished, so the held text starts from
    // what it shows now. The validator is the field's child and goes with it, which keeps m_field
    // valid.
    explicit PlistTextValidator(QLineEdit* field) : QValidator(field), m_field(field), m_held(field->text()) {
        // textChanged fires for the user's edits and for setText alike, so m_held follows whatever
        // the field last came to hold.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_held = text; });
        // Qt signals the refusal before it takes the edit back: the field is
        // looked at once it has.
        connect(field, &QLineEdit::inputRejected, this, [this] {
            // With this as the context, the queued call is dropped if the validator is destroyed
            // before the event loop reaches it.
            QMetaObject::invokeMethod(this, [this] { tell(); }, Qt::QueuedConnection);
        });
    }

    // Compares counts, not positions. With one such character held, typing elsewhere leaves one
    // and passes, deleting it leaves none and passes, and pasting a second makes two against one
    // and is refused.
    State validate(QString& text, int&) const override {
        if (uncarriableCount(text) <= uncarriableCount(m_held))
            return Acceptable;
        // Kept for tell(), which runs later, when the field no longer shows the refused text;
        // mutable because validate() is const.
        m_refused = text;
        return Invalid;
    }

private:
    void tell() {
        // Taking the text out leaves a null string behind, so a second queued call for the same
        // refusal stops at the check below.
        const QString refused = std::exchange(m_refused, QString());
        // The program's own setText keeps its text (and isn't the user's doing).
        if (refused.isNull() || m_field->text() == refused || !m_field->isVisible())
            return;
        // The character the edit brought, not one the field held already.
        QList<char16_t> held;
        // By now the edit has been taken back, so m_held is the text from before it. The list
        // keeps duplicates, because every occurrence cancels just one in the refused text.
        for (qsizetype at = 0; (at = macos::uncarriableCharacter(m_held, at)) >= 0; ++at)
            held << m_held.at(at).unicode();
        for (qsizetype at = 0; (at = macos::uncarriableCharacter(refused, at)) >= 0; ++at) {
            const char16_t c = refused.at(at).unicode();
            // With A held and A, B refused, A is cancelled here and B is named. With A held and A,
            // A refused, the first is cancelled and the second is named.
            if (held.removeOne(c))
                continue;
            QApplication::beep();
            QToolTip::showText(m_field->mapToGlobal(QPoint(0, m_field->height())), tillerset::kCharacterRefused(c),
                               m_field);
            // One refusal gives one beep and one tip, even when the edit brought several such
            // characters.
            return;
        }
    }

    QLineEdit* m_field;
    QString m_held;
    mutable QString m_refused;
};

// Application-wide, so that they hold for every control of their kind, made
// by any window, before or after.
//
// A pop-up's own wheel handling changes its row even when the style says
// otherwise. An ignored wheel goes on to the parents, as the window system
// delivers it, and the scroll view around the pop-up scrolls.
//
// Every text field's value ends in a property list (a document's settings,
// an Info.plist, entitlements, the defaults): a field gets its refusal of
// what they can't carry as it is first polished, unless it validates its
// input itself already (a spin box's field).
class NativeControlRules final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Wheel:
            if (!qobject_cast<QComboBox*>(watched))
                return false;
            // Both steps are needed: returning true keeps the wheel from the combo box itself, and
            // the ignored state makes Qt offer it to the parent widget.
            event->ignore();
            return true;
        case QEvent::Polish:
            if (auto* field = qobject_cast<QLineEdit*>(watched); field && !field->validator())
                field->setValidator(new PlistTextValidator(field));
            // The event is only a signal to act on; the field must still receive its own polish.
            return false;
        default:
            return false;
        }
    }
};

void installNativeControlRules() {
    auto* rules = new NativeControlRules;
    // The application object owns the filter, so it lasts exactly as long as there are events to
    // filter.
    rules->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(rules);
}

} // namespace

// Qt runs this function while the application object is being constructed, so instance() is
// already set inside it and widgets made later are covered.
Q_COREAPP_STARTUP_FUNCTION(installNativeControlRules)

namespace tillerset {

QString kCharacterRefused(char16_t character) {
    // Pads to four hexadecimal digits: 0x1B becomes "001b", then "001B". Upper-casing is done on
    // the code alone so that the sentence around it keeps its case.
    const QString code = QStringLiteral("%1").arg(unsigned(character), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("The text holds the character U+%1, which property lists can't carry: it was not taken.")
        .arg(code);
}

void drawFocusRing(QPainter& painter, const QWidget* control, QRect area) {
    if (!control || !control->hasFocus() || !control->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    if (area.isEmpty())
        area = control->rect();
    // The caller goes on painting with the same painter, so its pen and brush are put back
    // afterwards.
    painter.save();
    painter.setPen(QPen(control->palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The 2-wide pen is centred on its path, so moving the path in by 1 keeps the whole stroke
    // inside. For an area 100 wide the path runs from 1 to 99 and the stroke covers 0 to 100.
    painter.drawRect(QRectF(area).adjusted(1, 1, -1, -1));
    painter.restore();
}

void FocusRingButton::paintEvent(QPaintEvent* event) {
    // The base class paints first and has closed its own painter by the time it returns; only then
    // can another be opened on this widget, and the ring lands on top.
    QPushButton::paintEvent(event);
    QPainter g(this);
    drawFocusRing(g, this);
}

QPoint menuPosition(const QWidget* control) {
    if (!control)
        return QCursor::pos();
    const QPoint mouse = QCursor::pos();
    // underMouse() is what Qt last noted from enter and leave events, so the cursor's present
    // position is checked against the rectangle too.
    if (control->underMouse() && control->rect().contains(control->mapFromGlobal(mouse)))
        return mouse;
    return control->mapToGlobal(QPoint(0, control->height()));
}

// Both Qt settings mean the opposite of drawing a border, hence the negations. Null fails both
// casts and nothing happens.
void bordered(QWidget* control, bool drawsBorder) {
    if (auto* push = qobject_cast<QPushButton*>(control))
        push->setFlat(!drawsBorder);
    else if (auto* tool = qobject_cast<QToolButton*>(control))
        tool->setAutoRaise(!drawsBorder);
}

void alpha(QWidget* control, float opacity) {
    // The test for NaN must come before the clamp, which would hand a NaN through unchanged
    // because every comparison with it is false.
    if (!control || std::isnan(opacity))
        return;
    const double value = std::clamp(double(opacity), 0.0, 1.0);
    // Window opacity works on top-level widgets only; a control inside a window needs a graphics
    // effect instead.
    if (control->isWindow()) {
        control->setWindowOpacity(value);
        return;
    }
    // A widget holds one graphics effect at a time. An opacity effect already there is reused;
    // setting a new one makes Qt delete an effect of another kind.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(control);
        control->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
}

// Reads from the same place the setter writes to: the window's opacity or the opacity effect. An
// effect of another kind counts as fully opaque.
float alpha(const QWidget* control) {
    if (!control)
        return 1.0f;
    if (control->isWindow())
        return float(control->windowOpacity());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
    return effect ? float(effect->opacity()) : 1.0f;
}

namespace {

// PopUpKeeper has no Q_OBJECT macro, so findChild can't tell it from any other QObject by type.
// This name does that, so no other direct child of a pop-up button may carry it.
constexpr const char* kPopUpName = "tillersetPopUp";

// Keeps a pop-up button's face and its menu's first row in step as rows
// are added, changed and removed.
class PopUpKeeper : public QObject {
public:
    PopUpKeeper(QToolButton* button, QMenu* menu) : QObject(button), m_menu(menu) {
        setObjectName(QLatin1String(kPopUpName));
        menu->installEventFilter(this);
        // Pulling down, a choice is ignored and the title stays. Popping up, the chosen row
        // becomes the face.
        connect(menu, &QMenu::triggered, this, [this](QAction* chosen) {
            if (!m_pullsDown) {
                m_chosen = chosen;
                update();
            }
        });
    }

    bool pullsDown() const { return m_pullsDown; }
    const QObject* menu() const { return m_menu.data(); }
    void setPullsDown(bool on) {
        m_pullsDown = on;
        // A change of mode forgets the last choice, so a button that pops up again starts from its
        // first row.
        m_chosen = nullptr;
        // Adding the row sends ActionAdded to the menu, so eventFilter() already runs update()
        // once here, with the new mode in force.
        if (QMenu* menu = liveMenu(); on && menu && menu->actions().isEmpty())
            menu->addAction(QString());
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // update() changes the title row's visibility, which sends ActionChanged straight back
        // here; m_updating keeps that from recursing.
        if (watched == m_menu && !m_updating &&
            (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged ||
             event->type() == QEvent::ActionRemoved)) {
            update();
        }
        // The menu must still handle the event itself to lay out its rows. Qt changes the action
        // list before sending it, so update() has already seen the new rows.
        return false;
    }

private:
    // While the button or the menu is being destroyed, its rows go away
    // one by one; qobject_cast no longer sees the class then, and nothing is updated.
    QMenu* liveMenu() const { return qobject_cast<QMenu*>(m_menu.data()); }
    QToolButton* liveButton() const { return qobject_cast<QToolButton*>(parent()); }

    void update() {
        QMenu* menu = liveMenu();
        QToolButton* button = liveButton();
        if (!menu || !button)
            return;
        m_updating = true;
        const QList<QAction*> rows = menu->actions();
        QAction* title = rows.isEmpty() ? nullptr : rows.first();
        if (title)
            title->setVisible(!m_pullsDown);
        // With rows A, B, C and C chosen, the face is C; once C is removed from the menu or
        // deleted, it falls back to A. The same fallback covers a choice made in a submenu, which
        // is not among these rows.
        QAction* face = m_pullsDown || !m_chosen || !rows.contains(m_chosen) ? title : m_chosen.data();
        button->setIcon(face ? face->icon() : QIcon());
        button->setText(face ? face->text() : QString());
        m_updating = false;
    }

    QPointer<QObject> m_menu;
    QPointer<QAction> m_chosen;
    bool m_pullsDown = false;
    bool m_updating = false;
};

PopUpKeeper* keeperOf(const QToolButton* popup) {
    return popup ? popup->findChild<PopUpKeeper*>(QLatin1String(kPopUpName), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void setPullsDown(QToolButton* popup, bool pullsDown) {
    if (!popup)
        return;
    // setMenu() doesn't take ownership, so the button is made the new menu's parent.
    if (!popup->menu())
        popup->setMenu(new QMenu(popup));
    popup->setPopupMode(QToolButton::InstantPopup);
    PopUpKeeper* keeper = keeperOf(popup);
    // The keeper's menu reads as null once that menu has been destroyed, which also counts as
    // different here. Deleting the keeper ends its event filter and its connection.
    if (keeper && keeper->menu() != popup->menu()) {
        // The button was given another menu since: keep that one in step instead.
        delete keeper;
        keeper = nullptr;
    }
    if (!keeper)
        keeper = new PopUpKeeper(popup, popup->menu());
    keeper->setPullsDown(pullsDown);
}

bool pullsDown(const QToolButton* popup) {
    const PopUpKeeper* keeper = keeperOf(popup);
    return keeper && keeper->pullsDown();
}

namespace {

// Returns the control so that a check and a call fit in one expression. The operation's name goes
// into the message, as in "tillerset.setSize control = nil".
template <class T>
T* required(T* control, const char* operation) {
    if (!control)
        throw fw::NilObjectException(QStringLiteral("tillerset.%1 control = nil").arg(QLatin1String(operation)));
    return control;
}

// A property never set gives an invalid variant, so a control nobody touched reads as the
// fallback, for example control size 0.
int32_t recordedInt(const QWidget* control, const char* name, int32_t fallback = 0) {
    const QVariant v = control->property(name);
    return v.isValid() ? v.toInt() : fallback;
}

} // namespace

// With a program font of 13 points this gives 11; with 12 points, about 10.15.
double smallSystemFontSize() { return QApplication::font().pointSizeF() * 11.0 / 13.0; }

void setControlSize(QWidget* control, NSControlSize size) {
    required(control, "setControlSize")->setProperty("tillersetControlSize", size);
    if (qobject_cast<QProgressBar*>(control))
        return;
    QFont font = control->font();
    // Both sizes start from the application's font, not the control's present one, so setting
    // "small" twice doesn't shrink it twice.
    font.setPointSizeF(size == 0 ? QApplication::font().pointSizeF() : smallSystemFontSize());
    control->setFont(font);
}

NSControlSize controlSize(const QWidget* control) { return recordedInt(required(control, "controlSize"), "tillersetControlSize"); }

void setBackgroundStyle(QWidget* control, NSBackgroundStyle style) {
    required(control, "setBackgroundStyle")->setProperty("tillersetBackgroundStyle", style);
}
NSBackgroundStyle backgroundStyle(const QWidget* control) {
    return recordedInt(required(control, "backgroundStyle"), "tillersetBackgroundStyle");
}

void setBezelStyle(QWidget* control, NSBezelStyle style) {
    required(control, "setBezelStyle")->setProperty("tillersetBezelStyle", style);
}
NSBezelStyle bezelStyle(const QWidget* control) { return recordedInt(required(control, "bezelStyle"), "tillersetBezelStyle"); }

void setWantsLayer(QWidget* control, bool on) { required(control, "wantsLayer")->setProperty("tillersetWantsLayer", on); }
bool wantsLayer(const QWidget* control) { return required(control, "wantsLayer")->property("tillersetWantsLayer").toBool(); }

void setSize(QWidget* control, double width, double height) {
    required(control, "setSize");
    // Infinity and NaN have no int value, so such a size is dropped before the conversions, and
    // the recorded frame size stays as it was.
    if (!std::isfinite(width) || !std::isfinite(height))
        return;
    QSize whole = control->size();
    // For a control 100 wide, a width of 100.6 differs but truncates to 100, so nothing is
    // resized, while the recorded frame size still keeps the fraction.
    if (width != whole.width())
        whole.setWidth(int(width));
    if (height != whole.height())
        whole.setHeight(int(height));
    if (whole != control->size())
        control->resize(whole);
    control->setProperty("tillersetFrameSize", QSizeF(float(width), float(height)));
}

QSizeF frameSize(const QWidget* control) {
    const QVariant v = required(control, "frameSize")->property("tillersetFrameSize");
    // A size recorded by setSize comes before the widget's own; size() answers only for a control
    // that never had one recorded.
    return v.isValid() ? v.toSizeF() : QSizeF(control->size());
}

void setImageScaling(QWidget* control, NSImageScaling scaling) {
    // required() runs before the cast, so the property call below can rely on a control that isn't
    // null.
    if (auto* well = dynamic_cast<ImageWell*>(required(control, "setImageScaling")))
        well->setImageScaling(scaling);
    control->setProperty("tillersetImageScaling", scaling);
}
NSImageScaling imageScaling(const QWidget* control) {
    if (auto* well = dynamic_cast<const ImageWell*>(required(control, "imageScaling")))
        return well->imageScaling();
    return recordedInt(control, "tillersetImageScaling");
}

void setImageFrameStyle(ImageWell* well, NSImageFrameStyle style) { required(well, "setImageFrameStyle")->setImageFrameStyle(style); }

void setAlignment(QWidget* control, NSTextAlignment alignment) {
    // The number is stored as given, so one the switch doesn't know still reads back, while the
    // text is aligned left.
    required(control, "setAlignment")->setProperty("tillersetAlignment", alignment);
    Qt::Alignment h = Qt::AlignLeft;
    switch (alignment) {
    case 1:
        h = Qt::AlignRight;
        break;
    case 2:
        h = Qt::AlignHCenter;
        break;
    case 3:
        h = Qt::AlignJustify;
        break;
    case 4:
        // Qt gives AlignLeading the same value as AlignLeft, so 4 and 0 differ only in the number
        // that reads back.
        h = Qt::AlignLeading;
        break;
    default:
        break;
    }
    // The label's setter replaces both directions at once, so its vertical part is carried over.
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setAlignment(h | (label->alignment() & Qt::AlignVertical_Mask));
    else if (auto* line = qobject_cast<QLineEdit*>(control))
        line->setAlignment(h | Qt::AlignVCenter);
    else if (auto* text = qobject_cast<QTextEdit*>(control))
        text->setAlignment(h);
}
NSTextAlignment alignment(const QWidget* control) { return recordedInt(required(control, "alignment"), "tillersetAlignment"); }

void setEditable(ImageWell* well, bool on) { required(well, "setEditable")->setEditable(on); }

void fixControls(QWidget* window) {
    for (QWidget* control : required(window, "fixControls")->findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
            setWantsLayer(control, true);
            setSize(control, control->width(), 18);
        } else if (qobject_cast<QSlider*>(control)) {
            // The size passed in is the present one, so nothing moves; the effect is that it gets
            // recorded as the frame size.
            setSize(control, control->width(), control->height());
        }
    }
}

void setControlSizes(QWidget* window, NSControlSize size) {
    for (QWidget* control : required(window, "setControlSizes")->findChildren<QWidget*>()) {
        auto* tool = qobject_cast<QToolButton*>(control);
        // A tool button with a menu counts as a pop-up, except a segment inside a
        // SegmentedControl, which is sized through the SegmentedControl itself.
        const bool popup = tool && tool->menu() && !qobject_cast<SegmentedControl*>(control->parentWidget());
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control) || qobject_cast<QComboBox*>(control) ||
            popup || qobject_cast<SegmentedControl*>(control))
            setControlSize(control, size);
    }
}

void setImageScaling(SegmentedControl* control, int segment, NSImageScaling scaling) {
    required(control, "setImageScaling")->setImageScaling(segment, scaling);
}

int listindex(const SegmentedControl* control) {
    required(control, "listindex");
    // With several segments selected, the lowest index wins.
    for (int i = 0; i < control->count(); ++i)
        if (control->isSelected(i))
            return i;
    return -1;
}

int segmentWidth(const SegmentedControl* control, int index) { return required(control, "segmentWidth")->segmentWidth(index); }
void setSegmentWidth(SegmentedControl* control, int index, int width) {
    required(control, "segmentWidth")->setSegmentWidth(index, width);
}
void setSegmentHelpTag(SegmentedControl* control, int index, const QString& text) {
    required(control, "segmentHelpTag")->setHelpTag(index, text);
}

int lastIndex(const QComboBox* popup) { return required(popup, "lastIndex")->count() - 1; }
int lastIndex(const QToolButton* popup) {
    required(popup, "lastIndex");
    // Counts every row, including the title a pull-down menu hides: a title and two choices give
    // 2.
    return popup->menu() ? int(popup->menu()->actions().size()) - 1 : -1;
}

void setDrawsBackground(QTextBrowser* viewer, bool on) {
    required(viewer, "drawsBackground");
    // The text is painted on the viewport, so that is the widget whose fill has to be switched.
    viewer->viewport()->setAutoFillBackground(on);
    viewer->setFrameShape(on ? QFrame::StyledPanel : QFrame::NoFrame);
    viewer->setProperty("tillersetDrawsBackground", on);
}

void setHasScrollbars(QTextBrowser* viewer, bool on) {
    required(viewer, "hasScrollbars");
    viewer->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    viewer->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

QString localizedAppName() { return Halyard2015::localizedAppName(); }

} // namespace tillerset
