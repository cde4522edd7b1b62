#include "document/SigningServices.h"

#include <QFileInfo>
#include <QMutex>
#include <array>

#include "macos/PlatformRoot.h"

namespace {

QString kindOf(const QString& identity) {
    const qsizetype colon = identity.indexOf(QLatin1Char(':'));
    return colon < 0 ? identity : identity.left(colon);
}

struct Registry {
    QMutex mutex;
    identityMenu::IdentityList identities;
    Sierra::Cleaner cleaner;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool toolExists(const QString& macPath) { return QFileInfo(macos::platformPath(macPath)).isFile(); }

} // namespace

bool identityMenu::isAppStoreCert(const QString& identity) {
    static const std::array<QString, 3> kinds{QStringLiteral("3rd Party Mac Developer Application"),
                                              QStringLiteral("Mac App Distribution"),
                                              QStringLiteral("Mac Developer")};
    const QString kind = kindOf(identity);
    for (const QString& k : kinds)
        if (kind.compare(k, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString identityMenu::installerIdentity(const QString& identity) {
    static const std::array<std::pair<QString, QString>, 3> pairs{{
        {QStringLiteral("3rd Party Mac Developer Application"), QStringLiteral("3rd Party Mac Developer Installer: ")},
        {QStringLiteral("Developer ID Application"), QStringLiteral("Developer ID Installer: ")},
        {QStringLiteral("Mac App Distribution"), QStringLiteral("Mac Installer Distribution: ")},
    }};
    const qsizetype colon = identity.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const QString kind = identity.left(colon);
    for (const auto& [application, installer] : pairs)
        if (kind.compare(application, Qt::CaseInsensitive) == 0)
            return installer + identity.mid(colon + 1).trimmed();
    return {};
}

QStringList identityMenu::knownIdentities() {
    IdentityList list;
    {
        QMutexLocker lock(&registry().mutex);
        list = registry().identities;
    }
    return list ? list() : QStringList();
}

QString identityMenu::findClosestMatch(const QString& text) {
    for (const QString& name : knownIdentities())
        if (name.contains(text, Qt::CaseInsensitive))
            return name;
    return text;
}

void identityMenu::registerIdentities(IdentityList list) {
    QMutexLocker lock(&registry().mutex);
    registry().identities = std::move(list);
}

QString codeSigningFunctions::codesignPath() {
    const QString path = QStringLiteral("/usr/bin/codesign");
    return toolExists(path) ? path : QString();
}

bool codeSigningFunctions::codesignAvailable() { return toolExists(QStringLiteral("/usr/bin/codesign")); }
bool codeSigningFunctions::allocateAvailable() { return toolExists(QStringLiteral("/usr/bin/codesign_allocate")); }
bool codeSigningFunctions::productBuildAvailable() { return toolExists(QStringLiteral("/usr/bin/productbuild")); }

QString Sierra::cleanContents(const fw::FileRef& folder) {
    Cleaner cleaner;
    {
        QMutexLocker lock(&registry().mutex);
        cleaner = registry().cleaner;
    }
    return cleaner ? cleaner(folder) : QString();
}

void Sierra::registerCleaner(Cleaner cleaner) {
    QMutexLocker lock(&registry().mutex);
    registry().cleaner = std::move(cleaner);
}
