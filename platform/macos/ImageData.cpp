/*
 * Recognises image data by its leading bytes and turns it into premultiplied pixels.
 * readImageElements sends an ICNS file through icnsElements to ImageElementMaker::icns, which
 * checks each declared size and keeps the element's bytes undecoded; other data goes straight to
 * OpenJPEG or Qt and is stored as finished pixels. ImageElement::decode later unpacks runs,
 * decodes PNG or JPEG 2000, or hands back the finished pixels, depending on the element's kind.
 * decodeImageData and decodeLargestImage build on both steps: the first decodes each element, the
 * second stops at the first that succeeds. Failure travels upward as a null image or nullopt.
 */
#include "macos/ImageData.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <openjpeg.h>

#include "framework/SystemLog.h"

namespace macos {

namespace {

// Works at any alignment but checks no bounds: the caller must know that four bytes are there.
quint32 be32(const char* p) { return qFromBigEndian<quint32>(p); }

bool isPng(const QByteArray& data) { return data.startsWith("\x89PNG\r\n\x1a\n"); }
bool isJp2(const QByteArray& data) {
    // The signature starts with zero bytes, so it is compared by length; a C string comparison
    // would stop at the first of them.
    static const char kBox[] = "\x00\x00\x00\x0cjP  \r\n\x87\n";
    return data.size() >= 12 && std::memcmp(data.constData(), kBox, 12) == 0;
}
// A bare codestream: the start marker followed directly by the SIZ marker, without the boxes of a
// JP2 file.
bool isJ2k(const QByteArray& data) { return data.startsWith("\xff\x4f\xff\x51"); }

void applyAllocationLimit() {
    // Qt's own bound on what one read may allocate, in megabytes.
    static std::once_flag once;
    // The limit is a static setting of QImageReader and holds for the whole process, so setting it
    // once is enough. With the default budget it comes to 128.
    std::call_once(once, [] { QImageReader::setAllocationLimit(int(kMaximumDecodedBytes / (1024 * 1024))); });
}

// Tells whether a picture of this size may be decoded, at four bytes a pixel. A maxSide of 0 means
// no limit on the sides, only on the memory: with 128 MiB, 5792 x 5792 passes (134,189,056 bytes)
// and 5793 x 5793 doesn't.
bool sizeAllowed(qint64 width, qint64 height, int maxSide) {
    if (width <= 0 || height <= 0)
        return false;
    if (maxSide > 0 && (width > maxSide || height > maxSide))
        return false;
    // Each side is bounded first: headers may declare sides near 2^32, whose
    // product would overflow.
    if (width > kMaximumDecodedBytes / 4 || height > kMaximumDecodedBytes / 4)
        return false;
    // With both sides at most a quarter of the budget, the default one keeps this product at or
    // below 2^52, well inside 64 bits.
    return width * height * 4 <= kMaximumDecodedBytes;
}

// The size a PNG declares in its header, read before anything is decoded.
std::optional<QSize> pngDeclaredSize(const QByteArray& data) {
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height. The signature itself is the caller's to check.
    if (data.size() < 24 || data.mid(12, 4) != "IHDR")
        return std::nullopt;
    const quint32 width = be32(data.constData() + 16), height = be32(data.constData() + 20);
    // Besides refusing empty pictures, the bound keeps both values small enough for the conversion
    // to int below. Side limits and the total size are left to the caller.
    if (width == 0 || height == 0 || width > quint32(kMaximumDecodedBytes / 4) ||
        height > quint32(kMaximumDecodedBytes / 4))
        return std::nullopt;
    return QSize(int(width), int(height));
}

// Brings every decoder's result to the one format callers get. The pixel ratio is reset so that a
// ratio set by a reader doesn't change the size the picture is drawn at.
QImage premultiplied(QImage image) {
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(1.0);
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// --- JPEG 2000 -------------------------------------------------------------------

struct MemorySource {
    // Borrowed, not owned: the bytes must outlive the stream that reads them.
    const unsigned char* data;
    OPJ_SIZE_T size;
    // Stays between 0 and size; the subtractions in the callbacks below rely on it.
    OPJ_SIZE_T pos;
};

OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    // OpenJPEG takes -1 as the end of the stream; a return of 0 wouldn't say that.
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    // The last read may be short; the count returned tells the decoder how much of its buffer is
    // filled.
    const OPJ_SIZE_T n = std::min(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Moves in either direction, stops at the ends of the data and returns the signed distance really
// moved: from position 10, a skip of -25 ends at 0 and returns -10.
OPJ_OFF_T skipSource(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (count < 0) {
        const OPJ_SIZE_T back = std::min<OPJ_SIZE_T>(OPJ_SIZE_T(-count), s->pos);
        s->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(OPJ_SIZE_T(count), s->size - s->pos);
    s->pos += n;
    return OPJ_OFF_T(n);
}

// An offset equal to the size is accepted; the next read then reports the end.
OPJ_BOOL seekSource(OPJ_OFF_T offset, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    if (offset < 0 || OPJ_SIZE_T(offset) > s->size)
        return OPJ_FALSE;
    s->pos = OPJ_SIZE_T(offset);
    return OPJ_TRUE;
}

// Swallows the decoder's messages; failures are noticed through the return values instead.
void quiet(const char*, void*) {}

// These three deleters let decodeJpeg2000 return early at any step without leaking what OpenJPEG
// has allocated.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// The sizes a JPEG 2000 file declares, read from its boxes and its
// codestream's SIZ marker before the decoder sees it: the decoder lays out
// its tiles as soon as it reads the header, so a lying size must not reach it.
// The picture's size when all of them are within bounds.
std::optional<QSize> jpeg2000DeclaredSize(const QByteArray& data, int maxSide) {
    // Neither this nor u16 checks bounds, so each use has to follow a test that the bytes exist.
    auto u32 = [&data](qsizetype at) { return qFromBigEndian<quint32>(data.constData() + at); };
    auto u16 = [&data](qsizetype at) { return qFromBigEndian<quint16>(data.constData() + at); };
    qsizetype codestream = -1;
    if (isJ2k(data)) {
        codestream = 0;
    } else {
        // The top-level boxes; the header box holds "ihdr", "jp2c" holds the codestream.
        qsizetype at = 0;
        // Walks from box to box by their lengths and stops at the first codestream; at least a
        // length and a type must remain.
        while (at + 8 <= data.size() && codestream < 0) {
            quint64 length = u32(at);
            const QByteArray type = data.mid(at + 4, 4);
            qsizetype header = 8;
            // A length of 1 means that the real one follows the type as 64 bits, which makes the
            // box header 16 bytes long.
            if (length == 1) {
                if (at + 16 > data.size())
                    return std::nullopt;
                length = qFromBigEndian<quint64>(data.constData() + at + 8);
                header = 16;
            } else if (length == 0) {
                // A length of 0 means that the box runs to the end of the file.
                length = quint64(data.size() - at);
            }
            // The lower bound makes each step move forward, so the loop ends; the upper one keeps
            // the box inside the data and makes the later conversions to qsizetype lossless.
            if (length < quint64(header) || length > quint64(data.size() - at))
                return std::nullopt;
            if (type == "jp2h") {
                // Finds the inner box by its type field. Counted from there, the height is at 4,
                // the width at 8 and the component count at 12, so 14 bytes must lie within the
                // outer box.
                const qsizetype ihdr = data.indexOf("ihdr", at + header);
                if (ihdr < 0 || ihdr + 14 > at + qsizetype(length))
                    return std::nullopt;
                // The height is stored before the width, hence the swapped offsets.
                if (!sizeAllowed(u32(ihdr + 8), u32(ihdr + 4), maxSide) || u16(ihdr + 12) < 1 || u16(ihdr + 12) > 4)
                    return std::nullopt;
            } else if (type == "jp2c") {
                codestream = at + header;
            }
            at += qsizetype(length);
        }
    }
    // Four bytes for the two markers and 40 for the fixed fields after them; the furthest read
    // below, the component count, ends 42 bytes into the codestream.
    if (codestream < 0 || codestream + 4 + 40 > data.size() || !data.mid(codestream, 4).startsWith("\xff\x4f\xff\x51"))
        return std::nullopt;
    const qsizetype siz = codestream + 4; // Lsiz, Rsiz, then the sizes
    // Held in 64 bits because the fields are unsigned 32-bit values: the differences and the
    // rounding below could wrap in 32.
    const qint64 xsiz = u32(siz + 4), ysiz = u32(siz + 8), xo = u32(siz + 12), yo = u32(siz + 16);
    const qint64 xt = u32(siz + 20), yt = u32(siz + 24), xto = u32(siz + 28), yto = u32(siz + 32);
    const int components = u16(siz + 36);
    // The picture must have an area, and its tile grid must start at or before its origin. Tile
    // sides of zero would divide by zero in the tile count.
    if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo)
        return std::nullopt;
    if (!sizeAllowed(xsiz - xo, ysiz - yo, maxSide) || components < 1 || components > 4)
        return std::nullopt;
    // Counts tiles rounded up per direction: 1000 x 600 with 256-pixel tiles from origin 0 gives
    // 1255 / 256 = 4 across and 855 / 256 = 3 down, so 12.
    const qint64 tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
    if (tiles > 4096)
        return std::nullopt;
    return QSize(int(xsiz - xo), int(ysiz - yo));
}

// The declared size and components are checked again after the header and
// before the decoder allocates the picture.
QImage decodeJpeg2000(const QByteArray& data, int maxSide) {
    if (!jpeg2000DeclaredSize(data, maxSide))
        return {};
    // Declared before the stream, so it is destroyed after it; the stream holds only a pointer to
    // it.
    MemorySource source{reinterpret_cast<const unsigned char*>(data.constData()), OPJ_SIZE_T(data.size()), 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        return {};
    // The null last argument is the function to free the user data: the source lives on the stack
    // and must not be freed.
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // OpenJPEG works out from this length how many bytes are left, which it can't learn from the
    // callbacks.
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(data.size()));
    opj_stream_set_read_function(stream.get(), &readSource);
    opj_stream_set_skip_function(stream.get(), &skipSource);
    opj_stream_set_seek_function(stream.get(), &seekSource);
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(isJ2k(data) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    if (!codec)
        return {};
    opj_set_error_handler(codec.get(), &quiet, nullptr);
    opj_set_warning_handler(codec.get(), &quiet, nullptr);
    opj_set_info_handler(codec.get(), &quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return {};
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw) || !raw)
        return {};
    // Takes ownership at once, so the returns that follow release the picture.
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    const qint64 width = qint64(image->x1) - qint64(image->x0);
    const qint64 height = qint64(image->y1) - qint64(image->y0);
    if (!sizeAllowed(width, height, maxSide) || image->numcomps < 1 || image->numcomps > 4)
        return {};
    // One index addresses all components in the pixel loop, so subsampled ones are refused. The
    // precision limit keeps the shifts and the scaling in channel within range.
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 16)
            return {};
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return {};
    // The decoder may leave a component without data or with another size, and channel reads up to
    // width * height values from each without a check.
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || qint64(comp.w) != width || qint64(comp.h) != height)
            return {};
    }
    QImage out(int(width), int(height), QImage::Format_ARGB32);
    if (out.isNull())
        return {};
    // Brings a sample of any accepted precision to 0..255. Signed samples are first shifted up by
    // half their range, so -128 at 8 bits becomes 0. At 12 bits, 2048 becomes 2048 * 255 / 4095 =
    // 127.
    auto channel = [&image](OPJ_UINT32 c, qint64 index) -> int {
        const opj_image_comp_t& comp = image->comps[c];
        qint64 v = comp.data[index];
        if (comp.sgnd)
            v += qint64(1) << (comp.prec - 1);
        const qint64 max = (qint64(1) << comp.prec) - 1;
        return int(std::clamp<qint64>(v, 0, max) * 255 / max);
    };
    const OPJ_UINT32 n = image->numcomps;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const qint64 i = qint64(y) * width + x;
            int r, g, b, a = 255;
            // Three or four components are taken as red, green, blue and alpha; one or two as grey
            // and alpha. Without an alpha component the pixel stays opaque.
            if (n >= 3) {
                r = channel(0, i), g = channel(1, i), b = channel(2, i);
                if (n == 4)
                    a = channel(3, i);
            } else {
                r = g = b = channel(0, i);
                if (n == 2)
                    a = channel(1, i);
            }
            line[x] = qRgba(r, g, b, a);
        }
    }
    return premultiplied(std::move(out));
}

