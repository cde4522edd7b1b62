// The signer's window offscreen: the empty window and its drop highlight,
// images dropped on it signed and verified end to end, the rows in each
// status, the context menu and the Delete key, and the remembered list.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QPointer>
#include <QUrl>
#include <sys/stat.h>

#include "DMGSignerFixture.h"
#include "identities/Security.h"
#include "services/Preferences.h"
#include "services/ServiceDialogs.h"
#include "shell/ShellServices.h"
#include "support/Screenshots.h"
#include "tools/DMGSigner.h"
#include "tools/IdentitySelector.h"
#include "tools/toolbarCodesignButton.h"

using namespace dmgtests;
using Q = DMGSignerQueue;

namespace {

// Holds what the window tests share: hand-made drag data, drag and drop events sent straight to
// the window, and a way to pick a signing identity. The window is the one DMGSigner::shared()
// hands out, so state left in it would reach the next test; TearDown() therefore destroys it
// rather than leaving it open.
class DMGSignerWindowTest : public SignerFixture {
protected:
    void SetUp() override {
        SignerFixture::SetUp();
        tools::registerDMGSigner();
    }
    void TearDown() override {
        // The check comes first because shared() builds a window when none is open, as the closing
        // test relies on; asked blindly, it would make one just to delete it.
        if (DMGSigner::isOpen())
            delete DMGSigner::shared();
        // The context menu test installs a probe that reports the Option key as held. An empty
        // function takes it out again, so later tests don't see a pressed key.
        ServiceDialogs::setOptionKeyProbe({});
        SignerFixture::TearDown();
    }
    void shoot(QWidget* w, const QString& name) {
        // The short wait runs the event loop, so pending layout and painting are done before the
        // picture is taken.
        QTest::qWait(20);
        w->grab().save(testsupport::screenshotPath(QStringLiteral("dmgsigner-") + name));
    }
    // The caller owns the data and must keep it alive while an event uses it, since Qt's drag
    // events hold a bare pointer to it. A temporary passed within one call expression lives long
    // enough.
    static std::unique_ptr<QMimeData> drag(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    }
    // A drop event starts out ignored, so a true result means that the window itself accepted the
    // drag. sendEvent() delivers at once, and the answer can be read as soon as it returns.
    static bool enter(DMGSigner* w, const QMimeData* data) {
        QDragEnterEvent event(QPoint(300, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
        return event.isAccepted();
    }
    // Delivers the drop at the point enter() used. Callers send enter() first with the same data,
    // the order in which a real drag arrives.
    static void drop(DMGSigner* w, const QMimeData* data) {
        QDropEvent event(QPointF(300, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
    // A failed ASSERT_TRUE leaves this helper alone, not the test that called it; the test then
    // runs on without an identity, with the lookup's error text in its output.
    void chooseIdentity(DMGSigner* w, const QString& label) {
        QString error;
        const Security::SecCertificateRef certificate = Security::certificateNamed(label, error);
        ASSERT_TRUE(certificate) << error.toStdString();
        // The certificate fills the first slot, the application's; the two others stay empty,
        // which is enough for the queue to report that it is ready.
        w->identityButton->setIdentity(certificate, {}, {});
    }
};

} // namespace

TEST_F(DMGSignerWindowTest, TheEmptyWindowInvitesADropAndGlowsWhileADiskImageIsOver) {
    DMGSigner* w = DMGSigner::shared();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("DMG Signer"));
    EXPECT_FALSE(w->DMGList->isVisible());
    EXPECT_EQ(w->queue().signerStatusMessage(), QStringLiteral("Please select a valid Developer ID identity"));
    EXPECT_FALSE(w->signButton->isEnabled());
    // The value 1 limits the button to the website destination, so the window asks for a Developer
    // ID and not for App Store certificates.
    EXPECT_EQ(w->identityButton->showIdentities(), 1);
    shoot(w, QStringLiteral("empty"));

    const QString dmg = image("Glowing.dmg");
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    // Something that is no disk image is refused outright.
    EXPECT_FALSE(enter(w, drag({path("notes.txt")}).get()));
    EXPECT_FALSE(w->draggedInfo);

    const auto data = drag({dmg});
    EXPECT_TRUE(enter(w, data.get()));
    ASSERT_TRUE(w->draggedInfo);
    EXPECT_EQ(w->draggedInfo->second, QStringLiteral("Glowing.dmg"));
    EXPECT_TRUE(w->pulsingTimer->isActive());
    // With the timer stopped, its ticks can't change pulseSize between the steps made by hand
    // below.
    w->pulsingTimer->stop();
    // The glow runs up to 45 and back down in steps of 2.5.
    w->pulseSize = 0;
    w->pulseAdjustor = 2.5f;
    QList<float> sizes;
    for (int i = 0; i < 20; ++i) {
        w->pulsingTimer_Action();
        sizes << w->pulseSize;
    }
    // From 0, call n leaves 2.5 * n up to the top: the 18th call, index 17, reaches 45, and the
    // 19th turns round to 42.5. These values are exact in binary floating point, so plain equality
    // holds.
    EXPECT_EQ(sizes[0], 2.5f);
    EXPECT_EQ(sizes[17], 45.0f);
    EXPECT_EQ(sizes[18], 42.5f);
    // A fixed size gives the picture the same glow on each run.
    w->pulseSize = 30;
    shoot(w, QStringLiteral("highlighted"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(w, &leave);
    EXPECT_FALSE(w->draggedInfo);
    EXPECT_FALSE(w->pulsingTimer->isActive());
}

TEST_F(DMGSignerWindowTest, ThreeDroppedImagesAreSignedAndVerifiedAndOneChangedByteFailsBoth) {
    DMGSigner* w = DMGSigner::shared();
    chooseIdentity(w, developerId);
    EXPECT_EQ(w->queue().signerStatusMessage(), QStringLiteral("Ready to sign & verify DMG image files"));
    const QStringList images{image("One.dmg"), image("Two.dmg"), image("Three.dmg")};
    QFile other(path("readme.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // The text file goes last, so the rows keep the order of the images list. A drag that mixes
    // kinds is still accepted, whereas a text file alone was refused in the test above.
    const auto data = drag(QStringList(images) << path("readme.txt"));
    ASSERT_TRUE(enter(w, data.get()));
    drop(w, data.get());
    EXPECT_FALSE(w->draggedInfo);
    ASSERT_EQ(w->DMGList->count(), 3); // the text file stays out
    EXPECT_TRUE(w->DMGList->isVisible());
    // Dropping just enters the rows. The status is read before the event loop runs again, while
    // the images are still waiting to be looked at.
    EXPECT_EQ(w->queue().entries()[2].status, Q::untested);
    shoot(w, QStringLiteral("untested"));
    drain(w->queue());
    EXPECT_EQ(w->signButton->text(), Q::kCaptionSignAll);
    EXPECT_TRUE(w->signButton->isEnabled());
    w->DMGList->setCurrentRow(1);
    shoot(w, QStringLiteral("not-signed"));

    QTest::mouseClick(w->signButton, Qt::LeftButton);
    // The button goes off within the click itself, so a second click can't start another run while
    // this one is under way.
    EXPECT_FALSE(w->signButton->isEnabled());
    // Long enough for work to begin, so the picture is likely to show rows in progress. Nothing
    // about them is asserted, as the timing differs between machines.
    QTest::qWait(30);
    shoot(w, QStringLiteral("processing"));
    drain(w->queue());
    for (int row = 0; row < 3; ++row) {
        const Q::Entry& e = w->queue().entries()[size_t(row)];
        EXPECT_EQ(e.path, images[row]);
        EXPECT_EQ(e.status, Q::verified) << e.message.toStdString();
        EXPECT_EQ(e.message, QStringLiteral("DMG has been signed & verified."));
    }
    shoot(w, QStringLiteral("verified"));
    // The command line tools give a second opinion that doesn't depend on the window's own
    // verdict; what they print is shown if they disagree.
    for (const QString& dmg : images) {
        QString said;
        EXPECT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), dmg}, &said), 0) << said.toStdString();
        EXPECT_EQ(tool(QStringLiteral("/usr/sbin/spctl"), {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("open"),
                                                           QStringLiteral("--context"), QStringLiteral("context:primary-signature"), dmg},
                       &said),
                  0)
            << said.toStdString();
    }
    // Both commands passed on this very file a moment ago, so their failure now is put down to the
    // changed byte.
    flipByte(images[1], 700);
    EXPECT_NE(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), images[1]}), 0);
    EXPECT_NE(tool(QStringLiteral("/usr/sbin/spctl"), {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("open"),
                                                       QStringLiteral("--context"), QStringLiteral("context:primary-signature"),
                                                       images[1]}),
              0);
    // The signer sees the change too.
    w->DMGList->clearSelection();
    // Menu actions work on the selection, so the altered image's row has to be the one selected.
    // Row 1 is images[1], as the rows follow the order of the drop.
    w->DMGList->item(1)->setSelected(true);
    w->DMGList_ContextualMenuAction(QStringLiteral("test"));
    drain(w->queue());
    EXPECT_EQ(w->queue().entries()[1].status, Q::failed);
    shoot(w, QStringLiteral("failed"));
}

TEST_F(DMGSignerWindowTest, TheContextMenuAndTheDeleteKeyActOnTheSelection) {
    DMGSigner* w = DMGSigner::shared();
    // The rows cover three situations: A.dmg has no signature, B.dmg is signed by the tool before
    // it is added, and Missing.dmg, added last as row 2, has no file behind it.
    const QString a = image("A.dmg"), b = image("B.dmg");
    ASSERT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-s"), developerId, b}), 0);
    DMGSigner::addDMGFiles({fw::FileHandle::make(a), fw::FileHandle::make(b)});
    drain(w->queue());
    ASSERT_EQ(w->queue().entries()[1].status, Q::verified);
    w->queue().addDMGFromPath(path("Missing.dmg"));

    // Selects a single row and flattens its menu into "caption=tag" texts, with a bare "-" for a
    // separator, so one comparison covers captions, tags and order. The row stays selected
    // afterwards, which later steps use.
    auto tags = [&](int row) {
        w->DMGList->clearSelection();
        w->DMGList->item(row)->setSelected(true);
        QStringList out;
        for (const auto& [caption, tag] : w->DMGList_ConstructContextualMenu())
            out << (tag == QLatin1String("-") ? tag : caption + QLatin1Char('=') + tag);
        return out;
    };
    w->DMGList->clearSelection();
    EXPECT_TRUE(w->DMGList_ConstructContextualMenu().isEmpty());
    // No usable identity: no signing offered.
    EXPECT_EQ(tags(0), (QStringList{QStringLiteral("Refresh \"A.dmg\"=test"), QStringLiteral("-"),
                                    QStringLiteral("Show in Finder=finder"), QStringLiteral("-"),
                                    QStringLiteral("Remove from list=remove")}));
    // A row without a file can be neither tested nor shown in the Finder, so removal is all it
    // offers.
    EXPECT_EQ(tags(2), QStringList{QStringLiteral("Remove from list=remove")});
    chooseIdentity(w, developerId);
    // On 10.12 or newer any image with a file can be signed again.
    EXPECT_EQ(tags(1).first(), QStringLiteral("Sign \"B.dmg\"=sign"));
    // An older system is played by setting the queue's flags by hand, since the version of the
    // running machine can't be changed. On it a signed image offers "Refresh", and "Sign" comes
    // back while Option is held.
    w->queue().canSign = true;
    w->queue().isSierra = false;
    w->queue().updateSignerStatus();
    EXPECT_EQ(tags(1).first(), QStringLiteral("Refresh \"B.dmg\"=test"));
    ServiceDialogs::setOptionKeyProbe([] { return true; });
    EXPECT_EQ(tags(1).first(), QStringLiteral("Sign \"B.dmg\"=sign"));
    // Before 10.12 a test leaves a signed image unverified.
    w->DMGList_ContextualMenuAction(QStringLiteral("test"));
    // The last tags(1) call left B.dmg selected, so the action falls on it. It was verified at the
    // start, which shows that this later test replaced the status.
    drain(w->queue());
    EXPECT_EQ(w->queue().entries()[1].status, Q::signedUnverified);
    shoot(w, QStringLiteral("signed-unverified"));
    shoot(w, QStringLiteral("missing-selected"));

    // "Remove from list" takes the upper of two selected rows; Delete takes both.
    w->DMGList->clearSelection();
    // Rows 0 and 2 are A.dmg and Missing.dmg. Removing the upper one leaves B.dmg as the new row 0
    // and Missing.dmg as row 1.
    w->DMGList->item(0)->setSelected(true);
    w->DMGList->item(2)->setSelected(true);
    w->DMGList_ContextualMenuAction(QStringLiteral("remove"));
    ASSERT_EQ(w->DMGList->count(), 2);
    EXPECT_EQ(w->queue().entries()[0].path, b);
    w->DMGList->selectAll();
    // The key marked Delete on a Mac keyboard arrives in Qt as Key_Backspace. With the last row
    // gone the list hides itself, and the window is back in its empty state.
    QTest::keyClick(w->DMGList, Qt::Key_Backspace);
    EXPECT_EQ(w->DMGList->count(), 0);
    EXPECT_EQ(w->queue().count(), 0);
    EXPECT_FALSE(w->DMGList->isVisible());
}

// "Sign" chosen from the context menu takes the checks a test takes: a link,
// a pipe, a link to a device, an image in the Trash and a locked one never
// reach codesign, and a sound image beside them is signed.
TEST_F(DMGSignerWindowTest, SignFromTheContextMenuRefusesWhatATestRefuses) {
    DMGSigner* w = DMGSigner::shared();
    chooseIdentity(w, developerId);
    w->queue().toolTimeLimitMs = 20000; // a codesign blocked on a pipe ends, and the test with it
    const QString target = image("Target.dmg");
    ASSERT_TRUE(QFile::link(target, path("Link.dmg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("Pipe.dmg")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("Zero.dmg")));
    const QString trashed = image(QStringLiteral("home/.local/share/Trash/files/Trashed.dmg"));
    const QString locked = image("Locked.dmg");
    // The path is captured by value because the probe is stored and called long after this
    // statement. It reports just this one image as locked.
    macos::volumeProbes().locked = [locked](const QString& p) { return p == locked; };
    const QString good = image("Good.dmg");
    // Paths and the messages expected for them, in the order they are added. The good image comes
    // last, so it also shows that the refusals before it don't hold up the queue.
    const std::pair<QString, QString> cases[] = {
        {path("Link.dmg"), QStringLiteral("Link.dmg is not a regular file.")},
        {path("Pipe.dmg"), QStringLiteral("Pipe.dmg is not a regular file.")},
        {path("Zero.dmg"), QStringLiteral("Zero.dmg is not a regular file.")},
        {trashed, QStringLiteral("DMG file is in the Trash, please move out and try again.")},
        {locked, Q::kErrorMEssageLocked},
        {good, QStringLiteral("DMG has been signed & verified.")},
    };
    QList<fw::FileRef> files;
    for (const auto& c : cases)
        files << fw::FileHandle::make(c.first);
    DMGSigner::addDMGFiles(files);
    drain(w->queue());
    // Refused files get a row too; the refusal shows up in the row's message and status, not in a
    // shorter list.
    ASSERT_EQ(w->DMGList->count(), int(std::size(cases)));

    for (int row = 0; row < w->DMGList->count(); ++row) {
        const QString name = w->queue().entries()[size_t(row)].fileName;
        SCOPED_TRACE(name.toStdString());
        const QPoint at = w->DMGList->visualItemRect(w->DMGList->item(row)).center();
        QTest::mouseClick(w->DMGList->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(w->DMGList->item(row)->isSelected());
        QString chosen;
        // The timer has to be set before the menu is asked for, because the call that opens the
        // menu doesn't come back until a choice is made. It fires inside the menu's own event
        // loop.
        QTimer::singleShot(50, w, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                if (a->text().startsWith(QStringLiteral("Sign ")))
                    chosen = a->text();
            for (QAction* a : menu->actions())
                if (a->text() == chosen)
                    menu->setActiveAction(a);
            // Return triggers the action made active above. If there is no "Sign" entry, Escape
            // closes the menu, so the test goes on to a failed comparison instead of waiting for
            // ever.
            QTest::keyClick(menu, chosen.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, w->DMGList->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w->DMGList->viewport(), &click);
        EXPECT_EQ(chosen, QStringLiteral("Sign \"%1\"").arg(name));
        // Each row's signing ends before the next menu opens, so the requests can't overlap.
        drain(w->queue());
    }
    shoot(w, QStringLiteral("refused-signing"));
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file.toStdString());
        const Q::Entry& e = w->queue().entries()[size_t(w->queue().findIndexViaPath(file))];
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.status, file == good ? Q::verified : Q::failed);
    }
    // Nothing was signed through the link, nor in the Trash or while locked.
    for (const QString& unsignedImage : {target, trashed, locked})
        EXPECT_NE(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), unsignedImage}), 0)
            << unsignedImage.toStdString();
    EXPECT_EQ(tool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("--verify"), good}), 0);
}

