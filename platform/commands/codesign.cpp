// codesign: signs code with an identity of the identity store (or ad hoc),
// shows and verifies signatures.
//
//   codesign -s <identity|-> [-f] [-i id] [--deep] [--dryrun] [--timestamp=none]
//            [--entitlements file] [-o runtime] [-v...] path ...
//   codesign -d [-v...] [--entitlements -] [-r-] path ...
//   codesign --verify [-v...] [--deep] [--strict] path ...
//
// Exit codes: 0 success, 1 failure, 2 bad arguments, 3 a requirement not satisfied.
#include "signing/BundleSigner.h"
#include "framework/Plist.h"
#include "signing/DiskImage.h"
#include "signing/IdentityStore.h"
#include "signing/Parallel.h"
#include "signing/Requirements.h"
#include "signing/Verifier.h"

#include "framework/SafeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

using namespace signing;

namespace {

enum class Operation { None, Sign, Display, Verify };

struct Options {
    Operation operation = Operation::None;
    int verbose = 0;
    QString identity;
    bool force = false;
    QString identifier;
    bool deep = false;
    bool dryRun = false;
    bool timestampNone = false;
    std::optional<QString> entitlements;
    bool runtime = false;
    bool showRequirements = false;
    QStringList paths;
};

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int usage() {
    std::fputs("Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ... # sign\n"
               "       codesign -v [-v*] [-R=<req string>|-R <req file path>] path|[+]pid ... # verify\n"
               "       codesign -d [options] path ... # display contents\n",
               stderr);
    return 2;
}

// The callers quote an identity for a shell: 'Developer ID Application: X'.
QString unquoted(QString value) {
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        value = value.mid(1, value.size() - 2);
    return value;
}

bool setOperation(Options& o, Operation op) {
    if (o.operation != Operation::None && o.operation != op)
        return false;
    o.operation = op;
    return true;
}

// Parses the command line; false for a bad one.
bool parse(const QStringList& args, Options& o) {
    int verifyFlags = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString v;
        if (arg == QLatin1String("--")) {
            o.paths += args.mid(i + 1);
            break;
        }
        if (arg == QLatin1String("-s") || arg == QLatin1String("--sign")) {
            if (!value(v) || !setOperation(o, Operation::Sign))
                return false;
            o.identity = unquoted(v);
        } else if (arg.startsWith(QLatin1String("--sign="))) {
            if (!setOperation(o, Operation::Sign))
                return false;
            o.identity = unquoted(arg.mid(7));
        } else if (arg.startsWith(QLatin1String("-s ")) || arg.startsWith(QLatin1String("-s'"))) {
            // "-s 'identity'" given as one word.
            if (!setOperation(o, Operation::Sign))
                return false;
            o.identity = unquoted(arg.mid(2).trimmed());
        } else if (arg == QLatin1String("-f") || arg == QLatin1String("--force")) {
            o.force = true;
        } else if (arg == QLatin1String("-i") || arg == QLatin1String("--identifier")) {
            if (!value(v))
                return false;
            o.identifier = unquoted(v);
        } else if (arg.startsWith(QLatin1String("-i ")) || arg.startsWith(QLatin1String("-i'"))) {
            o.identifier = unquoted(arg.mid(2).trimmed());
        } else if (arg.startsWith(QLatin1String("--identifier="))) {
            o.identifier = unquoted(arg.mid(13));
        } else if (arg == QLatin1String("--deep")) {
            o.deep = true;
        } else if (arg == QLatin1String("--dryrun")) {
            o.dryRun = true;
        } else if (arg == QLatin1String("--timestamp=none")) {
            o.timestampNone = true;
        } else if (arg == QLatin1String("--timestamp") || arg.startsWith(QLatin1String("--timestamp="))) {
            o.timestampNone = false;
        } else if (arg == QLatin1String("--entitlements") || arg == QLatin1String("--entitlement")) {
            if (!value(v))
                return false;
            o.entitlements = v;
        } else if (arg.startsWith(QLatin1String("--entitlements=")) || arg.startsWith(QLatin1String("--entitlement="))) {
            o.entitlements = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
        } else if (arg.startsWith(QLatin1String("--entitlement ")) || arg.startsWith(QLatin1String("--entitlements "))) {
            o.entitlements = arg.mid(arg.indexOf(QLatin1Char(' ')) + 1);
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("--options")) {
            if (!value(v))
                return false;
            for (const QString& flag : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (flag == QLatin1String("runtime"))
                    o.runtime = true;
                else
                    return false;
            }
        } else if (arg.startsWith(QLatin1String("--options="))) {
            if (arg.mid(10) != QLatin1String("runtime"))
                return false;
            o.runtime = true;
        } else if (arg == QLatin1String("-d") || arg == QLatin1String("--display")) {
            if (!setOperation(o, Operation::Display))
                return false;
        } else if (arg == QLatin1String("--verify")) {
            if (!setOperation(o, Operation::Verify))
                return false;
        } else if (arg == QLatin1String("-r-") || arg == QLatin1String("--requirements=-")) {
            o.showRequirements = true;
        } else if (arg == QLatin1String("--verbose")) {
            ++o.verbose;
        } else if (arg.startsWith(QLatin1String("--verbose="))) {
            bool ok = false;
            o.verbose = arg.mid(10).toInt(&ok);
            if (!ok)
                return false;
        } else if (arg == QLatin1String("--strict") || arg.startsWith(QLatin1String("--strict=")) ||
                   arg == QLatin1String("--no-strict") || arg == QLatin1String("--xml")) {
            // Verification here is always strict; XML is the only output form.
        } else if (arg.size() > 1 && arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))) {
            // Bundled short flags: -vvvv, -fv, -dvvv.
            for (const QChar c : arg.mid(1)) {
                if (c == QLatin1Char('v'))
                    ++verifyFlags;
                else if (c == QLatin1Char('f'))
                    o.force = true;
                else if (c == QLatin1Char('d')) {
                    if (!setOperation(o, Operation::Display))
                        return false;
                } else
                    return false;
            }
        } else if (arg.startsWith(QLatin1String("--"))) {
            return false;
        } else {
            o.paths << arg;
        }
    }
    // "-v" verifies when nothing else is asked, and always raises verbosity.
    o.verbose += verifyFlags;
    if (o.operation == Operation::None && verifyFlags > 0)
        o.operation = Operation::Verify;
    return o.operation != Operation::None && !o.paths.isEmpty();
}