// --- Qt's readers ----------------------------------------------------------------

std::vector<QImage> decodeWithQt(const QByteArray& data, const QByteArray& format, int maxSide, int maxImages) {
    applyAllocationLimit();
    // QBuffer wants a pointer to a non-const array; the copy shares its bytes with data until one
    // of them is written to.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // A format that is known is read by its reader alone: looking for a
    // reader by the content makes Qt load every image-format plug-in
    // (some thirty libraries), which a PNG file doesn't need.
    if (!format.isEmpty())
        reader.setAutoDetectImageFormat(false);
    // Orientation tags are not applied: a quarter turn would swap the sides and break the match
    // with the declared size.
    reader.setAutoTransform(false);
    std::vector<QImage> images;
    // The count can be 0 when the format doesn't tell how many pictures it holds; one read is
    // tried even so.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < std::min(count, maxImages); ++i) {
        if (i > 0 && !reader.jumpToNextImage())
            break;
        // Some formats can't give a size before decoding. Those pass here and are measured after
        // the read instead.
        const QSize declared = reader.size();
        if (declared.isValid() && !sizeAllowed(declared.width(), declared.height(), maxSide))
            break;
        QImage image = reader.read();
        // A bad picture ends the loop, but the ones read before it are still returned.
        if (image.isNull() || !sizeAllowed(image.width(), image.height(), maxSide))
            break;
        images.push_back(premultiplied(std::move(image)));
    }
    return images;
}

