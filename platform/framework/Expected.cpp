/*
 * Builds the two forms of error sentence, each opening with the last component of the path in
 * curly quotes.
 */
#include "framework/Expected.h"

#include <QFileInfo>

#include <cstring>

namespace fw {

namespace {
QString quotedName(const QString& path) {
    return QStringLiteral("\u201c") + QFileInfo(path).fileName() + QStringLiteral("\u201d");
}
} // namespace

Error errnoError(const QString& path, const QString& what, int code) {
    // One arg call fills all three places together, so a "%2" inside a file name stays as it is.
    return Error{code, QStringLiteral("%1 %2: %3").arg(quotedName(path), what, QString::fromLocal8Bit(std::strerror(code)))};
}

Error ruleError(const QString& path, const QString& reason) {
    return Error{0, QStringLiteral("%1 %2").arg(quotedName(path), reason)};
}

} // namespace fw
