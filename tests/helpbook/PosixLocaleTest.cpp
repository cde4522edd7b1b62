// The help book's languages when the program runs under the bare POSIX
// locale (the build runs this program with LC_ALL=C.UTF-8): the default
// language is English, a language folder keeps its own language, and a help
// book's folder stands for the language folders it holds.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>

#include "WellAndEditorFixture.h"
#include "bridge/NSDictionary.h"
#include "docframework/MenuHandlers.h"
#include "helpbook/publishBook.h"
#include "nativeui/TWScrollView.h"
#include "support/QtPrinters.h"

namespace {

// Drives the editor as a user would: opened from the menu, given folders by the add button or by a
// drop, and read back through its rows.
class PosixHelpLanguage : public WellAndEditor {
protected:
    // The checks here do not stop the test, so an editor that does not open within ten seconds
    // comes back as null and the caller has to assert on it.
    helpManifestEditor* openFromMenu() {
        EXPECT_TRUE(docframework::menuHandlers(window).run(QStringLiteral("ViewHelpmanifest")).value_or(false));
        EXPECT_TRUE(QTest::qWaitFor([this] { return openEditor() != nullptr; }, 10000));
        return openEditor();
    }
    void addByButton(helpManifestEditor* editor, const QString& chosen) {
        // The answer is laid ready before the click, because the click is what asks for the
        // folder.
        responder.answerFolder(fw::FileHandle::make(chosen));
        QTest::mouseClick(editor->languageControl->addButton(), Qt::LeftButton);
    }
    // Taken in row order, so comparing the lists checks the order of the rows too.
    static QStringList languages(const helpManifestEditor* editor) {
        QStringList shown;
        for (const auto& row : editor->bookContentsData)
            shown << row.BookDataLanguage;
        return shown;
    }
    // A help book's folder: language folders of pages and nothing else.
    QString book(const QString& relative, const QStringList& languageFolders) {
        for (const QString& l : languageFolders)
            folder(relative + QLatin1Char('/') + l, QStringLiteral("w"));
        return temp.filePath(relative);
    }
    static void dropOn(QWidget* target, const QString& path) {
        // Lives on the stack, which is enough because sendEvent returns only after the target has
        // handled the event.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Ends only this helper: after a refused drag no drop is sent, and the calling test goes
        // on.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
};

// The tests below count on this locale; started without it, the program says so here.
TEST(PosixLocale, TheProgramRunsUnderIt) {
    ASSERT_EQ(QLocale::system().language(), QLocale::C) << "LC_ALL=C.UTF-8 is set for this program";
}

TEST(PosixLocale, ThePosixLocaleCountsAsEnglish) {
    // The POSIX names become en in several spellings, and en_US_POSIX loses its region too. Other
    // names pass unchanged: de_DE keeps its region, and Cy shows that a leading C alone does not
    // make a name POSIX.
    const std::pair<const char*, const char*> cases[] = {
        {"C", "en"}, {"C.UTF-8", "en"}, {"c.utf8", "en"}, {"POSIX", "en"}, {"en_US_POSIX", "en"},
        {"de_DE", "de_DE"}, {"en_GB", "en_GB"}, {"Cy", "Cy"},
    };
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(helpbook::helpLanguageOfLocale(QLatin1String(locale)), QLatin1String(language)) << locale;
    EXPECT_EQ(helpbook::currentHelpLanguage(), QStringLiteral("en"));
}

TEST_F(PosixHelpLanguage, ChosenFoldersTakeTheirLanguagesAndPublishAsThem) {
    helpManifestEditor* editor = openFromMenu();
    ASSERT_TRUE(editor);
    ASSERT_FALSE(editor->availableLanguages.isEmpty());
    // The default language heads the list, and a folder whose name tells no language, such as
    // Plain below, takes it.
    EXPECT_EQ(editor->availableLanguages.first().second, QStringLiteral("en"));

    addByButton(editor, folder(QStringLiteral("pages/Plain"), QStringLiteral("w"))); // the default language
    addByButton(editor, folder(QStringLiteral("loose/fr.lproj"), QStringLiteral("w")));
    addByButton(editor, book(QStringLiteral("Book"), {QStringLiteral("ja.lproj"), QStringLiteral("de.lproj")}));
    // Rows stand in the order they were added, en and fr first. Within the book the folders come
    // by name: made as ja and de, they are listed as de and ja.
    EXPECT_EQ(languages(editor), (QStringList{QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de"),
                                              QStringLiteral("ja")}));
    shotOf(editor, QStringLiteral("posix-languages"));

    editor->bookIndexPage->setFocus();
    // Selected so that the typed name replaces whatever the field already holds.
    editor->bookIndexPage->lineEdit()->selectAll();
    QTest::keyClicks(editor->bookIndexPage, QStringLiteral("index.html"));
    QTest::mouseClick(editor->publishButton, Qt::LeftButton);
    // The editor is looked up anew on each round, since it may be gone once publishing is over;
    // from here on the earlier pointer is not used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openEditor() || !helpManifestEditorTest::isPublishing(openEditor()); }, 60000));
    QCoreApplication::processEvents();
    const QString resources = doc->dataFolder()->nativePath() + QStringLiteral("/Tool.help/Contents/Resources");
    // The folder Plain is published as en.lproj, after the language it was given and not its own
    // name. The listing is sorted by name, so the order of the rows plays no part here.
    EXPECT_EQ(QDir(resources).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("de.lproj"), QStringLiteral("en.lproj"), QStringLiteral("fr.lproj"),
                           QStringLiteral("ja.lproj"), QStringLiteral("shrd")}));
    const auto info = NSDictionary::dictionaryWithContentsOfFolderItem(
        fw::FileHandle::make(resources + QStringLiteral("/../Info.plist")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleDevelopmentRegion"), {}).toText(), QStringLiteral("en"));
    // Only the missing icon was worth a line: no index page went missing.
    ASSERT_TRUE(openEditor() && helpManifestEditorTest::lastReport(openEditor()));
    EXPECT_EQ(helpManifestEditorTest::lastReport(openEditor())->glb()->topLevelItemCount(), 1);
}

TEST_F(PosixHelpLanguage, ABooksFolderDroppedOnTheListAddsItsLanguageFolders) {
    helpManifestEditor* editor = openFromMenu();
    ASSERT_TRUE(editor);
    editor->bookIndexPage->setFocus();
    QTest::keyClicks(editor->bookIndexPage, QStringLiteral("index.html"));
    dropOn(editor->bookLanguagesHolder,
           book(QStringLiteral("Dropped"), {QStringLiteral("en.lproj"), QStringLiteral("pt-BR.lproj")}));
    // The rows are waited for, so the test does not depend on the drop adding them before it
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->bookContentsData.size() == 2; }, 10000));
    // Only the lproj ending is taken off: pt-BR keeps its region.
    EXPECT_EQ(languages(editor), (QStringList{QStringLiteral("en"), QStringLiteral("pt-BR")}));
    // No report exists at all, which says more than an empty one would.
    EXPECT_FALSE(helpManifestEditorTest::lastReport(editor)) << "nothing was refused";
}

} // namespace
