/*
 * Builds the rows of a category pop-up by pairing localised captions with fixed identifiers. all()
 * puts the list together in display order, changing the captions' doubled ampersands to single
 * ones and giving each real category a value, while None and the separators get none. popupRows()
 * flattens that result into pairs of strings, in which an empty string stands for the missing
 * value. The functions share no state and can be called in any order; captions are looked up again
 * each time.
 */
#include "panes/appStoreCategories.h"

#include "docframework/Localized.h"

namespace appStoreCategories {

// Only two of these texts hold a doubled ampersand, "Graphics && Design" and "Healthcare &&
// Fitness": in a Qt caption that takes mnemonics, a single one would mark a shortcut key. The
// captions are for display alone. The identifiers are spelled out separately in all(), so a
// translation or a new wording here changes nothing that is stored.
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kNone, QStringLiteral("None"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kBusiness, QStringLiteral("Business"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kDeveloperTools, QStringLiteral("Developer Tools"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kEducation, QStringLiteral("Education"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kEntertainment, QStringLiteral("Entertainment"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kFinance, QStringLiteral("Finance"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGames, QStringLiteral("Games"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesAction, QStringLiteral("Games - Action"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesAdventure, QStringLiteral("Games - Adventure"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesArcade, QStringLiteral("Games - Arcade"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesBoard, QStringLiteral("Games - Board"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesCard, QStringLiteral("Games - Card"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesCasino, QStringLiteral("Games - Casino"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesDice, QStringLiteral("Games - Dice"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesEducational, QStringLiteral("Games - Educational"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesFamily, QStringLiteral("Games - Family"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesKids, QStringLiteral("Games - Kids"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesMusic, QStringLiteral("Games - Music"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesPuzzle, QStringLiteral("Games - Puzzle"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesRacing, QStringLiteral("Games - Racing"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesRolePlaying, QStringLiteral("Games - Role Playing"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesSimulation, QStringLiteral("Games - Simulation"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesSports, QStringLiteral("Games - Sports"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesStrategy, QStringLiteral("Games - Strategy"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesTrivia, QStringLiteral("Games - Trivia"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGamesWord, QStringLiteral("Games - Word"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kGraphicsDesign, QStringLiteral("Graphics && Design"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kHealthcareFitness, QStringLiteral("Healthcare && Fitness"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kLifestyle, QStringLiteral("Lifestyle"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kMedical, QStringLiteral("Medical"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kMusic, QStringLiteral("Music"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kNews, QStringLiteral("News"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kPhotography, QStringLiteral("Photography"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kProductivity, QStringLiteral("Productivity"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kReference, QStringLiteral("Reference"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kSocialNetworking, QStringLiteral("Social Networking"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kSports, QStringLiteral("Sports"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kTravel, QStringLiteral("Travel"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kUtilities, QStringLiteral("Utilities"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kVideo, QStringLiteral("Video"))
DOCFRAMEWORK_CONSTANT(, "appStoreCategories", kWeather, QStringLiteral("Weather"))

QList<Row> all() {
    // Takes its text by value because QString::replace() works in place. "Graphics && Design"
    // comes back as "Graphics & Design", and a name without the pair comes back as it was.
    const auto shown = [](QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); };
    // Joins prefix and suffix: "action-games" gives "public.app-category.action-games". The suffix
    // can't be worked out from the caption, as "Games - Action" shows, so each call has to name
    // it.
    const auto category = [&](const QString& name, const char* kind) {
        return Row{shown(name), QStringLiteral("public.app-category.") + QLatin1String(kind)};
    };
    // Copied into three places below. A reader of the rows must test for the text "-", because the
    // missing value alone doesn't tell a separator from None.
    const Row separator{QStringLiteral("-"), std::nullopt};
    // The order is part of the result. None stays at index 0, the separators stand at 1, 7 and 28,
    // and the games fill rows 8 to 27 between the last two.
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

// Keeps order and length, so an index into this list is also an index into all().
QList<std::pair<QString, QString>> popupRows() {
    QList<std::pair<QString, QString>> rows;
    // The range-for keeps the temporary list alive until the loop ends. A row without identifier
    // gives a null QString, for which isEmpty() is true, so callers test for emptiness instead of
    // an optional.
    for (const Row& row : all())
        rows.append({row.text, row.value.value_or(QString())});
    return rows;
}

} // namespace appStoreCategories