// Decodes the bytes of one encoded ICNS element. Only PNG and JPEG 2000 are accepted; anything
// else gives a null image rather than a try with Qt's other readers.
QImage decodeSingle(const QByteArray& data, int maxSide) {
    if (isJp2(data) || isJ2k(data))
        return decodeJpeg2000(data, maxSide);
    if (isPng(data)) {
        std::vector<QImage> images = decodeWithQt(data, "png", maxSide, 1);
        return images.empty() ? QImage() : std::move(images.front());
    }
    return {};
}

// --- ICNS ------------------------------------------------------------------------

// The packed element types, their side and the mask that goes with each.
struct PackedType {
    const char* type;
    int side;
    // Null when the alpha channel is part of the element's own data.
    const char* mask;
    int channels; // 3 RGB, 4 ARGB
};
constexpr PackedType kPackedTypes[] = {
    {"is32", 16, "s8mk", 3}, {"il32", 32, "l8mk", 3}, {"ih32", 48, "h8mk", 3}, {"it32", 128, "t8mk", 3},
    {"ic04", 16, nullptr, 4}, {"ic05", 32, nullptr, 4},
};

// Types that hold a picture; the others (the table of contents, masks,
// version, 1-bit icons, names) are passed over without a word.
bool isPictureType(const QByteArray& type) {
    static const char* const kTypes[] = {"is32", "il32", "ih32", "it32", "ic04", "ic05", "ic07", "ic08", "ic09",
                                         "ic10", "ic11", "ic12", "ic13", "ic14", "icp4", "icp5", "icp6"};
    for (const char* t : kTypes)
        if (type == t)
            return true;
    return false;
}

