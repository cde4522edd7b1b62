// The wheel over the pop-ups of the editor's panes: users scroll a tall pane
// across its pop-ups all the time, so a notch over one scrolls the pane and
// leaves the setting (and the document) as they were.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QLineEdit>
#include <QScrollArea>
#include <QStringList>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "document/codeSigningSettings.h"
#include "editor/EditorFixture.h"
#include "nativeui/TWScrollView.h"
#include "panes/CapabilitiesPane.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/plistOptionsControl.h"
#include "panes/sandboxSettings.h"

namespace popUpWheelTest {

class PopUpWheel : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        panes::registerInfoPane();
        panes::registerCapabilitiesPane();
        panes::registerOtherPane();
    }

    // As the window system delivers a wheel notch: to the widget under the
    // pointer (an editable pop-up's text field), spontaneous, so that a
    // widget that doesn't take it hands it to its parents.
    static void spontaneousWheel(QComboBox* popup, int delta) {
        const QPoint centre = popup->rect().center();
        QWidget* target = popup->childAt(centre);
        if (!target || target->window() != popup->window())
            target = popup;
        const QPointF at = target->mapFrom(popup, QPointF(centre));
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(target, &wheel);
    }

    // What a save writes: every file of the document's data folder.
    QMap<QString, QByteArray> saved(crateloomDocument& doc) {
        QMap<QString, QByteArray> files;
        EXPECT_TRUE(doc.Save());
        const QString folder = dataPath(QStringLiteral("com.example.wheel"));
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly))
                files.insert(file.fileName(), f.readAll());
        }
        EXPECT_TRUE(files.contains(QStringLiteral("mainDataFile.plist")));
        return files;
    }
};

TEST_F(PopUpWheel, EveryPopUpOfThePanesLeavesTheWheelToThePane) {
    // Developer ID and sandboxed: the General pane shows its Packing pop-up,
    // the Capabilities pane its folder pop-ups.
    appPath = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.wheel"));
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.wheel/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>codesigning</key><dict><key>signingIdentity</key>"
                                               "<string>Developer ID Application: Example Corp (Q1W2E3R4T5)</string>"
                                               "<key>sandbox</key><integer>1</integer></dict></dict>"))));
    auto doc = open(appPath);
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    // Short, so that every pane scrolls.
    w->resize(640, 420);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    auto* capabilities = dynamic_cast<sandboxSettings*>(w->sandboxSettings1());
    auto* info = dynamic_cast<plistOptionsControl*>(w->propertyList());
    ASSERT_TRUE(capabilities && info);
    const QHash<QComboBox*, QString> names{
        {w->categorySelector(), QStringLiteral("Category")},
        {w->minOS(), QStringLiteral("Minimum OS")},
        {w->versionNumberFormat(), QStringLiteral("Version number")},
        {w->packing(), QStringLiteral("Packing")},
        {info->UTIAction(), QStringLiteral("UTI action")},
        {capabilities->appSandboxEnabled, QStringLiteral("Sandbox mode")},
        {capabilities->openSaveDialogs, QStringLiteral("User selected files")},
        {capabilities->downloadsFolder, QStringLiteral("Downloads folder")},
        {capabilities->musicFolder, QStringLiteral("Music folder")},
        {capabilities->moviesFolder, QStringLiteral("Movies folder")},
        {capabilities->picturesFolder, QStringLiteral("Pictures folder")},
        {capabilities->pushNotifications, QStringLiteral("Push notifications")},
    };
    const struct Pane {
        int number;
        const char* name;
    } panes[] = {
        {globalENums::General, "General"},   {globalENums::Info, "Info"},     {globalENums::Capabilities, "Capabilities"},
        {globalENums::Other, "Other"},       {globalENums::Report, "Report"},
    };
    QStringList met;
    for (const Pane& pane : panes) {
        SCOPED_TRACE(pane.name);
        w->setInterface(pane.number, false);
        QCoreApplication::processEvents();
        QWidget* shown = w->viewer()->document();
        ASSERT_TRUE(shown);
        // Saved as it is, with the pane stored as the last one shown.
        const QMap<QString, QByteArray> before = saved(*doc);
        ASSERT_EQ(doc->status(), TWDocument::statusSaved);

        for (QComboBox* popup : shown->findChildren<QComboBox*>()) {
            if (!popup->isVisibleTo(w))
                continue;
            const QString name = names.value(popup, popup->objectName());
            SCOPED_TRACE(name.toStdString());
            met << QString::fromLatin1(pane.name) + QStringLiteral(": ") + name;
            // The pop-up a little below the top of the visible area; the
            // notch goes down unless the pane is at its end.
            const QPoint inPane = popup->mapTo(shown, QPoint(0, 0));
            w->viewer()->scrollToPoint(0, float(inPane.y() - 60), true);
            QCoreApplication::processEvents();
            const int top = w->viewer()->scrollPoint().y();
            const int delta = top >= w->viewer()->scrollRange()->height() ? 120 : -120;
            const int row = popup->currentIndex();
            const QString text = popup->currentText();

            spontaneousWheel(popup, delta);
            QCoreApplication::processEvents();

            EXPECT_EQ(popup->currentIndex(), row);
            EXPECT_EQ(popup->currentText(), text);
            EXPECT_EQ(doc->status(), TWDocument::statusSaved) << "the wheel marked the document edited";
            EXPECT_NE(w->viewer()->scrollPoint().y(), top) << "the pane didn't scroll";
        }
        if (pane.number == globalENums::Capabilities)
            shot(w, QStringLiteral("popup-wheel-capabilities"));
        EXPECT_TRUE(saved(*doc) == before) << "the wheel changed what is stored";
    }
    // Every pop-up the panes name, met and left as it was; and the Other pane's own.
    for (const QString& name : names)
        EXPECT_EQ(met.filter(QStringLiteral(": ") + name).size(), 1) << name.toStdString();
    for (const char* name : {"Other: extensionCleanup", "Other: languageCleanup", "Other: architectureCleanup"})
        EXPECT_TRUE(met.contains(QString::fromLatin1(name))) << name << "\n" << met.join(QLatin1Char('\n')).toStdString();
    w->hide();
}

} // namespace popUpWheelTest
