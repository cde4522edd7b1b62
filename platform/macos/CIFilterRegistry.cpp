// The named filters of the Core Image stand-in, with Core Image's input keys
// and defaults. Resampling, sharpening, blurs and edges run on libvips;
// colour filters are exact arithmetic on straight (not premultiplied) colour.
// libvips comes first: glib names a field after a word that Qt defines.
#include <vips/vips.h>

#include <dlfcn.h>
#include <string>
#include <type_traits>

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "macos/CoreImageFilters.h"

#include <QLocale>
#include <cstring>
#include <optional>

namespace macos {

MACOS_DEFINE_CLASS(CIFilter, Object, "filterWithName:", "setDefaults", "setValue:forKey:", "valueForKey:",
                   "outputImage", "name", "inputKeys", "serializedXMPFromFilters:inputImageExtent:")

namespace {

// The shortest text that reads back as the same double, with a point in every locale: 0.4 gives
// "0.4".
QString number(CGFloat v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// --- libvips -------------------------------------------------------------------------

// libvips is loaded when a filter first needs it, not at the program's
// start: it brings about a hundred libraries of its own. Null when it can't
// be loaded or started; the filters then have no output.
struct VipsLibrary {
    // decltype takes each type from the headers without using the function, so these fields need
    // no linking against libvips and follow the headers' signatures.
    decltype(&::vips_cache_set_max) vips_cache_set_max = nullptr;
    decltype(&::vips_cast) vips_cast = nullptr;
    decltype(&::vips_conv) vips_conv = nullptr;
    decltype(&::vips_embed) vips_embed = nullptr;
    decltype(&::vips_extract_area) vips_extract_area = nullptr;
    decltype(&::vips_gaussblur) vips_gaussblur = nullptr;
    decltype(&::vips_image_new_from_memory_copy) vips_image_new_from_memory_copy = nullptr;
    decltype(&::vips_image_new_from_memory) vips_image_new_from_memory = nullptr;
    decltype(&::vips_image_new_matrix) vips_image_new_matrix = nullptr;
    decltype(&::vips_image_set_double) vips_image_set_double = nullptr;
    decltype(&::vips_image_write_to_memory) vips_image_write_to_memory = nullptr;
    decltype(&::vips_resize) vips_resize = nullptr;
    decltype(&::vips_sobel) vips_sobel = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_free) g_free = nullptr;
    decltype(&::vips_version) vips_version = nullptr;
    decltype(&::vips_init) vips_init = nullptr;
};

// The function-local static runs the loading once, even with several threads asking at the same
// moment. A failure is remembered too: later calls get null without a new attempt.
const VipsLibrary* vipsLibrary() {
    static const VipsLibrary* loaded = [] () -> const VipsLibrary* {
        // The soname of the interface these headers describe.
        const std::string soname = "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a filter, and
        // RTLD_LOCAL keeps libvips's names out of the program's other symbol lookups. The handle
        // is not closed after a successful load, since the function pointers need the library to
        // stay loaded.
        void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static VipsLibrary library;
        bool complete = true;
        const auto load = [&](auto& function, const char* name) {
            // dlsym also searches the libraries that the handle depends on, which is how the two
            // glib functions are found.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            complete = complete && function;
        };
        load(library.vips_cache_set_max, "vips_cache_set_max");
        load(library.vips_cast, "vips_cast");
        load(library.vips_conv, "vips_conv");
        load(library.vips_embed, "vips_embed");
        load(library.vips_extract_area, "vips_extract_area");
        load(library.vips_gaussblur, "vips_gaussblur");
        load(library.vips_image_new_from_memory_copy, "vips_image_new_from_memory_copy");
        load(library.vips_image_new_from_memory, "vips_image_new_from_memory");
        load(library.vips_image_new_matrix, "vips_image_new_matrix");
        load(library.vips_image_set_double, "vips_image_set_double");
        load(library.vips_image_write_to_memory, "vips_image_write_to_memory");
        load(library.vips_resize, "vips_resize");
        load(library.vips_sobel, "vips_sobel");
        load(library.g_object_unref, "g_object_unref");
        load(library.g_free, "g_free");
        load(library.vips_version, "vips_version");
        load(library.vips_init, "vips_init");
        // The order matters: vips_version may be called once complete has shown that its pointer
        // is set, and vips_init runs after the versions agree. Current minus age is the number in
        // the soname, so this compares the loaded library's interface with the headers'.
        if (!complete || library.vips_version(3) - library.vips_version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE ||
            library.vips_init("crateloom") != 0)
            return nullptr;
        // Each operation runs once on its own pixels: nothing to keep.
        library.vips_cache_set_max(0);
        return &library;
    }();
    return loaded;
}

// Owns one reference to a libvips image and gives it back on destruction. It can be moved but not
// copied, so a reference isn't released twice.
struct Vips {
    VipsImage* p = nullptr;
    Vips() = default;
    explicit Vips(VipsImage* image) : p(image) {}
    Vips(const Vips&) = delete;
    Vips& operator=(const Vips&) = delete;
    Vips(Vips&& o) noexcept : p(o.p) { o.p = nullptr; }
    // The swap leaves the old image to the other object, whose destructor releases it.
    Vips& operator=(Vips&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Vips() {
        if (p)
            vipsLibrary()->g_object_unref(p);
    }
    explicit operator bool() const { return p != nullptr; }
};

// Bands in memory order: for a premultiplied QImage blue, green, red, alpha.
// The image refers to the picture's pixels, which must outlive it: every
// pipeline here is evaluated before its source goes.
Vips toVips(const QImage& image, int bands = 4) {
    if (!vipsLibrary())
        return {};
    // A four-byte pixel leaves no padding at the end of a QImage's lines, so the pixels are one
    // block of width times height times four bytes, as libvips expects.
    const size_t size = size_t(image.width()) * size_t(image.height()) * size_t(bands);
    Vips v(vipsLibrary()->vips_image_new_from_memory(image.constBits(), size, image.width(), image.height(), bands,
                                      VIPS_FORMAT_UCHAR));
    if (v)
        v.p->Type = VIPS_INTERPRETATION_MULTIBAND;
    return v;
}

// libvips takes a copy here, unlike in toVips, so the vector needn't outlive the image.
Vips toVipsBytes(const std::vector<uchar>& bytes, int width, int height, int bands, VipsInterpretation type) {
    if (!vipsLibrary())
        return {};
    Vips v(vipsLibrary()->vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height, bands, VIPS_FORMAT_UCHAR));
    if (v)
        v.p->Type = type;
    return v;
}

// The pixels as 8-bit bands in memory order; empty on failure.
std::vector<uchar> bytesOf(const Vips& image, int bands) {
    if (!image)
        return {};
    Vips cast;
    // A cast to 8 bits clips values to 0 to 255 instead of wrapping them.
    if (image.p->BandFmt != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vipsLibrary()->vips_cast(image.p, &out, VIPS_FORMAT_UCHAR, nullptr))
            return {};
        cast = Vips(out);
    }
    const Vips& source = cast ? cast : image;
    if (source.p->Bands != bands)
        return {};
    size_t size = 0;
    void* memory = vipsLibrary()->vips_image_write_to_memory(source.p, &size);
    if (!memory)
        return {};
    std::vector<uchar> out(static_cast<uchar*>(memory), static_cast<uchar*>(memory) + size);
    vipsLibrary()->g_free(memory);
    return out;
}

// The computed pixels, adopted by the picture without a copy.
QImage toQImage(const Vips& image) {
    if (!image || image.p->Bands != 4 || image.p->BandFmt != VIPS_FORMAT_UCHAR)
        return {};
    size_t size = 0;
    // This is where the lazy pipeline runs, so the pixels behind its first image must still be
    // there.
    void* memory = vipsLibrary()->vips_image_write_to_memory(image.p, &size);
    const int w = image.p->Xsize, h = image.p->Ysize;
    if (!memory || size != size_t(w) * size_t(h) * 4) {
        vipsLibrary()->g_free(memory);
        return {};
    }
    // The picture calls g_free on the memory when its last copy goes.
    return QImage(static_cast<uchar*>(memory), w, h, w * 4, QImage::Format_ARGB32_Premultiplied, vipsLibrary()->g_free, memory);
}

// --- straight colour ---------------------------------------------------------------------

struct RGBA {
    // Nominally 0 to 1. A filter's arithmetic may leave that range; premultiply brings the values
    // back into it.
    float r, g, b, a;
};

RGBA straight(QRgb p) {
    const float a = qAlpha(p) / 255.0f;
    // Fully transparent pixels hold no colour, and their alpha can't be divided by. For the
    // others, red 64 with alpha 128 gives 0.251 / 0.502, so 0.5.
    if (a <= 0)
        return {0, 0, 0, 0};
    return {qRed(p) / 255.0f / a, qGreen(p) / 255.0f / a, qBlue(p) / 255.0f / a, a};
}

QRgb premultiply(RGBA c) {
    auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    return qRgba(byte(c.r * a), byte(c.g * a), byte(c.b * a), byte(a));
}

// A new image of the same placement with each pixel's straight colour mapped.
template <class F>
CIImage* mapColour(const CIImage* in, F&& f) {
    // A plain colour has no pixels to walk: its one colour is mapped and spread over the input's
    // extent again.
    if (in->isColor()) {
        CIImage* out = in->imageByCroppingToRect(in->extent());
        const RGBA c = f(straight(in->color()));
        CIColor* colour = CIColor::colorWithRed(c.r, c.g, c.b, c.a);
        CIImage* image = CIImage::imageWithColor(colour);
        return image->imageByCroppingToRect(out->extent());
    }
    QImage pixels = in->pixels().copy();
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            line[x] = premultiply(f(straight(line[x])));
    }
    return CIImage::imageWithPixels(pixels, in->pixelX(), in->pixelY(), in->extent(), in->clampedEdges());
}

} // namespace