// Each channel is a stream of runs: a byte below 128 announces that many
// plus one literal bytes, one of 128 or more repeats the next byte that
// many less 125 times. A run that reaches past its channel is damage.
bool unpackChannels(const QByteArray& data, qsizetype start, int side, int channels, std::vector<uchar>& out) {
    const size_t plane = size_t(side) * size_t(side);
    // The output is planar: all bytes of the first channel, then all of the second, and so on.
    // decodePacked depends on this layout.
    out.assign(plane * size_t(channels), 0);
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const size_t n = size_t(data.size());
    size_t pos = size_t(start);
    for (int c = 0; c < channels; ++c) {
        uchar* dest = out.data() + plane * size_t(c);
        size_t filled = 0;
        while (filled < plane) {
            if (pos >= n)
                return false;
            const uchar run = p[pos++];
            if (run < 128) {
                const size_t count = size_t(run) + 1;
                // Compared with what is left in the input and in the channel, so that no sum can
                // run past either before it is tested. A run byte of 2 takes three literal bytes.
                if (count > n - pos || count > plane - filled)
                    return false;
                std::memcpy(dest + filled, p + pos, count);
                pos += count;
                filled += count;
            } else {
                // Gives 3 to 130 repeats: a run byte of 130 writes the next byte five times.
                const size_t count = size_t(run) - 125;
                if (pos >= n || count > plane - filled)
                    return false;
                std::memset(dest + filled, p[pos++], count);
                filled += count;
            }
        }
    }
    // Bytes left over after the last channel are ignored.
    return true;
}

