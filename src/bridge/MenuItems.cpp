/*
 * Builds the standard Help menu items and carries out what they and a few other named items stand
 * for, with helpers for pictures, text and windows. An item's objectName ties the two halves
 * together: makeItem sets it and connects the trigger to handleAppKitMenuItem, which chooses the
 * action by that name. Pictures pass from a named image or file icon through the NSImage helpers
 * to setImage, and wait for the menu's first opening when a menu is given. Window actions take
 * their order from one shared WindowStack, which learns it by watching the application's events.
 */
#include "bridge/MenuItems.h"
#include "framework/Localized.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <functional>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/MakerAddresses.h"
#include "bridge/NativeServices.h"
#include "bridge/ObjCGuard.h"
#include "macos/AppKit.h"
#include "macos/AttributedString.h"
#include "macos/Application.h"
#include "macos/Bundle.h"
#include "macos/ImageNamed.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"

namespace Halyard2015 {

// While this is empty, the item named HelpApplicationInfo can still be made, but choosing it opens
// nothing.
QString productURL;

namespace {

using fw::replaceFirst;

// The text stored for the key in the application's translations, else the default.
QString localized(const char* key, const char* defaultText, const QString& language) {
    (void)language; // the installed translators follow the user's language
    return fw::localizedText("Halyard2015", key, QString::fromUtf8(defaultText));
}

// False when the text makes no URL or the workspace can't open it. The callers here ignore the
// result, so a failed opening stays silent.
bool openAddress(const QString& address) {
    return objcGuard([&] {
        macos::NSURL* url = macos::NSURL::URLWithString(address);
        return url && macos::NSWorkspace::sharedWorkspace()->openURL(url);
    });
}

// Encodes the UTF-8 bytes of everything but letters, digits and "-._~", so that an "&" or "=" in
// the text can't end the query field it is put into: "a & b" becomes "a%20%26%20b". The result is
// plain ASCII, which makes the Latin-1 conversion lossless.
QString percentEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The name is the key that handleAppKitMenuItem compares, so a name changed here needs the same
// change there. The item is also the connection's context object: the connection ends with it, and
// the raw pointer in the lambda is not used after the item is gone.
std::unique_ptr<QAction> makeItem(const QString& caption, const QString& name) {
    auto item = std::make_unique<QAction>(caption);
    item->setObjectName(name);
    QAction* raw = item.get();
    QObject::connect(raw, &QAction::triggered, raw, [raw] { handleAppKitMenuItem(raw); });
    return item;
}

// Null both for nil and for an object that is no NSImage, so one null test in the callers covers
// both cases.
macos::NSImage* image(macos::id picture) { return dynamic_cast<macos::NSImage*>(picture); }

// Keeps the order in which windows came to the front: Qt knows which window
// is active, but not the stacking of the others.
class WindowStack : public QObject {
public:
    // The event filter is installed on first use. A window that came up earlier has no recorded
    // place until it is next shown or activated; until then frontToBack finds it among Qt's
    // top-level widgets.
    static WindowStack& shared() {
        static WindowStack* s = [] {
            auto* w = new WindowStack();
            if (QCoreApplication::instance())
                QCoreApplication::instance()->installEventFilter(w);
            return w;
        }();
        return *s;
    }
    // Joins three sources: the recorded order, then windows never recorded, in Qt's order, and
    // last the active window, moved to the front because Qt knows that one for certain. With B, A
    // recorded, C unrecorded and A active, the list goes from B, A, C to A, B, C. Hidden windows
    // are included, so callers that need visible ones must test for that.
    QList<QWidget*> frontToBack() {
        QList<QWidget*> out;
        QList<QPointer<QWidget>> kept;
        for (const QPointer<QWidget>& w : m_order)
            if (w && isWindow(w)) {
                kept << w;
                out << w;
            }
        // Drops entries whose widget was destroyed or is no longer a window of a listed type, so
        // the record doesn't grow with every window ever opened.
        m_order = kept;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (isWindow(w) && !out.contains(w))
                out << w;
        if (QWidget* active = QApplication::activeWindow(); active && out.contains(active)) {
            out.removeOne(active);
            out.prepend(active);
        }
        return out;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && isWindow(w)) {
                // Removing before prepending keeps one entry per window, however often it is shown
                // or activated.
                m_order.removeAll(QPointer<QWidget>(w));
                m_order.prepend(w);
            }
        }
        // False lets the event go on to its receiver; this filter only watches, and true would
        // swallow the event for the whole application.
        return false;
    }

private:
    static bool isWindow(QWidget* w) {
        if (!w->isWindow())
            return false;
        // QWidget::isWindow is also true for popups, tool tips and splash screens. Testing the
        // type keeps these out, so an opening menu doesn't count as the front window.
        const Qt::WindowType t = w->windowType();
        return t == Qt::Window || t == Qt::Dialog || t == Qt::Sheet || t == Qt::Drawer || t == Qt::Tool;
    }
    QList<QPointer<QWidget>> m_order;
};

