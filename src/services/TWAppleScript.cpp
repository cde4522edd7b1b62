/*
 * Runs a stored command through PrivilegedRunner and turns its outcome into the text AppleScript
 * would give. Whether m_command is set decides everything: shellScript fills it, while an object
 * made from source text leaves it empty and can only report an error. Success and failure both
 * come back as a plain string, so a caller that must tell them apart looks at errorMessage after
 * execute.
 */
#include "services/TWAppleScript.h"

#include "bridge/ObjCGuard.h"
#include "macos/Foundation.h"
#include "services/PrivilegedRunner.h"

namespace {

// Cocoa's text form of the error-information dictionary.
QString errorDescription(const QString& message, int64_t number) {
    // The text is taken before the dictionary is released and the pool ends, so it doesn't depend
    // on either object.
    return objcGuard([&] {
        macos::AutoreleasePool pool;
        macos::NSMutableDictionary* info = macos::NSMutableDictionary::make();
        info->setObject(macos::NSString::stringWithString(message), QStringLiteral("NSAppleScriptErrorMessage"));
        info->setObject(macos::NSString::stringWithString(message), QStringLiteral("NSAppleScriptErrorBriefMessage"));
        info->setObject(macos::NSNumber::numberWithLongLong(number), QStringLiteral("NSAppleScriptErrorNumber"));
        const QString text = info->description();
        info->release();
        return text;
    });
}

// AppleScript hands back a command's output with carriage returns and
// without the last line end.
QString asScriptResult(const QByteArray& output) {
    // CRLF is folded to LF first, so that each line end becomes one carriage return. Only one
    // final line end goes: "a\r\nb\n\n" becomes "a\nb\n" and then "a\rb\r"... with the last step
    // giving "a\rb\r".
    QString text = QString::fromUtf8(output);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return text;
}

} // namespace

TWAppleScript::TWAppleScript(const QString& source) : m_source(source) {}

std::unique_ptr<TWAppleScript> TWAppleScript::shellScript(const QString& program, const QStringList& arguments) {
    // The default constructor is private, which std::make_unique can't reach, hence the plain new.
    std::unique_ptr<TWAppleScript> script(new TWAppleScript());
    script->m_command = Command{program, arguments};
    return script;
}

QString TWAppleScript::source() const {
    if (m_command)
        return PrivilegedRunner::commandText(m_command->program, m_command->arguments);
    return m_source;
}

QString TWAppleScript::execute() {
    m_errorMessage.clear();
    if (!m_command) {
        if (m_source.isEmpty())
            return {};
        m_errorMessage = QStringLiteral("AppleScript is not available on this system.");
        return errorDescription(m_errorMessage, -1);
    }
    const PrivilegedRunner::Outcome outcome = PrivilegedRunner::run(m_command->program, m_command->arguments);
    if (outcome.succeeded())
        return asScriptResult(outcome.standardOutput);
    // Without a normal exit there is no exit code to report, so the number is -1 and the text is
    // the runner's own reason.
    if (!outcome.started || !outcome.exitedNormally) {
        m_errorMessage = outcome.problem;
        return errorDescription(m_errorMessage, -1);
    }
    QString message = QString::fromUtf8(outcome.standardError).trimmed();
    if (message.isEmpty())
        message = QString::fromUtf8(outcome.standardOutput).trimmed();
    // A silent command gets a sentence with its exit code here, while the returned description
    // keeps the empty message and carries the code as its number.
    m_errorMessage = message.isEmpty() ? QStringLiteral("The command ended with the exit code %1.").arg(outcome.exitCode)
                                       : message;
    return errorDescription(message, outcome.exitCode);
}