// Turns planes into pixels. The mask must be empty or hold exactly side * side bytes, since it is
// indexed by pixel without a check; ImageElementMaker::icns attaches no other.
QImage decodePacked(const PackedType& packed, const QByteArray& data, const QByteArray& mask) {
    qsizetype start = 0;
    if (packed.channels == 4) {
        // Four-channel data carries this tag before its runs; without it the element is refused.
        if (!data.startsWith("ARGB"))
            return {};
        start = 4;
    } else if (qstrcmp(packed.type, "it32") == 0 && data.size() >= 4 && be32(data.constData()) == 0) {
        start = 4; // it32 data begins with four zero bytes
    }
    std::vector<uchar> planes;
    if (!unpackChannels(data, start, packed.side, packed.channels, planes))
        return {};
    const size_t plane = size_t(packed.side) * size_t(packed.side);
    QImage out(packed.side, packed.side, QImage::Format_ARGB32);
    for (int y = 0; y < packed.side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < packed.side; ++x) {
            const size_t i = size_t(y) * size_t(packed.side) + size_t(x);
            if (packed.channels == 4) {
                // Alpha is the first plane here, so the colours start one plane later.
                line[x] = qRgba(planes[plane + i], planes[2 * plane + i], planes[3 * plane + i], planes[i]);
            } else {
                const int alpha = mask.isEmpty() ? 255 : uchar(mask.at(qsizetype(i)));
                line[x] = qRgba(planes[i], planes[plane + i], planes[2 * plane + i], alpha);
            }
        }
    }
    return premultiplied(std::move(out));
}

// The pixels a side of each picture type's slot; 0 for a type without a
// fixed size (a PNG under an unknown type is bounded by the element limit).
int icnsSlotSide(const QByteArray& type) {
    static const std::pair<const char*, int> kSides[] = {
        {"is32", 16},  {"icp4", 16},  {"ic04", 16},  {"il32", 32},  {"ic11", 32},  {"icp5", 32},
        {"ic05", 32},  {"ih32", 48},  {"icp6", 64},  {"ic12", 64},  {"it32", 128}, {"ic07", 128},
        {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512}, {"ic10", 1024},
    };
    // The match is exact in letter case, unlike the one in icnsPointSize.
    for (const auto& [t, side] : kSides)
        if (type == t)
            return side;
    return 0;
}

void leaveOut(const QByteArray& type, const QString& why) {
    // Both texts go in through one arg call, so a percent sign in a type read from the file isn't
    // taken for a placeholder.
    fw::systemLog(QStringLiteral("NSImage.initWithData left out the ICNS element \"%1\": %2")
                      .arg(QString::fromLatin1(type), why));
}

// The result points into the constant table, so it stays valid and nobody has to free it.
const PackedType* packedType(const QByteArray& type) {
    for (const PackedType& p : kPackedTypes)
        if (type == p.type)
            return &p;
    return nullptr;
}

} // namespace

// A friend of ImageElement, and so the one place that fills and reads its private fields.
struct ImageElementMaker {
    static ImageElement ready(QImage pixels) {
        ImageElement e;
        // Both sizes are taken before the pixels are moved away.
        e.pixelSize = pixels.size();
        e.points = CGSize{CGFloat(pixels.width()), CGFloat(pixels.height())};
        e.m_ready = std::move(pixels);
        return e;
    }