// --- inputs ----------------------------------------------------------------------------

struct FilterInputs {
    // Borrows the filter, so it must not outlive the call to apply.
    const CIFilter& filter;
    // Null when the input is unset. The pointer is borrowed from the filter, which keeps the value
    // alive.
    id value(const QString& key) const {
        for (const auto& [k, v] : filter.m_inputs)
            if (k == key)
                return v.get();
        return nullptr;
    }
    // An unset input or one of another type gives the fallback. The filters pass the same numbers
    // as in their table entries, so they work alike without setDefaults.
    double number(const QString& key, double fallback) const {
        if (auto* n = dynamic_cast<NSNumber*>(value(key)))
            return n->doubleValue();
        return fallback;
    }
    CIImage* image(const QString& key) const { return dynamic_cast<CIImage*>(value(key)); }
    std::vector<CGFloat> vector(const QString& key, std::vector<CGFloat> fallback) const {
        if (auto* v = dynamic_cast<CIVector*>(value(key))) {
            std::vector<CGFloat> out;
            for (qsizetype i = 0; i < v->count(); ++i)
                out.push_back(v->valueAtIndex(i));
            // Pads with zeros to the fallback's length, so callers may index its components
            // unchecked: a one-component vector {2} becomes {2, 0, 0, 0}.
            out.resize(std::max(out.size(), fallback.size()), 0);
            return out;
        }
        return fallback;
    }
};