QString flagsText(uint32_t flags) {
    QStringList names;
    if (flags & 0x1)
        names << QStringLiteral("host");
    if (flags & kFlagAdhoc)
        names << QStringLiteral("adhoc");
    if (flags & kFlagRuntime)
        names << QStringLiteral("runtime");
    if (flags & kFlagLinkerSigned)
        names << QStringLiteral("linker-signed");
    return QStringLiteral("0x%1(%2)").arg(flags, 0, 16).arg(names.isEmpty() ? QStringLiteral("none") : names.join(QLatin1Char(',')));
}

QByteArray xmlEntitlements(const QByteArray& stored) {
    const fw::PlistNode root = fw::plistFromMemory(stored);
    return root ? fw::plistXml(root.get()) : stored;
}

int display(const QString& path, const Options& o, const IdentityStore& store) {
    auto code = readCode(path, store);
    if (auto* v = std::get_if<Verification>(&code)) {
        say(path + QStringLiteral(": ") + v->message);
        return 1;
    }
    const CodeInfo& info = std::get<CodeInfo>(code);
    const CodeDirectory& cd = info.codeDirectory;
    say(QStringLiteral("Executable=") + (info.executable.isEmpty() ? info.path : info.executable));
    if (o.verbose >= 1) {
        say(QStringLiteral("Identifier=") + cd.identifier);
        say(QStringLiteral("Format=") + info.format);
        say(QStringLiteral("CodeDirectory v=%1 size=%2 flags=%3 hashes=%4+%5 location=%6")
                .arg(cd.version, 0, 16)
                .arg(info.codeDirectoryBlob.size())
                .arg(flagsText(cd.flags))
                .arg(cd.code.size())
                .arg(cd.special.size())
                .arg(info.location));
    }
    if (o.verbose >= 2) {
        say(QStringLiteral("Hash type=sha256 size=32"));
        say(QStringLiteral("CandidateCDHash sha256=") + QString::fromLatin1(info.cdHashFull.left(20).toHex()));
        say(QStringLiteral("CandidateCDHashFull sha256=") + QString::fromLatin1(info.cdHashFull.toHex()));
        say(QStringLiteral("Hash choices=sha256"));
        say(QStringLiteral("CDHash=") + QString::fromLatin1(info.cdHashFull.left(20).toHex()));
        if (info.adhoc()) {
            say(QStringLiteral("Signature=adhoc"));
        } else {
            say(QStringLiteral("Signature size=%1").arg(info.cms.size()));
            for (const Certificate& cert : info.chain)
                say(QStringLiteral("Authority=") + cert.commonName());
            if (info.signingTime)
                say(QStringLiteral("Signed Time=") +
                    QLocale::c().toString(info.signingTime->toLocalTime(), QStringLiteral("d MMM yyyy 'at' HH:mm:ss")));
        }
        if (info.infoPlistEntries >= 0)
            say(QStringLiteral("Info.plist entries=%1").arg(info.infoPlistEntries));
        else
            say(QStringLiteral("Info.plist=not bound"));
        say(QStringLiteral("TeamIdentifier=") + (cd.teamIdentifier.isEmpty() ? QStringLiteral("not set") : cd.teamIdentifier));
        if (cd.version >= kCodeDirectoryRuntimeVersion)
            say(QStringLiteral("Runtime Version=%1.%2.%3").arg(cd.runtime >> 16).arg((cd.runtime >> 8) & 0xff).arg(cd.runtime & 0xff));
        if (info.seal)
            say(QStringLiteral("Sealed Resources version=2 rules=%1 files=%2")
                    .arg(info.seal->rules2.size())
                    .arg(info.seal->files2.size()));
        else
            say(QStringLiteral("Sealed Resources=none"));
        say(QStringLiteral("Internal requirements count=%1 size=%2")
                .arg(requirementCount(info.requirementsBlob))
                .arg(info.requirementsBlob.size()));
    }
    if (o.showRequirements) {
        const QByteArray designated = info.designatedRequirementBlob();
        const QByteArray text = (QStringLiteral("designated => ") + requirementText(designated) + QLatin1Char('\n')).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    if (o.entitlements && (*o.entitlements == QLatin1String("-") || *o.entitlements == QLatin1String(":-"))) {
        if (!info.entitlements.isEmpty()) {
            const QByteArray xml = xmlEntitlements(info.entitlements);
            std::fwrite(xml.constData(), 1, size_t(xml.size()), stdout);
        }
    }
    std::fflush(stdout);
    return 0;
}

int verify(const QString& path, const Options& o, const IdentityStore& store) {
    const Verification result = verifyCode(path, store);
    if (result.verdict != Verdict::Valid) {
        say(path + QStringLiteral(": ") + result.message);
        for (const QString& line : result.details)
            say(line);
        return 1;
    }
    if (o.verbose >= 1)
        say(path + QStringLiteral(": valid on disk"));
    if (!result.satisfiesDesignated) {
        say(path + QStringLiteral(": does not satisfy its designated Requirement"));
        if (!result.designatedProblem.isEmpty())
            say(path + QStringLiteral(": ") + result.designatedProblem);
        return 3;
    }
    if (o.verbose >= 1)
        say(path + QStringLiteral(": satisfies its Designated Requirement"));
    return 0;
}

// Signs one path; what it reports goes to `lines`, for the caller to print.
int sign(const QString& path, const Options& o, const IdentityStore& store, const SigningOptions& options,
         QStringList& lines) {
    const bool image = isDiskImage(path);
    const SignOutcome outcome = image ? signDiskImage(path, options, store, o.force) : signCode(path, options, store, o.force);
    if (outcome.error) {
        lines << outcome.error->message;
        return 1;
    }
    if (outcome.replaced)
        lines << path + QStringLiteral(": replacing existing signature");
    if (options.identity && !o.timestampNone && !o.dryRun)
        lines << path + QStringLiteral(": no time-stamp server is known here; the signing time is recorded instead");
    if (o.verbose >= 1)
        lines << path + QStringLiteral(": signed ") + (image ? QStringLiteral("disk image") : QStringLiteral("code")) +
                     QStringLiteral(" [") + (o.identifier.isEmpty() ? QFileInfo(path).completeBaseName() : o.identifier) +
                     QLatin1Char(']');
    return 0;
}

// When every path is a regular file or a folder of its own (no link, no item
// named twice, none inside another), signing one can't touch another: a
// bundle's signing reads and writes only what lies inside it.
bool independentItems(const QStringList& paths) {
    std::set<std::pair<dev_t, ino_t>> seen;
    QStringList cleaned;
    for (const QString& path : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
            !seen.insert({st.st_dev, st.st_ino}).second)
            return false;
        cleaned << QDir::cleanPath(QFileInfo(path).absoluteFilePath()) + QLatin1Char('/');
    }
    // Sorted, a path that holds others comes right before the first of them.
    std::sort(cleaned.begin(), cleaned.end());
    for (qsizetype i = 1; i < cleaned.size(); ++i)
        if (cleaned[i].startsWith(cleaned[i - 1]))
            return false;
    return true;
}

