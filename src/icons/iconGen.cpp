/*
 * Keeps an icon family as a list of pairs, element type and bitmap representation, and turns it
 * into an icns file or an NSImage. Pictures enter through setPicture or setCGImage, which scale
 * them to the pixel size the type has in one table, or through readICNS, which sorts the
 * representations of an existing image into types. These paths all end in setNSBitmapImageRep, the
 * one place that stores an entry. Results of scaling are kept for the latest source picture, so
 * elements with equal pixel sizes share their pixels. writeAsICNS relies on that sharing to encode
 * equal pixels once, and goes through the types in the order keysForICNS gives.
 */
#include "icons/iconGen.h"

#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <future>

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "icons/CoreImage.h"
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/Graphics.h"

namespace {

// Pixels is the side of the stored bitmap, points the side at which it is shown. Where pixels is
// twice points, the element is the double-resolution one: ic14 holds 512 pixels for 256 points,
// while ic09 holds the same 512 pixels for 512 points.
struct Element {
    const char* type;
    int pixels;
    double points;
};
// The sizes here must agree with the branches in readICNS, which go the other way, from points and
// pixels to a type. ic07 has no row, so repSize gives zero sizes for it.
constexpr Element kElements[] = {
    {"ic10", 1024, 512}, {"ic09", 512, 512}, {"ic14", 512, 256}, {"ic08", 256, 256}, {"ic13", 256, 128},
    {"it32", 128, 128},  {"ic12", 64, 32},   {"il32", 32, 32},   {"ic11", 32, 16},   {"is32", 16, 16},
};

// Gives nullptr for a type outside the table; callers have to test for it.
const Element* elementOf(const QString& type) {
    for (const Element& e : kElements)
        if (type.compare(QLatin1String(e.type), Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// These three types are written as raw colour planes with a separate alpha mask; the rest are
// written as PNG, which carries its own alpha.
bool isPlanar(const QString& type) {
    for (const char* t : {"it32", "il32", "is32"})
        if (type.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Meaningful only for types that isPlanar accepts: il32 is not tested for and gets l8mk as the
// remaining case.
QByteArray maskTypeOf(const QString& type) {
    if (type.compare(QLatin1String("it32"), Qt::CaseInsensitive) == 0)
        return "t8mk";
    if (type.compare(QLatin1String("is32"), Qt::CaseInsensitive) == 0)
        return "s8mk";
    return "l8mk";
}

// Sizes in an icns file are big-endian whatever the machine's own byte order is.
void appendBE32(QByteArray& out, quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// An element header has exactly four bytes for the type, so a shorter name is padded with spaces
// and a longer one is cut.
QByteArray typeBytes(const QString& type) { return type.toLatin1().leftJustified(4, ' ', true); }

} // namespace

// The position is good only until the next removal, which shifts the later entries down. The
// comparison ignores case, so IC09 and ic09 name one entry.
qsizetype iconGen::find(const QString& type) const {
    for (size_t i = 0; i < dataStorage.size(); ++i)
        if (dataStorage[i].first.compare(type, Qt::CaseInsensitive) == 0)
            return qsizetype(i);
    return -1;
}

// First is the size in pixels, second the size in points; both are zero for a type without a table
// row. For ic13 the pair is 256 by 256 and 128 by 128.
std::pair<Halyard2015::NSSize, Halyard2015::NSSize> iconGen::repSize(const QString& type) {
    const Element* e = elementOf(type);
    if (!e)
        return {};
    return {Halyard2014::NSSizeMake(float(e->pixels), float(e->pixels)),
            Halyard2014::NSSizeMake(float(e->points), float(e->points))};
}

// Runs from the largest pixel size to the smallest. The 128-pixel place goes to it32 if the family
// has one and to ic07 otherwise, so the two never appear together in a written file.
QStringList iconGen::keysForICNS() const {
    return {QStringLiteral("ic10"), QStringLiteral("ic09"), QStringLiteral("ic14"), QStringLiteral("ic08"),
            QStringLiteral("ic13"), find(QStringLiteral("it32")) >= 0 ? QStringLiteral("it32") : QStringLiteral("ic07"),
            QStringLiteral("ic12"), QStringLiteral("il32"), QStringLiteral("ic11"), QStringLiteral("is32")};
}

bool iconGen::hasRepresentation(const QString& type) { return find(type) >= 0; }

// The pointer is borrowed: the entry keeps the reference, so a caller that needs the
// representation after a removal or replacement must hold its own. A missing type throws, which is
// why callers here ask hasRepresentation first.
macos::id iconGen::representation(const QString& type) {
    const qsizetype i = find(type);
    if (i < 0)
        throw fw::KeyNotFoundException(QStringLiteral("iconGen.representation ") + type);
    return dataStorage[size_t(i)].second.get();
}

void iconGen::removeRepresentation(const QString& type) {
    const qsizetype i = find(type);
    if (i < 0)
        throw fw::KeyNotFoundException(QStringLiteral("iconGen.removeRepresentation ") + type);
    dataStorage.erase(dataStorage.begin() + i);
}

// Changes the representation passed in, not a copy: it gets the type's size in points and a
// property naming the type. An existing entry is replaced in place, so a type occurs at most once;
// a new type goes to the end.
void iconGen::setNSBitmapImageRep(const QString& type, macos::id rep) {
    const Halyard2015::NSSize points = repSize(type).second;
    objcGuard([&] {
        macos::messageTarget<macos::NSImageRep>(rep, "setSize:")->setSize(macos::CGSize{points.width, points.height});
        macos::Strong tag = macos::Strong::adopt(macos::NSString::make(type));
        macos::messageTarget<macos::NSBitmapImageRep>(rep, "setProperty:withValue:")
            ->setProperty(QStringLiteral("kCGImagePropertyICNSIndexSelector"), tag.get());
    });
    const qsizetype i = find(type);
    if (i >= 0)
        dataStorage[size_t(i)].second = macos::Strong(rep);
    else
        dataStorage.emplace_back(type, macos::Strong(rep));
}

void iconGen::setCGImage(const QString& type, macos::CGImageRef image, bool releaseImage) {
    // Gives up the caller's reference on each way out, exceptions included, if releaseImage asks
    // for it. It stands before the first check so that the early returns are covered too.
    struct Release {
        macos::CGImageRef image;
        bool release;
        ~Release() {
            if (release)
                macos::CGImageRelease(image);
        }
    } release{image, releaseImage};
    const Halyard2015::NSSize target = repSize(type).first;
    const int tw = int(target.width), th = int(target.height);
    // Tested before the null check, so an unknown type is logged and ignored even when the image
    // is null, whereas a null image for a known type throws.
    if (tw <= 0 || th <= 0) {
        fw::systemLog(QStringLiteral("iconGen.setCGImage stores nothing under \"%1\": it has no pixel size").arg(type));
        return;
    }
    if (!image)
        throw fw::NilObjectException(QStringLiteral("iconGen.setCGImage"));
    const size_t w = macos::CGImageGetWidth(image), h = macos::CGImageGetHeight(image);
    // A source that already has the exact size is stored without resampling or sharpening, which
    // would only alter its pixels.
    if (w == h && w == size_t(tw) && h == size_t(th)) {
        macos::Strong rep = macos::Strong::adopt(objcGuard([&] { return (new macos::NSBitmapImageRep())->initWithCGImage(image); }));
        setNSBitmapImageRep(type, rep.get());
        return;
    }
    // Copies of a QImage share the cache key until one of them is modified, so an equal key means
    // the same pixels. Only one source is remembered: another key empties the list, otherwise its
    // elements would get the previous picture.
    const qint64 sourceKey = image->image().cacheKey();
    if (sourceKey != scaledFrom) {
        scaledFrom = sourceKey;
        scaledPictures.clear();
    }
    // The side alone is enough to match, as targets are square. Filling a family from one
    // 1024-pixel picture scales to 512 once, for ic09, and ic14 then takes that result.
    for (const auto& [side, scaled] : scaledPictures) {
        if (side == tw) {
            storeScaled(type, scaled);
            return;
        }
    }
    // The longer side decides, so nothing is cropped: a source of 2000 by 1000 for a 512-pixel
    // element gives 0.256, hence a picture of about 512 by 256.
    const double scale = double(tw) / double(std::max(w, h));
    QImage picture(tw, th, QImage::Format_ARGB32_Premultiplied);
    // The bands beside a picture that isn't square are never painted, so they must start out
    // clear; a new QImage has undefined content.
    picture.fill(Qt::transparent);
    {
        macos::AutoreleasePool pool;
        std::shared_ptr<CIImage> source = CIImage::imageWithCGImage(image);
        auto scaling = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
        auto sharpening = CIFilter::filterWithName(QStringLiteral("CISharpenLuminance"));
        if (!source || !scaling || !sharpening)
            return;
        scaling->setDefaults();
        scaling->setInputImage(source);
        scaling->setValueForKey(scale, QStringLiteral("inputScale"));
        sharpening->setDefaults();
        sharpening->setValueForKey(0.25, QStringLiteral("inputSharpness"));
        sharpening->setInputImage(scaling->outputImage());
        std::shared_ptr<CIImage> result = sharpening->outputImage();
        // The painter lives only in this block: painting must have ended before the picture is
        // copied into the list and stored below.
        QPainter painter(&picture);
        CiContext context(&painter, false);
        // The scaled picture spans the element along its longer side and is
        // centred along the other, so a wide or tall picture keeps its middle
        // in the icon's middle, with equal clear bands on both sides.
        const Halyard2014::CGRect extent = result->extent();
        // Starts as a copy of the extent so that the width and height stay as scaled; only the
        // origin moves. For 512 by 256 in a 512-pixel element, x becomes 0 and y (512 - 256) / 2 =
        // 128. Rounding keeps the picture on whole pixels, so it isn't blurred by a fractional
        // offset.
        Halyard2014::CGRect centred = extent;
        centred.x = std::round((float(tw) - extent.width) / 2);
        centred.y = std::round((float(th) - extent.height) / 2);
        context.drawImage(result, centred, extent);
    }
    // Key 0 belongs to a null image and identifies no pixels, so such a result isn't kept for
    // reuse.
    if (sourceKey != 0)
        scaledPictures.emplace_back(tw, picture);
    storeScaled(type, picture);
}

void iconGen::storeScaled(const QString& type, const QImage& picture) {
    macos::CGImageRef copy = macos::CGImage::make(picture);
    macos::Strong rep = macos::Strong::adopt(objcGuard([&] { return (new macos::NSBitmapImageRep())->initWithCGImage(copy); }));
    macos::CGImageRelease(copy);
    setNSBitmapImageRep(type, rep.get());
}

// The image made here belongs to this call, so it is handed over with releaseImage true and
// setCGImage gives it up.
void iconGen::setPicture(const QString& type, const QImage& picture) {
    if (picture.isNull())
        throw fw::NilObjectException(QStringLiteral("iconGen.setPicture"));
    setCGImage(type, macos::CGImage::make(picture), true);
}

// Gives nullptr for a family with no elements. Otherwise the new image is returned without being
// released, so the reference passes to the caller. The 32 by 32 size is that of the image as a
// whole; the representations keep their own sizes.
macos::id iconGen::NSImageRef() {
    std::vector<macos::id> reps;
    for (const QString& type : keysForICNS())
        if (hasRepresentation(type))
            reps.push_back(representation(type));
    if (reps.empty())
        return nullptr;
    return objcGuard([&] {
        auto* image = (new macos::NSImage())->initWithSize(macos::CGSize{32, 32});
        for (macos::id rep : reps)
            image->addRepresentation(macos::messageTarget<macos::NSImageRep>(rep, "addRepresentation:"));
        return image;
    });
}

void iconGen::drawNSBitmapRep(macos::id rep, Halyard2015::NSRect destination) {
    objcGuard([&] {
        auto* r = macos::messageTarget<macos::NSImageRep>(rep, "drawInRect:fromRect:operation:fraction:respectFlipped:hints:");
        if (!r)
            return;
        // The source rectangle is the whole representation in points, not pixels, so a 1024-pixel
        // ic10 is drawn from 512 by 512.
        const macos::CGSize size = r->size();
        r->drawInRect(macos::CGRectMake(destination.origin.x, destination.origin.y, destination.size.width,
                                        destination.size.height),
                      macos::CGRectMake(0, 0, size.width, size.height), 2, 1.0, true, nullptr);
    });
}

// Adds to the family without clearing it: an entry of the same type is replaced, and of two
// matching representations the later one stays. False means only that the object is no NSImage; an
// image without a matching size still gives true.
bool iconGen::readICNS(macos::id image) {
    auto* picture = dynamic_cast<macos::NSImage*>(image);
    if (!picture)
        return false;
    for (const macos::Strong& r : picture->representationList()) {
        auto* rep = static_cast<macos::NSImageRep*>(r.get());
        const double points = rep->size().width;
        const qsizetype pixels = rep->pixelsWide();
        QString type;
        // The points choose the pair and the pixels the member: 512 points with 1024 pixels is
        // ic10, with another pixel count ic09. Sizes outside the five, such as 48 points, are
        // skipped.
        if (points == 512)
            type = pixels == 1024 ? QStringLiteral("ic10") : QStringLiteral("ic09");
        else if (points == 256)
            type = pixels == 512 ? QStringLiteral("ic14") : QStringLiteral("ic08");
        else if (points == 128)
            type = pixels == 256 ? QStringLiteral("ic13") : QStringLiteral("it32");
        else if (points == 32)
            type = pixels == 64 ? QStringLiteral("ic12") : QStringLiteral("il32");
        else if (points == 16)
            type = pixels == 32 ? QStringLiteral("ic11") : QStringLiteral("is32");
        else
            continue;
        setNSBitmapImageRep(type, rep);
    }
    return true;
}

// --- ICNS writer ---------------------------------------------------------------------

QByteArray iconGen::PNGData(macos::id rep) {
    return objcGuard([&] {
        auto* bitmap = macos::messageTarget<macos::NSBitmapImageRep>(rep, "representationUsingType:properties:");
        macos::NSData* data = bitmap ? bitmap->representationUsingType(macos::NSBitmapImageRep::PNG, nullptr) : nullptr;
        return data ? data->byteArray() : QByteArray();
    });
}

// Writes the whole red plane, then green, then blue, in the run-length form of icns but with
// literal runs only.
QByteArray iconGen::get24BitPlanarData(const QImage& picture) {
    QByteArray out;
    const int w = picture.width(), h = picture.height();
    // The it32 element, the only one 128 wide, has four zero bytes ahead of its planes.
    if (w == 128)
        appendBE32(out, 0);
    out.reserve(out.size() + 3 * h * (w + 1));
    for (int shift : {16, 8, 0}) {
        for (int y = 0; y < h; ++y) {
            // A control byte from 0 to 127 announces that many literal bytes plus one, so each row
            // is one run: 31 for a width of 32, 127 for 128. A row wider than 128 would not fit.
            // An il32 thus takes 3 * 32 * 33 = 3168 bytes.
            out.append(char(w - 1));
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            // The canvas holds colours multiplied by alpha, but the mask is stored separately, so
            // the plain colour has to be restored here.
            for (int x = 0; x < w; ++x)
                out.append(char((qUnpremultiply(line[x]) >> shift) & 0xff));
        }
    }
    return out;
}

// One alpha byte per pixel, row by row, without the run lengths that the colour planes have.
QByteArray iconGen::get8BitMaskData(const QImage& picture) {
    QByteArray out;
    out.reserve(picture.width() * picture.height());
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            out.append(char(qAlpha(line[x])));
    }
    return out;
}

bool iconGen::writeAsICNS(const fw::FileRef& file) {
    // PNG encoding is most of the work: the PNG elements are encoded side by
    // side while the planar ones are made here. Elements that share their
    // pixels (scaled once from one source) share one encoding, as it is made
    // from the pixels alone.
    const QStringList types = keysForICNS();
    std::vector<qint64> encodedPixels;
    std::vector<std::future<QByteArray>> encodings;
    // Maps a type's position to its encoding. Types skipped below keep 0, which means nothing for
    // them, so the second loop must make the same two tests before it reads an entry.
    std::vector<size_t> encodingOf(size_t(types.size()), 0);
    for (qsizetype t = 0; t < types.size(); ++t) {
        if (isPlanar(types[t]) || !hasRepresentation(types[t]))
            continue;
        macos::id rep = representation(types[t]);
        const auto* bitmap = dynamic_cast<const macos::NSBitmapImageRep*>(rep);
        const qint64 pixelsKey = bitmap ? bitmap->pixels().cacheKey() : 0;
        const auto same = std::find(encodedPixels.begin(), encodedPixels.end(), pixelsKey);
        // Key 0 stands for a representation whose pixels can't be identified; it always gets an
        // encoding of its own.
        if (pixelsKey != 0 && same != encodedPixels.end()) {
            encodingOf[size_t(t)] = size_t(same - encodedPixels.begin());
            continue;
        }
        encodingOf[size_t(t)] = encodings.size();
        // Grows together with encodings, zero keys included, so that a position found in one is
        // valid in the other.
        encodedPixels.push_back(pixelsKey);
        // A future from std::async waits for its thread when destroyed, so an early return below
        // still leaves no thread using this family. Each thread needs its own autorelease pool.
        encodings.push_back(std::async(std::launch::async, [this, rep] {
            macos::AutoreleasePool pool;
            return PNGData(rep);
        }));
    }
    std::vector<QByteArray> encoded(encodings.size());
    std::vector<bool> collected(encodings.size(), false);

    std::vector<std::pair<QByteArray, QByteArray>> elements;
    for (qsizetype t = 0; t < types.size(); ++t) {
        const QString& type = types[t];
        if (!hasRepresentation(type))
            continue;
        macos::id rep = representation(type);
        if (!isPlanar(type)) {
            const size_t e = encodingOf[size_t(t)];
            // A future can be read only once, yet ic09 and ic14 may share one; the first to come
            // stores the bytes for the other.
            if (!collected[e]) {
                encoded[e] = encodings[e].get();
                collected[e] = true;
            }
            if (encoded[e].isEmpty()) {
                fw::systemLog(QStringLiteral("iconGen.writeAsICNS \"%1\" gives no PNG data").arg(type));
                return false;
            }
            elements.emplace_back(typeBytes(type), encoded[e]);
            continue;
        }
        // Drawing into a canvas of the table's size makes the planes and mask fit the type even if
        // the stored bitmap has another size.
        const int side = int(repSize(type).first.width);
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            macos::CGImageRef image =
                objcGuard([&] { return macos::messageTarget<macos::NSImageRep>(rep, "CGImage")->CGImage(); });
            macos::CGContextDrawImage(macos::CGContextForPainter(&painter), macos::CGRectMake(0, 0, side, side), image);
        }
        elements.emplace_back(typeBytes(type), get24BitPlanarData(canvas));
        elements.emplace_back(maskTypeOf(type), get8BitMaskData(canvas));
    }
    if (elements.empty() || !file)
        return false;
    // The table of contents lists type and full length of each element, header included: 100 bytes
    // of data are entered as 108. It is built before its own insertion, so it doesn't list itself.
    QByteArray toc;
    for (const auto& [type, data] : elements) {
        toc += type;
        appendBE32(toc, quint32(8 + data.size()));
    }
    elements.insert(elements.begin(), {QByteArray("TOC "), toc});
    // Begins with the 8 bytes of the file header. With one element of 100 bytes the table takes 8
    // + 8, so the total is 8 + 16 + 108 = 132.
    quint64 total = 8;
    for (const auto& [type, data] : elements)
        total += 8 + quint64(data.size());
    // Written element by element: the file is never put together in memory.
    fw::AtomicFile out(file->nativePath());
    QByteArray header("icns");
    appendBE32(header, quint32(total));
    bool written = out.open() && out.write(header);
    for (const auto& [type, data] : elements) {
        if (!written)
            break;
        header = type;
        appendBE32(header, quint32(8 + data.size()));
        written = out.write(header) && out.write(data);
    }
    // Commit is reached only if every write succeeded.
    if (!written || !out.commit()) {
        fw::systemLog(QStringLiteral("iconGen.writeAsICNS ") + (out.error() ? out.error()->message : QString()));
        return false;
    }
    return true;
}