// One row of the filter table. The image keys have no defaults, while the other keys carry a
// function that makes the default value; apply computes the output from whatever inputs are set
// and returns null when it can't.
struct CIFilter::Definition {
    const char* name;
    std::vector<const char*> imageKeys;
    std::vector<std::pair<const char*, std::function<id()>>> defaults;
    std::function<CIImage*(const FilterInputs&)> apply;
};

namespace {

// Returns a maker instead of a number, so the static table holds no objects and each setDefaults
// gets new ones.
std::function<id()> num(double v) {
    return [v] { return NSNumber::numberWithDouble(v); };
}
std::function<id()> vec(CGFloat x, CGFloat y, CGFloat z, CGFloat w) {
    return [=] { return CIVector::vectorWithX(x, y, z, w); };
}

// Rendered pixels of a finite image, or of a clamped one over its pixels.
struct Raster {
    QImage pixels;
    qint64 x = 0, y = 0;
    bool clamped = false;
};
std::optional<Raster> rasterOf(const CIImage* in) {
    if (!in || in->isColor() || in->pixels().isNull())
        return std::nullopt;
    // A clamped image goes on without end, so its stored pixels are used instead of a rendering of
    // its extent.
    if (in->clampedEdges())
        return Raster{in->pixels(), in->pixelX(), in->pixelY(), true};
    const CGRect e = in->extent();
    QImage pixels = in->render(e);
    if (pixels.isNull())
        return std::nullopt;
    // floor, not a cast, so that negative origins go the same way: 10.4 gives 10 and -0.5 gives
    // -1.
    return Raster{pixels, qint64(std::floor(e.origin.x)), qint64(std::floor(e.origin.y)), false};
}

CIImage* fromRaster(const QImage& pixels, qint64 x, qint64 y, bool clamped) {
    if (pixels.isNull())
        return nullptr;
    return CIImage::imageWithPixels(pixels, int(x), int(y), CGRectMake(x, y, pixels.width(), pixels.height()),
                                    clamped);
}

CIImage* lanczos(const FilterInputs& in) {
    const CIImage* image = in.image(QStringLiteral("inputImage"));
    const double scale = in.number(QStringLiteral("inputScale"), 1.0);
    const double aspect = in.number(QStringLiteral("inputAspectRatio"), 1.0);
    std::optional<Raster> r = rasterOf(image);
    // Written as !(x > 0) so that NaN is refused as well as zero and negative values.
    if (!r || !(scale > 0) || !(aspect > 0) || !std::isfinite(scale * aspect))
        return nullptr;
    // The aspect ratio changes the width alone: 100 by 80 pixels with scale 0.5 and aspect 2
    // become 100 by 40.
    const double hscale = scale * aspect, vscale = scale;
    const double w = r->pixels.width() * hscale, h = r->pixels.height() * vscale;
    // Refuses results that round to nothing and bounds the memory that a large scale could ask
    // for.
    if (std::lround(w) < 1 || std::lround(h) < 1 || w > 16384 || h > 16384)
        return nullptr;
    Vips source = toVips(r->pixels);
    VipsImage* out = nullptr;
    if (!source ||
        vipsLibrary()->vips_resize(source.p, &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
        return nullptr;
    Vips scaled(out);
    // The position scales with the size, so a picture at x 10 with half the width stands at x 5.
    return fromRaster(toQImage(scaled), std::lround(r->x * hscale), std::lround(r->y * vscale), r->clamped);
}

// An unsharp mask on luminance: the luma plane is blurred with libvips's
// Gaussian, and each pixel's colour moves by the sharpness times the luma's
// difference from its blur, the same on red, green and blue, so hues stay.
CIImage* sharpenLuminance(const FilterInputs& in) {
    const CIImage* image = in.image(QStringLiteral("inputImage"));
    if (image && image->isColor())
        return const_cast<CIImage*>(image); // a plain colour has no detail to sharpen
    std::optional<Raster> r = rasterOf(image);
    if (!r)
        return nullptr;
    const double sharpness = in.number(QStringLiteral("inputSharpness"), 0.4);
    const double radius = in.number(QStringLiteral("inputRadius"), 1.69);
    if (!std::isfinite(sharpness) || !std::isfinite(radius) || radius > 1000)
        return nullptr;
    if (sharpness == 0 || radius <= 0)
        return fromRaster(r->pixels, r->x, r->y, r->clamped);
    const int w = r->pixels.width(), h = r->pixels.height();
    const size_t n = size_t(w) * size_t(h);
    std::vector<QRgb> colour(n);
    std::vector<uchar> luma(n);
    size_t i = 0;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(r->pixels.constScanLine(y));
        for (int x = 0; x < w; ++x, ++i) {
            // Luma is taken from straight colour, since premultiplied values would make a
            // half-transparent pixel count as darker than its colour.
            const QRgb p = qUnpremultiply(line[x]);
            colour[i] = p;
            // The weights 77, 150 and 29 add up to 256 and 128 rounds: white gives (65280 + 128)
            // >> 8, which is 255, so the result fits a byte.
            luma[i] = uchar((77 * qRed(p) + 150 * qGreen(p) + 29 * qBlue(p) + 128) >> 8);
        }
    }
    Vips plane = toVipsBytes(luma, w, h, 1, VIPS_INTERPRETATION_B_W);
    VipsImage* blurred = nullptr;
    // The blur's sigma is half the radius, as the mask's reach is about twice it.
    if (!plane || vipsLibrary()->vips_gaussblur(plane.p, &blurred, std::max(0.3, radius / 2.0), "precision",
                                 VIPS_PRECISION_INTEGER, nullptr))
        return nullptr;
    Vips soft(blurred);
    const std::vector<uchar> smooth = bytesOf(soft, 1);
    // Also catches a failed read of the blur, whose empty result must not be indexed.
    if (smooth.size() != n)
        return nullptr;
    // Fixed point with 256 as 1: the default 0.4 becomes 102. The upper bound keeps the product
    // with a luma difference far inside an int.
    const int amount = int(std::lround(std::clamp(sharpness, 0.0, 100.0) * 256));
    QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
    i = 0;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < w; ++x, ++i) {
            // Luma 120 over a blur of 100 gives 20 * 102 / 256, so 7. The division drops the
            // fraction toward zero, so a difference of -20 gives -7 and the dark and bright sides
            // of an edge move alike.
            const int delta = ((int(luma[i]) - int(smooth[i])) * amount) / 256;
            const QRgb p = colour[i];
            auto add = [delta](int v) { return std::clamp(v + delta, 0, 255); };
            line[x] = qPremultiply(qRgba(add(qRed(p)), add(qGreen(p)), add(qBlue(p)), qAlpha(p)));
        }
    }
    return fromRaster(pixels, r->x, r->y, r->clamped);
}

