/*
 * Answers questions about file types from one static table, in which an entry names its parent
 * types and its filename extensions. Lookups by identifier go through a hash index built once over
 * the table, lookups by extension scan the table in order, and conformance is a recursive walk up
 * the parents. Nothing changes the table after it is built, so the entry pointers that entryFor
 * returns stay valid. A tag the table can't answer is encoded into a dynamic identifier, for which
 * the later lookups find no entry.
 */
#include "macos/UTType.h"

#include <QHash>
#include <QStringList>
#include <vector>

#include "macos/Foundation.h"

namespace macos {

const QString kUTTagClassFilenameExtension = QStringLiteral("public.filename-extension");

namespace {

// Parents are held by identifier and looked up when needed, so an entry may name a parent that
// stands later in the table, as com.apple.rtfd does with public.composite-content.
struct TypeEntry {
    QString identifier;
    QStringList parents;
    QStringList extensions;
    QString description;
    // Set by hand, not derived from the parents: com.apple.framework has it without conforming to
    // com.apple.package, and com.apple.package itself, which has no extension, does not.
    bool package = false;
};

const std::vector<TypeEntry>& table() {
    // The order counts for extension lookups, where the first matching entry wins. No extension is
    // listed twice here, so an addition that repeats one is found only when the earlier entry
    // fails the conformance filter.
    static const std::vector<TypeEntry> t = {
        {"public.item", {}, {}, "item"},
        {"public.content", {}, {}, "content"},
        {"public.data", {"public.item"}, {}, "data"},
        {"public.directory", {"public.item"}, {}, "folder"},
        {"public.folder", {"public.directory"}, {}, "folder"},
        {"public.symlink", {"public.item"}, {}, "alias"},
        {"com.apple.alias-file", {"public.data"}, {}, "alias"},
        {"com.apple.package", {"public.directory"}, {}, "package"},
        {"com.apple.bundle", {"public.directory"}, {"bundle"}, "bundle", true},
        {"com.apple.application", {"public.data"}, {}, "application"},
        {"com.apple.application-bundle", {"com.apple.application", "com.apple.bundle", "com.apple.package"},
         {"app"}, "application", true},
        {"com.apple.framework", {"com.apple.bundle"}, {"framework"}, "framework", true},
        {"com.apple.plugin", {"com.apple.bundle", "com.apple.package"}, {"plugin"}, "plug-in", true},
        {"com.apple.kernel-extension", {"com.apple.bundle", "com.apple.package"}, {"kext"}, "kernel extension", true},
        {"com.apple.xpc-service", {"com.apple.bundle", "com.apple.package"}, {"xpc"}, "XPC service", true},
        {"com.apple.application-and-system-extension", {"com.apple.bundle", "com.apple.package"}, {"appex"},
         "app extension", true},
        {"com.apple.help-book", {"com.apple.bundle", "com.apple.package"}, {"help"}, "help book", true},
        {"com.apple.rtfd", {"com.apple.package", "public.composite-content"}, {"rtfd"}, "RTFD document", true},
        {"public.composite-content", {"public.content"}, {}, "composite content"},
        {"public.executable", {"public.item"}, {}, "executable"},
        {"public.unix-executable", {"public.data", "public.executable"}, {}, "Unix executable"},
        {"com.apple.mach-o-binary", {"public.data", "public.executable"}, {"dylib", "o"}, "Mach-O binary"},
        {"public.text", {"public.data", "public.content"}, {}, "text"},
        {"public.plain-text", {"public.text"}, {"txt", "text"}, "plain text document"},
        {"public.utf8-plain-text", {"public.plain-text"}, {}, "Unicode text"},
        {"public.log", {"public.plain-text"}, {"log"}, "log file"},
        {"public.source-code", {"public.plain-text"}, {}, "source code"},
        {"public.script", {"public.source-code"}, {}, "script"},
        {"public.shell-script", {"public.script"}, {"sh", "command"}, "shell script"},
        {"public.json", {"public.text"}, {"json"}, "JSON document"},
        {"public.xml", {"public.text"}, {"xml"}, "XML document"},
        {"public.html", {"public.text"}, {"html", "htm"}, "HTML document"},
        {"public.css", {"public.text"}, {"css"}, "CSS style sheet"},
        {"com.netscape.javascript-source", {"public.script"}, {"js"}, "JavaScript script"},
        {"public.rtf", {"public.text"}, {"rtf"}, "rich text document"},
        {"com.apple.property-list", {"public.xml"}, {"plist"}, "property list"},
        {"com.apple.xcode.entitlements-property-list", {"com.apple.property-list"}, {"entitlements"},
         "entitlements file"},
        {"com.apple.applescript.text", {"public.script"}, {"applescript"}, "AppleScript text"},
        {"com.apple.applescript.script", {"public.data"}, {"scpt"}, "compiled AppleScript"},
        {"public.image", {"public.data", "public.content"}, {}, "image"},
        {"public.png", {"public.image"}, {"png"}, "PNG image"},
        {"public.jpeg", {"public.image"}, {"jpg", "jpeg"}, "JPEG image"},
        {"public.tiff", {"public.image"}, {"tif", "tiff"}, "TIFF image"},
        {"com.compuserve.gif", {"public.image"}, {"gif"}, "GIF image"},
        {"com.microsoft.bmp", {"public.image"}, {"bmp"}, "Windows BMP image"},
        {"com.apple.icns", {"public.image"}, {"icns"}, "Apple icon image"},
        {"com.microsoft.ico", {"public.image"}, {"ico"}, "Windows icon image"},
        {"public.svg-image", {"public.image", "public.xml"}, {"svg"}, "SVG image"},
        {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}, "PDF document"},
        {"public.archive", {"public.data"}, {}, "archive"},
        {"com.pkware.zip-archive", {"public.archive"}, {"zip"}, "ZIP archive"},
        {"public.zip-archive", {"com.pkware.zip-archive"}, {}, "ZIP archive"},
        {"org.gnu.gnu-zip-archive", {"public.archive"}, {"gz", "gzip"}, "gzip compressed archive"},
        {"public.tar-archive", {"public.archive"}, {"tar"}, "tar archive"},
        {"public.disk-image", {"public.archive"}, {}, "disk image"},
        {"com.apple.disk-image-udif", {"public.disk-image"}, {"dmg"}, "disk image"},
        {"com.apple.installer-package-archive", {"public.data", "public.archive"}, {"pkg"}, "installer package"},
        {"com.apple.installer-meta-package", {"public.data"}, {"mpkg"}, "installer meta package"},
    };
    return t;
}

const TypeEntry* entryFor(const QString& uti) {
    // The keys are lower-cased here and at the lookup, which makes identifiers case-insensitive.
    // Should two entries share an identifier, the later one would replace the earlier in the
    // index.
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> h;
        const auto& t = table();
        for (qsizetype i = 0; i < qsizetype(t.size()); ++i)
            h.insert(t[size_t(i)].identifier.toLower(), i);
        return h;
    }();
    const auto it = index.constFind(uti.toLower());
    return it == index.constEnd() ? nullptr : &table()[size_t(*it)];
}