TEST_F(DMGSignerWindowTest, ClosingRemembersThePathsAndTheNextWindowTestsThemAgain) {
    DMGSigner* w = DMGSigner::shared();
    const QString kept = image("Kept.dmg"), gone = image("Gone.dmg");
    DMGSigner::addDMGFiles({fw::FileHandle::make(kept), fw::FileHandle::make(gone)});
    drain(w->queue());
    // Closing is what stores the list. The short wait lets the window go away, after which
    // shared() builds a new one; w is assigned afresh before it is used again.
    w->close();
    QTest::qWait(20);
    EXPECT_FALSE(DMGSigner::isOpen());
    EXPECT_EQ(Preferences::stringForKey(DMGSigner::kFileListKey),
              QString::fromUtf8(QJsonDocument(QJsonArray{kept, gone}).toJson(QJsonDocument::Compact)));
    // The file disappears while no window is open. Its path still comes back as a row, marked as
    // missing and without a file, even before the queue has run.
    QFile::remove(gone);
    w = DMGSigner::shared();
    ASSERT_EQ(w->queue().count(), 2);
    EXPECT_EQ(w->queue().entries()[1].message, Q::kErrorMessageFileMissing);
    EXPECT_FALSE(w->queue().entries()[1].file);
    drain(w->queue());
    EXPECT_EQ(w->queue().entries()[0].status, Q::notSigned);
    w->DMGList->clearSelection();
    w->close();
    QTest::qWait(20);

    // Stored texts that are no list of paths give an empty list; a huge
    // list is cut at the limit.
    QJsonArray many;
    // Far more paths than are remembered, none of them meant to exist, so the rows they make have
    // no file to test.
    for (int i = 0; i < 100000; ++i)
        many.append(QStringLiteral("/nowhere/%1.dmg").arg(i));
    struct Case {
        const char* name;
        QString text;
        int rows;
    } cases[] = {
        {"none", QString(), 0},
        {"empty object", QStringLiteral("{}"), 0},
        {"no JSON", QStringLiteral("[\"/a.dmg\", oops"), 0},
        {"object", QStringLiteral("{\"a\": \"/x.dmg\"}"), 0},
        {"wrong kinds", QStringLiteral("[1, null, {\"p\": 2}, \"relative.dmg\", \"\", \"/only.dmg\"]"), 1},
        {"100,000 paths", QString::fromUtf8(QJsonDocument(many).toJson(QJsonDocument::Compact)), DMGSigner::kMaxRememberedPaths},
    };
    // The stored text is written before shared() because a new window reads it while it is being
    // built. Of the "wrong kinds" text just "/only.dmg" survives: the number, the null, the
    // object, the relative path and the empty string are dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::setObjectforKey(fw::Variant(c.text), DMGSigner::kFileListKey);
        w = DMGSigner::shared();
        EXPECT_EQ(w->queue().count(), c.rows);
        EXPECT_FALSE(w->queue().hasTasks());
        // Deleting the window lets the next round build one that reads the next text.
        delete w;
    }
}

