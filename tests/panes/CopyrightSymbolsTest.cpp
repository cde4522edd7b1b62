// The copyright row's symbols button, pressed as a user presses it: with the
// mouse while typing in the field, and from the keyboard by Tab. The chosen
// symbol lands at the field's insertion point and the saved document keeps it.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "editor/EditorFixture.h"
#include "panes/GeneralPaneRegistration.h"

namespace copyright_symbols_test {

class CopyrightSymbols : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        doc = openTool();
        w = windowOf(doc);
        ASSERT_NE(w, nullptr);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        field = w->copyrightField();
        symbols = w->rightSideOptions(5);
        ASSERT_NE(field, nullptr);
        ASSERT_NE(symbols, nullptr);
    }

    // Arms the pick of a row of the menu the button opens (the menu runs
    // modal, so the pick is made from inside it); `picked` tells whether a
    // menu was there to pick from.
    void pickWhenTheMenuOpens(const QString& row, const QString& picture) {
        picked = false;
        QTimer::singleShot(50, [this, row, picture] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shot(menu, picture);
            for (QAction* a : menu->actions())
                if (a->text() == row) {
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    picked = true;
                    return;
                }
            menu->close();
        });
    }
    QString savedCopyright() {
        EXPECT_TRUE(doc->Save());
        doc = reopen(doc);
        w = windowOf(doc);
        auto values = doc ? doc->plistValues() : nullptr;
        return values ? values->lookup(QStringLiteral("NSHumanReadableCopyright"), fw::Variant(QString())).toText()
                      : QString();
    }

    std::shared_ptr<crateloomDocument> doc;
    scriptEditorWindow* w = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* symbols = nullptr;
    bool picked = false;
};

TEST_F(CopyrightSymbols, TheMouseOnTheButtonInsertsTheSymbolAtTheFieldsCursor) {
    EXPECT_FALSE(symbols->isEnabled());
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(field->hasFocus());
    EXPECT_TRUE(symbols->isEnabled());
    QTest::keyClicks(field, QStringLiteral("2026 Example"));
    QTest::keyClick(field, Qt::Key_Home);
    shot(w, QStringLiteral("copyright-symbols-typed"));

    pickWhenTheMenuOpens(QStringLiteral("\u00a9"), QStringLiteral("copyright-symbols-menu"));
    QTest::mouseClick(symbols, Qt::LeftButton);
    EXPECT_TRUE(picked) << "the press opened no menu";
    EXPECT_EQ(field->text(), QStringLiteral("\u00a92026 Example"));
    EXPECT_TRUE(field->hasFocus()) << "typing goes on in the field";
    EXPECT_TRUE(symbols->isEnabled());
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);

    // A selection is replaced by the symbol.
    field->setSelection(5, 8); // " Example"
    pickWhenTheMenuOpens(QStringLiteral("${year}"), QStringLiteral("copyright-symbols-menu-year"));
    QTest::mouseClick(symbols, Qt::LeftButton);
    EXPECT_TRUE(picked);
    EXPECT_EQ(field->text(), QStringLiteral("\u00a92026${year}"));
    shot(w, QStringLiteral("copyright-symbols-inserted"));

    EXPECT_EQ(savedCopyright(), QStringLiteral("\u00a92026${year}"));
}

TEST_F(CopyrightSymbols, TheKeyboardReachesTheButtonByTab) {
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("Example"));
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), symbols) << "Tab from the field skips its button";
    EXPECT_TRUE(symbols->isEnabled());
    shot(w, QStringLiteral("copyright-symbols-button-focused"));

    pickWhenTheMenuOpens(QStringLiteral("\u2122"), QStringLiteral("copyright-symbols-menu-by-keyboard"));
    QTest::keyClick(symbols, Qt::Key_Space);
    EXPECT_TRUE(picked) << "Space on the button opened no menu";
    EXPECT_EQ(field->text(), QStringLiteral("Example\u2122"));
    EXPECT_TRUE(field->hasFocus());

    // Past the button the focus leaves the row, and the button is off again.
    QTest::keyClick(field, Qt::Key_Tab);
    QTest::keyClick(symbols, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), symbols);
    EXPECT_NE(QApplication::focusWidget(), field);
    EXPECT_FALSE(symbols->isEnabled());

    EXPECT_EQ(savedCopyright(), QStringLiteral("Example\u2122"));
}

} // namespace copyright_symbols_test
