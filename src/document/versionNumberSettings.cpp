/*
 * Turns the version numbers read from an application into the pair to write, and fills the year
 * into plist text. process splits the bundle version at its dots and rearranges it by format and
 * stage options when it has more than three fields; shorter ones keep their form. wholeNumber
 * supplies the numeric tests, so a field with trailing text still counts by its leading digits.
 */
#include "document/versionNumberSettings.h"

#include <QStringList>

#include "docframework/Localized.h"

DOCFRAMEWORK_CONSTANT(versionNumberSettings::, "versionNumberSettings", kStageDevelopement,
                      QStringLiteral("Development"))
DOCFRAMEWORK_CONSTANT(versionNumberSettings::, "versionNumberSettings", kStageAlpha, QStringLiteral("Alpha"))
DOCFRAMEWORK_CONSTANT(versionNumberSettings::, "versionNumberSettings", kStageBeta, QStringLiteral("Beta"))
DOCFRAMEWORK_CONSTANT(versionNumberSettings::, "versionNumberSettings", kStageFinal, QStringLiteral("Final"))

int64_t versionNumberSettings::wholeNumber(const QString& field) {
    const QString t = field.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    int64_t n = 0;
    for (; i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'); ++i) {
        // The bound is 922337203685477579; ten times that plus 9 still fits in an int64_t, and so
        // does its negative.
        if (n > (INT64_MAX - 9) / 10)
            break; // an absurdly long field stops growing instead of overflowing
        n = n * 10 + (t[i].unicode() - '0');
    }
    return negative ? -n : n;
}

versionNumberSettings::VersionPair versionNumberSettings::process(const std::optional<VersionPair>& current,
                                                                   bool forTheAppStore) const {
    QString shortVersion = current ? current->first : QStringLiteral("Example 1.0");
    QString bundleVersion = current ? current->second : QStringLiteral("3.0.0.1.79");

    // This returns before the fallbacks below, so even an empty half of the pair comes back
    // unchanged.
    if (!alwaysApply() && !forTheAppStore)
        return {shortVersion, bundleVersion};

    if (bundleVersion.trimmed().isEmpty() && !shortVersion.trimmed().isEmpty())
        bundleVersion = shortVersion;

    const QStringList fields = bundleVersion.split(QLatin1Char('.'));
    if (fields.size() > 3) {
        const QString& major = fields[0];
        const QString& minor = fields[1];
        const QString& bug = fields[2];
        const QString& stage = fields[3];
        // With four fields the last one is the build and no stage word is added. "3.0.0.1.79" has
        // stage 1 and build 79: format 0 gives "3.0.0", while format 1 gives bundle version "79"
        // and, with includeStage, short version "Example 1.0 Alpha".
        const QString& build = fields.size() == 5 ? fields[4] : fields[3];
        const auto twoOrThree = [&] {
            QString v = major + QLatin1Char('.') + minor;
            if (wholeNumber(bug) >= 1)
                v += QLatin1Char('.') + bug;
            return v;
        };
        switch (format()) {
        case 0: bundleVersion = major + QLatin1Char('.') + minor + QLatin1Char('.') + bug; break;
        case 1: {
            bundleVersion = build;
            if (shortVersion.isEmpty())
                shortVersion = twoOrThree();
            if (fields.size() == 5 && includeStage()) {
                QString word;
                switch (wholeNumber(stage)) {
                case 0: word = kStageDevelopement(); break;
                case 1: word = kStageAlpha(); break;
                case 2: word = kStageBeta(); break;
                case 3: break;
                default: word = stage;
                }
                // Stage 3 leaves word empty, and trimmed then takes off the space that was added
                // for it.
                shortVersion = (shortVersion + QLatin1Char(' ') + word).trimmed();
            }
            const QString extra = additionalInfo();
            if (!extra.isEmpty())
                shortVersion += QLatin1Char(' ') + extra;
            // A build of zero or without leading digits can't serve as the bundle version:
            // "1.2.0.3.0" gives "1.2" and "1.2.4.3.0" gives "1.2.4".
            if (wholeNumber(build) == 0)
                bundleVersion = twoOrThree();
            break;
        }
        default: break;
        }
    }
    // This runs last so that an empty short version receives the rearranged number: format 0 with
    // "1.2.3.1.5" gives "1.2.3" for both.
    if (shortVersion.trimmed().isEmpty())
        shortVersion = bundleVersion;
    return {shortVersion, bundleVersion};
}

QString versionNumberSettings::replaceDynamicPlistVariables(const QString& text, const QDate& today) {
    static const QString placeholder = QStringLiteral("${year}");
    const qsizetype at = text.indexOf(placeholder, 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    QString out = text;
    // The year is padded on the left with zeros, so 987 becomes "0987".
    return out.replace(at, placeholder.size(), QString::number(today.year()).rightJustified(4, QLatin1Char('0')));
}
