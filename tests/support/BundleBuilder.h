#pragma once
// Writes bundle folders for tests: the layout of a kind (Contents/...,
// or a framework's top-level Resources), an Info.plist with the entries
// given, and an executable. What it is told is written, also when wrong, so
// tests can build the faulty bundles a reader must survive.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace fixtures {

class BundleBuilder {
public:
    enum class Layout { Contents, Framework };

    // The bundle folder to write, e.g. "<tmp>/My.app".
    explicit BundleBuilder(QString bundlePath, Layout layout = Layout::Contents);

    // A text entry of the Info.plist.
    BundleBuilder& string(const QString& key, const QString& value);
    // An entry given as the XML of its value ("<integer>5</integer>", "<dict/>").
    BundleBuilder& raw(const QString& key, const QString& xmlValue);
    // The usual entries of an application: identifier, executable, package type.
    BundleBuilder& application(const QString& identifier, const QString& executable, const QString& packageType = "APPL");
    // The Info.plist's bytes as they are, instead of the entries.
    BundleBuilder& plistBytes(const QByteArray& bytes);
    BundleBuilder& noPlist();
    // Leaves out the executable (and, with noMacOS, the MacOS folder).
    BundleBuilder& noExecutable(bool noMacOS = false);
    // A file of the Resources folder.
    BundleBuilder& resource(const QString& relativePath, const QByteArray& bytes);

    // Writes the bundle; false when a file could not be written.
    bool write() const;

    QString path() const { return m_path; }
    QString contentsPath() const;
    QString infoPlistPath() const;
    QString resourcesPath() const;
    QString executableFolder() const;

    // The XML property list of a dictionary given as entries of (key, value XML).
    static QByteArray plistXML(const std::vector<std::pair<QString, QString>>& entries);
    static bool writeFile(const QString& path, const QByteArray& bytes);

private:
    QString m_path;
    Layout m_layout;
    std::vector<std::pair<QString, QString>> m_entries;
    std::vector<std::pair<QString, QByteArray>> m_resources;
    QByteArray m_plistBytes;
    bool m_hasPlistBytes = false;
    bool m_noPlist = false;
    bool m_noExecutable = false;
    bool m_noMacOS = false;
};

} // namespace fixtures
