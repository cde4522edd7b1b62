#pragma once
// The choices for the application's App Store category
// ("LSApplicationCategoryType"): None, the Mac App Store's 40 categories
// and the separators that set the games apart, in the order a pop-up shows
// them. Nothing is kept between calls.
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace appStoreCategories {

struct Row {
    // What a pop-up row shows ("&&" of a caption already written as "&";
    // "-" for a separator).
    QString text;
    // The identifier to store; none for None and the separators.
    std::optional<QString> value;
};

// A new list of the 44 rows on every call; row 0 is None.
QList<Row> all();
// The same rows as (shown text, value) pairs, the value empty for None and
// the separators: the form a pop-up's rows take.
QList<std::pair<QString, QString>> popupRows();

// The localisable names (their English texts keep "&&" for "&").
QString kNone(const QString& language = {});
QString kBusiness(const QString& language = {});
QString kDeveloperTools(const QString& language = {});
QString kEducation(const QString& language = {});
QString kEntertainment(const QString& language = {});
QString kFinance(const QString& language = {});
QString kGames(const QString& language = {});
QString kGamesAction(const QString& language = {});
QString kGamesAdventure(const QString& language = {});
QString kGamesArcade(const QString& language = {});
QString kGamesBoard(const QString& language = {});
QString kGamesCard(const QString& language = {});
QString kGamesCasino(const QString& language = {});
QString kGamesDice(const QString& language = {});
QString kGamesEducational(const QString& language = {});
QString kGamesFamily(const QString& language = {});
QString kGamesKids(const QString& language = {});
QString kGamesMusic(const QString& language = {});
QString kGamesPuzzle(const QString& language = {});
QString kGamesRacing(const QString& language = {});
QString kGamesRolePlaying(const QString& language = {});
QString kGamesSimulation(const QString& language = {});
QString kGamesSports(const QString& language = {});
QString kGamesStrategy(const QString& language = {});
QString kGamesTrivia(const QString& language = {});
QString kGamesWord(const QString& language = {});
QString kGraphicsDesign(const QString& language = {});
QString kHealthcareFitness(const QString& language = {});
QString kLifestyle(const QString& language = {});
QString kMedical(const QString& language = {});
QString kMusic(const QString& language = {});
QString kNews(const QString& language = {});
QString kPhotography(const QString& language = {});
QString kProductivity(const QString& language = {});
QString kReference(const QString& language = {});
QString kSocialNetworking(const QString& language = {});
QString kSports(const QString& language = {});
QString kTravel(const QString& language = {});
QString kUtilities(const QString& language = {});
QString kVideo(const QString& language = {});
QString kWeather(const QString& language = {});

} // namespace appStoreCategories
