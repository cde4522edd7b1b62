/*
 * Drives the popover of behaviour check boxes and note style buttons against the Info.plist values
 * of an open document, checking what a stored value shows and what a click stores. The fixture
 * anchors the popover to a button in a plain window and keeps the document's dictionary in values,
 * so a test can set and read keys without going through the widgets. show() has to run before
 * selectedNoteStyle(), which reads the popover. A closed popover is deleted later, so tests run
 * the event loop and deliver deferred deletes before they go on.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "panes/InfoPaneFixture.h"
#include "panes/moreSimpleplistproperties.h"

namespace {

class BehaviourFlags : public InfoPaneFixture {
protected:
    // The base set-up comes first, because makeApp and openInPane belong to it and doc is read at
    // the end.
    void SetUp() override {
        InfoPaneFixture::SetUp();
        openInPane(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
        window = std::make_unique<QWidget>();
        window->resize(600, 200);
        button = new QPushButton(QStringLiteral("Options"), window.get());
        button->setGeometry(500, 20, 80, 24);
        window->show();
        values = doc->plistValues();
    }
    // The popover goes before the window that holds its anchor button, and both go before the base
    // fixture. Deferred deletes are sent by hand, as processEvents alone does not deliver them
    // here.
    void TearDown() override {
        if (popover)
            popover->closePopover();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        InfoPaneFixture::TearDown();
    }
    moreSimpleplistproperties* show() {
        popover = moreSimpleplistproperties::accessor();
        // Both callbacks hold the document weakly, so an open popover does not keep it alive; once
        // it is gone the first callback gives null and the second does nothing.
        std::weak_ptr<crateloomDocument> weak = doc;
        popover->showoptions(button, [weak] { return weak.lock(); }, [weak] {
            if (auto d = weak.lock())
                d->markAsDirty();
        });
        QCoreApplication::processEvents();
        return popover;
    }
    void put(const char* key, const fw::Variant& v) { values->value(QString::fromLatin1(key), v); }
    fw::Variant get(const char* key) { return values->lookup(QString::fromLatin1(key), fw::Variant()); }
    // Gives -1 when none of the three buttons is checked, which is how an unknown stored style
    // shows.
    int selectedNoteStyle() {
        for (int i = 0; i < 3; ++i)
            if (popover->noteStyle(i)->isChecked())
                return i;
        return -1;
    }

    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
    // This handle keeps the dictionary readable after doc is released, which the last test relies
    // on.
    NSDictionaryRef values;
    QPointer<moreSimpleplistproperties> popover;
};

TEST_F(BehaviourFlags, FillingStoresNothing) {
    // Cleaning before the popover opens means that an edit seen below can come from the filling
    // alone.
    markClean();
    auto* p = show();
    EXPECT_EQ(moreSimpleplistproperties::accessor(), p); // the open one
    for (QCheckBox* box : {p->automaticTermination(), p->suddenTermination(), p->backgroundApp(), p->bgaSupportsAppNap(),
                           p->highPerformanceGraphics(), p->quarantine(), p->disableResume()})
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    EXPECT_FALSE(p->bgaSupportsAppNap()->isEnabled());
    // Button 2 stands for the absent key.
    EXPECT_EQ(selectedNoteStyle(), 2);
    EXPECT_EQ(p->textLabel(0)->text(), QStringLiteral("Termination"));
    p->grab().save(testsupport::screenshotPath(QStringLiteral("flags-popover-off")));
    EXPECT_FALSE(edited());
    EXPECT_EQ(values->count(), 0);
}

TEST_F(BehaviourFlags, FillingTable) {
    struct Case {
        const char* key;
        fw::Variant stored;
        std::function<bool(moreSimpleplistproperties*)> shown;
    };
    // The rows cover the less direct mappings. LSUIElement counts as on for 1 but not for 2; App
    // Nap shows its stored value even while disabled; the quarantine box is inverted, so a stored
    // false ticks it. Style texts match in any letter case ("ALERT" picks button 1), while a key
    // in other letter case is ignored.
    const std::vector<Case> cases = {
        {"LSUIElement", fw::Variant(int64_t(1)), [](auto* p) { return p->backgroundApp()->isChecked() && p->bgaSupportsAppNap()->isEnabled(); }},
        {"LSUIElement", fw::Variant(int64_t(2)), [](auto* p) { return !p->backgroundApp()->isChecked(); }},
        {"NSSupportsAppNap", fw::Variant(true), [](auto* p) { return p->bgaSupportsAppNap()->isChecked() && !p->bgaSupportsAppNap()->isEnabled(); }},
        {"LSFileQuarantineEnabled", fw::Variant(false), [](auto* p) { return p->quarantine()->isChecked(); }},
        {"LSFileQuarantineEnabled", fw::Variant(true), [](auto* p) { return !p->quarantine()->isChecked(); }},
        {"NSUserNotificationAlertStyle", fw::Variant(QStringLiteral("ALERT")), [this](auto*) { return selectedNoteStyle() == 1; }},
        {"NSUserNotificationAlertStyle", fw::Variant(QStringLiteral("loud")), [this](auto*) { return selectedNoteStyle() == -1; }},
        {"nssupportsautomatictermination", fw::Variant(true), [](auto* p) { return !p->automaticTermination()->isChecked(); }},
        {"ApplePersistenceIgnoreState", fw::Variant(true), [](auto* p) { return p->disableResume()->isChecked(); }},
    };
    for (const Case& c : cases) {
        values->remove(QString::fromLatin1(c.key));
        // Keys of earlier rows must go: a left-over LSUIElement of 1 would enable the App Nap box
        // that a later row expects disabled.
        for (const QString& k : values->allKeys())
            values->remove(k);
        put(c.key, c.stored);
        markClean();
        auto* p = show();
        EXPECT_TRUE(c.shown(p)) << c.key;
        EXPECT_FALSE(edited()) << c.key;
        p->closePopover();
        QCoreApplication::processEvents();
        // The old popover has to be gone here, as accessor() hands out the open one instead of a
        // new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(BehaviourFlags, Storing) {
    auto* p = show();
    markClean();
    p->backgroundApp()->click();
    EXPECT_EQ(get("LSUIElement").toInt64(), 1);
    EXPECT_TRUE(get("LSUIElement").isNumber());
    EXPECT_TRUE(p->bgaSupportsAppNap()->isEnabled());
    EXPECT_TRUE(edited());
    p->bgaSupportsAppNap()->click();
    EXPECT_EQ(get("NSSupportsAppNap"), fw::Variant(true));
    p->noteStyle(0)->click();
    EXPECT_EQ(get("NSUserNotificationAlertStyle"), fw::Variant(QStringLiteral("none")));
    p->grab().save(testsupport::screenshotPath(QStringLiteral("flags-popover-background")));
    // The first click ticks the inverted box, so false is what gets stored.
    p->quarantine()->click();
    EXPECT_EQ(get("LSFileQuarantineEnabled"), fw::Variant(false));
    // Choosing the default style removes the key instead of storing a text for it.
    p->noteStyle(2)->click();
    EXPECT_FALSE(values->hasKey(QStringLiteral("NSUserNotificationAlertStyle")));
    EXPECT_EQ(selectedNoteStyle(), 2);

    // Turning background mode off keeps App Nap's value, disabled.
    p->backgroundApp()->click();
    EXPECT_FALSE(values->hasKey(QStringLiteral("LSUIElement")));
    EXPECT_FALSE(p->bgaSupportsAppNap()->isEnabled());
    EXPECT_EQ(get("NSSupportsAppNap"), fw::Variant(true));

    // A value already stored, or a key already absent, leaves the document clean.
    markClean();
    p->setValue(QStringLiteral("NSSupportsAppNap"), fw::Variant(true));
    p->setValue(QStringLiteral("LSUIElement"), fw::Variant());
    // put() writes to the dictionary directly, so the setValue() after it meets an equal value and
    // has nothing to mark.
    put("NSUserNotificationAlertStyle", fw::Variant(QStringLiteral("alert")));
    p->setValue(QStringLiteral("NSUserNotificationAlertStyle"), fw::Variant(QStringLiteral("alert")));
    EXPECT_FALSE(edited());
}

TEST_F(BehaviourFlags, ClosesWithItsWindowAndOutlivesNoDocument) {
    auto* p = show();
    QPointer<moreSimpleplistproperties> shown = p;
    window->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer turns null when the popover is deleted, which proves that it was not merely
    // hidden.
    EXPECT_TRUE(shown.isNull());
    // A new showing starts afresh; once the document is gone nothing is stored.
    window->show();
    auto* again = show();
    // The controller and the fixture both hold the document; both must let go before the weak
    // pointers in the popover expire.
    TWDocumentController::removeDocument(doc.get());
    std::weak_ptr<crateloomDocument> gone = doc;
    doc.reset();
    ASSERT_TRUE(gone.expired());
    again->automaticTermination()->click();
    EXPECT_FALSE(values->hasKey(QStringLiteral("NSSupportsAutomaticTermination")));
}

} // namespace