// Convolves premultiplied pixels, padded by the reach of the kernel:
// transparent around a finite image, its edge pixels around a clamped one.
CIImage* convolve(const CIImage* image, int reach, const std::function<VipsImage*(VipsImage*)>& kernel) {
    std::optional<Raster> r = rasterOf(image);
    if (!r)
        return nullptr;
    const int w = r->pixels.width(), h = r->pixels.height();
    // r, source and pad stay in scope until toQImage has run the pipeline, which reads the source
    // pixels at that point.
    Vips source = toVips(r->pixels);
    VipsImage* padded = nullptr;
    // With 100 pixels of width and a reach of 30 the padded picture is 160 wide. VIPS_EXTEND_BLACK
    // fills the alpha band with 0 too, hence the transparent border.
    if (!source || vipsLibrary()->vips_embed(source.p, &padded, reach, reach, w + 2 * reach, h + 2 * reach, "extend",
                              r->clamped ? VIPS_EXTEND_COPY : VIPS_EXTEND_BLACK, nullptr))
        return nullptr;
    Vips pad(padded);
    // The kernel hands over a reference, or null on failure, and the wrapper takes charge of it.
    Vips done(kernel(pad.p));
    if (!done)
        return nullptr;
    // The padding of a clamped image has done its work once the edges are filtered, so it is cut
    // off and the result goes on from its own edge pixels.
    if (r->clamped) {
        VipsImage* inner = nullptr;
        if (vipsLibrary()->vips_extract_area(done.p, &inner, reach, reach, w, h, nullptr))
            return nullptr;
        Vips cropped(inner);
        return fromRaster(toQImage(cropped), r->x, r->y, true);
    }
    // A finite image keeps the padding, as the blur spreads into it. The origin moves back by the
    // reach, so the picture's middle stays in place.
    return fromRaster(toQImage(done), r->x - reach, r->y - reach, false);
}

CIImage* gaussianBlur(const FilterInputs& in) {
    const CIImage* image = in.image(QStringLiteral("inputImage"));
    const double radius = in.number(QStringLiteral("inputRadius"), 10.0);
    // A blur of one colour is that colour, so the input itself is returned and no new image is
    // made.
    if (image && image->isColor())
        return const_cast<CIImage*>(image);
    // Checked before the reach is computed: infinity or NaN doesn't convert to an int, and the
    // limit bounds the padding to 3000 pixels a side.
    if (!std::isfinite(radius) || radius > 1000)
        return nullptr;
    if (radius <= 0) {
        std::optional<Raster> r = rasterOf(image);
        return r ? fromRaster(r->pixels, r->x, r->y, r->clamped) : nullptr;
    }
    const double sigma = radius;
    // Three sigmas hold nearly the whole weight of a Gaussian; the default radius 10 pads by 30
    // pixels.
    return convolve(image, int(std::ceil(3 * sigma)), [sigma](VipsImage* padded) -> VipsImage* {
        VipsImage* out = nullptr;
        return vipsLibrary()->vips_gaussblur(padded, &out, sigma, "precision", VIPS_PRECISION_INTEGER, nullptr) ? nullptr : out;
    });
}

