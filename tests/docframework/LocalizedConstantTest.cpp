// A localisable constant reads the user's language's text, and a language
// whose texts the program has not installed reads the English text instead
// of the user's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "docframework/standardConstants.h"

namespace {

class FrenchTexts : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* key, const char*, int) const override {
        if (qstrcmp(context, "Crateloom") == 0 && qstrcmp(key, "standardConstants.cancel") == 0)
            return QStringLiteral("Annuler");
        return {};
    }
};

TEST(LocalizedConstant, TheUsersLanguageReadsItsTextAndAnotherLanguageReadsEnglish) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    FrenchTexts french;
    QCoreApplication::installTranslator(&french);
    const struct {
        const char* language;
        const char* expected;
    } cases[] = {{"", "Annuler"}, {"fr", "Annuler"}, {"fr_CA", "Annuler"}, {"de", "Cancel"}, {"en", "Cancel"}};
    for (const auto& c : cases)
        EXPECT_EQ(standardConstants::cancel(QString::fromLatin1(c.language)).toStdString(), c.expected) << c.language;
    QCoreApplication::removeTranslator(&french);
    QLocale::setDefault(before);
    EXPECT_EQ(standardConstants::cancel(QStringLiteral("fr")).toStdString(), "Cancel") << "no texts installed";
}

} // namespace
