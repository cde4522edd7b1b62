/*
 * Builds the text of the quarantine attribute and writes it to an item. setQuanrantine reads the
 * clock once and hands that instant to quarantineValue, so the time field and the identifier
 * describe the same moment.
 */
#include "wraprun/setQuanrantine.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>

#include "ExtendedAttributes.h"

namespace wraprun {

QString quarantineValue(const fw::FileRef& item, const QString& agentName, const QDateTime& now) {
    // The date and time are written in the user's locale, so the same instant gives another
    // identifier under another locale.
    const QLocale locale;
    const QString source = locale.toString(now.date(), QLocale::LongFormat)
                           + locale.toString(now.time(), QLocale::LongFormat) + agentName + item->name()
                           + QStringLiteral("wrappingApplication");
    const QString h = QString::fromLatin1(
        QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
    // The 32 hexadecimal digits of the MD5 digest are cut into groups of 8, 4, 4, 4 and 12.
    const QString identifier = h.mid(0, 8) + QLatin1Char('-') + h.mid(8, 4) + QLatin1Char('-') + h.mid(12, 4)
                               + QLatin1Char('-') + h.mid(16, 4) + QLatin1Char('-') + h.mid(20, 12);
    const QString time = QString::number(now.toSecsSinceEpoch(), 16);
    return QStringLiteral("0002;") + time + QLatin1Char(';') + agentName + QLatin1Char(';') + identifier;
}

bool setQuanrantine(const fw::FileRef& item, const QString& agentName) {
    // Must come first, as quarantineValue reads the item's name without a test.
    if (!item)
        return false;
    const QByteArray value = quarantineValue(item, agentName, QDateTime::currentDateTime()).toUtf8();
    return commands::writeAttribute(QFile::encodeName(item->nativePath()).toStdString(), "com.apple.quarantine",
                                 value.toStdString(), true)
           == 0;
}

} // namespace wraprun