CIImage* discBlur(const FilterInputs& in) {
    const CIImage* image = in.image(QStringLiteral("inputImage"));
    const double radius = in.number(QStringLiteral("inputRadius"), 8.0);
    if (image && image->isColor())
        return const_cast<CIImage*>(image);
    if (!std::isfinite(radius) || radius > 100)
        return nullptr;
    // The disc has a whole radius: 8.4 gives 8, while 0.4 and negative values give 0 and leave the
    // picture as it is.
    const int r = int(std::lround(std::max(radius, 0.0)));
    if (r == 0) {
        std::optional<Raster> raster = rasterOf(image);
        return raster ? fromRaster(raster->pixels, raster->x, raster->y, raster->clamped) : nullptr;
    }
    return convolve(image, r, [r](VipsImage* padded) -> VipsImage* {
        // The unevaluated result holds its own reference to the mask, so the mask may leave scope
        // when this function returns.
        Vips mask(vipsLibrary()->vips_image_new_matrix(2 * r + 1, 2 * r + 1));
        if (!mask)
            return nullptr;
        int count = 0;
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x) {
                // Radius 1 keeps 5 of the 9 cells, a plus sign; radius 2 keeps 13 of 25.
                const bool inside = x * x + y * y <= r * r;
                // A matrix is one band of doubles, line after line.
                reinterpret_cast<double*>(mask.p->data)[(y + r) * mask.p->Xsize + (x + r)] = inside ? 1 : 0;
                count += inside;
            }
        // Dividing by the number of ones makes the weights add up to 1, so an even area keeps its
        // brightness.
        vipsLibrary()->vips_image_set_double(mask.p, "scale", count);
        vipsLibrary()->vips_image_set_double(mask.p, "offset", 0);
        VipsImage* out = nullptr;
        return vipsLibrary()->vips_conv(padded, &out, mask.p, "precision", VIPS_PRECISION_INTEGER, nullptr) ? nullptr : out;
    });
}

// Noise reduction, edges and a threshold: dark lines on transparency where
// the picture (over white) changes sharply.
CIImage* lineOverlay(const FilterInputs& in) {
    std::optional<Raster> r = rasterOf(in.image(QStringLiteral("inputImage")));
    if (!r)
        return nullptr;
    const double noise = in.number(QStringLiteral("inputNRNoiseLevel"), 0.07);
    const double nrSharpness = in.number(QStringLiteral("inputNRSharpness"), 0.71);
    const double intensity = in.number(QStringLiteral("inputEdgeIntensity"), 1.0);
    const double threshold = in.number(QStringLiteral("inputThreshold"), 0.1);
    const double contrast = in.number(QStringLiteral("inputContrast"), 50.0);
    const int w = r->pixels.width(), h = r->pixels.height();
    const size_t n = size_t(w) * size_t(h);
    std::vector<uchar> luma(n);
    size_t i = 0;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(r->pixels.constScanLine(y));
        for (int x = 0; x < w; ++x, ++i) {
            // Premultiplied colour over white, weighted as Rec. 601.
            const QRgb p = line[x];
            // White's share is what the alpha leaves: a clear pixel becomes 255, an opaque one
            // keeps its colour.
            const double white = 255.0 - qAlpha(p);
            luma[i] = uchar(std::clamp(std::lround(0.299 * (qRed(p) + white) + 0.587 * (qGreen(p) + white) +
                                                   0.114 * (qBlue(p) + white)),
                                       0L, 255L));
        }
    }
    Vips plane = toVipsBytes(luma, w, h, 1, VIPS_INTERPRETATION_B_W);
    VipsImage* blurred = nullptr;
    if (!plane || vipsLibrary()->vips_gaussblur(plane.p, &blurred, 1.0, "precision", VIPS_PRECISION_INTEGER, nullptr))
        return nullptr;
    Vips smooth(blurred);
    const std::vector<uchar> soft = bytesOf(smooth, 1);
    if (soft.size() != n)
        return nullptr;
    // Differences below the noise level are smoothed away; the others are
    // sharpened by the noise-reduction sharpness.
    std::vector<uchar> reduced(n);
    for (size_t k = 0; k < n; ++k) {
        const double d = (luma[k] - soft[k]) / 255.0;
        // With the defaults, luma 120 over a blur of 110 differs by 0.039, below 0.07, and becomes
        // 110. Luma 150 over 110 differs by 0.157 and is raised to about 178.
        const double v = std::abs(d) < noise ? soft[k] / 255.0 : luma[k] / 255.0 + nrSharpness * d;
        reduced[k] = uchar(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    Vips clean = toVipsBytes(reduced, w, h, 1, VIPS_INTERPRETATION_B_W);
    VipsImage* edges = nullptr;
    if (!clean || vipsLibrary()->vips_sobel(clean.p, &edges, nullptr))
        return nullptr;
    Vips edge(edges);
    // bytesOf casts to 8 bits where needed, so strong edges level off at 255.
    const std::vector<uchar> magnitude = bytesOf(edge, 1);
    if (magnitude.size() != n)
        return nullptr;
    QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
    i = 0;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < w; ++x, ++i) {
            const double e = magnitude[i] / 255.0 * intensity;
            // The contrast sets how steep the threshold is. With the defaults a line starts at an
            // edge of 0.1 and is opaque from 0.12: magnitude 28 gives 0.49 and so a
            // half-transparent pixel.
            const double a = std::clamp((e - threshold) * contrast, 0.0, 1.0);
            line[x] = qRgba(0, 0, 0, int(std::lround(a * 255)));
        }
    }
    return fromRaster(pixels, r->x, r->y, r->clamped);
}

CIImage* colourFilter(const FilterInputs& in, const std::function<RGBA(RGBA)>& f) {
    const CIImage* image = in.image(QStringLiteral("inputImage"));
    if (!image)
        return nullptr;
    return mapColour(image, f);
}

