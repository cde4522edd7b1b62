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
QString kNone();
QString kBusiness();
QString kDeveloperTools();
QString kEducation();
QString kEntertainment();
QString kFinance();
QString kGames();
QString kGamesAction();
QString kGamesAdventure();
QString kGamesArcade();
QString kGamesBoard();
QString kGamesCard();
QString kGamesCasino();
QString kGamesDice();
QString kGamesEducational();
QString kGamesFamily();
QString kGamesKids();
QString kGamesMusic();
QString kGamesPuzzle();
QString kGamesRacing();
QString kGamesRolePlaying();
QString kGamesSimulation();
QString kGamesSports();
QString kGamesStrategy();
QString kGamesTrivia();
QString kGamesWord();
QString kGraphicsDesign();
QString kHealthcareFitness();
QString kLifestyle();
QString kMedical();
QString kMusic();
QString kNews();
QString kPhotography();
QString kProductivity();
QString kReference();
QString kSocialNetworking();
QString kSports();
QString kTravel();
QString kUtilities();
QString kVideo();
QString kWeather();

} // namespace appStoreCategories