// Empty until setAboutPanel is called; handleAppKitMenuItem then shows a plain message box
// instead.
std::function<void()>& aboutPanel() {
    static std::function<void()> show;
    return show;
}

} // namespace

QString kmenuItemApplicationHelpCaption(const QString& language) {
    return localized("Halyard2015.kmenuItemApplicationHelpCaption", "<appName> Help", language);
}
QString kmenuitemMoreAppsCaption(const QString& language) {
    return localized("Halyard2015.kmenuitemMoreAppsCaption", "Other Tallowick apps", language);
}
QString kmenuItemLikeUsOnFacebookCaption(const QString& language) {
    return localized("Halyard2015.kmenuItemLikeUsOnFacebookCaption", "Like Tallowick on Facebook", language);
}
QString kmenuItemApplicationInfoCaption(const QString& language) {
    return localized("Halyard2015.kmenuItemApplicationInfoCaption", "<appName> webpage", language);
}

std::unique_ptr<QAction> menuItemApplicationHelp(const QString& tag) {
    auto item = makeItem(replaceFirst(kmenuItemApplicationHelpCaption(), QStringLiteral("<appName>"), localizedAppName()),
                         QStringLiteral("HelpApplicationHelp"));
    // The tag is an address. When it is set, the handler opens it in place of the application's
    // help book.
    if (!tag.isEmpty())
        item->setData(tag);
    return item;
}

namespace {

// Gives the item its picture when shownIn first opens, or at once without
// one: decoding pictures takes longer than making the first window, and a
// menu that isn't open yet needs none.
void givePictureWhenShown(QAction* item, QMenu* shownIn, const std::function<void(QAction*)>& give) {
    if (!shownIn) {
        give(item);
        return;
    }
    // The lambda runs later, perhaps long after this call, so it holds the item weakly, and the
    // connection also ends with the item. An icon set in the meantime is kept. The connection
    // fires once only: if no picture is found at the first opening, later openings don't try
    // again.
    QPointer<QAction> target = item;
    QObject::connect(shownIn, &QMenu::aboutToShow, item, [target, give] {
        if (target && target->icon().isNull())
            give(target);
    }, Qt::SingleShotConnection);
}

} // namespace

std::unique_ptr<QAction> menuItemApplicationInfo(QMenu* shownIn) {
    auto item = makeItem(replaceFirst(kmenuItemApplicationInfoCaption(), QStringLiteral("<appName>"), localizedAppName()),
                         QStringLiteral("HelpApplicationInfo"));
    // The picture's name is AppKit's exported constant, read through the
    // native layer; without that layer the item has no picture.
    const NativeServices& native = NativeServices::shared();
    const QString iconName =
        native.NSStringConstant ? native.NSStringConstant(QStringLiteral("NSImageNameApplicationIcon")) : QString();
    if (iconName.isEmpty())
        return item;
    givePictureWhenShown(item.get(), shownIn, [iconName](QAction* target) {
        // Only the copy is resized: the named picture keeps its size for others.
        if (macos::id icon = NSImageFromName(iconName)) {
            macos::id copy = NSImageClone(icon);
            // The box is 16 by 16, and setImage below scales the pixels down to whatever size
            // results here.
            NSImageSetSize(copy, 16, 16, true);
            setImage(target, copy);
        }
    });
    return item;
}

