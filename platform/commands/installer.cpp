// installer [-store] [-allowUntrusted] -pkg <package> -target <volume>
// Installs a product archive's payloads at their install locations on the
// target, which is a folder of the platform root ("/" is the root itself):
// the package is checked first (table of contents, every member, the
// signature when there is one; with -store a signature is required and its
// chain must be trusted, unless -allowUntrusted), its payload copied aside
// with its checksum checked, and every entry vetted before anything is
// written, so nothing lands outside the target. The Bom's owners and modes
// are then given to what was written. Output lines start with "installer: "; a failure
// is one "installer: Error - ..." line and a non-zero exit.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/SafeFiles.h"
#include "packaging/Bom.h"
#include "packaging/Payload.h"
#include "packaging/ProductArchive.h"
#include "packaging/XarSignature.h"

namespace {

void say(const QString& text) {
    std::printf("installer: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// The most of a Bom read: millions of entries, not the whole memory.
constexpr std::uint64_t kBomLimit = 256u << 20;

int fail(const QString& text) {
    say(QStringLiteral("Error - ") + text);
    return 1;
}

// The platform root: the setting, else the root this tool was staged into
// (it lives at <root>/usr/sbin/installer). A privileged runner may clear the
// environment, so the staged place is what normally counts.
QString platformRoot() {
    const QString configured = qEnvironmentVariable("CRATELOOM_PLATFORM_ROOT");
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return QString();
    QDir dir = QFileInfo(QString::fromLocal8Bit(self, int(n))).absoluteDir();
    dir.cdUp();
    dir.cdUp();
    return dir.absolutePath();
}

// A macOS path made local: under the root, with no "." or ".." left and no
// link on the way; its missing folders are made when `create` is set.
fw::Expected<QString> placeUnder(const QString& root, const QString& macPath, bool create) {
    QString local = root;
    for (const QString& part : macPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") )
            continue;
        if (part == QLatin1String(".."))
            return fw::failure(QStringLiteral("The install location \"%1\" leads outside the target.").arg(macPath));
        local += QLatin1Char('/') + part;
        struct stat st {};
        const QByteArray bytes = QFile::encodeName(local);
        if (::lstat(bytes.constData(), &st) != 0) {
            if (errno != ENOENT || !create || ::mkdir(bytes.constData(), 0755) != 0) {
                const int error = errno;
                return fw::failure(error, QStringLiteral("%1: %2").arg(local, QString::fromLocal8Bit(std::strerror(error))));
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return fw::failure(QStringLiteral("The install location \"%1\" is not a folder on the target.").arg(macPath));
        }
    }
    return local;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString package, target;
    bool store = false, allowUntrusted = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("-pkg") || a == QLatin1String("-package")) && i + 1 < args.size())
            package = args[++i];
        else if ((a == QLatin1String("-target") || a == QLatin1String("-tgt")) && i + 1 < args.size())
            target = args[++i];
        else if (a == QLatin1String("-store"))
            store = true;
        else if (a == QLatin1String("-allowUntrusted"))
            allowUntrusted = true;
        else if (a == QLatin1String("-verbose"))
            continue;
        else {
            std::fprintf(stderr, "Usage: installer [-store] -pkg <pathToPackage> -target <device>\n");
            return 1;
        }
    }
    if (package.isEmpty() || target.isEmpty()) {
        std::fprintf(stderr, "Usage: installer [-store] -pkg <pathToPackage> -target <device>\n");
        return 1;
    }

    auto product = packaging::ProductArchive::open(package);
    if (!product)
        return fail(QStringLiteral("The package \"%1\" is damaged (%2).").arg(QFileInfo(package).fileName(), product.message()));
    if (const fw::Expected<void> verified = product->xar().verifyMembers(); !verified)
        return fail(QStringLiteral("The package \"%1\" is damaged (%2).").arg(QFileInfo(package).fileName(), verified.message()));
    const auto signature = packaging::checkXarSignature(product->xar());
    if (signature.status == packaging::XarSignatureCheck::Status::Broken)
        return fail(QStringLiteral("The package \"%1\" has an invalid signature (%2).").arg(QFileInfo(package).fileName(), signature.problem));
    // The store form takes only what a trusted maker signed.
    if (store) {
        const auto check = packaging::checkProductSignature(package, signing::IdentityStore::open());
        using Status = packaging::ProductSignatureCheck::Status;
        if (check.status == Status::Invalid)
            return fail(QStringLiteral("The package \"%1\" is damaged (%2).").arg(QFileInfo(package).fileName(), check.problem));
        if (check.status == Status::Unsigned)
            return fail(QStringLiteral("The package \"%1\" is not signed.").arg(QFileInfo(package).fileName()));
        if (check.status == Status::Untrusted && !allowUntrusted)
            return fail(QStringLiteral("The package \"%1\" is not signed by a trusted certificate (%2).")
                            .arg(QFileInfo(package).fileName(), check.problem));
    }

    const QString root = platformRoot();
    QString base = root;
    if (target != QLatin1String("/")) {
        auto placed = placeUnder(root, target, false);
        if (!placed || !QFileInfo(*placed).isDir())
            return fail(QStringLiteral("The target \"%1\" is not a volume.").arg(target));
        base = *placed;
    }
    const QString title = !product->title().isEmpty() ? product->title() : QFileInfo(package).completeBaseName();
    say(QStringLiteral("Package name is %1").arg(title));
    say(QStringLiteral("Installing at base path %1").arg(target));

    for (const auto& component : product->components()) {
        auto location = placeUnder(base, component.installLocation, true);
        if (!location)
            return fail(location.message());
        // A private copy of the payload, its checksum checked on the way:
        // what is installed is what was checked.
        const auto opened = product->payloadCopy(component);
        if (!opened)
            return fail(QStringLiteral("The package \"%1\" is damaged (%2).").arg(QFileInfo(package).fileName(), opened.message()));
        const std::shared_ptr<packaging::FileSource>& source = *opened;
        if (const fw::Expected<void> extracted = packaging::extractPayload(*source, 0, source->size(), *location); !extracted)
            return fail(QStringLiteral("The install failed (%1).").arg(extracted.message()));
        // The Bom is the record of who owns each item and its mode.
        const QString bomPath = component.folder.isEmpty() ? QStringLiteral("Bom") : component.folder + QStringLiteral("/Bom");
        if (const packaging::XarMember* bomMember = product->xar().find(bomPath)) {
            const auto bytes = product->xar().readMember(*bomMember, kBomLimit);
            if (!bytes)
                return fail(QStringLiteral("The package \"%1\" is damaged (%2).").arg(QFileInfo(package).fileName(), bytes.message()));
            const auto entries = packaging::readBom(*bytes);
            if (!entries)
                return fail(QStringLiteral("The package \"%1\" is damaged (%2).").arg(QFileInfo(package).fileName(), entries.message()));
            if (const fw::Expected<void> applied = packaging::applyBomOwnersAndModes(*entries, *location); !applied)
                return fail(QStringLiteral("The install failed (%1).").arg(applied.message()));
        }
        // Each application bundle the payload put in place, by the macOS
        // path where it now is, for whoever wants to show it.
        if (auto names = packaging::listPayload(*source, 0, source->size())) {
            QString prefix = component.installLocation;
            if (!prefix.endsWith(QLatin1Char('/')))
                prefix += QLatin1Char('/');
            if (target != QLatin1String("/"))
                prefix = QDir::cleanPath(target + QLatin1Char('/') + prefix) + QLatin1Char('/');
            for (QString name : *names) {
                if (name.startsWith(QStringLiteral("./")))
                    name.remove(0, 2);
                if (name.contains(QLatin1Char('/')) || !name.endsWith(QStringLiteral(".app"), Qt::CaseInsensitive))
                    continue;
                say(QStringLiteral("Bundle %1 installed at %2").arg(component.identifier, prefix + name));
            }
        }
    }
    say(QStringLiteral("The install was successful."));
    return 0;
}