// Signs the paths in their order, or, when they are independent items, on
// worker threads; either way the reports come out in the order of the
// paths. Each signed file replaces the old one atomically, unsynced;
// independent items share one look per folder for leftovers of killed
// saves. Returns the worst exit code.
int signAll(const Options& o, const IdentityStore& store, const SigningOptions& options) {
    const bool independent = o.paths.size() > 1 && independentItems(o.paths);
    int worst = 0;
    if (!independent) {
        for (const QString& path : o.paths) {
            QStringList lines;
            worst = std::max(worst, sign(path, o, store, options, lines));
            for (const QString& line : lines)
                say(line);
        }
        return worst;
    }
    std::vector<QStringList> lines(size_t(o.paths.size()));
    std::vector<int> codes(lines.size(), 0);
    fw::SaveBatch batch;
    SigningOptions shared = options;
    shared.saveBatch = &batch;
    forEachParallel(lines.size(), [&](size_t i) { codes[i] = sign(o.paths[qsizetype(i)], o, store, shared, lines[i]); },
                    Waits::Files);
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const QString& line : lines[i])
            say(line);
        worst = std::max(worst, codes[i]);
    }
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    Options o;
    if (!parse(args, o))
        return usage();
    const IdentityStore store = IdentityStore::open();
    int worst = 0;
    auto record = [&](int code) { worst = std::max(worst, code); };

    if (o.operation == Operation::Sign) {
        SigningOptions options;
        options.deep = o.deep;
        options.dryRun = o.dryRun;
        options.runtime = o.runtime;
        options.identifier = o.identifier;
        if (o.entitlements) {
            const fw::CheckedRead read = fw::readRegularFile(*o.entitlements, 1 << 20);
            if (read.error) {
                say(QStringLiteral("Failed to parse entitlements: ") + read.error->message);
                return 1;
            }
            options.entitlements = read.data;
        }
        if (o.identity.trimmed().isEmpty()) {
            say(QStringLiteral("no identity given"));
            return 2;
        }
        if (o.identity != QLatin1String("-")) {
            auto found = store.match(o.identity);
            if (!found) {
                say(found.message());
                return 1;
            }
            const Identity& identity = *found;
            if (!identity.certificate.validOn(QDateTime::currentDateTimeUtc())) {
                say(QStringLiteral("%1: this identity cannot be used for signing code: its certificate is not valid now")
                        .arg(o.identity));
                return 1;
            }
            const ChainResult chain = store.evaluate(identity.certificate, identity.extraCertificates);
            if (!chain.trusted)
                say(QStringLiteral("Warning: unable to build chain to self-signed root for signer \"%1\"").arg(identity.label));
            // Code that signs but fails its own designated requirement fails
            // every later check; say so now, with the reason, rather than
            // leave the user to find out from a verification.
            RequirementContext context;
            context.identifier = QStringLiteral("signed.code");
            context.chain = chain.chain;
            context.anchorTrusted = chain.trusted;
            context.anchorProblem = chain.problem;
            const QString why = unsatisfiedReason(designatedRequirement(context.identifier, identity.certificate), context);
            if (!why.isEmpty())
                say(QStringLiteral("Warning: code signed by \"%1\" will not satisfy its designated requirement: %2")
                        .arg(identity.label, why));
            options.identity = identity;
            options.chain = chain.chain;
        }
        return signAll(o, store, options);
    }
    for (const QString& path : o.paths)
        record(o.operation == Operation::Display ? display(path, o, store) : verify(path, o, store));
    return worst;
}