std::unique_ptr<QAction> menuItemLikeUsOnFacebook(QMenu* shownIn) {
    auto item = makeItem(kmenuItemLikeUsOnFacebookCaption(), QStringLiteral("HelpLikeUsOnFacebook"));
    givePictureWhenShown(item.get(), shownIn, [](QAction* target) {
        macos::id picture = NSImageFromName(QStringLiteral("facebookTemplate16"));
        if (!picture)
            picture = NSImageFromName(QStringLiteral("FacebookLikeIcon"));
        if (picture) {
            // The flag must be set before setImage, which reads it to decide whether the icon is a
            // mask.
            NSImageSetTemplate(picture, true);
            setImage(target, picture);
        }
    });
    return item;
}

std::unique_ptr<QAction> menuItemMoreApps(bool store, QMenu* shownIn) {
    // Both kinds share one caption but differ in name, and the name decides what the handler
    // opens: the store page or the website.
    if (store) {
        auto item = makeItem(kmenuitemMoreAppsCaption(), QStringLiteral("HelpAppsonAppStore"));
        givePictureWhenShown(item.get(), shownIn, [](QAction* target) {
            const auto storeApp = fw::FileHandle::make(macos::platformPath(QStringLiteral("/Applications/App Store.app")));
            macos::id icon = iconForFile(storeApp);
            NSImageSetSize(icon, 16, 16, true);
            setImage(target, icon);
        });
        return item;
    }
    auto item = makeItem(kmenuitemMoreAppsCaption(), QStringLiteral("HelpTallowickWebsite"));
    givePictureWhenShown(item.get(), shownIn, [](QAction* target) {
        if (macos::id logo = NSImageFromName(QStringLiteral("TallowickLogo"))) {
            NSImageSetTemplate(logo, true);
            setImage(target, logo);
        }
    });
    return item;
}

// Also the entry for items made elsewhere, as long as they carry one of these names. A null item
// and an unknown name do nothing and still give true, so true doesn't mean that something was
// done.
bool handleAppKitMenuItem(QAction* item) {
    if (!item)
        return true;
    const QString name = item->objectName();
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    // Data of another type, such as a number, counts as no tag, and the help book opens.
    const QString tagText = item->data().typeId() == QMetaType::QString ? item->data().toString() : QString();

    if (is("fileCloseAll")) {
        // Each window once, front to back; one that refuses ends the round.
        const QList<QWidget*> windows = windowsFrontToBack();
        for (QWidget* w : windows) {
            QPointer<QWidget> guard(w);
            if (!guard)
                continue;
            if (!guard->close())
                break;
            QCoreApplication::processEvents();
        }
    } else if (is("viewFullScreen")) {
        QWidget* w = firstDocWindow(QCoreApplication::instance(), true);
        if (!w)
            return false;
        // Flips only the full-screen bit, so the same item enters and leaves full screen, and a
        // maximized state is kept through both.
        w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
    } else if (is("AppleAboutApplication")) {
        if (aboutPanel())
            aboutPanel()();
        else
            QMessageBox::about(QApplication::activeWindow(), localizedAppName(),
                               localizedAppName() + QLatin1Char(' ') + QCoreApplication::applicationVersion());
    } else if (is("WindowMinimize")) {
        QWidget* w = firstDocWindow(QCoreApplication::instance(), true);
        // A window without the minimize button is left alone, as the button's absence says it may
        // not be minimized; zooming below follows the same rule with the maximize button.
        if (w && w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint))
            w->showMinimized();
    } else if (is("WindowZoom")) {
        QWidget* w = firstDocWindow(QCoreApplication::instance(), true);
        if (w && w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint))
            w->showMaximized();
    } else if (is("WindowBringAllToFront")) {
        arrangeInFront();
    } else if (is("HelpApplicationHelp")) {
        if (!tagText.isEmpty())
            openAddress(tagText);
        else
            showHelp();
    } else if (is("HelpTallowickWebsite")) {
        openAddress(MakerAddresses::kWebsite);
    } else if (is("HelpAppsonAppStore")) {
        openAddress(MakerAddresses::kAppStorePage);
    } else if (is("HelpLikeUsOnFacebook")) {
        openAddress(MakerAddresses::kFacebookPage);
    } else if (is("HelpShareOnFB")) {
        // The address ends with its query key, so the encoded text is simply appended as the
        // value.
        openAddress(MakerAddresses::kFacebookShare + percentEncoded(item->data().toString()));
    } else if (is("HelpShareOnTwitter")) {
        openAddress(MakerAddresses::kTwitterStatus + percentEncoded(item->data().toString()));
    } else if (is("HelpApplicationInfo")) {
        if (!productURL.isEmpty())
            openAddress(productURL);
    }
    return true;
}

