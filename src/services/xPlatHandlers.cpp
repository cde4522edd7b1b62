#include "services/xPlatHandlers.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "bridge/NSObject.h"
#include "framework/Exceptions.h"

namespace xPlatHandlers {

namespace {

QLocale groupingLocale() {
    // The locale's own separators, with grouping forced on (the C locale
    // leaves it off by default).
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

QString integerText(qint64 value) { return groupingLocale().toString(value); }

QString realText(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    const QLocale locale = groupingLocale();
    QString text = locale.toString(value, 'f', 8);
    // Up to eight digits after the separator: trailing zeros go, and so does
    // the separator of a whole number.
    const QString decimal = locale.decimalPoint();
    const qsizetype point = text.lastIndexOf(decimal);
    if (point >= 0) {
        qsizetype end = text.size();
        while (end > point + decimal.size() && text.at(end - 1) == QLatin1Char('0'))
            --end;
        if (end == point + decimal.size())
            end = point;
        text.truncate(end);
    }
    if (text == locale.negativeSign() + QLatin1Char('0'))
        text = QStringLiteral("0");
    return text;
}

QString plainText(const fw::Variant& value) {
    try {
        return value.toText();
    } catch (const fw::IllegalCastException&) {
    }
    // Values without a text form of their own.
    if (const auto array = value.array()) {
        QStringList items;
        for (const fw::Variant& item : array->items())
            items.append(plainText(item));
        return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (const auto binding = value.object<NSObject>())
        return binding->description();
    return QStringLiteral("<object>");
}

QString describe(const fw::Dictionary& dictionary, const QString& indent, std::vector<const fw::Dictionary*>& path);

QString valueText(const fw::Variant& value, const QString& indent, std::vector<const fw::Dictionary*>& path) {
    switch (value.kind()) {
    case fw::Kind::Int32: return integerText(value.get<int32_t>());
    case fw::Kind::Single: return realText(double(value.get<float>()));
    case fw::Kind::Double: return realText(value.get<double>());
    case fw::Kind::Date: {
        const fw::Date& date = value.get<fw::Date>();
        return date.sqlDateTime() + QStringLiteral(" (") + QString::number(date.gmtOffset(), 'g', 15) +
               QStringLiteral(")");
    }
    case fw::Kind::Object:
        if (const auto nested = value.dictionary()) {
            // A dictionary that holds itself would never end.
            if (std::find(path.begin(), path.end(), nested.get()) != path.end())
                return QStringLiteral("\"<recursive>\"");
            return describe(*nested, indent + QLatin1Char('\t'), path);
        }
        break;
    default: break;
    }
    return QLatin1Char('"') + plainText(value) + QLatin1Char('"');
}

QString describe(const fw::Dictionary& dictionary, const QString& indent, std::vector<const fw::Dictionary*>& path) {
    path.push_back(&dictionary);
    QStringList lines;
    lines.append(indent + QLatin1Char('{'));
    for (qsizetype i = 0; i < dictionary.count(); ++i) {
        // The value is taken by position: a key that is no text would not
        // be found again under its text form.
        const QString key = plainText(dictionary.key(i));
        lines.append(indent + QLatin1Char('\t') + key + QStringLiteral(" = ") +
                     valueText(dictionary.valueAt(i), indent, path));
    }
    lines.append(indent + QLatin1Char('}'));
    path.pop_back();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString description(const fw::Dictionary& dictionary, const QString& indent) {
    std::vector<const fw::Dictionary*> path;
    return describe(dictionary, indent, path);
}

} // namespace xPlatHandlers
