// pkgutil --check-signature <pkg>: the package's signature and its
//         certificate chain, numbered from the signer ("1. <name>");
// pkgutil --payload-files <pkg>: one line per payload entry ("./path").
// A package whose table of contents, members or signature fail their checks
// is reported as invalid; every failure exits non-zero.
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

#include "packaging/Payload.h"
#include "packaging/ProductArchive.h"
#include "packaging/XarSignature.h"

namespace {

// Writes one line of the report to standard output as UTF-8. The text is an argument and not the
// format string, so a percent sign in a file or certificate name prints as it is.
void line(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
}

// Each separator goes before a byte and not after it, so the text has no trailing blank. Every
// sixteenth byte starts a new row: a 32-byte SHA-256 digest gives two rows of 16, and the blanks
// after the line break match the indent the caller prints before the first row.
QString spacedHex(const QByteArray& bytes) {
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i)
            out += (i % 16 == 0) ? QStringLiteral("\n           ") : QStringLiteral(" ");
        // Without the step through an unsigned byte, a signed char such as 0xAB would widen to
        // FFFFFFAB instead of printing two digits.
        out += QString::asprintf("%02X", unsigned(std::uint8_t(bytes[i])));
    }
    return out;
}

int checkSignature(const QString& path) {
    line(QStringLiteral("Package \"%1\":").arg(QFileInfo(path).fileName()));
    const signing::IdentityStore store = signing::IdentityStore::open();
    const packaging::ProductSignatureCheck check = packaging::checkProductSignature(path, store);
    using Status = packaging::ProductSignatureCheck::Status;
    // Invalid and unsigned packages return here, before the chain is looked at; both exit with 1.
    if (check.status == Status::Invalid) {
        line(QStringLiteral("   Status: package is invalid (%1)").arg(check.problem));
        return 1;
    }
    if (check.status == Status::Unsigned) {
        line(QStringLiteral("   Status: no signature"));
        return 1;
    }
    const signing::ChainResult& chain = check.chain;
    // The chain as evaluated, else as the package carries it.
    const std::vector<signing::Certificate>& shown = chain.chain.empty() ? check.certificates : chain.chain;
    // Trust is asked before the kind of certificate, so a Developer ID signer whose chain fails
    // evaluation is still reported as untrusted.
    if (!chain.trusted)
        line(QStringLiteral("   Status: signed by untrusted certificate"));
    else if (check.signerKind == signing::CertificateKind::DeveloperIdInstaller)
        line(QStringLiteral("   Status: signed by a developer certificate issued by Apple for distribution"));
    else
        line(QStringLiteral("   Status: signed by a certificate trusted by macOS"));
    line(QStringLiteral("   Certificate Chain:"));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& cert = shown[i];
        // The number is filled in first and the name last, so a "%1" inside a certificate's name
        // is not taken for a placeholder.
        line(QStringLiteral("    %1. %2").arg(i + 1).arg(cert.commonName()));
        // The "+0000" is fixed text, which holds only because the time is converted to UTC first.
        line(QStringLiteral("       Expires: %1").arg(cert.notAfter().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))));
        line(QStringLiteral("       SHA256 Fingerprint:"));
        line(QStringLiteral("           ") + spacedHex(cert.sha256()));
        // The rule stands between certificates: three of them get two rules.
        if (i + 1 < shown.size())
            line(QStringLiteral("       ") + QString(72, QLatin1Char('-')));
    }
    line(QString());
    if (!chain.trusted)
        std::fprintf(stderr, "pkgutil: %s\n", chain.problem.toUtf8().constData());
    return chain.trusted ? 0 : 1;
}

// Components are listed one after the other, so when a later one fails, the names of the earlier
// ones are already on standard output and the exit code is still 1.
int payloadFiles(const QString& path) {
    auto product = packaging::ProductArchive::open(path);
    if (!product) {
        std::fprintf(stderr, "Error: %s: %s\n", path.toUtf8().constData(), product.message().toUtf8().constData());
        return 1;
    }
    for (const auto& component : product->components()) {
        // The payload as it extracts: an archive's entries may be compressed.
        const auto copy = product->payloadCopy(component);
        if (!copy) {
            std::fprintf(stderr, "Error: %s: %s\n", path.toUtf8().constData(), copy.message().toUtf8().constData());
            return 1;
        }
        // The first star opens the checked result, the second the object it points to; the range
        // runs over the whole copy.
        const auto names = packaging::listPayload(**copy, 0, (*copy)->size());
        if (!names) {
            std::fprintf(stderr, "Error: %s: %s\n", path.toUtf8().constData(), names.message().toUtf8().constData());
            return 1;
        }
        for (const QString& name : *names)
            line(name);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--check-signature"))
        return checkSignature(args[1]);
    if (args.size() == 2 && args[0] == QLatin1String("--payload-files"))
        return payloadFiles(args[1]);
    std::fprintf(stderr, "usage: pkgutil --check-signature <pkg> | --payload-files <pkg>\n");
    return 1;
}
