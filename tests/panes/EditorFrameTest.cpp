// The editor's frame across a session whose screen is smaller (a run at
// another scale factor): fitted onto the screen while it is shown, it is
// kept as the user gave it, so the next window of the document (on a larger
// screen, the size and place it had there) gets it back.
#include <QGuiApplication>
#include <QScreen>

#include "editor/EditorFixture.h"
#include "nativeui/WindowAppearance.h"
#include "panes/GeneralPaneRegistration.h"

namespace editorFrameTest {

class EditorFrame : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        // As the program does at its start: windows open wholly on their screen.
        tillerset::keepWindowsOnScreen();
    }
};

TEST_F(EditorFrame, AFrameFittedOntoASmallerScreenComesBackAsTheUserGaveIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The size and place the user gave on a screen twice as tall.
    const QRect given(screen.x() + 90, screen.y() + 60, 614, screen.height() + 300);

    auto doc = openTool();
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->setGeometry(given); // as the restoration sets a stored frame
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    ASSERT_LE(w->geometry().height(), screen.height()) << "the screen didn't fit it";
    ASSERT_GE(w->geometry().top(), screen.top());
    shot(w, QStringLiteral("editor-fitted-onto-a-smaller-screen"));
    EXPECT_TRUE(w->close());

    // Opened again: the window takes the bounds kept at the close.
    doc = reopen(doc);
    ASSERT_TRUE(doc);
    w = windowOf(doc);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->geometry(), given) << "the fitted frame was kept, not the user's";
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    EXPECT_EQ(tillerset::frameToKeep(w), given);

    // A resize of the user's own on this screen is what is kept then.
    const QRect shown = w->geometry();
    w->setGeometry(shown.adjusted(0, 0, 0, -80));
    QCoreApplication::processEvents();
    const QRect resized = w->geometry();
    EXPECT_EQ(tillerset::frameToKeep(w), resized);
    EXPECT_TRUE(w->close());
    doc = reopen(doc);
    ASSERT_TRUE(doc);
    EXPECT_EQ(windowOf(doc)->geometry(), resized);
}

} // namespace editorFrameTest
