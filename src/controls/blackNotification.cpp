#include "controls/blackNotification.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMutex>
#include <QPainterPath>
#include <QPainter>
#include <QScreen>
#include <deque>

#include "bridge/Geometry.h"
#include "icons/CoreImage.h"
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/UserDefaults.h"
#include "nativeui/ControlSnapshots.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/WindowAppearance.h"

struct blackNotification::Entry {
    QString title, subTitle;
    QImage icon;
    int displayTime = 3;
};

namespace {

QMutex g_mailMutex;
std::deque<blackNotification::Entry>& mail() {
    static std::deque<blackNotification::Entry> queue;
    return queue;
}
bool g_deliveryPending = false;

QList<QPointer<blackNotification>>& openList() {
    static QList<QPointer<blackNotification>> list;
    return list;
}

QFont bannerFont() {
    QFont font = QApplication::font();
    font.setPointSize(16);
    return font;
}

// The longest a display time may be, so a lying entry can't keep a banner for ever.
constexpr int kMaximumDisplaySeconds = 60;

QString text(const fw::Dictionary& entry, const char* key) {
    const fw::Variant v = entry.lookup(fw::Variant(key), fw::Variant());
    return v.isText() ? v.get<QString>() : QString();
}

} // namespace

void blackNotification::post(const std::shared_ptr<fw::Dictionary>& entry) {
    if (!entry)
        return;
    blackNotification::Entry copy;
    copy.title = text(*entry, "title");
    copy.subTitle = text(*entry, "subTitle");
    const fw::Variant seconds = entry->lookup(fw::Variant("displayTime"), fw::Variant());
    if (seconds.isNumber()) {
        try {
            copy.displayTime = int(std::clamp<int64_t>(seconds.toInt64(), 0, kMaximumDisplaySeconds));
        } catch (...) {
            copy.displayTime = 3;
        }
    }
    const fw::Variant icon = entry->lookup(fw::Variant("icon"), fw::Variant());
    if (const auto* pointer = icon.getIf<fw::Pointer>()) {
        if (auto* image = dynamic_cast<macos::NSImage*>(static_cast<macos::id>(pointer->value)))
            copy.icon = image->image();
    } else if (auto picture = icon.object<Picture>()) {
        copy.icon = picture->image;
    }
    // What is not an image is no icon; the entry itself is left as the poster made it.
    bool arm = false;
    {
        QMutexLocker lock(&g_mailMutex);
        mail().push_back(std::move(copy));
        arm = !g_deliveryPending;
        g_deliveryPending = true;
    }
    if (arm)
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { QTimer::singleShot(1, qApp, &blackNotification::deliver); },
                                      Qt::QueuedConnection);
}

void blackNotification::deliver() {
    for (;;) {
        blackNotification::Entry next;
        {
            QMutexLocker lock(&g_mailMutex);
            if (mail().empty()) {
                // Cleared with the queue found empty under the same lock: no entry is left behind.
                g_deliveryPending = false;
                return;
            }
            next = std::move(mail().front());
            mail().pop_front();
        }
        auto* banner = new blackNotification;
        banner->setWindowTitle(next.title);
        banner->m_subTitle = next.subTitle;
        banner->m_icon = next.icon;
        banner->m_animationTimer.setInterval(next.displayTime * 1000);
        openList().append(banner);
        banner->displayWindow();
    }
}

QList<blackNotification*> blackNotification::openNotification() {
    QList<blackNotification*> out;
    for (const auto& b : std::as_const(openList()))
        if (b)
            out << b.data();
    return out;
}

blackNotification::blackNotification()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(64, 64);
    resize(211, kHeight);
    connect(&m_animationTimer, &QTimer::timeout, this, &blackNotification::fadeStep);
}

void blackNotification::displayWindow() {
    const QFontMetrics metrics(bannerFont());
    int w = std::max({width() - 40, metrics.horizontalAdvance(title()), metrics.horizontalAdvance(m_subTitle)}) + 40;
    // Never wider than the screen: long names are elided when painted.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        w = std::min(w, std::max(211, screen->availableGeometry().width()));
    if (w != width())
        resize(w, kHeight);
    centerBanner();
    move(m_targetLeft, y());
    setWindowOpacity(0.99);
    m_isLight = useLightTheme();
    show();
    m_animationTimer.start();
}

void blackNotification::centerBanner() {
    const QList<blackNotification*> banners = openNotification();
    if (banners.isEmpty())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    int total = kGap * int(banners.size() - 1);
    for (blackNotification* b : banners)
        total += b->width();
    int x = area.left() + (area.width() - total) / 2;
    NSAnimationContext* slide = NSAnimationContext::make();
    for (blackNotification* b : banners) {
        const int top = area.top() + int((area.height() - b->height()) * 0.9);
        b->m_targetLeft = x;
        if (b->isVisible())
            slide->alter(b, x, top, b->width(), b->height()); // slides to its exact place
        else
            b->move(x, top);
        x += b->width() + kGap;
    }
}

void blackNotification::fadeStep() {
    if (m_animationTimer.interval() != 20)
        m_animationTimer.setInterval(20);
    const double a = std::max(0.0, windowOpacity() - 0.1);
    if (a > 0.001) {
        setWindowOpacity(a);
        return;
    }
    m_animationTimer.stop();
    close();
}

void blackNotification::closeEvent(QCloseEvent* event) {
    auto& list = openList();
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (list[i] == this || !list[i]) {
            list.removeAt(i);
        }
    QWidget::closeEvent(event);
    centerBanner();
}

