// The General pane worked with the keyboard alone, with the parts the
// program registers (the help-book well, the identity pop-up): Tab visits
// every control in the pane's order, each shows the focus, the credits let
// Tab through, and the identity is chosen without a mouse.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "document/crateloomDocument.h"
#include "editor/EditorFixture.h"
#include "helpbook/helpManifestEditor.h"
#include "helpbook/helpWell.h"
#include "identities/identityMenu.h"
#include "nativeui/ImageWell.h"
#include "panes/GeneralPaneRegistration.h"
#include "support/Screenshots.h"

namespace general_pane_keyboard_test {

const QString kWanted = QStringLiteral("Developer ID Application: Jane Roe (T1)");

class GeneralPaneKeyboard : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        identities::registerIdentityServices();
        ::identityMenu::registerIdentities([] { return QStringList{kWanted, QStringLiteral("Mac Developer: John Doe (T2)")}; });
        helpbook::registerHelpBookParts();
        panes::registerGeneralPane();
        doc = openTool();
        ASSERT_TRUE(doc);
        w = windowOf(doc);
        ASSERT_TRUE(w);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    void TearDown() override {
        ::identityMenu::registerIdentities({});
        EditorFixture::TearDown();
    }
    // Tab from the icon well until it comes round again (or leaves the pane).
    QList<QWidget*> tabThroughThePane() {
        QList<QWidget*> visited;
        w->ImageWell1()->setFocus(Qt::TabFocusReason);
        for (QWidget* now = QApplication::focusWidget(); now && visited.size() < 60; now = QApplication::focusWidget()) {
            if (!visited.isEmpty() && (now == visited.first() || !w->controlHolder()->isAncestorOf(now)))
                break;
            visited << now;
            QTest::keyClick(now, Qt::Key_Tab);
        }
        return visited;
    }

    std::shared_ptr<crateloomDocument> doc;
    scriptEditorWindow* w = nullptr;
};

TEST_F(GeneralPaneKeyboard, TabVisitsEveryControlInOrderAndEachShowsTheFocus) {
    const QList<QWidget*> visited = tabThroughThePane();
    QStringList names;
    for (QWidget* control : visited)
        names << control->objectName();
    // The start of the pane down to the signing row; the copyright's option
    // button is reached from its field, "Only on build" hidden for an icon,
    // and one radio of the pair is a stop.
    const QStringList expected{"ImageWell1",        "categorySelector", "minOS",
                               "copyrightField",    "rightSideOptions5", "versionNumberFormat", "retinaSupport",
                               "rightSideOptions0",
                               "AboutBoxCredits",   "rightSideOptions1", "resetPermissionsOption1", "helpPath",
                               "rightSideOptions4", "codeSignIdentity",  "rightSideOptions2", "packing"};
    ASSERT_GE(names.size(), expected.size()) << names.join(' ').toStdString();
    EXPECT_EQ(names.mid(0, expected.size()), expected) << names.join(' ').toStdString();

    // Each stop looks otherwise while it has the focus.
    for (QWidget* control : visited.mid(0, expected.size())) {
        SCOPED_TRACE(control->objectName().toStdString());
        // The copyright's button is on only for its field: it is compared
        // with itself beside the focused field.
        const bool symbols = control == w->rightSideOptions(5);
        if (symbols)
            w->copyrightField()->setFocus(Qt::TabFocusReason);
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage focused = control->grab().toImage();
        if (control == w->helpPath() || control == w->codeSignIdentity())
            focused.save(testsupport::screenshotPath(QStringLiteral("general-keyboard-") + control->objectName()));
        (symbols ? static_cast<QWidget*>(w->copyrightField()) : w->ImageWell1())->setFocus(Qt::TabFocusReason);
        if (control == w->ImageWell1())
            w->categorySelector()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_NE(focused, control->grab().toImage()) << "no sign of the focus";
    }
}

// With the focus on a well or the pop-up, Space (or Down) opens its menu
// below it, and the keys choose there: the identity reaches the document.
TEST_F(GeneralPaneKeyboard, SpaceOnTheWellsOpensTheirMenusAndTheIdentityIsChosenWithKeys) {
    const QString wanted = kWanted;
    for (QWidget* control : {static_cast<QWidget*>(w->helpPath()), static_cast<QWidget*>(w->codeSignIdentity())}) {
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Down}) {
            SCOPED_TRACE(control->objectName().toStdString() + " " + QKeySequence(key).toString().toStdString());
            control->setFocus(Qt::TabFocusReason);
            QPoint at;
            QString activeIdentity;
            QTimer::singleShot(50, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                at = menu->pos();
                if (control == w->codeSignIdentity()) {
                    for (int i = 0; i < 30 && !(menu->activeAction() && menu->activeAction()->data().toString() == wanted); ++i)
                        QTest::keyClick(menu, Qt::Key_Down);
                    activeIdentity = menu->activeAction() ? menu->activeAction()->data().toString() : QString();
                    menu->grab().save(testsupport::screenshotPath(QStringLiteral("general-keyboard-identity-menu")));
                    QTest::keyClick(menu, Qt::Key_Return);
                }
                menu->close();
            });
            QTest::keyClick(control, key);
            QTest::qWait(100);
            ASSERT_FALSE(at.isNull()) << "no menu opened";
            EXPECT_GE(at.y(), control->mapToGlobal(QPoint(0, 0)).y()) << "the menu opens at the control";
            EXPECT_LE(at.y(), control->mapToGlobal(QPoint(0, control->height())).y() + 2);
            if (control == w->codeSignIdentity()) {
                EXPECT_EQ(activeIdentity, wanted);
                EXPECT_EQ(w->codeSignIdentity()->signingIdentity(), wanted);
                w->codeSignIdentity()->setSigningIdentity(QString());
            }
        }
    }
}

} // namespace general_pane_keyboard_test
