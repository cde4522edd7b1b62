/*
 * Carries Qt widgets over to their Cocoa windows and views, and reads and writes row tags and user
 * defaults. The window and view functions look up the native object, pass it through checked and
 * then message it inside objcGuard. Tags are stored as item data by addRow and come back through
 * rowTag, which selectViaRowTag uses for its search. The defaults shortcuts reach their object
 * through defaults().
 */
#include "bridge/WindowHelpers.h"

#include <QComboBox>
#include <QVariant>
#include <QWidget>

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "macos/UserDefaults.h"

namespace {

// Hands the pointer back unchanged so a lookup can be wrapped in place; the operation name goes
// into the exception's text.
template <class T>
T* checked(T* object, const char* operation) {
    if (!object)
        throw fw::NilObjectException(QStringLiteral("%1: nil object").arg(QLatin1String(operation)));
    return object;
}

macos::NSWindow* cocoaWindow(QWidget* window) { return macos::NSWindow::windowFor(window); }

macos::NSUserDefaults* defaults() {
    return macos::messageTarget<macos::NSUserDefaults>(Halyard2014::standardUserDefaults(), "standardUserDefaults");
}

} // namespace

namespace Halyard2015 {
void addRowAndTag(QComboBox* popup, const QString& text, const fw::Variant& tag) { Halyard2014::addRow(popup, text, tag); }
} // namespace Halyard2015

namespace Halyard2014 {

void setAnimationBehaviour(QWidget* window, tillerset::NSWindowAnimationBehavior behaviour) {
    // The try also covers the lookup, so a nil window ends in the log as well, unlike in the two
    // setters below.
    try {
        macos::NSWindow* w = checked(cocoaWindow(window), "Halyard2014.setAnimationBehaviour");
        objcGuard([&] { w->setAnimationBehavior(int64_t(behaviour)); });
    } catch (...) {
        fw::systemLog(QStringLiteral("Halyard2014.setAnimationBehaviour is not avilable"));
    }
}

void setRestorable(QWidget* window, bool flag) {
    macos::NSWindow* w = checked(cocoaWindow(window), "Halyard2014.setRestorable");
    objcGuard([&] { w->setRestorable(flag); });
}

void setPreventsApplicationTerminationWhenModal(QWidget* window, bool flag) {
    macos::NSWindow* w = checked(cocoaWindow(window), "Halyard2014.setPreventsApplicationTerminationWhenModal");
    objcGuard([&] { w->setPreventsApplicationTerminationWhenModal(flag); });
}

// Cocoa counts y upwards from the bottom, so the flipped top is the screen height less the
// control's upper edge. With a height of 900, y = 100 and a control 50 high, the top is 900 - 150
// = 750.
QRect frameworkRect(const macos::NSRect& r2, const macos::NSRect& s, bool flip) {
    const double top = flip ? s.size.height - (r2.origin.y + r2.size.height) : r2.origin.y;
    // Truncation toward zero, as every real-to-integer conversion here.
    return QRect(int32_t(r2.origin.x), int32_t(top), int32_t(r2.size.width), int32_t(r2.size.height));
}

QRect frameOnScreen(QWidget* control, bool flip) {
    macos::NSView* view = checked(macos::NSView::viewFor(control), "Halyard2014.frameOnScreen");
    return objcGuard([&] {
        // A nil view stands for the window's own coordinates, so the rectangle goes from the view
        // to the window and then to the screen. Without a window the second step is left out.
        const macos::NSRect r1 = view->convertRectToView(view->bounds(), nullptr);
        macos::NSWindow* window = view->window();
        const macos::NSRect r2 = window ? window->convertRectToScreen(r1) : r1;
        macos::NSScreen* screen = window ? window->screen() : nullptr;
        const macos::NSRect s = screen ? screen->frame() : macos::NSRect{};
        return frameworkRect(r2, s, flip);
    });
}

Halyard2015::NSPoint mousePosition(QWidget* control, bool flip) {
    macos::NSView* view = checked(macos::NSView::viewFor(control), "Halyard2014.mousePosition");
    return objcGuard([&] {
        macos::NSWindow* window = view->window();
        // Asks for the mouse's present place in window coordinates, whatever event is being
        // handled; the next step brings it into the view.
        macos::NSPoint p = window ? window->mouseLocationOutsideOfEventStream() : macos::NSPoint{};
        p = view->convertPointFromView(p, nullptr);
        if (flip)
            p.y = view->frame().size.height - p.y;
        Halyard2015::NSPoint out;
        out.x = float(p.x);
        out.y = float(p.y);
        return out;
    });
}

void addRow(QComboBox* popup, const QString& text, const fw::Variant& tag) {
    checked(popup, "Halyard2014.addRow");
    popup->addItem(text);
    // addItem appends, so the new row is the last one. The tag is wrapped as an fw::Variant, the
    // type rowTag looks for.
    popup->setItemData(popup->count() - 1, QVariant::fromValue(tag));
}

fw::Variant rowTag(const QComboBox* popup, int row) {
    checked(popup, "Halyard2014.rowTag");
    if (row < 0 || row >= popup->count())
        return {};
    const QVariant data = popup->itemData(row);
    // Item data of a kind that can't become an fw::Variant counts as no tag.
    return data.canConvert<fw::Variant>() ? data.value<fw::Variant>() : fw::Variant();
}

macos::id standardUserDefaults() {
    return objcGuard([] { return static_cast<macos::id>(macos::NSUserDefaults::standardUserDefaults()); });
}

QString prefsStringForKey(const QString& key) {
    return objcGuard([&] {
        macos::NSString* s = defaults()->stringForKey(key);
        // A key without a string gives a null QString, which callers see as empty text.
        return s ? s->string() : QString();
    });
}

void prefsSetStringforKey(const QString& key, const QString& value) {
    objcGuard([&] { defaults()->setObject(macos::NSString::stringWithString(value), key); });
}

int32_t prefsIntegerForKey(const QString& key) {
    // Cocoa gives 0 for a missing key, so a stored 0 looks the same.
    return objcGuard([&] { return int32_t(defaults()->integerForKey(key)); });
}

void prefsSetIntegerforKey(const QString& key, int32_t value) {
    objcGuard([&] { defaults()->setInteger(value, key); });
}

} // namespace Halyard2014

namespace CoreImageHelpers {
void selectViaRowTag(QComboBox* popup, const fw::Variant& value) {
    if (!popup)
        throw fw::NilObjectException(QStringLiteral("CoreImageHelpers.selectViaRowTag"));
    for (int row = 0; row < popup->count(); ++row) {
        // A row without a tag takes part in the comparison as an empty variant.
        if (Halyard2014::rowTag(popup, row) == value) {
            popup->setCurrentIndex(row);
            return;
        }
    }
}
} // namespace CoreImageHelpers
