#include "document/XojoVersionDatabase.h"

#include <QRegularExpression>

#include "bridge/ApplicationResources.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"

XojoVersionDatabase XojoVersionDatabase::parse(const QString& text) {
    static const QRegularExpression uuidForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}")));
    XojoVersionDatabase db;
    const QStringList blocks = text.split(QLatin1Char('}'));
    // The last piece follows the last "}": no block ends there.
    for (qsizetype b = 0; b + 1 < blocks.size(); ++b) {
        const QString& block = blocks.at(b);
        const qsizetype open = block.indexOf(QLatin1Char('{'));
        if (open < 0)
            continue;
        const QString version = block.left(open).trimmed();
        for (const QString& rawEntry : block.mid(open + 1).split(QLatin1Char(';'))) {
            const QString entry = rawEntry.trimmed();
            if (entry.isEmpty())
                continue;
            const qsizetype colon = entry.indexOf(QLatin1Char(':'));
            const QString uuid = (colon < 0 ? entry : entry.left(colon)).trimmed();
            if (!uuidForm.match(uuid).hasMatch())
                continue;
            const bool flag = entry.contains(QLatin1String(":True"), Qt::CaseInsensitive);
            db.m_entries.insert(uuid.toUpper(), {version, flag});
        }
    }
    return db;
}

XojoVersionDatabase XojoVersionDatabase::read(const fw::FileRef& file) {
    if (!file)
        return {};
    const fw::CheckedRead r = fw::readRegularFile(file->nativePath(), 8 * 1024 * 1024);
    if (r.error) {
        fw::systemLog(QStringLiteral("XojoVersionDatabase.read ") + r.error->message);
        return {};
    }
    return parse(QString::fromUtf8(r.data));
}

const XojoVersionDatabase& XojoVersionDatabase::shared() {
    static const XojoVersionDatabase db = [] {
        const fw::FileRef resources = Halyard2014::resources();
        return read(resources ? resources->child(QString::fromLatin1(kResourceName)) : nullptr);
    }();
    return db;
}

std::optional<std::pair<QString, bool>> XojoVersionDatabase::lookup(const QString& uuid) const {
    const auto it = m_entries.constFind(uuid.trimmed().toUpper());
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}