CIImage* affineClamp(const FilterInputs& in) {
    const CIImage* image = in.image(QStringLiteral("inputImage"));
    if (!image)
        return nullptr;
    // A plain colour looks the same at any place, so the transform is not applied.
    if (image->isColor())
        return image->imageByCroppingToRect(CGRectInfinite());
    std::optional<Raster> r = rasterOf(image);
    if (!r)
        return nullptr;
    // The clamping comes before the transform, so the repeated edges are turned and scaled along
    // with the picture.
    CIImage* clamped = CIImage::imageWithPixels(r->pixels, int(r->x), int(r->y), CGRect{}, true);
    const auto* t = dynamic_cast<NSAffineTransform*>(in.value(QStringLiteral("inputTransform")));
    if (!t || (t->m11 == 1 && t->m12 == 0 && t->m21 == 0 && t->m22 == 1 && t->tX == 0 && t->tY == 0))
        return clamped;
    return clamped->imageByApplyingTransform(t->m11, t->m12, t->m21, t->m22, t->tX, t->tY);
}

// Mixes front over back by the mask's brightness. The output covers the smallest rectangle around
// the finite extents of front and back; the mask's extent doesn't count.
CIImage* blendWithMask(const FilterInputs& in) {
    const CIImage* front = in.image(QStringLiteral("inputImage"));
    const CIImage* back = in.image(QStringLiteral("inputBackgroundImage"));
    const CIImage* mask = in.image(QStringLiteral("inputMaskImage"));
    if (!front)
        return nullptr;
    // Over the finite parts of the two images.
    CGRect region{};
    bool any = false;
    for (const CIImage* i : {front, back}) {
        // Infinite images set no bounds; they are rendered over the region that the other one
        // gives.
        if (!i || CGRectIsInfinite(i->extent()))
            continue;
        const CGRect e = i->extent();
        if (!any) {
            region = e, any = true;
            continue;
        }
        const double x0 = std::min(region.origin.x, e.origin.x), y0 = std::min(region.origin.y, e.origin.y);
        const double x1 = std::max(region.origin.x + region.size.width, e.origin.x + e.size.width);
        const double y1 = std::max(region.origin.y + region.size.height, e.origin.y + e.size.height);
        region = CGRectMake(x0, y0, x1 - x0, y1 - y0);
    }
    if (!any)
        return nullptr;
    const QImage f = front->render(region);
    if (f.isNull())
        return nullptr;
    // A missing background counts as transparent, and a missing mask as black, which shows the
    // background alone. The three renderings share one region, so the same x and y mean the same
    // place in them.
    const QImage b = back ? back->render(region) : QImage();
    const QImage m = mask ? mask->render(region) : QImage();
    QImage out(f.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        const auto* fl = reinterpret_cast<const QRgb*>(f.constScanLine(y));
        const auto* bl = b.isNull() ? nullptr : reinterpret_cast<const QRgb*>(b.constScanLine(y));
        const auto* ml = m.isNull() ? nullptr : reinterpret_cast<const QRgb*>(m.constScanLine(y));
        auto* ol = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Taken from premultiplied values, so transparent parts of the mask count as black.
            const double k = ml ? (0.299 * qRed(ml[x]) + 0.587 * qGreen(ml[x]) + 0.114 * qBlue(ml[x])) / 255.0 : 0;
            const QRgb bp = bl ? bl[x] : 0;
            // Front 200 and back 100 with k 0.25 give 125. Alpha is mixed in the same way, as the
            // values are premultiplied.
            auto mix = [k](int fv, int bv) { return int(std::lround(bv + (fv - bv) * k)); };
            ol[x] = qRgba(mix(qRed(fl[x]), qRed(bp)), mix(qGreen(fl[x]), qGreen(bp)), mix(qBlue(fl[x]), qBlue(bp)),
                          mix(qAlpha(fl[x]), qAlpha(bp)));
        }
    }
    return fromRaster(out, qint64(std::floor(region.origin.x)), qint64(std::floor(region.origin.y)), false);
}

