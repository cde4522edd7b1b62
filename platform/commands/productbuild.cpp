// productbuild --component <item> <install location> [--sign <identity>]
//              [--timestamp[=none]] <product.pkg>
// Writes a product archive holding one component package. Messages go out
// as "productbuild: ..." and every failure as one "productbuild: error: ..."
// line whose reason stands in parentheses; exit 0 only when the product
// exists.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <optional>
#include <variant>

#include "framework/ToolProgress.h"
#include "packaging/ProductArchive.h"
#include "packaging/XarSignature.h"
#include "signing/IdentityStore.h"

namespace {

// Flushed at once, so that progress shows while the work goes on even when standard output is a
// pipe, and stands before a later error line.
void say(const QString& text) {
    std::printf("productbuild: %s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Returns the exit code, so a caller can report and leave in one statement.
int fail(const QString& what, const QString& reason) {
    std::fprintf(stderr, "productbuild: error: %s (%s)\n", what.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
    return 1;
}

int usage() {
    std::fprintf(stderr, "Usage: productbuild --component <component-path> [<install-path>] [--sign <identity>] "
                         "[--timestamp[=none]] <product-output-path>\n");
    return 1;
}

// Signing accepts these two kinds alone; main turns away an identity of another kind before a
// signer is made.
bool isInstallerKind(signing::CertificateKind kind) {
    return kind == signing::CertificateKind::DeveloperIdInstaller || kind == signing::CertificateKind::StoreInstaller;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString component, location = QStringLiteral("/Applications"), identityName, output;
    bool sign = false;
    // An option that takes a value moves the index on itself, so its value is not read again as an
    // option or as the output.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--component")) {
            if (i + 1 >= args.size())
                return usage();
            // The install location is taken only if another argument follows it, which keeps an
            // absolute output path from being mistaken for it. With "--component A.app
            // /tmp/out.pkg" the index is now 1 of 3 and 1 + 2 < 3 fails, so the path stays the
            // output; with "--component A.app /Applications out.pkg" there are 4 arguments and
            // "/Applications" is taken.
            component = args[++i];
            // The install location is optional and always absolute.
            if (i + 2 < args.size() && args[i + 1].startsWith(QLatin1Char('/')))
                location = args[++i];
        } else if (a == QLatin1String("--sign")) {
            if (i + 1 >= args.size())
                return usage();
            identityName = args[++i];
            // Kept apart from the name, so an empty name after --sign still asks for a signature
            // and goes through the identity lookup.
            sign = true;
        } else if (a == QLatin1String("--timestamp") || a == QLatin1String("--timestamp=none")) {
            // No time-stamping service here: a signature carries no time stamp.
        } else if (a.startsWith(QLatin1String("--"))) {
            // This catch-all has to stay below the known options, since they begin with the same
            // two dashes.
            return fail(QStringLiteral("Unknown option %1").arg(a), QStringLiteral("see the usage"));
        } else if (output.isEmpty()) {
            // The first plain argument is the output; a second one ends in the usage.
            output = a;
        } else {
            return usage();
        }
    }
    // Checked after the loop because the options and the output may come in different orders.
    if (component.isEmpty() || output.isEmpty())
        return usage();
    if (!QFileInfo::exists(component))
        return fail(QStringLiteral("Cannot add component at %1").arg(component), QStringLiteral("No such file or directory"));
    // For a bare name such as "out.pkg" this is the current folder.
    if (!QFileInfo(output).absoluteDir().exists())
        return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output),
                    QStringLiteral("The folder \"%1\" does not exist.").arg(QFileInfo(output).absolutePath()));
    if (QFileInfo(output).isDir())
        return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output), QStringLiteral("A folder is in the way."));

    // Declared outside the block below because the request holds a pointer to it until the build
    // is over; it stays empty when no signature is asked for.
    std::optional<packaging::IdentitySigner> signer;
    if (sign) {
        const signing::IdentityStore store = signing::IdentityStore::open();
        const auto matched = store.match(identityName);
        if (!matched)
            return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output),
                        QStringLiteral("Could not find appropriate signing identity for \"%1\": %2")
                            .arg(identityName, matched.message()));
        const auto& identity = *matched;
        if (!isInstallerKind(identity.kind))
            return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output),
                        QStringLiteral("An installer signing identity (not an application signing identity) is required for "
                                       "signing flat-style products."));
        if (!identity.certificate.validOn(QDateTime::currentDateTimeUtc()))
            return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output),
                        QStringLiteral("The certificate of \"%1\" has expired or is not yet valid.").arg(identity.label));
        const signing::ChainResult chain = store.evaluate(identity.certificate, identity.extraCertificates);
        std::vector<signing::Certificate> certificates = chain.chain;
        // An evaluation may yield no chain; the identity's own certificate then stands alone, so
        // the signer is handed at least one.
        if (certificates.empty())
            certificates.push_back(identity.certificate);
        signer.emplace(identity.key, certificates);
        // An empty text means the signer can be used. It is asked before the signing messages, so
        // they don't appear for a signer that can't.
        if (const QString why = signer->problem(); !why.isEmpty())
            return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output), why);
        say(QStringLiteral("Signing product with identity \"%1\" from keychain %2").arg(identity.label, identity.file));
        for (const auto& cert : certificates)
            say(QStringLiteral("Adding certificate \"%1\"").arg(cert.commonName()));
    }

    say(QStringLiteral("Adding component at %1").arg(component));
    packaging::ProductRequest request;
    request.component = component;
    request.installLocation = location;
    request.output = output;
    // A null signer stands for a product without a signature.
    request.signer = signer ? &*signer : nullptr;
    // The component's bytes, read once into the payload.
    fw::ToolProgress::shared().setTotalFromTree(component);
    // A failed build returns here, so the closing "Wrote product" line is printed only after
    // success.
    if (const auto built = packaging::buildProduct(request); !built)
        return fail(QStringLiteral("Cannot write product to \"%1\"").arg(output), built.message());
    fw::ToolProgress::shared().flush();
    say(QStringLiteral("Wrote product to %1").arg(output));
    return 0;
}