TEST_F(DMGSignerWindowTest, TheIdentityButtonOpensOnePopoverAndClosesItAndAClickOnTheQueueClosesItToo) {
    DMGSigner* w = DMGSigner::shared();
    w->show();
    // The clicks below go to the native window handle and not to a widget, so the window must be
    // on screen first. Qt then finds the receiving widget itself, as it does for a user's click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QWidget* button = w->identityButton;
    const QPoint onButton = button->mapTo(w, button->rect().center());
    // Deferred deletions are carried out before the search; otherwise a closed popover still
    // waiting for its deletion would be found as well.
    const auto selectors = [w] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<IdentitySelector*> found;
        for (QWidget* child : w->findChildren<QWidget*>())
            if (auto* s = dynamic_cast<IdentitySelector*>(child))
                found << s;
        return found;
    };
    // Counts the popovers that are showing. A count of 0 could still leave a hidden one behind,
    // which is why the list itself is checked for emptiness after the second click.
    const auto shownSelectors = [&] {
        int shown = 0;
        for (IdentitySelector* s : selectors())
            shown += s->shown() ? 1 : 0;
        return shown;
    };
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, onButton);
    ASSERT_EQ(shownSelectors(), 1);
    selectors().value(0)->popoverFrame()->grab().save(testsupport::screenshotPath(QStringLiteral("dmgsigner-identity-popover")));
    // Its own button closes it rather than opening a second one over the queue.
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_EQ(shownSelectors(), 0);
    EXPECT_TRUE(selectors().isEmpty());
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, onButton);
    ASSERT_EQ(shownSelectors(), 1);
    // A click anywhere else in the window closes it.
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() - 20));
    EXPECT_EQ(shownSelectors(), 0);
}