void showHelp() {
    // The application's help book opens at its start page.
    objcGuard([] {
        macos::AutoreleasePool pool;
        // The book's name comes from the main bundle's Info.plist, so the bundle and not this code
        // decides which book opens.
        const QString book = macos::toQString(
            macos::NSBundle::mainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")));
        macos::NSHelpManager::sharedHelpManager()->openHelpAnchor(QString(), book);
    });
}

// Gives the named picture itself, not a copy. A caller that wants its own size should take an
// NSImageClone first, as menuItemApplicationInfo does.
macos::id NSImageFromName(const QString& name) {
    return objcGuard([&] { return static_cast<macos::id>(macos::NSImageNamed(name)); });
}

macos::id NSImageClone(macos::id picture) {
    macos::NSImage* source = image(picture);
    if (!source)
        return nullptr;
    // QImage shares its pixels until one side changes them.
    return objcGuard([&] {
        macos::NSImage* copy = macos::NSImage::imageWithImage(source->image());
        // Size and template flag are kept beside the pixels, so they must be carried over
        // separately. Changing them on the copy later leaves the source as it was.
        copy->setSize(source->size());
        copy->setTemplate(source->isTemplate());
        return static_cast<macos::id>(copy);
    });
}

// Sets the size at which the picture is drawn; its pixels stay untouched. Without keepProportions
// the given numbers are used as they are.
void NSImageSetSize(macos::id picture, int32_t width, int32_t height, bool keepProportions) {
    macos::NSImage* img = image(picture);
    if (!img)
        return;
    if (!keepProportions) {
        img->setSize(macos::CGSize{double(float(width)), double(float(height))});
        return;
    }
    const macos::CGSize s = img->size();
    // A picture without width or height has no proportions to keep.
    if (s.width <= 0 || s.height <= 0)
        return;
    // Fits the width first and falls back to the height if the result is too tall. For 32 by 64
    // into 16 by 16, r is 0.5 and the height would be 32, so r becomes 0.25 and the size 8 by 16.
    // A smaller picture is enlarged: 8 by 8 becomes 16 by 16.
    double r = double(width) / s.width;
    if (s.height * r > double(height))
        r = double(height) / s.height;
    img->setSize(macos::CGSize{double(float(s.width * r)), double(float(s.height * r))});
}

void NSImageSetTemplate(macos::id picture, bool flag) {
    if (macos::NSImage* img = image(picture))
        img->setTemplate(flag);
}

// With no picture the object keeps the image it has, so this can't be used to clear one. The
// scaling is changed only on objects that answer to that selector too.
void setImage(macos::id object, macos::id picture) {
    if (!picture || !object)
        return;
    objcGuard([&] {
        if (!object->respondsToSelector(macos::sel_registerName("setImage:")))
            return;
        if (auto* taker = dynamic_cast<macos::NSImageTaking*>(object)) {
            taker->setImage(image(picture));
            if (object->respondsToSelector(macos::sel_registerName("setImageScaling:")))
                taker->setImageScaling(0);
        }
    });
}

void setImage(QAction* item, macos::id picture) {
    macos::NSImage* img = image(picture);
    if (!item || !img || img->image().isNull())
        return;
    // Scaled proportionally down to the picture's size, never up.
    QPixmap pm = QPixmap::fromImage(img->image());
    // At least 1 in each direction, since int() cuts a size such as 0.5 to 0 and scaling to that
    // would give an empty pixmap.
    const QSize wanted(qMax(1, int(img->size().width)), qMax(1, int(img->size().height)));
    const qreal dpr = pm.devicePixelRatio();
    if (pm.width() / dpr > wanted.width() || pm.height() / dpr > wanted.height()) {
        // Sizes are compared in points but scaled in pixels. A 64-pixel square at ratio 2 measures
        // 32 points; for a wanted 16 it is scaled to 32 pixels, and with the ratio set again it
        // measures 16 points and stays sharp.
        pm = pm.scaled(wanted * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pm.setDevicePixelRatio(dpr);
    }
    QIcon icon(pm);
    // As a mask only the picture's shape counts and the colour is left to whoever draws the menu,
    // like a template image in AppKit.
    icon.setIsMask(img->isTemplate());
    item->setIcon(icon);
}

macos::id NSAttributedStringWithIconAndText(macos::id picture, const QString& text, const QString& fontName,
                                            double fontSize, double baselineOffset) {
    // The font and the text's attributes are the native layer's; without it there is no text to build.
    const NativeServices& native = NativeServices::shared();
    if (!native.NSFontWithName || !native.NSAttributedStringRef)
        return nullptr;
    return objcGuard([&]() -> macos::id {
        // The result keeps what it needs of the attachment and the tail; this
        // call keeps neither.
        const macos::Strong attachment = macos::Strong::adopt(macos::NSTextAttachment::make());
        static_cast<macos::NSTextAttachment*>(attachment.get())->attachmentCell()->setImage(image(picture));
        macos::id font = native.NSFontWithName(fontName, fontSize);
        // A text without its font is not made at all; the layer logs it.
        const macos::Strong tail = macos::Strong::adopt(native.NSAttributedStringRef(text, font, baselineOffset));
        if (!tail)
            return nullptr;
        // The picture comes first in the result and the text is appended after it. Both Strong
        // holders let go of their objects when the lambda ends, after the result has been built.
        macos::NSMutableAttributedString* result = macos::NSMutableAttributedString::attributedStringWithAttachment(
            static_cast<macos::NSTextAttachment*>(attachment.get()));
        result->appendAttributedString(static_cast<macos::NSAttributedString*>(tail.get()));
        return static_cast<macos::id>(result);
    });
}

// The pairs build on each other, so their order matters: "a b" with a to b and then b to c becomes
// "b b" and then "c c". An empty left side is skipped because it would match at every position.
QString localizeString(const QString& text, const std::vector<std::pair<QString, QString>>& pairs) {
    QString out = text;
    for (const auto& [left, right] : pairs)
        if (!left.isEmpty())
            out.replace(left, right, Qt::CaseInsensitive);
    return out;
}

// The address goes in unchanged, so it must already be in a form fit for a mailto address.
void mailto(const QString& address, const QString& subject, const QString& body) {
    openAddress(QStringLiteral("mailto:") + address + QStringLiteral("?Subject=") + percentEncoded(subject) +
                QStringLiteral("&body=") + percentEncoded(body));
}

QString localizedAppName() {
    QString name = objcGuard([] { return macos::NSRunningApplication::currentApplication()->localizedName(); });
    const qsizetype at = name.indexOf(QLatin1String(".debug"), 0, Qt::CaseInsensitive);
    // 6 is the length of ".debug", so "Tool.debug" becomes "Tool". Only the first occurrence is
    // removed, and text after it stays.
    if (at >= 0)
        name.remove(at, 6);
    return name;
}

QList<QWidget*> windowsFrontToBack() { return WindowStack::shared().frontToBack(); }

// Only plain windows count as documents; a dialog, sheet or tool window in front is passed over
// for the window behind it. The first argument is not used.
QWidget* firstDocWindow(QObject*, bool visibleOnly) {
    for (QWidget* w : windowsFrontToBack()) {
        if (w->windowType() != Qt::Window)
            continue;
        if (visibleOnly && !w->isVisible())
            continue;
        return w;
    }
    return nullptr;
}

void arrangeInFront() {
    // Works on a copy, because raising and activating can send events that reorder the shared
    // record during the loops.
    const QList<QWidget*> windows = windowsFrontToBack();
    // Back to front, so that each ends above those behind it and the order stays.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->isVisible() && !(*it)->isMinimized())
            (*it)->raise();
    // Raising alone doesn't give the keyboard focus, so the frontmost window that was raised is
    // activated, and only that one.
    for (QWidget* w : windows)
        if (w->isVisible() && !w->isMinimized()) {
            w->activateWindow();
            break;
        }
}

// Passing an empty function brings back the plain message box.
void setAboutPanel(std::function<void()> show) { aboutPanel() = std::move(show); }

} // namespace Halyard2015
