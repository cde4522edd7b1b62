/*
 * Keeps two constants at the top level of a user's script in step with the document.
 * createPreBuildScriptFile reads the present file, or starts from empty content, and passes it
 * with the document's two states to updatedPreBuildScript. That applies updateConstant once per
 * constant, and the file is written only if something changed.
 */
#include "buildscripts/PreBuildScript.h"

#include <QFileInfo>

#include "docframework/FileTypes.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "framework/SafeFiles.h"

namespace buildscripts {

namespace {

constexpr qint64 kMaxScriptSize = 64 * 1024 * 1024;

// Gives, for example, const isSandboxed = "True", without a line end.
QByteArray constantLine(const char* name, bool value) {
    return QByteArray("const ") + name + " = \"" + (value ? "True" : "False") + '"';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct Found {
    qsizetype start = -1; // where the constant's text begins
    qsizetype end = -1;   // the end of its line (before any line end)
};

// The first line that begins, blanks aside, with "const <name> =" and, when
// value is given, holds that value right after (letter case ignored).
Found findConstant(const QByteArray& content, const char* name, const QByteArray* exact) {
    // Lowercasing keeps the length, so positions found in this copy are valid in the original
    // content too.
    const QByteArray lower = content.toLower();
    const QByteArray head = QByteArray("const ") + QByteArray(name).toLower() + " =";
    qsizetype lineStart = 0;
    while (lineStart <= lower.size()) {
        qsizetype lineEnd = lower.size();
        // Either character ends a line. With \r\n this yields an extra empty line in between,
        // which matches nothing.
        for (qsizetype i = lineStart; i < lower.size(); ++i)
            if (lower[i] == '\n' || lower[i] == '\r') {
                lineEnd = i;
                break;
            }
        qsizetype p = lineStart;
        while (p < lineEnd && isBlank(lower[p]))
            ++p;
        const QByteArrayView line(lower.constData() + p, lineEnd - p);
        if (exact ? line.startsWith(exact->toLower()) : line.startsWith(head))
            return {p, lineEnd};
        if (lineEnd >= lower.size())
            break;
        lineStart = lineEnd + 1;
    }
    return {};
}

// Returns whether the content was changed. A line with the wanted value settles it; otherwise a
// line with the opposite value is rewritten, and failing that a new line goes in at the top.
bool updateConstant(QByteArray& content, const char* name, bool wanted) {
    const QByteArray want = constantLine(name, wanted);
    if (findConstant(content, name, &want).start >= 0)
        return false;
    for (bool other : {true, false}) {
        const QByteArray old = constantLine(name, other);
        const Found f = findConstant(content, name, &old);
        if (f.start >= 0) {
            // Replaces just the constant's own bytes, so indentation before it and a remark after
            // it survive.
            content.replace(f.start, old.size(), want);
            return true;
        }
    }
    content.prepend(want + '\n');
    return true;
}

} // namespace

QString preBuildScriptName() {
    QString extension = QStringLiteral("xojo_script");
    if (const FileTypeRef type = XojoFormats::xojo_script_file()) {
        // Takes the first of the semicolon-separated extensions and drops a leading dot:
        // ".abc;.def" gives "abc". An empty list keeps the default.
        const QString e = type->extensions.split(QLatin1Char(';')).value(0).trimmed();
        if (!e.isEmpty())
            extension = e.startsWith(QLatin1Char('.')) ? e.mid(1) : e;
    }
    return QStringLiteral("preBuildScript.") + extension;
}

std::optional<QByteArray> updatedPreBuildScript(const QByteArray& content, bool appStore, bool sandboxed) {
    QByteArray out = content;
    // Both calls run before the results are tested; joined directly with ||, a change to the first
    // constant would skip the second.
    const bool a = updateConstant(out, "isAppStoreEdition", appStore);
    const bool s = updateConstant(out, "isSandboxed", sandboxed);
    if (!a && !s)
        return std::nullopt;
    return out;
}

bool createPreBuildScriptFile(crateloomDocument& document, QString& failedName) {
    // Set before the first possible failure, so the caller has a name to show whichever step
    // fails.
    failedName = preBuildScriptName();
    const fw::FileRef folder = document.dataFolder();
    if (!folder)
        return false;
    const QString path = folder->child(failedName)->nativePath();
    QByteArray content;
    // exists() follows links and is false for a dangling one. The second test sends that case to
    // the read as well, which refuses links, instead of treating it as a new file.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        fw::CheckedRead read = fw::readRegularFile(path, kMaxScriptSize, fw::FinalLink::Refuse);
        if (read.error)
            return false;
        content = std::move(read.data);
    }
    const auto signing = document.codesigning();
    // A document without signing settings counts as not sandboxed.
    const auto updated = updatedPreBuildScript(content, document.isForTheAppStore(), signing && signing->useSandbox());
    if (!updated)
        return true;
    return !fw::saveAtomically(path, *updated);
}

} // namespace buildscripts