// Depth-first search over the parents. com.apple.application-bundle reaches public.item through
// com.apple.application and public.data, at depth 3. The names are compared before the table is
// asked, so an identifier without an entry still conforms to itself.
bool conformsWithin(const QString& uti, const QString& target, int depth) {
    if (uti.compare(target, Qt::CaseInsensitive) == 0)
        return true;
    // Ends the recursion if the table ever gets a cycle of parents. Real chains are far shorter:
    // public.shell-script is six steps from public.item.
    if (depth > 32)
        return false;
    const TypeEntry* e = entryFor(uti);
    if (!e)
        return false;
    for (const QString& p : e->parents)
        if (conformsWithin(p, target, depth + 1))
            return true;
    return false;
}

// A stable identifier for a tag no type claims: the tag's UTF-8 bytes in a
// 32-letter alphabet, so equal tags give equal identifiers.
QString dynamicIdentifier(const QString& tagClass, const QString& tag) {
    // Has exactly 32 symbols (i, j, l and o are left out), so an index masked with 31 is in range.
    // Reordering them would change the identifiers given for the same tag.
    static const char alphabet[] = "abcdefghkmnpqrstuvwxyz0123456789";
    // Lower-casing the tag makes "XYZ" and "xyz" yield one identifier. The tag class is part of
    // the text, so the same tag in another class yields a different one.
    const QByteArray bytes = (QStringLiteral("?0=7:1=") + tag.toLower() + QStringLiteral(":") + tagClass).toUtf8();
    QString out = QStringLiteral("dyn.a");
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        // Only the low bits counted in "bits" are still unread. At most 4 remain from the last
        // round, so 12 are in use at once and what the shift pushes out of the 32 was already
        // written.
        buffer = (buffer << 8) | uint8_t(c);
        bits += 8;
        // A byte completes one or two symbols. The first byte, "?" (00111111), gives 00111 = 7,
        // "h", and leaves 111. With "0" (00110000) that makes 11100 = 28, "6", and 11000 = 24,
        // "2", so the results begin "dyn.ah62".
        while (bits >= 5) {
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // The last one to four bits are filled up with zeros on the right to make a whole symbol.
    if (bits > 0)
        out += QLatin1Char(alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

} // namespace

QString UTTypeCreatePreferredIdentifierForTag(const QString& tagClass, const QString& tag, const QString& conformingTo) {
    // Only filename extensions are looked up; another tag class or an empty tag goes straight to
    // the dynamic form. The tag is compared whole, without regard to case, so "PNG" matches but
    // ".png" does not.
    if (tagClass == kUTTagClassFilenameExtension && !tag.isEmpty()) {
        for (const TypeEntry& e : table()) {
            if (!e.extensions.contains(tag, Qt::CaseInsensitive))
                continue;
            // An entry that fails the filter is passed over, not returned as second best: "zip"
            // narrowed to public.image ends as a dynamic identifier.
            if (conformingTo.isEmpty() || conformsWithin(e.identifier, conformingTo, 0))
                return e.identifier;
        }
    }
    return dynamicIdentifier(tagClass, tag);
}

bool UTTypeConformsTo(const QString& uti, const QString& conformsTo) {
    // Without this check two empty identifiers would compare equal and count as conforming.
    if (uti.isEmpty() || conformsTo.isEmpty())
        return false;
    return conformsWithin(uti, conformsTo, 0);
}

QString UTTypeCopyDescription(const QString& uti) {
    const TypeEntry* e = entryFor(uti);
    return e ? e->description : QString();
}

bool UTTypeIsPackageExtension(const QString& extension) {
    if (extension.isEmpty())
        return false;
    // The flag decides, not conformance, so "rtfd" is a package extension while "pkg" is not.
    for (const TypeEntry& e : table())
        if (e.package && e.extensions.contains(extension, Qt::CaseInsensitive))
            return true;
    return false;
}

id UTTypeCopyDeclaration(const QString& uti) {
    const TypeEntry* e = entryFor(uti);
    if (!e)
        return nullptr;
    const auto strings = [](const QStringList& texts) {
        NSMutableArray* a = NSMutableArray::make();
        for (const QString& t : texts)
            a->addObject(Strong::adopt(NSString::make(t)).get());
        return Strong::adopt(a);
    };
    Strong declaration = Strong::adopt(NSMutableDictionary::make());
    auto* d = static_cast<NSMutableDictionary*>(declaration.get());
    d->setObject(Strong::adopt(NSString::make(e->identifier)).get(), QStringLiteral("UTTypeIdentifier"));
    // Empty fields are left out instead of stored empty: public.item gets no UTTypeConformsTo, and
    // public.data no UTTypeTagSpecification.
    if (!e->description.isEmpty())
        d->setObject(Strong::adopt(NSString::make(e->description)).get(), QStringLiteral("UTTypeDescription"));
    if (!e->parents.isEmpty())
        d->setObject(strings(e->parents).get(), QStringLiteral("UTTypeConformsTo"));
    if (!e->extensions.isEmpty()) {
        Strong tags = Strong::adopt(NSMutableDictionary::make());
        static_cast<NSMutableDictionary*>(tags.get())->setObject(strings(e->extensions).get(), kUTTagClassFilenameExtension);
        d->setObject(Strong::adopt(tags->copy()).get(), QStringLiteral("UTTypeTagSpecification"));
    }
    // The mutable dictionary belongs to the local Strong and is let go on return; the copy is what
    // the caller receives.
    return d->copy();
}

} // namespace macos
