// The mailing-list window without its web view's plug-in (a build that left
// it out, a damaged copy): the Help menu's item says why, and nothing opens.
#include <QMenu>

#include "PromotionFixture.h"
#include "outreach/SignUpView.h"
#include "outreach/subscribe.h"

namespace signUpViewMissingTest {

class SignUpViewMissing : public PromotionFixture {};

TEST_F(SignUpViewMissing, TheHelpMenuItemSaysWhyTheWindowCantOpen) {
    const QString bundle = temp.filePath(QStringLiteral("Bare.app"));
    const QString plugin = outreach::signUpViewPlugin(bundle);
    // The second message stops at the bracket because the loader's own reason follows, and its
    // wording varies. Comparing beginnings is enough for both rows.
    const struct {
        QByteArray content; // empty: no file
        QString message;
    } cases[] = {
        {{}, QStringLiteral("The mailing-list window can't open: its web view, \u201c%1\u201d, is missing.").arg(plugin)},
        {"not a library",
         QStringLiteral("The mailing-list window can't open: its web view, \u201c%1\u201d, did not load (").arg(plugin)},
    };
    QMenu menu;
    subscribe::addToMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    for (const auto& c : cases) {
        QDir().mkpath(QFileInfo(plugin).path());
        // Removes what an earlier row left, so that the row without content finds no file.
        QFile::remove(plugin);
        if (!c.content.isEmpty()) {
            QFile file(plugin);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file is closed at the end of this block, so the content is written out before
            // the menu item looks for the plug-in.
            file.write(c.content);
        }
        macos::NSBundle::setMainBundlePath(bundle);
        // Boxes add up over the rows, so each row counts from here and expects exactly one more.
        const qsizetype before = dialogs.boxes().size();
        menu.actions()[0]->trigger();
        settle();
        ASSERT_EQ(dialogs.boxes().size(), before + 1) << c.message.toStdString();
        EXPECT_TRUE(dialogs.boxes().last().startsWith(c.message)) << dialogs.boxes().last().toStdString();
        // A window of the class may exist as long as it stays hidden; other widgets give a null
        // cast and pass.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<subscribe*>(w) && w->isVisible());
    }
}

} // namespace signUpViewMissingTest
