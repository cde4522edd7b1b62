/*
 * Gathers the facts of an application bundle for a report and turns them into coloured label
 * texts. GatheringInput::of first collects what is needed from the document; gatherFacts then
 * works from that input, a log callback, a scanner and a stop flag. It starts the signing tools
 * and the bundle scan on threads of their own, reads the property list values, the executable and
 * the framework meanwhile, and takes the other results at the end. A fact that could not be had is
 * either a placeholder text or a key left out, and factLabels has a fallback for the latter.
 */
#include "report/ApplicationFacts.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "bridge/NSDictionary.h"
#include "bridge/NSLocale.h"
#include "document/SigningServices.h"
#include "document/XojoVersionDatabase.h"
#include "document/crateloomDocument.h"
#include "executables/MachO.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "report/ReportTexts.h"
#include "services/ShellProcess.h"
#include "wraprun/StepTools.h"
#include "wraprun/codeSigningFunctions.h"

namespace report {

namespace {

// More than a display text: gatherFacts and factLabels compare against it to decide whether a fact
// is still open.
const QString kUnknown = QStringLiteral("<unknown>");
const QString kRunLine = QStringLiteral("appInformationControl.informationObtainerThread.Run ");

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// nullopt means that the key is absent. A key that is present with an empty text gives an empty
// string, so value_or at the callers replaces only a missing key.
std::optional<QString> textOf(const NSDictionary& d, const QString& key) {
    if (!d.hasKey(key))
        return std::nullopt;
    return d.lookup(key, fw::Variant()).toText();
}

// A failure that the framework would raise as a nil-object error here: the
// system log hears of it, the document log too, and the gathering goes on.
void failed(const LogFunction& log, const QString& message) {
    fw::systemLog(kRunLine + message);
    log(message);
}

// A question to a tool asked on a thread of its own while the gathering
// goes on: under the caller's limits, in a stop group of its own, so that an
// answer no longer wanted, or a gathering stopped meanwhile, cuts it short.
template <typename Answer>
class ToolBeside {
public:
    // The thread starts in the body, not in the initialiser list: m_thread is declared before the
    // mutex, the condition, the flag and the answer, all of which the new thread uses and which
    // must exist by then.
    explicit ToolBeside(std::function<Answer()> ask) : m_group(std::make_shared<ShellProcess::StopGroup>()) {
        // Read here, on the calling thread, and set up again inside the new one by ToolLimitScope,
        // so the tool runs under the limits of whoever asked.
        const wraprun::ToolLimits limits = wraprun::currentToolLimits();
        m_thread = std::thread([this, limits, ask = std::move(ask)] {
            Answer answer;
            {
                ShellProcess::StopGroup::Scope group(m_group);
                wraprun::ToolLimitScope scope(limits.timeoutMs, limits.maxOutputBytes);
                answer = ask();
            }
            // Answer and flag change under one lock, so a waiter that sees m_done also finds the
            // finished answer. The question itself ran outside the lock, which lets take look at
            // the stop flag in the meantime.
            std::lock_guard lock(m_mutex);
            m_answer = std::move(answer);
            m_done = true;
            m_changed.notify_all();
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so an answer nobody took
    // is cut short and joined here.
    ~ToolBeside() { cancel(); }
    ToolBeside(const ToolBeside&) = delete;
    ToolBeside& operator=(const ToolBeside&) = delete;

    // Waits for the answer; a stop meanwhile stops the tool.
    Answer take(const std::atomic<bool>& stop) {
        {
            std::unique_lock lock(m_mutex);
            // The stop flag wakes nobody, so it is polled every 5 ms. A stop does not end the
            // wait: the group is stopped again on each round until the question has returned, and
            // take then hands back whatever answer that left.
            while (!m_changed.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_done; }))
                if (stop.load())
                    m_group->stop(200);
        }
        join();
        // Read without the lock because the thread has ended. The member is copied, not moved out,
        // so a second take would return the same answer.
        return m_answer;
    }
    // After take the thread is already joined and this returns at once, so the destructor stops
    // nothing that has finished.
    void cancel() {
        if (!m_thread.joinable())
            return;
        m_group->stop(200);
        join();
    }

private:
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::shared_ptr<ShellProcess::StopGroup> m_group;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    Answer m_answer{};
};

// What codesign and Gatekeeper said of the bundle.
struct SignatureAnswer {
    bool codesignPresent = false;
    QString authority;              // empty when unsigned
    std::optional<QString> verdict; // Gatekeeper's; nullopt when it was not asked
};
// The signature's entitlements, asked only of a signed bundle.
struct EntitlementsAnswer {
    // Stays nullopt for an unsigned bundle, for which the question is not put at all.
    std::optional<bool> found;
    QString text;
};

// The signature's questions, asked from the gathering's start on, beside
// the steps that read the bundle: codesign first, then on the same thread
// Gatekeeper as soon as codesign has named the authority (never for an App
// Store one), and beside it the entitlements query. Gatekeeper's is the
// longest wait of the report; it starts no later than the authority allows.
class SignatureQuestions {
public:
    // The bundle reference is copied into both questions, but the signature's thread keeps a
    // reference to stop, so the flag must outlive this object. Both threads also use members
    // through this, which is why the promise and its future are declared ahead of them.
    SignatureQuestions(const fw::FileRef& bundle, const std::atomic<bool>& stop)
        : m_authorityNamed(m_authority.get_future()),
          m_entitlements([this, bundle] {
              EntitlementsAnswer answer;
              // Blocks this thread until the signature's thread has named the authority. A future
              // gives its value only once, and this is the one place that reads it.
              if (!m_authorityNamed.get().isEmpty())
                  answer.found = wraprun::codeSigningFunctions::entitlements(bundle, answer.text);
              return answer;
          }),
          m_signature([this, bundle, &stop] {
              using Signing = wraprun::codeSigningFunctions;
              SignatureAnswer answer;
              answer.codesignPresent = wraprun::toolPresent(Signing::codesignMacPath());
              if (answer.codesignPresent) {
                  QString authority;
                  if (Signing::codeSignature(bundle, authority) && !authority.isEmpty())
                      answer.authority = authority;
              }
              // Set on the way through whether or not codesign is present or named anyone: the
              // entitlements thread waits for it and would otherwise hang or fail. It comes before
              // Gatekeeper so that the two remaining queries can overlap.
              m_authority.set_value(answer.authority);
              // A stop, an App Store authority or an unavailable Gatekeeper all leave the verdict
              // nullopt; gatherFacts works out again which of them it was.
              if (!stop.load() && !identityMenu::isAppStoreApplication(answer.authority) && Signing::gateKeeperAvailable())
                  answer.verdict = Signing::gateKeeperVerify(bundle);
              return answer;
          }) {}

