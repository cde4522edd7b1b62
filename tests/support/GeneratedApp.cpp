/*
 * Writes an application bundle to disk file by file and returns the paths a test needs to find its
 * parts again. Two lambdas in generateApp do the work: put writes a file and records it, and machO
 * builds a signable executable or library and passes it to put. Contents follow from the seeds in
 * the spec, so the same spec gives the same resource bytes. A failed write does not stop the
 * others, but it empties the returned path.
 */
#include "support/GeneratedApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

namespace fixtures {

namespace {

constexpr quint32 kMachOOverhead = 4096 + 512; // header page and __LINKEDIT around the code

// Mode 0644; kExecutable adds the execute bits and makes it 0755.
const QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions kExecutable = kPlain | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Fills whole 32-bit words first and then the odd bytes one by one: for 10 bytes, two words cover
// 8 and the loop adds 2. Every byte is written, so the buffer can start uninitialized. The size
// has to fit an int.
QByteArray randomBytes(QRandomGenerator& random, qint64 size) {
    QByteArray bytes(int(size), Qt::Uninitialized);
    const qsizetype words = bytes.size() / 4;
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
    for (qsizetype i = words * 4; i < bytes.size(); ++i)
        bytes[i] = char(random.generate());
    return bytes;
}

// Writes string values only, in the order given. Keys and values are escaped, so a name with an
// ampersand or an angle bracket still gives well-formed XML.
QByteArray plist(const std::vector<std::pair<QString, QString>>& entries) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries)
        out += "\t<key>" + key.toHtmlEscaped().toUtf8() + "</key>\n\t<string>" + value.toHtmlEscaped().toUtf8() +
               "</string>\n";
    return out + "</dict>\n</plist>\n";
}

} // namespace