namespace {
// The banner's box over its whole area, as the current path of the context.
void addOutline(macos::CGContextRef context, int width, int height) {
    macos::CGContextBeginPath(context);
    CoreGraphics::CGContextAddRoundRect(context, Halyard2014::CGRectMake(0, 0, float(width), float(height)), 24);
    macos::CGContextClosePath(context);
}
} // namespace

void blackNotification::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A desktop that composes no translucent windows shows their clear
    // pixels black: the window takes the box's shape, so that its corners
    // show the desktop there too.
    const macos::Strong shape = macos::Strong::adopt(macos::CGContext::make(nullptr));
    auto* context = static_cast<macos::CGContextRef>(shape.get());
    addOutline(context, width(), height());
    setMask(QRegion(context->path().toFillPolygon().toPolygon()));
}

void blackNotification::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const int W = width();
    const int H = height();
    // Without a visual-effect view behind it the banner paints its own
    // ground: a black box at 30 % over whatever the desktop shows, so it
    // reads the same on a light desktop as on a dark one.
    macos::CGContextRef context = macos::CGContextForPainter(&g);
    addOutline(context, W, H);
    macos::CGColorRef black = macos::CGColorCreateGenericRGB(0, 0, 0, 0.3);
    macos::CGContextSetFillColorWithColor(context, black);
    macos::CGColorRelease(black);
    macos::CGContextFillPath(context);
    g.setFont(bannerFont());
    const QFontMetrics metrics(g.font());
    const int textTop = H - 20 - 2 * metrics.height();
    const int iconSize = textTop - 30;
    if (!m_icon.isNull() && iconSize > 0) {
        // The line art is made at 512 points and shown at about a fifth:
        // drawn as every picture is, averaged down rather than sampled.
        DWPicture art;
        art.representations = {m_icon};
        Dotwell::drawPicture(g, art, (W - iconSize) / 2, 20, iconSize, iconSize, 0, 0, -1, -1);
    }
    const int room = std::max(0, W - 40);
    const QString title = metrics.elidedText(this->title().simplified(), Qt::ElideMiddle, room);
    const QString sub = metrics.elidedText(m_subTitle.simplified(), Qt::ElideMiddle, room);
    const QColor ink = m_isLight ? Qt::black : Qt::white;
    auto drawLine = [&](const QString& line, int baseline) {
        const int x = (W - metrics.horizontalAdvance(line)) / 2;
        // The shadow: two pixels down, softly.
        g.setPen(QColor(0, 0, 0, 120));
        g.drawText(x, baseline + 2, line);
        g.setPen(ink);
        g.drawText(x, baseline, line);
    };
    drawLine(title, textTop + metrics.ascent());
    drawLine(sub, textTop + metrics.ascent() + metrics.height());
}

bool blackNotification::useLightTheme() {
    // The light theme belongs to the visual-effect view, which follows the
    // system's appearance; the painted box is always the dark banner.
    if (!tillerset::vibrancyAvailable())
        return false;
    macos::AutoreleasePool pool;
    QString style;
    if (auto* defaults = macos::NSUserDefaults::standardUserDefaults())
        if (macos::NSDictionary* global = defaults->persistentDomainForName(macos::NSUserDefaults::NSGlobalDomain))
            if (auto* value = dynamic_cast<macos::NSString*>(global->objectForKey(QStringLiteral("AppleInterfaceStyle"))))
                style = value->string().trimmed();
    return style.compare(QLatin1String("Dark"), Qt::CaseInsensitive) != 0;
}

macos::id blackNotification::convertIcon(macos::id image) {
    auto* source = dynamic_cast<macos::NSImage*>(image);
    if (!source)
        return nullptr;
    if (source->image().isNull())
        return nullptr;
    // Worked on at 512 points from a copy: the caller's image (often the
    // workspace's shared icon) keeps its size.
    macos::NSImage* large = macos::NSImage::make(
        source->image().scaled(512, 512, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    large->setSize(macos::CGSize{512, 512});
    const std::shared_ptr<CIImage> c = CIImage::imageWithNSImage(large);
    large->release();
    if (!c)
        return nullptr;
    const auto lines = CIFilter::filterWithName(QStringLiteral("CILineOverlay"));
    if (!lines)
        return nullptr;
    lines->setDefaults();
    lines->setValueForKey(fw::Variant(0.1), QStringLiteral("inputNRNoiseLevel"));
    lines->setValueForKey(fw::Variant(0.0), QStringLiteral("inputNRSharpness"));
    lines->setValueForKey(fw::Variant(int32_t(5)), QStringLiteral("inputEdgeIntensity"));
    lines->setValueForKey(fw::Variant(0.2), QStringLiteral("inputThreshold"));
    lines->setInputImage(c);
    std::shared_ptr<CIImage> out = lines->outputImage();
    if (out && !useLightTheme()) {
        if (const auto invert = CIFilter::filterWithName(QStringLiteral("CIColorInvert"))) {
            invert->setDefaults();
            invert->setInputImage(out);
            out = invert->outputImage();
        }
    }
    if (!out)
        return nullptr;
    const auto accumulator = CIImageAccumulator::imageAccumulatorWithExtentformat(out->extent(), 23);
    accumulator->setImage(out);
    const std::shared_ptr<CIImage> rendered = accumulator->image();
    return rendered ? rendered->NSImageRef() : nullptr;
}
