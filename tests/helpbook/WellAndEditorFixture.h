/*
 * Gives tests an open settings document whose window holds a real help well, and the means to work
 * the well's menu and the manifest editor. Two accessor classes hand on calls to the well and the
 * editor, and stand outside the unnamed namespace so that they are the same classes in every
 * source file. The fixture registers the help book parts and redirects dialogs and HOME before it
 * opens the document, since the window takes its well from that registration. TearDown closes
 * editor and reports before it gives the dialog service and HOME back.
 */
#pragma once
// A settings document in its editor window with the help well and the
// manifest editor registered, a scripted dialog service and a home folder
// of the test's own.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "HelpBookFixture.h"
#include "controls/multiErrorDialog.h"
#include "docframework/DialogService.h"
#include "document/helpSettings.h"
#include "editor/EditorFixture.h"
#include "helpbook/helpManifestEditor.h"
#include "helpbook/helpWell.h"
#include "support/DialogResponder.h"
#include "support/Screenshots.h"

// What the well and the editor keep to themselves, for the tests: the
// well's action menu by its items' texts, the editor's state and its last
// report.
class helpWellTest {
public:
    static QStringList actionMenuItems(const helpWell* well) { return well->actionMenuItems(); }
    // Opens the well's action menu as a user does (a right click) and picks
    // the item with the keyboard once the menu is up.
    static void chooseMenuItem(helpWell* well, const QString& item) {
        bool picked = false;
        // Queued before the click, because the menu's event loop keeps mouseClick from returning.
        // The timer fires inside that loop, so the captured locals are still alive.
        QTimer::singleShot(0, well, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Mnemonic marks are removed from a copy of the text, so "&Edit" would match "Edit"
            // and the action keeps its own caption.
            for (QAction* action : menu->actions())
                if (QString(action->text()).remove(QLatin1Char('&')) == item) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    picked = true;
                    return;
                }
            // Without a match the menu must still be closed, or the click below would never
            // return. The expectation then reports the missing item.
            menu->close();
        });
        QTest::mouseClick(well, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        EXPECT_TRUE(picked) << "no menu item " << item.toStdString();
    }
};

class helpManifestEditorTest {
public:
    static bool isPublishing(const helpManifestEditor* e) { return e->isPublishing(); }
    static void queueDroppedFolders(helpManifestEditor* e, const QList<fw::FileRef>& folders) { e->queueDroppedFolders(folders); }
    static void chooseLanguage(helpManifestEditor* e, int row, const QString& identifier) { e->chooseLanguage(row, identifier); }
    // Returns the editor's own QPointer by reference, so a test sees a later report, or null once
    // the dialog is deleted.
    static QPointer<multiErrorDialog>& lastReport(helpManifestEditor* e) { return e->lastReport; }
};

namespace {

class WellAndEditor : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        helpbook::registerHelpBookParts();
        savedHome = qgetenv("HOME");
        // Only names a folder inside the temporary one and does not create it.
        qputenv("HOME", temp.filePath(QStringLiteral("home")).toUtf8());
        service = std::make_unique<docframework::ScopedDialogService>(responder);
        doc = openTool();
        ASSERT_TRUE(doc);
        window = windowOf(doc);
        ASSERT_TRUE(window);
        window->show();
        // The cast gives null if the pane holds some other kind of widget, which the assertion
        // turns into a failed setup.
        well = dynamic_cast<helpWell*>(window->helpPath());
        ASSERT_TRUE(well) << "the registered well is the General pane's helpPath";
    }
    // Undoes SetUp roughly backwards. Windows close and their deferred deletions run while the
    // scripted dialogs and the test's HOME are still in place, so nothing they do on the way out
    // meets the real ones.
    void TearDown() override {
        if (auto* e = openEditor())
            e->closeEditor();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<multiErrorDialog*>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service.reset();
        qputenv("HOME", savedHome);
        EditorFixture::TearDown();
    }
    static void shotOf(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(QStringLiteral("helpbook-") + name));
    }
    // Writes a two-page help folder below the temporary one and returns its path. Folders made
    // with different words differ only in detail.html.
    QString folder(const QString& relative, const QString& word) {
        const QString f = temp.filePath(relative);
        testfiles::writeFile(f + QStringLiteral("/index.html"),
                             HelpBookFixtureData::page(QStringLiteral("Welcome"), QStringLiteral("welcome"),
                                                       QStringLiteral("com.example.tool.help")));
        testfiles::writeFile(f + QStringLiteral("/detail.html"), HelpBookFixtureData::page(QStringLiteral("Detail"), word));
        return f;
    }
    // Looks at each top-level widget and then at its children, as the editor may be a window
    // itself or sit inside another. One that exists but is not shown is passed over, and nullptr
    // means none is open.
    static helpManifestEditor* openEditor() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* e = qobject_cast<helpManifestEditor*>(top); e && e->shown())
                return e;
            for (auto* e : top->findChildren<helpManifestEditor*>())
                if (e->shown())
                    return e;
        }
        return nullptr;
    }
    std::shared_ptr<helpSettings> help() const { return doc->help(); }

    // Declared before service, which is built on it, so that it is destroyed after it.
    DialogResponder responder;
    std::unique_ptr<docframework::ScopedDialogService> service;
    std::shared_ptr<crateloomDocument> doc;
    // Neither this pointer nor well owns anything: both are looked up from doc in SetUp.
    scriptEditorWindow* window = nullptr;
    helpWell* well = nullptr;
    QByteArray savedHome;
};

} // namespace