GeneratedApp generateApp(const QString& folder, const GeneratedAppSpec& spec) {
    GeneratedApp app;
    const QString root = QDir(folder).filePath(spec.name + QStringLiteral(".app"));
    const QString contents = root + QStringLiteral("/Contents");
    bool ok = true;
    auto put = [&](const QString& relative, const QByteArray& bytes, QFile::Permissions permissions) {
        // The write stands before "&& ok" so that it runs even after an earlier failure; the other
        // way round, the first failure would skip all later files.
        ok = fixtures::writeFile(root + relative, bytes, permissions) && ok;
        app.files << root + relative;
        // Counts the bytes handed over, whether or not the write succeeded.
        app.totalBytes += bytes.size();
    };
    auto machO = [&](const QString& relative, quint32 fileType, quint32 seed) {
        SignableSpec machSpec;
        machSpec.fileType = fileType;
        machSpec.seed = seed;
        // The default 65536 bytes leave 60928 for code. The comparison keeps the unsigned
        // subtraction from wrapping when the size is 4608 or less, and the code never falls below
        // 4096 bytes, so a very small request gives a larger file.
        machSpec.codeSize = std::max<quint32>(4096, spec.bytesPerExecutable > kMachOOverhead
                                                        ? spec.bytesPerExecutable - kMachOOverhead
                                                        : 0);
        put(relative, signableMachO(machSpec), kExecutable);
        app.executables << relative;
    };

    put(QStringLiteral("/Contents/Info.plist"),
        plist({{QStringLiteral("CFBundleExecutable"), spec.name},
               {QStringLiteral("CFBundleIdentifier"), spec.identifier},
               {QStringLiteral("CFBundleName"), spec.name},
               {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
               {QStringLiteral("CFBundleSignature"), QStringLiteral("MYAP")},
               {QStringLiteral("CFBundleShortVersionString"), spec.shortVersion},
               {QStringLiteral("CFBundleVersion"), spec.bundleVersion},
               {QStringLiteral("CFBundleInfoDictionaryVersion"), QStringLiteral("6.0")},
               {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.13")},
               {QStringLiteral("LSApplicationCategoryType"), QStringLiteral("public.app-category.utilities")},
               {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("(c) Example")}}),
        kPlain);
    // The package type followed by the signature, the same two values as in the Info.plist above.
    put(QStringLiteral("/Contents/PkgInfo"), "APPLMYAP", kPlain);

    // Gives each spec seed its own range: seed 1 uses 1001 for the main executable, 1002 for the
    // framework, 1003 for the helper and 1004 onwards for the libraries. Ranges stay apart up to
    // 999 Mach-O files.
    const quint32 seed = spec.seed * 1000;
    app.mainExecutable = QStringLiteral("/Contents/MacOS/") + spec.name;
    machO(app.mainExecutable, 2, seed + 1);

    // The framework in the versioned layout: the version folder holds the
    // library and its resources; Current and the top-level names are links.
    const QString framework = QStringLiteral("/Contents/Frameworks/Engine.framework");
    app.frameworkExecutable = framework + QStringLiteral("/Versions/A/Engine");
    machO(app.frameworkExecutable, 6, seed + 2);
    put(framework + QStringLiteral("/Versions/A/Resources/Info.plist"),
        plist({{QStringLiteral("CFBundleExecutable"), QStringLiteral("Engine")},
               {QStringLiteral("CFBundleIdentifier"), spec.identifier + QStringLiteral(".engine")},
               {QStringLiteral("CFBundleName"), QStringLiteral("Engine")},
               {QStringLiteral("CFBundlePackageType"), QStringLiteral("FMWK")},
               {QStringLiteral("CFBundleSignature"), QStringLiteral("????")},
               {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
               {QStringLiteral("CFBundleVersion"), QStringLiteral("21")},
               {QStringLiteral("CFBundleInfoDictionaryVersion"), QStringLiteral("6.0")}}),
        kPlain);
    put(framework + QStringLiteral("/Versions/A/Resources/engine.dat"), "engine tables\n", kPlain);
    // The link targets are relative, so the bundle can be moved or copied and still resolve:
    // Engine leads to Versions/Current/Engine and from there to Versions/A/Engine. Links are not
    // listed in app.files.
    QFile::link(QStringLiteral("A"), root + framework + QStringLiteral("/Versions/Current"));
    QFile::link(QStringLiteral("Versions/Current/Engine"), root + framework + QStringLiteral("/Engine"));
    QFile::link(QStringLiteral("Versions/Current/Resources"), root + framework + QStringLiteral("/Resources"));

    app.helperTool = QStringLiteral("/Contents/Helpers/render helper");
    machO(app.helperTool, 2, seed + 3);
    // Starts at 3 because three Mach-O files exist by now. The default of 4 adds one,
    // libextra3.dylib with seed 1004; a count of 3 or less adds none.
    for (int i = 3; i < spec.executables; ++i)
        machO(QStringLiteral("/Contents/Frameworks/libextra%1.dylib").arg(i), 6, seed + quint32(i) + 1);

    // One generator serves the nib and then the assets, so adding a draw between them changes all
    // later bytes. The executables have seeds of their own, and their number does not affect the
    // resources.
    QRandomGenerator random(spec.seed);
    const QString resources = QStringLiteral("/Contents/Resources/");
    app.awkwardResource = resources + QStringLiteral("Read me \"now\" $(x).txt");
    put(app.awkwardResource, "Shell words must stay words.\n", kPlain);
    app.cleanedResource = resources + QStringLiteral("old notes.bak");
    put(app.cleanedResource, "left over from an edit\n", kPlain);
    app.privateResource = resources + QStringLiteral("settings.json");
    put(app.privateResource, "{\"theme\": \"dark\"}\n", QFile::ReadOwner | QFile::WriteOwner);
    put(resources + QStringLiteral("en.lproj/Localizable.strings"), "\"hello\" = \"Hello\";\n", kPlain);
    put(resources + QStringLiteral("de.lproj/Localizable.strings"), "\"hello\" = \"Hallo\";\n", kPlain);
    put(resources + QStringLiteral("Base.lproj/MainMenu.nib"), randomBytes(random, 4096), kPlain);
    // Splits resourceBytes into files of bytesPerResource, the last one taking the rest: 2500
    // bytes at 1000 each give 1000, 1000 and 500. Zero or less writes no assets.
    qint64 left = spec.resourceBytes;
    for (int i = 0; left > 0; ++i) {
        // At least 1 byte a file, or a bytesPerResource of 0 would never reduce what is left and
        // the loop would not end.
        const qint64 size = std::min(left, std::max<qint64>(1, spec.bytesPerResource));
        // The number is padded to four digits, from "asset 0000.dat", so names sort in the order
        // written up to 9999.
        put(resources + QStringLiteral("assets/asset %1.dat").arg(i, 4, 10, QLatin1Char('0')), randomBytes(random, size),
            kPlain);
        left -= size;
    }
    // Only the path tells of a failure; the other fields are filled in either case.
    app.path = ok ? root : QString();
    return app;
}

} // namespace fixtures