// Built on first use and constant afterwards. Filters keep pointers to its rows, so rows must not
// be added or moved once the table is built.
const std::vector<CIFilter::Definition>& definitions() {
    static const std::vector<CIFilter::Definition> table = {
        {"CILanczosScaleTransform", {"inputImage"}, {{"inputScale", num(1)}, {"inputAspectRatio", num(1)}}, &lanczos},
        {"CISharpenLuminance", {"inputImage"}, {{"inputSharpness", num(0.4)}, {"inputRadius", num(1.69)}},
         &sharpenLuminance},
        {"CILineOverlay",
         {"inputImage"},
         {{"inputNRNoiseLevel", num(0.07)},
          {"inputNRSharpness", num(0.71)},
          {"inputEdgeIntensity", num(1)},
          {"inputThreshold", num(0.1)},
          {"inputContrast", num(50)}},
         &lineOverlay},
        {"CIColorInvert", {"inputImage"}, {},
         [](const FilterInputs& in) {
             return colourFilter(in, [](RGBA c) { return RGBA{1 - c.r, 1 - c.g, 1 - c.b, c.a}; });
         }},
        {"CIColorClamp",
         {"inputImage"},
         {{"inputMinComponents", vec(0, 0, 0, 0)}, {"inputMaxComponents", vec(1, 1, 1, 1)}},
         [](const FilterInputs& in) {
             const auto lo = in.vector(QStringLiteral("inputMinComponents"), {0, 0, 0, 0});
             const auto hi = in.vector(QStringLiteral("inputMaxComponents"), {1, 1, 1, 1});
             return colourFilter(in, [lo, hi](RGBA c) {
                 // std::clamp requires the lower bound not to exceed the upper. With a minimum of
                 // 0.8 and a maximum of 0.2 the result is 0.8.
                 auto cl = [](float v, double a, double b) { return float(std::clamp<double>(v, a, std::max(a, b))); };
                 return RGBA{cl(c.r, lo[0], hi[0]), cl(c.g, lo[1], hi[1]), cl(c.b, lo[2], hi[2]), cl(c.a, lo[3], hi[3])};
             });
         }},
        {"CIAffineClamp", {"inputImage"}, {{"inputTransform", [] { return NSAffineTransform::transform(); }}},
         &affineClamp},
        {"CIGaussianBlur", {"inputImage"}, {{"inputRadius", num(10)}}, &gaussianBlur},
        {"CIDiscBlur", {"inputImage"}, {{"inputRadius", num(8)}}, &discBlur},
        {"CIGammaAdjust", {"inputImage"}, {{"inputPower", num(1)}},
         [](const FilterInputs& in) {
             const float p = float(in.number(QStringLiteral("inputPower"), 1));
             return colourFilter(in, [p](RGBA c) {
                 // Power 2 turns 0.5 into 0.25. Zero and negative values are kept apart because
                 // pow would give infinity or NaN for some powers.
                 auto g = [p](float v) { return v <= 0 ? 0.0f : std::pow(v, p); };
                 return RGBA{g(c.r), g(c.g), g(c.b), c.a};
             });
         }},
        {"CIExposureAdjust", {"inputImage"}, {{"inputEV", num(0)}},
         [](const FilterInputs& in) {
             // One stop doubles the light: EV 1 gives a factor of 2, EV -1 a factor of 0.5.
             const float k = float(std::exp2(in.number(QStringLiteral("inputEV"), 0)));
             return colourFilter(in, [k](RGBA c) { return RGBA{c.r * k, c.g * k, c.b * k, c.a}; });
         }},
        {"CIVibrance", {"inputImage"}, {{"inputAmount", num(0)}},
         [](const FilterInputs& in) {
             const float amount = float(in.number(QStringLiteral("inputAmount"), 0));
             // Less saturated colours move more: each channel moves toward (or
             // away from) the largest by how far the largest stands above the mean.
             return colourFilter(in, [amount](RGBA c) {
                 // For (0.8, 0.4, 0.3) and amount 0.5 the mean is 0.5 and t is 0.3 * -1.5, so
                 // -0.45: green falls to 0.22 and blue to 0.075, while red, the largest, stays.
                 const float mx = std::max({c.r, c.g, c.b}), mean = (c.r + c.g + c.b) / 3;
                 const float t = (mx - mean) * (-amount * 3.0f);
                 auto mix = [mx, t](float v) { return v + (mx - v) * t; };
                 return RGBA{mix(c.r), mix(c.g), mix(c.b), c.a};
             });
         }},
        {"CIColorMatrix",
         {"inputImage"},
         {{"inputRVector", vec(1, 0, 0, 0)},
          {"inputGVector", vec(0, 1, 0, 0)},
          {"inputBVector", vec(0, 0, 1, 0)},
          {"inputAVector", vec(0, 0, 0, 1)},
          {"inputBiasVector", vec(0, 0, 0, 0)}},
         [](const FilterInputs& in) {
             // Each vector gives one output channel from the four input channels: with
             // inputRVector {0, 1, 0, 0} red takes the value of green. The bias is added
             // afterwards.
             const auto R = in.vector(QStringLiteral("inputRVector"), {1, 0, 0, 0});
             const auto G = in.vector(QStringLiteral("inputGVector"), {0, 1, 0, 0});
             const auto B = in.vector(QStringLiteral("inputBVector"), {0, 0, 1, 0});
             const auto A = in.vector(QStringLiteral("inputAVector"), {0, 0, 0, 1});
             const auto bias = in.vector(QStringLiteral("inputBiasVector"), {0, 0, 0, 0});
             return colourFilter(in, [=](RGBA c) {
                 auto dot = [&c](const std::vector<CGFloat>& v, CGFloat b) {
                     return float(v[0] * c.r + v[1] * c.g + v[2] * c.b + v[3] * c.a + b);
                 };
                 return RGBA{dot(R, bias[0]), dot(G, bias[1]), dot(B, bias[2]), dot(A, bias[3])};
             });
         }},
        {"CIConstantColorGenerator", {},
         {{"inputColor", [] { return CIColor::colorWithRed(0, 0, 0, 1); }}},
         [](const FilterInputs& in) -> CIImage* {
             // Has no fallback, so there is no output until setDefaults or setValue has supplied a
             // colour.
             auto* colour = dynamic_cast<CIColor*>(in.value(QStringLiteral("inputColor")));
             return colour ? CIImage::imageWithColor(colour) : nullptr;
         }},
        {"CIBlendWithMask", {"inputImage", "inputBackgroundImage", "inputMaskImage"}, {}, &blendWithMask},
    };
    return table;
}

} // namespace

// --- CIFilter --------------------------------------------------------------------------
CIFilter* CIFilter::filterWithName(const QString& name) {
    for (const Definition& d : definitions()) {
        if (name != QLatin1String(d.name))
            continue;
        // The new filter has no inputs set; setDefaults is a separate call.
        auto* f = new CIFilter();
        f->m_name = name;
        f->m_definition = &d;
        f->autorelease();
        return f;
    }
    return nullptr;
}

