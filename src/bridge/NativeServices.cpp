/*
 * Decodes pictures on demand and reports which native services have not been registered. A
 * representation holds either its own pixels or a pointer to a Deferred state that its copies
 * share. Size, ratio and cache key are answered from that state without decoding; image() runs the
 * decoder once for all copies. NativeServices is a single shared table of callbacks, which
 * unfilled() checks one by one.
 */
#include "bridge/NativeServices.h"

#include <atomic>
#include <mutex>

// Size, ratio and key are set before the state is shared and stay fixed, so they are read without
// a lock. pixels may be read only after call_once has returned or decoded was seen true.
struct DWRepresentation::Deferred {
    QSize size;
    qreal ratio = 1.0;
    qint64 key = 0;
    std::function<QImage()> decode;
    std::once_flag once;
    std::atomic<bool> decoded{false};
    QImage pixels; // written once, inside the one decoding
};

DWRepresentation DWRepresentation::deferred(QSize size, qreal ratio, std::function<QImage()> decode) {
    // Below zero, so a key never meets one of QImage's.
    static std::atomic<qint64> lastKey{0};
    DWRepresentation r;
    r.m_deferred = std::make_shared<Deferred>();
    r.m_deferred->size = size;
    r.m_deferred->ratio = ratio > 0 ? ratio : 1.0;
    // The first key is -1, the next -2; the atomic step keeps them distinct across threads.
    r.m_deferred->key = --lastKey;
    r.m_deferred->decode = std::move(decode);
    return r;
}

const QImage& DWRepresentation::image() const {
    if (!m_deferred)
        return m_pixels;
    Deferred& d = *m_deferred;
    // Threads that arrive during the decoding wait for it. If decode throws, the flag stays unset
    // and the next call tries again.
    std::call_once(d.once, [&d] {
        // A result that is null or of another size is dropped: 16x16 pixels for a promised 32x32
        // leave d.pixels null.
        QImage pixels = d.decode ? d.decode() : QImage();
        // The size was promised before: layouts and budgets were made with it.
        if (!pixels.isNull() && pixels.size() == d.size) {
            pixels.setDevicePixelRatio(d.ratio);
            d.pixels = std::move(pixels);
        }
        d.decode = nullptr; // the source goes; its pixels stay here
        // Stored last, with release order: a thread that sees true in isDecoded also sees the
        // finished pixels, which isNull relies on.
        d.decoded.store(true, std::memory_order_release);
    });
    return d.pixels;
}

QSize DWRepresentation::size() const { return m_deferred ? m_deferred->size : m_pixels.size(); }

qreal DWRepresentation::devicePixelRatio() const {
    return m_deferred ? m_deferred->ratio : m_pixels.devicePixelRatio();
}

void DWRepresentation::setDevicePixelRatio(qreal ratio) {
    if (m_deferred) {
        // Only this copy leaves the shared state; the others keep theirs and its ratio. The pixels
        // are taken before the reset because image() returns a reference into that state.
        m_pixels = image();
        m_deferred.reset();
    }
    m_pixels.setDevicePixelRatio(ratio);
}

bool DWRepresentation::isDecoded() const {
    return !m_deferred || m_deferred->decoded.load(std::memory_order_acquire);
}

bool DWRepresentation::isNull() const {
    if (!m_deferred)
        return m_pixels.isNull();
    if (m_deferred->size.isEmpty())
        return true;
    // The order matters: pixels may be touched only once isDecoded has answered true.
    return isDecoded() && m_deferred->pixels.isNull();
}

qint64 DWRepresentation::cacheKey() const { return m_deferred ? m_deferred->key : m_pixels.cacheKey(); }

void DWPicture::decodeEvery() {
    std::erase_if(representations, [](const DWRepresentation& r) { return r.image().isNull(); });
}

NativeServices& NativeServices::shared() {
    static NativeServices s;
    return s;
}

QStringList NativeServices::unfilled() const {
    QStringList empty;
    int listed = 0;
    const auto check = [&](bool filled, const char* name) {
        ++listed;
        if (!filled)
            empty << QString::fromLatin1(name);
    };
// The macro makes the reported text from the member's own name, so the two can't drift apart.
#define CRATELOOM_HOOK(name) check(bool(name), #name)
    CRATELOOM_HOOK(NSGContextWithGraphics);
    CRATELOOM_HOOK(NSGContextSetCurrent);
    CRATELOOM_HOOK(NSGContextRestoreGraphicsState);
    CRATELOOM_HOOK(NSFontWithName);
    CRATELOOM_HOOK(NSAttributedStringRef);
    CRATELOOM_HOOK(NSStringConstant);
    CRATELOOM_HOOK(DotwellOpen);
    CRATELOOM_HOOK(DotwellIconForFile);
#undef CRATELOOM_HOOK
    // A service added above and not here would never be checked.
    static_assert(sizeof(NativeServices) % sizeof(std::function<void()>) == 0);
    // Counts on the struct holding nothing but std::function members of one size: eight are
    // listed, so it must be eight times that size.
    Q_ASSERT(listed == int(sizeof(NativeServices) / sizeof(std::function<void()>)));
    return empty;
}