    SignatureAnswer signature(const std::atomic<bool>& stop) { return m_signature.take(stop); }
    EntitlementsAnswer entitlements(const std::atomic<bool>& stop) { return m_entitlements.take(stop); }

private:
    // The authority as soon as codesign has named it (empty: none).
    std::promise<QString> m_authority;
    std::future<QString> m_authorityNamed;
    // Made before, and so ended after, the question it waits on.
    ToolBeside<EntitlementsAnswer> m_entitlements;
    // Declared last and so destroyed first: its thread is joined, with the authority set, before
    // the entitlements question that waits for that value is ended.
    ToolBeside<SignatureAnswer> m_signature;
};

} // namespace

// Fills the input as far as the document allows. Without a bundle only the file and the tool are
// set; without an info dictionary the executable and the identifier are added, and the return
// comes before hasInfoPlist is set, which gatherFacts later logs as a failure.
GatheringInput GatheringInput::of(const crateloomDocument& document) {
    GatheringInput in;
    in.bundleFile = document.file();
    in.developedWith = document.developedWith;
    const std::shared_ptr<TWBundle> bundle = document.applicationBundle;
    if (!bundle)
        return in;
    in.executableFile = bundle->executableFile;
    in.bundleIdentifier = bundle->bundleIdentifier();
    const NSDictionaryRef info = bundle->infoDictionary;
    if (!info)
        return in;
    in.hasInfoPlist = true;
    in.shortVersion = textOf(*info, QStringLiteral("CFBundleShortVersionString")).value_or(QString());
    // Kept optional, unlike the short version: a missing build number is shown as unknown, whereas
    // a missing short version merely drops out of the combined text.
    in.bundleVersion = textOf(*info, QStringLiteral("CFBundleVersion"));
    if (const auto region = textOf(*info, QStringLiteral("CFBundleDevelopmentRegion"))) {
        // Turns the region code into a readable language name; without a current locale the code
        // itself, such as "en", is used.
        const auto locale = NSLocale::currentLocale();
        in.developmentLanguage = locale ? locale->displayNameForKey(QStringLiteral("kCFLocaleIdentifierKey"), *region)
                                        : *region;
    }
    in.minOSVersion = textOf(*info, QStringLiteral("LSMinimumSystemVersion"));
    // The key the Info.plist files carry, and the spelling this report has
    // always looked for.
    in.hasPrincipalClass = info->hasKey(QStringLiteral("NSPrincipalClass")) || info->hasKey(QStringLiteral("NSPrincipleClass"));
    in.requiresCarbon = info->lookup(QStringLiteral("LSRequiresCarbon"), false).toBool();
    return in;
}

// Compares canonical paths, so a symbolic link inside the folder that leads elsewhere does not
// count as inside. Both must exist, since a canonical path is empty otherwise. The added slash
// keeps "/Apps/A.app2/x" from passing as part of "/Apps/A.app"; the folder itself counts as
// inside.
bool liesInside(const fw::FileRef& item, const fw::FileRef& folder) {
    if (!item || !folder)
        return false;
    const QString inner = QFileInfo(item->nativePath()).canonicalFilePath();
    const QString outer = QFileInfo(folder->nativePath()).canonicalFilePath();
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
}

// Searches the file chunk by chunk instead of loading it whole. nullopt means there was nothing to
// search for or the file could not be opened or read; false means that the needle was not met
// before the end, the limit or a stop.
std::optional<bool> binaryContains(const fw::FileRef& file, const QByteArray& needle, const std::atomic<bool>& stop,
                                   qint64 maxBytes) {
    if (!file || needle.isEmpty())
        return std::nullopt;
    fw::CheckedOpen opened = fw::openRegularFile(file->nativePath());
    if (opened.error)
        return std::nullopt;
    constexpr qsizetype kChunk = 1 << 20;
    // One byte less than the needle is carried from chunk to chunk: for "NSApplication", 13 bytes,
    // that is 12. A match split between two reads is then whole in the next search, while the
    // carried bytes alone can never hold a match. The buffer has room for them plus a full chunk.
    const qsizetype overlap = needle.size() - 1;
    QByteArray buffer(kChunk + overlap, Qt::Uninitialized);
    qsizetype kept = 0; // bytes carried over from the last chunk
    qint64 total = 0;
    // The limit is checked between reads, so the last chunk may pass it: a limit of 1.5 MiB lets
    // two chunks, 2 MiB, be searched.
    while (total < maxBytes && !stop.load()) {
        const ssize_t got = fw::readFully(opened.fd.get(), buffer.data() + kept, size_t(kChunk));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        total += got;
        const qsizetype filled = kept + qsizetype(got);
        if (QByteArrayView(buffer.constData(), filled).indexOf(needle) >= 0)
            return true;
        // After a very short read there may be fewer bytes than the overlap, and then all are
        // kept. The move has to be memmove, as source and target can overlap: with 20 bytes filled
        // and 12 kept, bytes 8 to 19 go to 0 to 11.
        kept = std::min(overlap, filled);
        std::memmove(buffer.data(), buffer.constData() + filled - kept, size_t(kept));
    }
    return false;
}

bool entitlementsSandboxed(const QString& entitlementsText) {
    const NSDictionaryRef d = NSDictionary::dictionaryWithString(entitlementsText);
    if (!d || !d->hasKey(QStringLiteral("com.apple.security.app-sandbox")))
        return false;
    const fw::Variant v = d->lookup(QStringLiteral("com.apple.security.app-sandbox"), false);
    // Only a real boolean true counts. A text "YES" or a number 1 under the same key is reported
    // as not sandboxed.
    return v.kind() == fw::Kind::Boolean && v.toBool();
}

// Fills the report in a fixed order of steps and keeps going when one fails. Until it returns, the
// scanner belongs to the scanning thread and must not be used elsewhere.
std::shared_ptr<fw::Dictionary> gatherFacts(const GatheringInput& input, const LogFunction& log,
                                            AppScanner2014r2NTV& scanner, const std::atomic<bool>& stop) {
    auto report = fw::Dictionary::make();
    const QString slashes(49, QLatin1Char('/'));
    log(QString());
    log(slashes);
    log(QStringLiteral("// Begin scanning the application for information"));
    log(slashes);
    log(QString());

    // The signature's questions and the walk of the bundle read only the
    // bundle: they run beside the steps before theirs, which keep their
    // order and their log lines, and each is taken where its step stands.
    // The tools go first, as theirs is the longer wait.
    std::optional<SignatureQuestions> signature;
    // When this is skipped, none of the signature, sandbox and Gatekeeper keys are set, and
    // factLabels shows its "not signed" text for each.
    if (!stop.load() && input.bundleFile)
        signature.emplace(input.bundleFile, stop);
    // A jthread joins when destroyed, so even an exception that leaves this function waits for the
    // scan, which holds the scanner by reference.
    std::jthread scanning;
    if (!stop.load() && input.bundleFile && input.bundleFile->exists())
        scanning = std::jthread([&scanner, bundle = input.bundleFile] { scanner.scan(bundle); });

    // The Info.plist.
    if (!input.hasInfoPlist)
        failed(log, QStringLiteral("The application has no readable \"Info.plist\"."));
    report->setValue(QStringLiteral("bundleID"), input.bundleIdentifier.isEmpty() ? kUnknown : input.bundleIdentifier);
    const QString build = input.bundleVersion.value_or(kUnknown);
    // Short version "2.1" with build "340" gives "2.1 (340)"; without a short version it is "340",
    // and without a build "2.1 (<unknown>)".
    report->setValue(QStringLiteral("bundleVersion"),
                     input.shortVersion.isEmpty() ? build : input.shortVersion + QStringLiteral(" (") + build + QLatin1Char(')'));
    if (input.developmentLanguage)
        report->setValue(QStringLiteral("developmentLanguage"), *input.developmentLanguage);
    report->setValue(QStringLiteral("minOSVersion"), input.minOSVersion.value_or(kUnknown));

    // The main executable.
    std::optional<MachO> executable;
    if (!input.executableFile) {
        failed(log, QStringLiteral("The application has no executable file."));
    } else {
        MachO read = MachO::readfile(input.executableFile);
        // Missing architectures are the sign of a failed read. The executable is set only after a
        // good one, so the later steps need only test whether it is there.
        if (!read.Architectures) {
            failed(log, QStringLiteral("Unable to read the application's executable: ") +
                            (read.Error.isEmpty() ? kUnknown : read.Error));
        } else {
            report->setValue(QStringLiteral("Architecture"), read.Architectures->stringValue());
            executable = std::move(read);
        }
    }

    // The development tool and the framework.
    QString tool = kUnknown;
    QString framework = kUnknown;
    switch (input.developedWith) {
    case crateloomDocument::toolXojo:
        if (executable) {
            // The library's path tells the two generations apart. Without "XojoFramework" the name
            // becomes "Real Studio" even if the older library is not found either; the path is
            // then empty, and the version and framework texts say that they could not be had.
            QString frameworkPath = executable->hasLibraryViaName(QStringLiteral("XojoFramework"));
            if (!frameworkPath.isEmpty()) {
                tool = QStringLiteral("Xojo");
            } else {
                tool = QStringLiteral("Real Studio");
                frameworkPath = executable->hasLibraryViaName(QStringLiteral("rbframework.dylib"));
            }
            log(QStringLiteral("FrameworkPath: ") + frameworkPath);
            fw::FileRef frameworkFile = frameworkPath.isEmpty() ? nullptr : executable->libraryFile(frameworkPath);
            // A path that leads outside the application is not read.
            if (frameworkFile && (!frameworkFile->exists() || !liesInside(frameworkFile, input.bundleFile)))
                frameworkFile = nullptr;
            if (!frameworkFile)
                log(QStringLiteral("Unable to get the Xojo Framework file."));
            std::optional<MachO> binary;
            if (frameworkFile)
                binary = MachO::readfile(frameworkFile);
            if (!binary) {
                log(QStringLiteral("Unable to get the Xojo Framework"));
                tool += QStringLiteral(" Unable to get version");
                framework = QStringLiteral("Unable to get framework");
            } else if (!binary->Error.isEmpty()) {
                log(QStringLiteral("Unable to read the Xojo Framework, error: ") + binary->Error);
                tool += QStringLiteral(" Unable to get version");
                framework = QStringLiteral("Unable to get framework");
            } else {
                const auto db = XojoVersionDatabase::shared();
                if (!db)
                    failed(log, QStringLiteral("The framework version database could not be read."));
                // A known UUID replaces the name by the database's own. An unknown one is
                // appended, giving "Xojo unknown (UUID)", and is logged; a missing database ends
                // the same way.
                if (const auto found = db ? db->lookup(binary->UUID) : std::nullopt) {
                    tool = found->first;
                } else {
                    tool += QStringLiteral(" unknown (") + binary->UUID + QLatin1Char(')');
                    log(QStringLiteral("Unknown Xojo Framework UUID: ") + binary->UUID);
                }
                if (binaryContains(frameworkFile, QByteArrayLiteral("NSApplication"), stop).value_or(false)) {
                    framework = QStringLiteral("Cocoa");
                    log(QStringLiteral("Xojo Framework contains \"NSApplication\", assuming it's the Cocoa framework."));
                } else {
                    framework = QStringLiteral("Carbon");
                }
            }
        }
        break;
    case crateloomDocument::toolMono: tool = QStringLiteral("Microsoft .NET && Mono"); break;
    case crateloomDocument::toolFileMaker: {
        tool = QStringLiteral("FileMaker");
        const fw::FileRef engine =
            input.bundleFile ? fw::FileHandle::make(input.bundleFile->nativePath() +
                                                    QStringLiteral("/Contents/Frameworks/FMEngine.framework/Versions/A/Resources/Info.plist"))
                             : nullptr;
        if (engine && engine->exists()) {
            // An engine property list that resolves to a place outside the bundle is treated like
            // an unreadable one. If there is no engine at all, the plain name stands and nothing
            // is logged.
            const NSDictionaryRef plist =
                liesInside(engine, input.bundleFile) ? NSDictionary::dictionaryWithContentsOfFolderItem(engine) : nullptr;
            if (plist)
                tool += QLatin1Char(' ') + textOf(*plist, QStringLiteral("CFBundleVersion")).value_or(kUnknown);
            else
                failed(log, QStringLiteral("Unable to read the FileMaker engine's \"Info.plist\"."));
        }
        break;
    }
    case crateloomDocument::toolLiveCode: tool = QStringLiteral("LiveCode"); break;
    case crateloomDocument::toolPython: tool = QStringLiteral("py2app"); break;
    case crateloomDocument::toolQt: tool = QStringLiteral("Probably C - with Nokia's QT Framework"); break;
    case crateloomDocument::toolObjectiveC: tool = QStringLiteral("Probably C or Objective-C."); break;
    case crateloomDocument::toolSwift: tool = QStringLiteral("Apple's Swift"); break;
    case crateloomDocument::toolAppleScript:
        tool = QStringLiteral("Apple Script");
        framework = QStringLiteral("Cocoa");
        break;
    default: break;
    }
    report->setValue(QStringLiteral("developmentTool"), tool);

    // Guesses only where no step above settled the framework. "Unable to get framework" differs
    // from the unknown text, so that result is not overwritten here. A link to AppKit is tried
    // before the property list key, and with neither the framework stays unknown.
    if (same(framework, kUnknown)) {
        if (executable && !executable->hasLibraryViaName(QStringLiteral("AppKit")).isEmpty()) {
            log(QStringLiteral("Links to \"AppKit.Framework\", assuming this is a Cocoa application."));
            framework = QStringLiteral("Cocoa");
        } else if (input.hasPrincipalClass) {
            log(QStringLiteral("Info.plist contains \"NSPrincipleClass\", assuming that this is a Cocoa application."));
            framework = QStringLiteral("Cocoa");
        }
    }
    // The exact comparison works because the suffix is added only here; factLabels looks for
    // "Cocoa" within the text and so still finds it afterwards.
    if (same(framework, QStringLiteral("Cocoa")) && input.requiresCarbon)
        framework += QStringLiteral(" (requires the Carbon framework)");
    report->setValue(QStringLiteral("framework"), framework);

    // The code signature, the sandbox and Gatekeeper, unless stopped.
    if (signature) {
        // Both answers are taken even after a stop, which shortens the wait but still lets the
        // threads finish. By the time the first is back the authority has been named, so the
        // second waits only for its own query.
        const SignatureAnswer answer = signature->signature(stop);
        const EntitlementsAnswer entitlements = signature->entitlements(stop);
        if (answer.codesignPresent) {
            const bool signedByAuthority = !answer.authority.isEmpty();
            report->setValue(QStringLiteral("codeSignature"),
                             signedByAuthority ? answer.authority : appInformationControlTexts::kNotCodesigned());
            if (signedByAuthority) {
                // factLabels looks only for the presence of this key, so it must be set for a
                // signed bundle alone; a stored false would show as signed.
                report->setValue(QStringLiteral("isCodeSigned"), true);
                if (entitlements.found.value_or(false)) {
                    report->setValue(QStringLiteral("appSandboxed"), entitlementsSandboxed(entitlements.text)
                                                                         ? QStringLiteral("YES")
                                                                         : QStringLiteral("NO"));
                    report->setValue(QStringLiteral("sandBoxData"), entitlements.text);
                } else {
                    report->setValue(QStringLiteral("appSandboxed"), entitlements.text.isEmpty()
                                                                         ? QStringLiteral("No response from code sign command")
                                                                         : QStringLiteral("NO"));
                }
            }
        } else {
            report->setValue(QStringLiteral("codeSignature"), QStringLiteral("Not available"));
        }
        // Tested first because Gatekeeper is not asked about such a bundle, and its missing
        // verdict would otherwise read as "Not Available". After a stop the other two cases store
        // nothing.
        if (identityMenu::isAppStoreApplication(answer.authority)) {
            report->setValue(QStringLiteral("gateKeeper"), QStringLiteral("Not applicable - App Store submission certificate"));
        } else if (!stop.load() && answer.verdict) {
            report->setValue(QStringLiteral("gateKeeper"),
                             answer.verdict->isEmpty() ? QStringLiteral("No response from GateKepper command") : *answer.verdict);
        } else if (!stop.load()) {
            report->setValue(QStringLiteral("gateKeeper"), QStringLiteral("Not Available"));
        }
    }

    // The executables.
    if (scanning.joinable())
        scanning.join();
    // The scan has ended by here if it was ever started, so the caller may read the scanner as
    // soon as it has the report.
    return report;
}

// Reads the report through fallbacks, so one cut short by a stop can still be shown. Most colours
// follow from the finished text, not from a separate state.
FactLabels factLabels(const fw::Dictionary& report) {
    auto text = [&](const char* key, const QString& fallback) {
        return report.lookup(QString::fromLatin1(key), fallback).toText();
    };
    FactLabels l;
    l.bundleID.text = text("bundleID", kUnknown);
    l.bundleID.colour = same(l.bundleID.text, kUnknown) ? FactLabel::DarkRed : FactLabel::SystemText;
    l.bundleVersion.text = text("bundleVersion", kUnknown);
    l.minOSVersion.text = text("minOSVersion", kUnknown);
    l.developmentTool.text = text("developmentTool", kUnknown);
    const QString language = text("developmentLanguage", QString());
    if (!language.isEmpty())
        l.developmentTool.text += QStringLiteral(" (") + language + QLatin1Char(')');
    // A doubled ampersand of the tool's name shows as one, as in a caption.
    l.developmentTool.text.replace(QLatin1String("&&"), QLatin1String("&"));
    l.framework.text = text("framework", kUnknown) + QStringLiteral("; ") + text("Architecture", kUnknown);
    // Judged on the combined text, such as "Cocoa; x86_64", so the Carbon suffix does not turn a
    // Cocoa application red.
    l.framework.colour =
        l.framework.text.contains(QLatin1String("Cocoa"), Qt::CaseInsensitive) ? FactLabel::SystemText : FactLabel::DarkRed;
    const QString notSigned = appInformationControlTexts::kNotCodesigned();
    l.codeSignature.text = text("codeSignature", notSigned);
    l.codeSignature.colour = report.hasKey(QStringLiteral("isCodeSigned")) ? FactLabel::DarkGreen : FactLabel::DarkRed;
    l.gateKeeper.text = text("gateKeeper", notSigned);
    // Only the verdict "Accepted", in any case, is green; "Not Available" and the App Store text
    // are red as well.
    l.gateKeeper.colour = same(l.gateKeeper.text, QStringLiteral("Accepted")) ? FactLabel::DarkGreen : FactLabel::DarkRed;
    l.showEntitlements = report.hasKey(QStringLiteral("sandBoxData"));
    l.appSandboxed.text = text("appSandboxed", notSigned);
    // Green follows the verdict: entitlements without the sandbox are no sandbox.
    l.appSandboxed.colour = same(l.appSandboxed.text, QStringLiteral("YES")) ? FactLabel::DarkGreen : FactLabel::DarkRed;
    return l;
}

} // namespace report