QStringList CIFilter::filterNames() {
    QStringList names;
    for (const Definition& d : definitions())
        names << QLatin1String(d.name);
    return names;
}

// Image keys come first, then the keys with defaults, both in table order. setValue and
// valueForKey accept names by this list.
QStringList CIFilter::inputKeys() const {
    QStringList keys;
    if (!m_definition)
        return keys;
    for (const char* k : m_definition->imageKeys)
        keys << QLatin1String(k);
    for (const auto& [k, v] : m_definition->defaults)
        keys << QLatin1String(k);
    return keys;
}

void CIFilter::setDefaults() {
    if (!m_definition)
        return;
    // Replaces values set earlier under these keys and leaves image inputs as they are.
    for (const auto& [key, make] : m_definition->defaults)
        setValue(make(), QLatin1String(key));
}

void CIFilter::setValue(id value, const QString& key) {
    // Misspelt or foreign keys raise instead of being stored, so m_inputs holds known names alone.
    if (!inputKeys().contains(key))
        NSException::raise(QStringLiteral("NSUnknownKeyException"),
                           QStringLiteral("[<CIFilter %1> setValue:forUndefinedKey:]: this class is not key value "
                                          "coding-compliant for the key %2.")
                               .arg(m_name, key));
    for (auto it = m_inputs.begin(); it != m_inputs.end(); ++it) {
        if (it->first != key)
            continue;
        // Null removes the entry, so reads give the fallback again. erase makes the iterator
        // unusable, hence the return before the loop can advance it.
        if (value)
            it->second = Strong(value);
        else
            m_inputs.erase(it);
        return;
    }
    if (value)
        m_inputs.emplace_back(key, Strong(value));
}

id CIFilter::valueForKey(const QString& key) const {
    // These two are not inputs and would fail the check below.
    if (key == QLatin1String("outputImage"))
        return outputImage();
    if (key == QLatin1String("name"))
        return NSString::stringWithString(m_name);
    if (!inputKeys().contains(key))
        NSException::raise(QStringLiteral("NSUnknownKeyException"),
                           QStringLiteral("[<CIFilter %1> valueForUndefinedKey:]: this class is not key value "
                                          "coding-compliant for the key %2.")
                               .arg(m_name, key));
    return FilterInputs{*this}.value(key);
}

// Computes the picture anew on every call and keeps nothing, so a caller who needs it twice should
// hold on to the result.
CIImage* CIFilter::outputImage() const {
    if (!m_definition)
        return nullptr;
    return m_definition->apply(FilterInputs{*this});
}

QString CIFilter::description() const { return QStringLiteral("<CIFilter %1>").arg(m_name); }

NSData* CIFilter::serializedXMPFromFilters(const NSArray* filters, CGRect extent) {
    // Names, keys and values go through this so that ampersands and angle brackets in them can't
    // break the XML.
    auto escaped = [](const QString& t) { return t.toHtmlEscaped(); };
    QString xml;
    xml += QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    xml += QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n");
    xml += QStringLiteral(" <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n");
    xml += QStringLiteral("  <rdf:Description rdf:about=\"\" xmlns:cif=\"urn:crateloom:filters:1\">\n");
    xml += QStringLiteral("   <cif:inputImageExtent>%1 %2 %3 %4</cif:inputImageExtent>\n")
               .arg(number(extent.origin.x), number(extent.origin.y), number(extent.size.width),
                    number(extent.size.height));
    xml += QStringLiteral("   <cif:filters>\n    <rdf:Seq>\n");
    if (filters) {
        for (id item : filters->objects()) {
            auto* f = dynamic_cast<const CIFilter*>(item);
            if (!f)
                NSException::raise(NSInvalidArgumentException,
                                   QStringLiteral("+[CIFilter serializedXMPFromFilters:inputImageExtent:]: %1 is "
                                                  "not a filter")
                                       .arg(item ? item->className() : QStringLiteral("nil")));
            xml += QStringLiteral("     <rdf:li rdf:parseType=\"Resource\">\n");
            xml += QStringLiteral("      <cif:name>%1</cif:name>\n").arg(escaped(f->name()));
            // Covers the inputs that were set, in the order in which they were added; fallback
            // values are not written.
            for (const auto& [key, value] : f->m_inputs) {
                QString text;
                if (auto* n = dynamic_cast<const NSNumber*>(value.get()))
                    text = number(n->doubleValue());
                else if (auto* v = dynamic_cast<const CIVector*>(value.get()))
                    text = v->stringRepresentation();
                else
                    continue; // images and colours are not numbers
                // Both texts go into one arg call, so a "%2" inside the first isn't filled with
                // the second.
                xml += QStringLiteral("      <cif:input rdf:parseType=\"Resource\"><cif:key>%1</cif:key>"
                                      "<cif:value>%2</cif:value></cif:input>\n")
                           .arg(escaped(key), escaped(text));
            }
            xml += QStringLiteral("     </rdf:li>\n");
        }
    }
    xml += QStringLiteral("    </rdf:Seq>\n   </cif:filters>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n");
    xml += QStringLiteral("<?xpacket end=\"w\"?>");
    // The bytes are UTF-8, and the caller gets them autoreleased.
    NSData* data = NSData::make(xml.toUtf8());
    data->autorelease();
    return data;
}

} // namespace macos
