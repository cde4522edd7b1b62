/*
 * Collects the description of a bundle through chained calls and puts nothing on disk until
 * write() is called. The setters only fill members, and write() turns them into folders, an
 * Info.plist, a stub executable and resource files, stopping at the first failure. The path
 * methods hold the differences between the two layouts, so write() itself is the same for both.
 * Since write() changes no member, it can be called again and truncates the files it wrote before.
 */
#include "support/BundleBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fixtures {

namespace {
QString escaped(const QString& s) { return s.toHtmlEscaped(); }
} // namespace

BundleBuilder::BundleBuilder(QString bundlePath, Layout layout) : m_path(std::move(bundlePath)), m_layout(layout) {}

BundleBuilder& BundleBuilder::string(const QString& key, const QString& value) {
    return raw(key, QStringLiteral("<string>%1</string>").arg(escaped(value)));
}

// Entries are kept in call order and never merged, so a key added twice appears twice in the
// plist. The value goes in unescaped; string() escapes its text before coming here.
BundleBuilder& BundleBuilder::raw(const QString& key, const QString& xmlValue) {
    m_entries.emplace_back(key, xmlValue);
    return *this;
}

BundleBuilder& BundleBuilder::application(const QString& identifier, const QString& executable,
                                          const QString& packageType) {
    string(QStringLiteral("CFBundleIdentifier"), identifier);
    string(QStringLiteral("CFBundleExecutable"), executable);
    return string(QStringLiteral("CFBundlePackageType"), packageType);
}

BundleBuilder& BundleBuilder::plistBytes(const QByteArray& bytes) {
    m_plistBytes = bytes;
    // A separate flag lets an empty byte array count as given, which writes an Info.plist of zero
    // bytes.
    m_hasPlistBytes = true;
    return *this;
}

BundleBuilder& BundleBuilder::noPlist() {
    m_noPlist = true;
    return *this;
}

// Without noMacOS the executable's folder is still created, only empty.
BundleBuilder& BundleBuilder::noExecutable(bool noMacOS) {
    m_noExecutable = true;
    m_noMacOS = noMacOS;
    return *this;
}

BundleBuilder& BundleBuilder::resource(const QString& relativePath, const QByteArray& bytes) {
    m_resources.emplace_back(relativePath, bytes);
    return *this;
}

QString BundleBuilder::contentsPath() const {
    return m_layout == Layout::Framework ? m_path : m_path + QStringLiteral("/Contents");
}
QString BundleBuilder::resourcesPath() const {
    return m_layout == Layout::Framework ? m_path + QStringLiteral("/Resources") : contentsPath() + QStringLiteral("/Resources");
}
QString BundleBuilder::infoPlistPath() const {
    return m_layout == Layout::Framework ? resourcesPath() + QStringLiteral("/Info.plist")
                                         : contentsPath() + QStringLiteral("/Info.plist");
}
QString BundleBuilder::executableFolder() const {
    return m_layout == Layout::Framework ? m_path : contentsPath() + QStringLiteral("/MacOS");
}

QByteArray BundleBuilder::plistXML(const std::vector<std::pair<QString, QString>>& entries) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries)
        xml += "\t<key>" + escaped(key).toUtf8() + "</key>\n\t" + value.toUtf8() + "\n";
    xml += "</dict>\n</plist>\n";
    return xml;
}

bool BundleBuilder::writeFile(const QString& path, const QByteArray& bytes) {
    // Parent folders are created on demand, so callers may pass nested relative names. A short
    // write counts as failure, while empty bytes succeed and leave an empty file.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool BundleBuilder::write() const {
    // This also creates the bundle folder itself, as a parent of Resources, even when nothing else
    // is to be written.
    if (!QDir().mkpath(resourcesPath()))
        return false;
    // noPlist() wins over plistBytes(), and those bytes win over the collected entries.
    if (!m_noPlist && !writeFile(infoPlistPath(), m_hasPlistBytes ? m_plistBytes : plistXML(m_entries)))
        return false;
    if (!m_noMacOS && !QDir().mkpath(executableFolder()))
        return false;
    if (!m_noExecutable) {
        QString executable;
        // The name comes from the entries, even when plistBytes() supplied the file, and the last
        // matching entry wins. The cut removes 8 characters of opening tag and 9 of closing tag:
        // "<string>My</string>" has 19, so mid(8, 2) gives "My".
        for (const auto& [key, value] : m_entries)
            if (key == QLatin1String("CFBundleExecutable") && value.startsWith(QLatin1String("<string>")))
                executable = value.mid(8, value.size() - 17);
        // Only a plain name is written: a hostile name stays a text of the plist.
        if (!executable.isEmpty() && !executable.contains(QLatin1Char('/')) && executable != QLatin1String("..") &&
            executable != QLatin1String(".")) {
            const QString path = executableFolder() + QLatin1Char('/') + executable;
            // The length is explicit, and these four bytes are the whole file: it can be found and
            // read, but not run.
            if (!writeFile(path, QByteArray("\xCF\xFA\xED\xFE", 4)))
                return false;
            // A newly created file has no execute permission, so it is added to whatever the file
            // already has.
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        }
    }
    for (const auto& [rel, bytes] : m_resources)
        if (!writeFile(resourcesPath() + QLatin1Char('/') + rel, bytes))
            return false;
    return true;
}

} // namespace fixtures
