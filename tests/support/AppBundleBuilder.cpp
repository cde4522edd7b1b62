/*
 * Writes application and framework folders to disk, with small Mach-O executables and Info.plist
 * files, for tests to read. Applications are handed to writeBundle with a list of plist keys.
 * Frameworks are put together step by step from the switches of a FrameworkLayout: the version
 * folder first, then the resources, then the relative links that lead into it. Links are made
 * without looking at their targets, so a layout can leave out a target and keep the link to it.
 */
#include "support/AppBundleBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "support/BundleBuilder.h"
#include "support/MachOBuilder.h"

namespace fixtures {

// The UUID is fixed, the sixteen bytes 0x10 to 0x1F, so repeated calls ask for the same image.
QByteArray plainExecutable() {
    QByteArray uuid;
    for (int i = 0; i < 16; ++i)
        uuid.append(char(0x10 + i));
    return MachOBuilder::intel64().uuid(uuid).dylib("/usr/lib/libSystem.B.dylib").build();
}

QString writeApplication(const QString& bundlePath, const QString& executableName, const QString& identifier,
                         const QByteArray& executable, const QString& packageType,
                         const std::vector<std::pair<QString, QString>>& extraKeys) {
    std::vector<std::pair<QString, QString>> keys{{QStringLiteral("CFBundleIdentifier"), identifier},
                                                  {QStringLiteral("CFBundlePackageType"), packageType},
                                                  {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2")},
                                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("12")}};
    // Extra keys follow the four defaults and replace none of them: a key given again is in the
    // list twice.
    keys.insert(keys.end(), extraKeys.begin(), extraKeys.end());
    return writeBundle(bundlePath, executableName, executable, keys);
}

// Makes the link's parent folders first, since symlink creates none. A relative destination counts
// from the link's own folder. The result is also false when something already stands at linkPath.
bool makeLink(const QString& destination, const QString& linkPath) {
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    return ::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(linkPath).constData()) == 0;
}

std::vector<std::pair<QString, QString>> frameworkPlistEntries(const QString& name, const QString& identifier) {
    // Plist values are inserted as XML, so text is escaped and wrapped here: "A&B" becomes
    // <string>A&amp;B</string>.
    auto text = [](const QString& v) { return QStringLiteral("<string>") + v.toHtmlEscaped() + QStringLiteral("</string>"); };
    return {{QStringLiteral("CFBundleName"), text(name)},
            {QStringLiteral("CFBundleExecutable"), text(name)},
            {QStringLiteral("CFBundleIdentifier"), text(identifier)},
            {QStringLiteral("CFBundleVersion"), text(QStringLiteral("1.0"))},
            {QStringLiteral("CFBundleSignature"), text(QStringLiteral("????"))},
            {QStringLiteral("CFBundlePackageType"), text(QStringLiteral("FMWK"))},
            {QStringLiteral("CFBundleInfoDictionaryVersion"), text(QStringLiteral("6.0"))}};
}

QString writeFramework(const QString& folder, const QString& name, const FrameworkLayout& layout) {
    const QString root = folder + QLatin1Char('/') + name + QStringLiteral(".framework");
    const QString version = root + QStringLiteral("/Versions/") + layout.version;
    QDir().mkpath(version);
    if (layout.executableInVersion)
        writeFile(version + QLatin1Char('/') + name, layout.executable);
    const QString resources = layout.flatResources ? root + QStringLiteral("/Resources") : version + QStringLiteral("/Resources");
    if (layout.resourcesInVersion || layout.flatResources) {
        QDir().mkpath(resources);
        if (layout.infoPlist) {
            // The identifier, given or derived ("Foo" gives com.example.Foo), matters only while
            // plistEntries is empty; custom entries replace the whole standard set.
            const QString identifier = layout.identifier.isEmpty() ? QStringLiteral("com.example.") + name : layout.identifier;
            BundleBuilder::writeFile(resources + QStringLiteral("/Info.plist"),
                                     BundleBuilder::plistXML(layout.plistEntries.empty()
                                                                 ? frameworkPlistEntries(name, identifier)
                                                                 : layout.plistEntries));
        }
        for (const auto& [relative, bytes] : layout.resourceFiles)
            BundleBuilder::writeFile(resources + QLatin1Char('/') + relative, bytes);
    }
    // With both switches on, the files went to the top-level folder and the version folder gets an
    // empty Resources beside them.
    if (layout.flatResources && layout.resourcesInVersion)
        QDir().mkpath(version + QStringLiteral("/Resources"));
    if (layout.currentLink)
        makeLink(layout.version, root + QStringLiteral("/Versions/Current"));
    if (layout.executableLink)
        makeLink(QStringLiteral("Versions/Current/") + name, root + QLatin1Char('/') + name);
    // A flat layout already has a real folder at this path, where a link could not be created.
    if (layout.resourcesLink && !layout.flatResources)
        makeLink(QStringLiteral("Versions/Current/Resources"), root + QStringLiteral("/Resources"));
    if (layout.headers) {
        BundleBuilder::writeFile(version + QStringLiteral("/Headers/") + name + QStringLiteral(".h"), "int x;\n");
        makeLink(QStringLiteral("Versions/Current/Headers"), root + QStringLiteral("/Headers"));
    }
    if (layout.dsStore)
        BundleBuilder::writeFile(root + QStringLiteral("/.DS_Store"), "Bud1");
    return root;
}

} // namespace fixtures
