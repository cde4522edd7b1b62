#pragma once
// The one reader of image files of the stand-in: an ICNS icon family element
// by element (PNG, JPEG 2000, packed RGB with its 8-bit mask), and the one
// picture of every other format (JPEG 2000 through OpenJPEG, the rest
// through Qt's readers). Sizes are read from the headers before anything is
// decoded, so a file that lies about them costs no memory.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>
#include <vector>

#include "macos/CoreGraphics.h"

namespace macos {

// Image files larger than this are not read.
constexpr qint64 kMaximumImageFileSize = 64 * 1024 * 1024;
// An ICNS element holds at most this many pixels a side, and at most 4
// components (red, green, blue, alpha).
constexpr int kMaximumIcnsElementSide = 1024;
// A file holds at most this many ICNS elements; a family has about twenty.
constexpr int kMaximumIcnsElements = 1024;
// A picture of another format may take at most this much memory decoded,
// and so may all the elements of one ICNS file together. The fuzz build
// gives a small budget of its own: every input it tries would otherwise
// decode up to the whole budget, and the reader be tried a few times a
// second instead of thousands.
#ifdef CRATELOOM_DECODED_BYTES_BUDGET
constexpr qint64 kMaximumDecodedBytes = CRATELOOM_DECODED_BYTES_BUDGET;
#else
constexpr qint64 kMaximumDecodedBytes = 128 * 1024 * 1024;
#endif

struct DecodedImage {
    QImage pixels;     // premultiplied ARGB
    CGSize points;     // the ICNS element type's point size, else the pixel size
    QByteArray type;   // the ICNS element type; empty for other files
};

// One picture of a file, known by the size its header declares and decoded
// when its pixels are asked for: an icon family is read whole when it is
// opened, but most of its elements are never drawn.
class ImageElement {
public:
    QSize pixelSize;   // as the header declares it
    CGSize points;     // the ICNS element type's point size, else the pixel size
    QByteArray type;   // the ICNS element type; empty for other files

    // The pixels (premultiplied ARGB) at the declared size; a null image
    // when the bytes can't be decoded to it. Each call decodes afresh, from
    // any thread.
    QImage decode() const;

private:
    friend struct ImageElementMaker;
    enum class Kind { Ready, Packed, Encoded };
    Kind m_kind = Kind::Ready;
    QImage m_ready;        // pictures of other files, decoded as they are read
    QByteArray m_data;     // an ICNS element's bytes
    QByteArray m_mask;     // the 8-bit mask of a packed element, if the file has one
    int m_maxSide = 0;     // the element's slot
};

// Every picture the bytes hold, in file order, without decoding an ICNS
// element; nullopt when they hold none, or when they are an ICNS file whose
// element table doesn't add up (lengths below 8 or past the end, a table of
// contents that disagrees with the elements, more than kMaximumIcnsElements
// elements). An ICNS element whose header can't be read, whose picture is
// larger than its type's slot, or that would take the file's decoded pixels
// past kMaximumDecodedBytes (counted from the headers, in file order) is left
// out with a log line naming its type and the reason.
std::optional<std::vector<ImageElement>> readImageElements(const QByteArray& data);

// The same pictures decoded now; an element that can't be decoded is left
// out with a log line, and nullopt when none is left.
std::optional<std::vector<DecodedImage>> decodeImageData(const QByteArray& data);

// The largest picture the bytes hold, the only one decoded (the next largest
// when its bytes turn out to be damaged); a null image when there is none.
QImage decodeLargestImage(const QByteArray& data);

// The point size that an ICNS element type stands for (letter case ignored);
// 0 x 0 for a type without one.
CGSize icnsPointSize(const QByteArray& type);

// The ICNS element table: type and data of each element after the header,
// the table of contents included; nullopt when it doesn't add up.
struct IcnsElement {
    QByteArray type;
    QByteArray data;
};
std::optional<std::vector<IcnsElement>> icnsElements(const QByteArray& file);

} // namespace macos
