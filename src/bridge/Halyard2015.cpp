/*
 * Converts values in both directions between Cocoa objects and framework variants, and wraps small
 * calls on Cocoa collections, colours and URLs. XojoValue chooses a branch by the object's class
 * and is called again by dictionaryValue and arrayValue for nested items; NSObjectRef chooses by
 * the variant's kind and is called again by NSArrayRef and NSDictionaryRef. The class pointers
 * used for those tests are looked up once and then only read. A type that neither direction knows
 * is logged and raised as fw::UnsupportedFormatException, so one such item inside a container ends
 * the whole conversion.
 */
#include "bridge/Halyard2015.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include "bridge/CocoaObject.h"
#include "bridge/NSObject.h"
#include "bridge/NativeServices.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"
#include "macos/PropertyList.h"

namespace Halyard2015 {

namespace {

// Looks the class up afresh on each call; the keeping is done by the static inside the getters
// generated below.
const macos::Class* cachedClass(const char* name) { return macos::NSClassFromString(QString::fromLatin1(name)); }

// A class the runtime does not have matches nothing, so XojoValue simply moves on to its next
// test.
bool isKind(macos::id o, const macos::Class* c) { return c && o->isKindOfClass(c); }

// Never returns, which is why functions that end in a call to it need no return value after their
// switch.
[[noreturn]] void refuse(const QString& line) {
    fw::systemLog(line);
    throw fw::UnsupportedFormatException();
}

// The number's own type letter picks the reader, so that a value keeps its width, sign and
// precision class where the framework has one. Shorts are widened to 32 bits.
fw::Variant numberValue(const macos::NSNumber* n, bool log) {
    if (log)
        fw::systemLog(QStringLiteral("Halyard2015.XojoValue numberType: ") + n->objCType());
    switch (n->type()) {
    case 'i': return fw::Variant(int32_t(n->intValue()));
    case 's': return fw::Variant(int32_t(n->shortValue()));
    // The Objective-C type encoding treats l and L as 32-bit quantities even in 64-bit programs;
    // 64-bit values carry q or Q.
    case 'l': return fw::Variant(int32_t(n->longValue()));
    case 'q': return fw::Variant(int64_t(n->longLongValue()));
    case 'I': return fw::Variant(uint32_t(n->unsignedIntValue()));
    case 'S': return fw::Variant(uint32_t(n->unsignedShortValue()));
    case 'L': return fw::Variant(uint32_t(n->unsignedLongValue()));
    case 'Q': return fw::Variant(uint64_t(n->unsignedLongLongValue()));
    case 'f': return fw::Variant(n->floatValue());
    case 'd': return fw::Variant(n->doubleValue());
    case 'B': return fw::Variant(n->boolValue());
    default: return fw::Variant(uint64_t(n->unsignedLongLongValue()));
    }
}

// Builds a new framework dictionary, converting nested containers through XojoValue. Logging is
// off for the values, so a large tree does not give a class name line for each item.
fw::Variant dictionaryValue(const macos::NSDictionary* d) {
    auto result = fw::Dictionary::make();
    result->reserve(d->count());
    // The entries in the dictionary's own order, which is also what allKeys gives.
    for (const auto& [key, value] : d->entries()) {
        fw::Variant v = XojoValue(value.get(), false);
        // A null value becomes a nil variant and its key is left out, so the result can hold fewer
        // entries than the count reserved above.
        if (v.isNil())
            continue;
        result->setValue(fw::Variant(key), std::move(v));
    }
    return fw::Variant(result);
}

fw::Variant arrayValue(const macos::NSArray* a) {
    const qsizetype n = a->count();
    // An empty array stays an empty array, so that it survives a round trip.
    if (n == 0)
        return fw::Variant(fw::Array::make(fw::Array::ElementKind::Variant));
    const std::vector<macos::id> items = a->objects();
    // The first item alone decides the element kind. A dictionary followed by a string raises the
    // cast exception below, while a string followed by a dictionary gives a plain variant array
    // that holds both.
    if (isKind(items[0], NSDictionaryClass())) {
        auto out = fw::Array::make(fw::Array::ElementKind::Dictionary);
        out->items().reserve(size_t(n));
        for (macos::id item : items) {
            fw::Variant v = XojoValue(item, false);
            // A nil item may stay in a dictionary array; a converted value of another type may
            // not.
            if (!v.isNil() && !v.dictionary())
                throw fw::IllegalCastException();
            out->append(std::move(v));
        }
        return fw::Variant(out);
    }
    auto out = fw::Array::make(fw::Array::ElementKind::Variant);
    out->items().reserve(size_t(n));
    for (macos::id item : items)
        out->append(XojoValue(item, false));
    return fw::Variant(out);
}

// A colour without an RGB form is drawn into one pixel and read back. The
// drawing needs the native interface layer; without it the colour is 0.
fw::Color drawnColor(macos::id color) {
    NativeServices& ns = NativeServices::shared();
    if (!ns.available())
        return fw::Color{0};
    QImage image(1, 1, QImage::Format_ARGB32);
    // The pixel must start with zero alpha: a translucent colour painted over an opaque background
    // would read back as opaque.
    image.fill(Qt::transparent);
    {
        // This inner scope ends the painter before the pixel is read, so the drawing is finished
        // by then.
        QPainter painter(&image);
        macos::id context = ns.NSGContextWithGraphics(&painter, false);
        // Cocoa's set message acts on the current graphics context, so the context has to be
        // current before setColor is called, and the painter's brush is read only after that.
        ns.NSGContextSetCurrent(context);
        setColor(color);
        painter.fillRect(QRect(0, 0, 1, 1), painter.brush());
        ns.NSGContextRestoreGraphicsState();
    }
    const QColor px = image.pixelColor(0, 0);
    // Framework colours store transparency, not opacity: an opaque pixel with alpha 255 gives 0, a
    // fully clear one gives 255.
    return fw::Color::rgba(px.red(), px.green(), px.blue(), 255 - px.alpha());
}

// Picks the maker that matches the variant's kind, so the type letter numberValue later sees leads
// back to the same kind. Kinds outside these five are refused, and text is not parsed.
macos::id numberFromVariant(const fw::Variant& v) {
    switch (v.kind()) {
    case fw::Kind::Boolean: return macos::NSNumber::numberWithBool(v.get<bool>());
    case fw::Kind::Double: return macos::NSNumber::numberWithDouble(v.get<double>());
    case fw::Kind::Int32: return macos::NSNumber::numberWithInt(v.get<int32_t>());
    case fw::Kind::Single: return macos::NSNumber::numberWithFloat(v.get<float>());
    case fw::Kind::Int64: return macos::NSNumber::numberWithLongLong(v.get<int64_t>());
    default:
        refuse(QStringLiteral("Halyard2015.NSNumberRef unknown data type ") + QString::number(fw::kindCode(v.kind())));
    }
}

} // namespace

// The static is filled on the first call and kept until the program ends, including a null result:
// a class that becomes available later is not noticed by a getter that has already run.
#define HALYARD_CLASS_GETTER(Fn, Name)                        \
    const macos::Class* Fn() {                                \
        static const macos::Class* const c = cachedClass(Name); \
        return c;                                             \
    }
HALYARD_CLASS_GETTER(NSNumberClass, "NSNumber")
HALYARD_CLASS_GETTER(NSStringClass, "NSString")
HALYARD_CLASS_GETTER(NSBooleanClass, "NSBoolean")
HALYARD_CLASS_GETTER(NSURLClass, "NSURL")
HALYARD_CLASS_GETTER(NSColorClass, "NSColor")
HALYARD_CLASS_GETTER(NSDictionaryClass, "NSDictionary")
HALYARD_CLASS_GETTER(NSArrayClass, "NSArray")
HALYARD_CLASS_GETTER(NSDateClass, "NSDate")
HALYARD_CLASS_GETTER(NSDataClass, "NSData")
#undef HALYARD_CLASS_GETTER

fw::Variant XojoValue(macos::id object, bool log) {
    // A null object gives an empty variant without a log line; dictionaryValue relies on this to
    // recognise values to skip.
    if (!object)
        return {};
    return objcGuard([&]() -> fw::Variant {
        if (log)
            fw::systemLog(QStringLiteral("Halyard2015.XojoValue className:") + object->className());
        if (isKind(object, NSNumberClass())) {
            // A Boolean stays a Boolean: Cocoa reports it with the char type
            // letter, which otherwise reads as an unsigned number.
            if (isKind(object, NSBooleanClass()))
                return fw::Variant(static_cast<macos::NSNumber*>(object)->boolValue());
            return numberValue(static_cast<macos::NSNumber*>(object), log);
        }
        if (isKind(object, NSStringClass()))
            return fw::Variant(static_cast<macos::NSString*>(object)->string());
        if (isKind(object, NSURLClass())) {
            const QString text = static_cast<macos::NSURL*>(object)->absoluteString();
            if (text.left(7).compare(QLatin1String("file://"), Qt::CaseInsensitive) == 0)
                if (fw::FileRef f = fw::FileHandle::fromURLPath(text))
                    return fw::Variant(f);
            return fw::Variant(text);
        }
        if (isKind(object, NSColorClass()))
            return fw::Variant(XojoColor(object));
        if (isKind(object, NSDictionaryClass()))
            return dictionaryValue(static_cast<macos::NSDictionary*>(object));
        if (isKind(object, NSArrayClass()))
            return arrayValue(static_cast<macos::NSArray*>(object));
        if (isKind(object, NSDateClass()))
            // Through UTC: the moment is kept, shown at the offset in force now.
            return fw::Variant(fw::Date::fromUnix(static_cast<macos::NSDate*>(object)->timeIntervalSince1970()));
        if (isKind(object, NSDataClass()))
            return fw::Variant(std::make_shared<fw::MemoryBlock>(static_cast<macos::NSData*>(object)->byteArray()));
        const QString line =
            QStringLiteral("Halyard2015.XojoValue unable to obtain that dataType as it's not supported at this time:") +
            object->className();
        fw::systemLog(line);
        // The log line travels with this exception as its message, unlike the ones raised through
        // refuse.
        throw fw::UnsupportedFormatException(line);
    });
}

fw::Color XojoColor(macos::id color) {
    // Zero is opaque black, since the transparency byte is 0 as well.
    if (!color)
        return fw::Color{0};
    return objcGuard([&] {
        auto* c = macos::messageTarget<macos::NSColor>(color, "colorSpaceName");
        const QString rgb = QStringLiteral("NSCalibratedRGBColorSpace");
        const macos::NSColor* readable = c;
        // Conversion is requested only when the colour is in another space. When Cocoa has no RGB
        // form for it, the result is null and the colour is drawn instead.
        if (c->colorSpaceName().compare(rgb, Qt::CaseInsensitive) != 0)
            readable = c->colorUsingColorSpaceName(rgb);
        if (!readable)
            return drawnColor(color);
        double r = 0, g = 0, b = 0, a = 0;
        readable->getRed(&r, &g, &b, &a);
        // Truncated toward zero, after a margin far below one step that
        // absorbs the rounding of single-precision components: without it a
        // colour made from a framework colour would come back one step lower.
        constexpr double kMargin = 1e-4;
        // Fractions are cut, not rounded: 0.5 times 255 is 127.5 and gives 127.
        auto channel = [](double x) { return int(double(float(x)) * 255.0 + kMargin); };
        // Alpha is turned into transparency, where the margin matters most. Transparency 51 is
        // stored as alpha 0.8, which in single precision is about 0.800000012; times 255 that is
        // 204.000003, leaving 50.999997. Without the margin this would be cut to 50, with it the
        // result is 51 again.
        return fw::Color::rgba(channel(r), channel(g), channel(b), int(255.0 - double(float(a)) * 255.0 + kMargin));
    });
}

QString description(macos::id object) {
    return object ? objcGuard([&] { return object->description(); }) : QString();
}

bool NSClassAvailable(const QString& className) { return macos::NSClassFromString(className) != nullptr; }

bool respondsToSelector(macos::id object, const QString& selectorName) {
    if (!object)
        return false;
    return objcGuard([&] { return object->respondsToSelector(macos::NSSelectorFromString(selectorName)); });
}

// The value is overwritten in either case, so after a false result it is null and not what the
// caller had in it before.
bool NSDictionaryHasKeyReturnValue(macos::id dictionary, const QString& key, macos::id& value) {
    value = objcGuard([&]() -> macos::id {
        auto* d = macos::messageTarget<macos::NSDictionary>(dictionary, "valueForKey:");
        return d ? d->valueForKey(key) : nullptr;
    });
    return value != nullptr;
}

macos::id NSArrayObjectAtIndex(macos::id array, uint64_t index) {
    return objcGuard([&]() -> macos::id {
        auto* a = macos::messageTarget<macos::NSArray>(array, "objectAtIndex:");
        if (!a)
            return nullptr;
        // Indexes too large for qsizetype become -1, which stays out of range. Where qsizetype has
        // 32 bits, a plain cast would turn 4294967297 into 1 and pick a wrong item.
        const qsizetype i = index > uint64_t(std::numeric_limits<qsizetype>::max()) ? -1 : qsizetype(index);
        return a->objectAtIndex(i);
    });
}

uint64_t NSArrayCount(macos::id array) {
    return objcGuard([&]() -> uint64_t {
        auto* a = macos::messageTarget<macos::NSArray>(array, "count");
        return a ? uint64_t(a->count()) : 0;
    });
}

// Every bit of the key must be set, not just one: 6 has key 2, but not key 3, because 6 & 3 is 2.
// A key of 0 is found in any value.
bool IntegerHasKey(int32_t value, int32_t key) { return (int64_t(value) & int64_t(key)) == int64_t(key); }

int32_t integerSetValueForKey(int32_t value, bool set, int32_t key) { return set ? (value | key) : (value ^ key); }

QString stringValue(bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }

// --- Framework values to Cocoa values ----------------------------------------

macos::id NSObjectRef(const fw::Variant& v) {
    switch (v.kind()) {
    case fw::Kind::Nil:
        fw::systemLog(QStringLiteral("Halyard2015.NSObjectRef unable to convert to NSObject as XojoObject is Nil"));
        return nullptr;
    case fw::Kind::Array:
        // The array is passed as the only element of a vector, the form that NSArrayRef unwraps.
        return NSArrayRef(std::vector<fw::Variant>{v});
    // An object is tried as each supported type in turn; one that is none of them leaves the
    // switch and is refused at the end.
    case fw::Kind::Object:
        if (auto d = v.dictionary())
            return NSDictionaryRef(d);
        if (auto f = v.fileHandle())
            return NSURLRef(f);
        if (auto c = v.object<CocoaObject>())
            return c->ID();
        if (auto m = v.object<fw::MemoryBlock>())
            return NSDataRef(m);
        break;
    case fw::Kind::Boolean:
    case fw::Kind::Double:
    case fw::Kind::Int32:
    case fw::Kind::Single:
    // These kinds have to match the cases in numberFromVariant, which refuses others.
    case fw::Kind::Int64:
        return NSNumberRef(v);
    case fw::Kind::Text:
        return NSStringRef(v.get<QString>());
    case fw::Kind::Color:
        return NSColorRef(v.get<fw::Color>());
    case fw::Kind::Date:
        return NSDateRef(v.get<fw::Date>());
    case fw::Kind::Pointer:
        // The address is handed on as it is, so it must point to an Objective-C object.
        return static_cast<macos::id>(v.get<fw::Pointer>().value);
    default:
        break;
    }
    refuse(QStringLiteral("Halyard2015.NSObjectRef unsupported data type ") + QString::number(fw::kindCode(v.kind())));
}

macos::id NSArrayRef(const std::vector<fw::Variant>& values) {
    return objcGuard([&]() -> macos::id {
        auto* result = macos::NSMutableArray::arrayWithCapacity(qsizetype(values.size()));
        // A single array is unwrapped, other input is taken as the list itself. One array of 1 and
        // 2 gives two numbers, whereas two arrays passed together give an array of two arrays. To
        // nest a lone array, it must therefore be inside another framework array.
        if (values.size() == 1 && values[0].kind() == fw::Kind::Array) {
            const auto array = values[0].array();
            using EK = fw::Array::ElementKind;
            // The element kind is checked before items are added, so an unsupported array is
            // refused even when it is empty.
            const EK kind = array->elementKind();
            switch (kind) {
            case EK::Text:
            case EK::Int32:
            case EK::Double:
            case EK::Single:
            case EK::Pointer:
            case EK::Object:
            case EK::Dictionary:
            case EK::Variant:
                break;
            default:
                refuse(QStringLiteral("Halyard2015.NSArrayRef unsupported array data type ") +
                       QString::number(fw::elementKindCode(kind)));
            }
            result->reserve(array->size());
            for (const fw::Variant& item : array->items())
                result->addObject(kind == EK::Pointer ? static_cast<macos::id>(item.get<fw::Pointer>().value)
                                                      : NSObjectRef(item));
            return result;
        }
        for (const fw::Variant& item : values)
            result->addObject(NSObjectRef(item));
        return result;
    });
}

macos::id NSNumberRef(const fw::Variant& value) {
    return objcGuard([&] { return numberFromVariant(value); });
}

macos::id NSStringRef(const QString& text) {
    // The whole text: an embedded zero character is a character like any other.
    return objcGuard([&] { return macos::NSString::stringWithString(text); });
}

macos::id NSDateRef(const fw::Date& date) {
    // Through UTC: the moment itself, whatever offset was in force then or now.
    return objcGuard([&] { return macos::NSDate::dateWithTimeIntervalSince1970(date.secondsSince1970()); });
}

macos::id NSDictionaryRef(const std::shared_ptr<fw::Dictionary>& dictionary) {
    return objcGuard([&]() -> macos::id {
        // No dictionary gives an empty mutable one, while NSURLRef answers null and NSDataRef
        // raises.
        if (!dictionary)
            return macos::NSMutableDictionary::dictionaryWithCapacity(1);
        auto* result = macos::NSMutableDictionary::dictionaryWithCapacity(dictionary->count());
        for (qsizetype i = 0; i < dictionary->count(); ++i) {
            macos::id o = NSObjectRef(dictionary->valueAt(i));
            if (!o) {
                fw::systemLog(QStringLiteral("Halyard2015.NSDictionaryRef failed to convert object to a NSObject Ptr."));
                continue;
            }
            // Keys are turned into text, so two keys with the same text share one entry and the
            // later value stays.
            result->setValue(o, dictionary->key(i).toText());
        }
        return result;
    });
}

macos::id NSDataRef(const std::shared_ptr<fw::MemoryBlock>& block) {
    if (!block)
        throw fw::NilObjectException();
    return objcGuard([&] { return macos::NSData::dataWithBytes(block->data(), block->size()); });
}

// The top byte is transparency, followed by red, green and blue. For 0x33FF0000 the top byte is
// 51, so alpha is 1 - 51/255 = 0.8 and red is 1.
macos::id NSColorRef(fw::Color c) {
    const double red = double((c.value >> 16) & 255) / 255.0;
    const double green = double((c.value >> 8) & 255) / 255.0;
    const double blue = double(c.value & 255) / 255.0;
    const double alpha = 1.0 - double((c.value >> 24) & 255) / 255.0;
    return NSColorCreate(red, green, blue, alpha);
}

// Uses the calibrated RGB space, the one XojoColor reads without a conversion, so colours made
// here come back through the direct path.
macos::id NSColorCreate(double red, double green, double blue, double alpha) {
    return objcGuard([&] {
        return macos::NSColor::colorWithCalibratedRed(float(red), float(green), float(blue), float(alpha));
    });
}

// Changes the colour of the current graphics context, so it has an effect on whichever context was
// made current last. Null leaves that colour as it was.
void setColor(macos::id color) {
    if (!color)
        return;
    objcGuard([&] { macos::messageTarget<macos::NSColor>(color, "set")->set(); });
}

macos::id NSURLRef(const fw::FileRef& file) {
    if (!file)
        return nullptr;
    // The handle says whether it is a folder, so Cocoa does not have to look on disk, as it does
    // for the Halyard2014 function of the same name.
    return NSURLFromPath(file->nativePath(), file->isFolder());
}

macos::id NSURLFromPath(const QString& path, bool isDirectory) {
    return objcGuard([&] { return macos::NSURL::fileURLWithPath(path, isDirectory); });
}

// With atomically true, Cocoa writes to a temporary file first and then moves it into place, so a
// failed write does not leave a half-written file at the URL.
bool NSObjectWriteToURL(macos::id object, macos::id url, bool atomically) {
    if (!object)
        return false;
    return objcGuard([&] {
        return macos::writeToURL(object, macos::messageTarget<macos::NSURL>(url, "path"), atomically);
    });
}

macos::id NSDictionaryWithContentsOfURL(macos::id url) {
    return objcGuard([&]() -> macos::id {
        return macos::dictionaryWithContentsOfURL(macos::messageTarget<macos::NSURL>(url, "path"));
    });
}

} // namespace Halyard2015