    // Builds undecoded elements from the table; nullopt when the table is bad or no picture is
    // left. An element that fails a check is skipped without giving up the file.
    static std::optional<std::vector<ImageElement>> icns(const QByteArray& data) {
        std::optional<std::vector<IcnsElement>> elements = icnsElements(data);
        if (!elements)
            return std::nullopt;
        // One budget of decoded pixels for the whole file: each element is
        // bounded alone, but a thousand of them at the largest size would
        // take gigabytes. The elements that come first are kept; those past
        // the budget are left out. Decoding checks the declared size, so
        // what the headers promise is what the pictures take.
        qint64 budget = kMaximumDecodedBytes;
        std::vector<ImageElement> images;
        for (const IcnsElement& element : *elements) {
            const PackedType* packed = packedType(element.type);
            const int slot = icnsSlotSide(element.type);
            const bool encoded = isPng(element.data) || isJp2(element.data) || isJ2k(element.data);
            // Data that is neither encoded nor of a packed type is logged only when its type
            // promises a picture; masks and the like are passed over silently.
            if (!encoded && !packed) {
                if (isPictureType(element.type))
                    leaveOut(element.type, QStringLiteral("it can't be decoded"));
                continue;
            }
            std::optional<QSize> declared;
            if (packed)
                declared = QSize(packed->side, packed->side);
            else if (isPng(element.data))
                declared = pngDeclaredSize(element.data);
            else
                declared = jpeg2000DeclaredSize(element.data, kMaximumIcnsElementSide);
            if (!declared || (!packed && !sizeAllowed(declared->width(), declared->height(),
                                                      kMaximumIcnsElementSide))) {
                leaveOut(element.type, QStringLiteral("it can't be decoded"));
                continue;
            }
            // A picture larger than its slot would be drawn at a size the type
            // doesn't stand for.
            if (slot > 0 && (declared->width() > slot || declared->height() > slot)) {
                leaveOut(element.type, QStringLiteral("its %1 x %2 pixels don't fit its %3-pixel slot")
                                           .arg(declared->width())
                                           .arg(declared->height())
                                           .arg(slot));
                continue;
            }
            // The cost is known from the header alone: a 1024 x 1024 element takes 4 MiB, so 32 of
            // them use up the default budget.
            const qint64 bytes = qint64(declared->width()) * declared->height() * 4;
            if (bytes > budget) {
                leaveOut(element.type, QStringLiteral("the file's pictures would take more than %1 MiB decoded")
                                           .arg(kMaximumDecodedBytes / (1024 * 1024)));
                // Goes on instead of stopping, because a smaller element further on may still fit.
                continue;
            }
            budget -= bytes;
            ImageElement e;
            e.pixelSize = *declared;
            e.type = element.type;
            e.points = icnsPointSize(element.type);
            // Types without a point size, such as ic04, are drawn one point per pixel.
            if (e.points.width <= 0)
                e.points = CGSize{CGFloat(declared->width()), CGFloat(declared->height())};
            e.m_kind = packed ? ImageElement::Kind::Packed : ImageElement::Kind::Encoded;
            e.m_data = element.data;
            e.m_maxSide = slot > 0 ? slot : kMaximumIcnsElementSide;
            if (packed && packed->mask) {
                const qsizetype plane = qsizetype(packed->side) * packed->side;
                // The mask may stand before or after its picture, so the whole table is searched.
                // One of the wrong size is ignored, and without a mask the picture comes out
                // opaque.
                for (const IcnsElement& m : *elements)
                    if (m.type == packed->mask && m.data.size() == plane) {
                        e.m_mask = m.data;
                        break;
                    }
            }
            images.push_back(std::move(e));
        }
        if (images.empty())
            return std::nullopt;
        return images;
    }

    static QImage decode(const ImageElement& e) {
        switch (e.m_kind) {
        case ImageElement::Kind::Ready:
            return e.m_ready;
        case ImageElement::Kind::Packed:
            if (const PackedType* packed = packedType(e.type))
                return decodePacked(*packed, e.m_data, e.m_mask);
            return {};
        case ImageElement::Kind::Encoded:
            break;
        }
        // A failed decode gives a null image, whose size of 0 x 0 differs from the declared one,
        // so the test below covers that case too.
        QImage pixels = decodeSingle(e.m_data, e.m_maxSide);
        // The budget was counted from the header: pixels of another size
        // would spend what it didn't count.
        if (pixels.size() != e.pixelSize)
            return {};
        return pixels;
    }
};

QImage ImageElement::decode() const { return ImageElementMaker::decode(*this); }

CGSize icnsPointSize(const QByteArray& type) {
    // Several types share a point size at different densities: ic07 has 128 pixels for 128 points,
    // ic13 has 256 pixels for the same 128.
    static const std::pair<const char*, int> kSizes[] = {
        {"is32", 16},  {"ic11", 16},  {"il32", 32},  {"ic12", 32},  {"ih32", 48},  {"it32", 128},
        {"ic07", 128}, {"ic13", 128}, {"ic08", 256}, {"ic14", 256}, {"ic09", 512}, {"ic10", 512},
    };
    for (const auto& [t, points] : kSizes)
        if (type.compare(t, Qt::CaseInsensitive) == 0)
            return CGSize{CGFloat(points), CGFloat(points)};
    return {};
}

