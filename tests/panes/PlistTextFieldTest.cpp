// A text field of the editor whose value goes into a property list refuses
// what XML property lists can't carry, so that one paste can't block every
// save; a value that holds such a character anyway (read from the settings
// file) fails the save with a message that names its key.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QToolTip>

#include "editor/EditorFixture.h"
#include "panes/GeneralPaneRegistration.h"

namespace plistTextFieldTest {

class PlistTextField : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
    }
    static QString storedCopyright(const crateloomDocument& doc) {
        const NSDictionaryRef values = doc.plistValues();
        return values ? values->lookup(QStringLiteral("NSHumanReadableCopyright"), fw::Variant()).toText()
                      : QString();
    }
    static void paste(QLineEdit* field, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(field, QKeySequence(Qt::CTRL | Qt::Key_V));
        QCoreApplication::processEvents();
    }
};

TEST_F(PlistTextField, APastedControlCharacterIsRefusedSayingSoAndTheDocumentSaves) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QLineEdit* field = w->copyrightField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Example Corp"));
    ASSERT_EQ(storedCopyright(*doc), QStringLiteral("Example Corp"));

    struct Case {
        const char* name;
        QString pasted;
        QString code; // empty: taken
    } cases[] = {
        {"a terminal's colour reset", QStringLiteral(" \x1b[0m"), QStringLiteral("U+001B")},
        {"U+0001", QStringLiteral(" 2024\x01"), QStringLiteral("U+0001")},
        {"U+FFFF", QStringLiteral(" 2024") + QChar(0xFFFF), QStringLiteral("U+FFFF")},
        {"half a surrogate pair", QStringLiteral(" 2024") + QChar(0xD83D), QStringLiteral("U+D83D")},
        // (Characters the fonts have: a fallback font's lookup leaks in the font library.)
        {"a sign, a tab and accents", QStringLiteral(", \u00a9 2024\tR\u00e9sum\u00e9"), {}},
    };
    QString expected = field->text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        paste(field, c.pasted);
        if (c.code.isEmpty()) {
            expected += c.pasted;
            EXPECT_EQ(field->text(), expected);
            EXPECT_FALSE(QToolTip::isVisible());
        } else {
            EXPECT_EQ(field->text(), expected) << "the paste was taken";
            ASSERT_TRUE(QToolTip::isVisible()) << "no message";
            EXPECT_EQ(QToolTip::text(), QStringLiteral("The text holds the character %1, which property lists can't "
                                                       "carry: it was not taken.")
                                            .arg(c.code));
            if (c.code == QLatin1String("U+001B"))
                shot(w, QStringLiteral("copyright-control-character-refused"));
        }
        EXPECT_EQ(storedCopyright(*doc), expected);
    }
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(doc->Save());
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.boxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    auto again = reopen(doc);
    ASSERT_TRUE(again);
    EXPECT_EQ(storedCopyright(*again), expected);
    w = windowOf(again);
    ASSERT_TRUE(w);
    w->hide();
}

// A value the settings file holds is shown as it is, and the user can still
// edit around it and remove it; until then a save says which key is at
// fault, without sending the user to another folder or disk.
TEST_F(PlistTextField, ALoadedValueNoPropertyListCanCarryFailsTheSaveNamingItsKey) {
    appPath = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.loaded"));
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.loaded/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>plistValues</key><dict><key>NSHumanReadableCopyright</key>"
                                               "<string>Example&#x1B;[0m</string></dict></dict>"))));
    auto doc = open(appPath);
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    // Not shown: drawing a control character makes the font library look
    // for a font that has one, and that lookup leaks.
    QLineEdit* field = w->copyrightField();
    EXPECT_EQ(field->text(), QStringLiteral("Example\x1b[0m"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QToolTip::isVisible()) << "the program's own value was refused";

    doc->markAsDirty();
    EXPECT_FALSE(doc->Save());
    ASSERT_EQ(dialogs.boxes().size(), 1);
    const QString message = dialogs.boxes().first();
    EXPECT_EQ(message, QStringLiteral("The settings file \"Tool.app\" was not saved correctly.\n\nError Message: "
                                      "Unable to save the script settings: The value of "
                                      "\u201cplistValues/NSHumanReadableCopyright\u201d holds the character U+001B, "
                                      "which XML property lists can't carry."));
    EXPECT_FALSE(message.contains(QLatin1String("disk")));
    EXPECT_FALSE(message.contains(QLatin1String("<fileType>")));
    // The autosave tells the same.
    dialogs.clear();
    doc->markAsDirty();
    EXPECT_FALSE(doc->autoSave());
    EXPECT_EQ(dialogs.boxes(), QStringList{message});

    // Typing goes on around the value; removing its characters lets the document save.
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, QStringLiteral(" Corp"));
    EXPECT_EQ(field->text(), QStringLiteral("Example\x1b[0m Corp"));
    field->setSelection(7, 4);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("Example Corp"));
    dialogs.clear();
    EXPECT_TRUE(doc->Save());
    EXPECT_TRUE(dialogs.boxes().isEmpty());
}

} // namespace plistTextFieldTest
