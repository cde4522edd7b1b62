#include "panes/appStoreCategories.h"

#include "docframework/Localized.h"

namespace appStoreCategories {

QString kNone() { return docframework::localizedConstant("appStoreCategories.kNone", QStringLiteral("None")); }
QString kBusiness() { return docframework::localizedConstant("appStoreCategories.kBusiness", QStringLiteral("Business")); }
QString kDeveloperTools() { return docframework::localizedConstant("appStoreCategories.kDeveloperTools", QStringLiteral("Developer Tools")); }
QString kEducation() { return docframework::localizedConstant("appStoreCategories.kEducation", QStringLiteral("Education")); }
QString kEntertainment() { return docframework::localizedConstant("appStoreCategories.kEntertainment", QStringLiteral("Entertainment")); }
QString kFinance() { return docframework::localizedConstant("appStoreCategories.kFinance", QStringLiteral("Finance")); }
QString kGames() { return docframework::localizedConstant("appStoreCategories.kGames", QStringLiteral("Games")); }
QString kGamesAction() { return docframework::localizedConstant("appStoreCategories.kGamesAction", QStringLiteral("Games - Action")); }
QString kGamesAdventure() { return docframework::localizedConstant("appStoreCategories.kGamesAdventure", QStringLiteral("Games - Adventure")); }
QString kGamesArcade() { return docframework::localizedConstant("appStoreCategories.kGamesArcade", QStringLiteral("Games - Arcade")); }
QString kGamesBoard() { return docframework::localizedConstant("appStoreCategories.kGamesBoard", QStringLiteral("Games - Board")); }
QString kGamesCard() { return docframework::localizedConstant("appStoreCategories.kGamesCard", QStringLiteral("Games - Card")); }
QString kGamesCasino() { return docframework::localizedConstant("appStoreCategories.kGamesCasino", QStringLiteral("Games - Casino")); }
QString kGamesDice() { return docframework::localizedConstant("appStoreCategories.kGamesDice", QStringLiteral("Games - Dice")); }
QString kGamesEducational() { return docframework::localizedConstant("appStoreCategories.kGamesEducational", QStringLiteral("Games - Educational")); }
QString kGamesFamily() { return docframework::localizedConstant("appStoreCategories.kGamesFamily", QStringLiteral("Games - Family")); }
QString kGamesKids() { return docframework::localizedConstant("appStoreCategories.kGamesKids", QStringLiteral("Games - Kids")); }
QString kGamesMusic() { return docframework::localizedConstant("appStoreCategories.kGamesMusic", QStringLiteral("Games - Music")); }
QString kGamesPuzzle() { return docframework::localizedConstant("appStoreCategories.kGamesPuzzle", QStringLiteral("Games - Puzzle")); }
QString kGamesRacing() { return docframework::localizedConstant("appStoreCategories.kGamesRacing", QStringLiteral("Games - Racing")); }
QString kGamesRolePlaying() { return docframework::localizedConstant("appStoreCategories.kGamesRolePlaying", QStringLiteral("Games - Role Playing")); }
QString kGamesSimulation() { return docframework::localizedConstant("appStoreCategories.kGamesSimulation", QStringLiteral("Games - Simulation")); }
QString kGamesSports() { return docframework::localizedConstant("appStoreCategories.kGamesSports", QStringLiteral("Games - Sports")); }
QString kGamesStrategy() { return docframework::localizedConstant("appStoreCategories.kGamesStrategy", QStringLiteral("Games - Strategy")); }
QString kGamesTrivia() { return docframework::localizedConstant("appStoreCategories.kGamesTrivia", QStringLiteral("Games - Trivia")); }
QString kGamesWord() { return docframework::localizedConstant("appStoreCategories.kGamesWord", QStringLiteral("Games - Word")); }
QString kGraphicsDesign() { return docframework::localizedConstant("appStoreCategories.kGraphicsDesign", QStringLiteral("Graphics && Design")); }
QString kHealthcareFitness() { return docframework::localizedConstant("appStoreCategories.kHealthcareFitness", QStringLiteral("Healthcare && Fitness")); }
QString kLifestyle() { return docframework::localizedConstant("appStoreCategories.kLifestyle", QStringLiteral("Lifestyle")); }
QString kMedical() { return docframework::localizedConstant("appStoreCategories.kMedical", QStringLiteral("Medical")); }
QString kMusic() { return docframework::localizedConstant("appStoreCategories.kMusic", QStringLiteral("Music")); }
QString kNews() { return docframework::localizedConstant("appStoreCategories.kNews", QStringLiteral("News")); }
QString kPhotography() { return docframework::localizedConstant("appStoreCategories.kPhotography", QStringLiteral("Photography")); }
QString kProductivity() { return docframework::localizedConstant("appStoreCategories.kProductivity", QStringLiteral("Productivity")); }
QString kReference() { return docframework::localizedConstant("appStoreCategories.kReference", QStringLiteral("Reference")); }
QString kSocialNetworking() { return docframework::localizedConstant("appStoreCategories.kSocialNetworking", QStringLiteral("Social Networking")); }
QString kSports() { return docframework::localizedConstant("appStoreCategories.kSports", QStringLiteral("Sports")); }
QString kTravel() { return docframework::localizedConstant("appStoreCategories.kTravel", QStringLiteral("Travel")); }
QString kUtilities() { return docframework::localizedConstant("appStoreCategories.kUtilities", QStringLiteral("Utilities")); }
QString kVideo() { return docframework::localizedConstant("appStoreCategories.kVideo", QStringLiteral("Video")); }
QString kWeather() { return docframework::localizedConstant("appStoreCategories.kWeather", QStringLiteral("Weather")); }

QList<Row> all() {
    const auto shown = [](QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); };
    const auto category = [&](const QString& name, const char* kind) {
        return Row{shown(name), QStringLiteral("public.app-category.") + QLatin1String(kind)};
    };
    const Row separator{QStringLiteral("-"), std::nullopt};
    return {
        Row{shown(kNone()), std::nullopt},
        separator,
        category(kBusiness(), "business"),
        category(kDeveloperTools(), "developer-tools"),
        category(kEducation(), "education"),
        category(kEntertainment(), "entertainment"),
        category(kFinance(), "finance"),
        separator,
        category(kGames(), "games"),
        category(kGamesAction(), "action-games"),
        category(kGamesAdventure(), "adventure-games"),
        category(kGamesArcade(), "arcade-games"),
        category(kGamesBoard(), "board-games"),
        category(kGamesCard(), "card-games"),
        category(kGamesCasino(), "casino-games"),
        category(kGamesDice(), "dice-games"),
        category(kGamesEducational(), "educational-games"),
        category(kGamesFamily(), "family-games"),
        category(kGamesKids(), "kids-games"),
        category(kGamesMusic(), "music-games"),
        category(kGamesPuzzle(), "puzzle-games"),
        category(kGamesRacing(), "racing-games"),
        category(kGamesRolePlaying(), "role-playing-games"),
        category(kGamesSimulation(), "simulation-games"),
        category(kGamesSports(), "sports-games"),
        category(kGamesStrategy(), "strategy-games"),
        category(kGamesTrivia(), "trivia-games"),
        category(kGamesWord(), "word-games"),
        separator,
        category(kGraphicsDesign(), "graphics-design"),
        category(kHealthcareFitness(), "healthcare-fitness"),
        category(kLifestyle(), "lifestyle"),
        category(kMedical(), "medical"),
        category(kMusic(), "music"),
        category(kNews(), "news"),
        category(kPhotography(), "photography"),
        category(kProductivity(), "productivity"),
        category(kReference(), "reference"),
        category(kSocialNetworking(), "social-networking"),
        category(kSports(), "sports"),
        category(kTravel(), "travel"),
        category(kUtilities(), "utilities"),
        category(kVideo(), "video"),
        category(kWeather(), "weather"),
    };
}

QList<std::pair<QString, QString>> popupRows() {
    QList<std::pair<QString, QString>> rows;
    for (const Row& row : all())
        rows.append({row.text, row.value.value_or(QString())});
    return rows;
}

} // namespace appStoreCategories