std::optional<std::vector<IcnsElement>> icnsElements(const QByteArray& file) {
    // The length in the header must equal the file's size exactly, so a truncated file and one
    // with trailing bytes are both refused.
    if (file.size() < 8 || !file.startsWith("icns") || be32(file.constData() + 4) != quint32(file.size()))
        return std::nullopt;
    std::vector<IcnsElement> elements;
    qsizetype at = 8;
    while (at < file.size()) {
        // The element limit is tested before another is added, and a remainder too short for an
        // element header makes the whole table invalid.
        if (file.size() - at < 8 || elements.size() >= size_t(kMaximumIcnsElements))
            return std::nullopt;
        const quint32 length = be32(file.constData() + at + 4);
        // The length includes the element's own 8-byte header: 520 means 512 bytes of data. A
        // smaller value than 8 would give a negative data size, and 0 would keep the loop in
        // place.
        if (length < 8 || length > quint64(file.size() - at))
            return std::nullopt;
        elements.push_back(IcnsElement{file.mid(at, 4), file.mid(at + 8, qsizetype(length) - 8)});
        at += qsizetype(length);
    }
    // A table of contents must name the elements that follow it, in order,
    // with their lengths.
    if (!elements.empty() && elements.front().type == "TOC ") {
        const QByteArray& toc = elements.front().data;
        // Each entry is a 4-byte type and a 4-byte length, one for each element except the table
        // itself.
        if (toc.size() % 8 != 0 || size_t(toc.size() / 8) != elements.size() - 1)
            return std::nullopt;
        for (size_t i = 1; i < elements.size(); ++i) {
            // Element 0 is the table, so element i is described by entry i - 1. The entry's length
            // counts the element header, hence the 8 added to the data size.
            const char* entry = toc.constData() + (i - 1) * 8;
            if (QByteArray(entry, 4) != elements[i].type || be32(entry + 4) != quint32(elements[i].data.size() + 8))
                return std::nullopt;
        }
    }
    return elements;
}

std::optional<std::vector<ImageElement>> readImageElements(const QByteArray& data) {
    if (data.isEmpty() || data.size() > kMaximumImageFileSize)
        return std::nullopt;
    // A file that starts like an ICNS one but has a bad table ends here with nullopt; the other
    // readers aren't tried on it.
    if (data.startsWith("icns"))
        return ImageElementMaker::icns(data);
    std::vector<QImage> images;
    if (isJp2(data) || isJ2k(data)) {
        // A maxSide of 0 leaves only the memory limit, since there is no slot to fit.
        QImage image = decodeJpeg2000(data, 0);
        if (!image.isNull())
            images.push_back(std::move(image));
    } else {
        // Several pictures for the formats that hold them (a TIFF's pages).
        images = decodeWithQt(data, isPng(data) ? QByteArray("png") : QByteArray(), 0, 16);
    }
    if (images.empty())
        return std::nullopt;
    std::vector<ImageElement> out;
    for (QImage& image : images)
        out.push_back(ImageElementMaker::ready(std::move(image)));
    return out;
}

std::optional<std::vector<DecodedImage>> decodeImageData(const QByteArray& data) {
    std::optional<std::vector<ImageElement>> elements = readImageElements(data);
    if (!elements)
        return std::nullopt;
    std::vector<DecodedImage> out;
    // Elements are decoded one after another in file order, and a damaged one costs only itself.
    for (const ImageElement& element : *elements) {
        QImage pixels = element.decode();
        if (pixels.isNull()) {
            leaveOut(element.type, QStringLiteral("it can't be decoded"));
            continue;
        }
        out.push_back(DecodedImage{std::move(pixels), element.points, element.type});
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

QImage decodeLargestImage(const QByteArray& data) {
    std::optional<std::vector<ImageElement>> elements = readImageElements(data);
    if (!elements)
        return {};
    // Computed in 64 bits from the declared sizes, so nothing is decoded for the sorting.
    auto area = [](const ImageElement& e) { return qint64(e.pixelSize.width()) * e.pixelSize.height(); };
    // Stable, so of two elements with the same area, such as ic08 and ic13 when both fill their
    // slots, the earlier in the file is tried first.
    std::stable_sort(elements->begin(), elements->end(),
                     [&area](const ImageElement& a, const ImageElement& b) { return area(a) > area(b); });
    for (const ImageElement& element : *elements) {
        QImage pixels = element.decode();
        if (!pixels.isNull())
            return pixels;
        leaveOut(element.type, QStringLiteral("it can't be decoded"));
    }
    return {};
}

} // namespace macos
