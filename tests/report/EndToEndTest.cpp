// As a new user meets it: an application signed by the staged codesign with
// a Developer ID Application test identity and the sandbox entitlement
// opens, the Report pane lists what the scanner finds and reads the
// signature, Gatekeeper and sandbox as they are, and a per-file choice
// survives saving and reopening.
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>

#include "ReportFixture.h"
#include "document/codeSigningSettings.h"
#include "document/otherOptions.h"
#include "executables/MachO.h"
#include "controls/NSDictionaryEditor.h"
#include "panes/CapabilitiesPane.h"
#include "report/NSDictionaryViewer.h"
#include "report/appInformationControl.h"
#include "report/asrViewer.h"
#include "report/documentLogWindow.h"
#include "macos/Workspace.h"
#include "support/Identities.h"
#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"
#include "support/WrapJob.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/StepTools.h"

namespace {

// These tests drive the real pane and the real wrap on an application written to the temporary
// folder, with identities made for the test. The pane gathers on its own after setDocument, so
// each test waits for it to finish before reading anything. What it shows is then compared with an
// independent source: the signing label, a separate scan, or what codesign says about the wrapped
// copy.
class EndToEnd : public ReportFixture {
protected:
    // Turns off the fixture's private root, so that codesign is the staged one and not a script
    // with fixed answers.
    bool ownRoot() const override { return false; }
};

// Walks the tree with a stack of its own and collects the paths of all nodes, the root's included.
// The pointers lead into the report's own nodes, so it must not change during the walk. Sorting
// makes two reports comparable whatever order their nodes are in.
QStringList relativePaths(const asrExecutable& root) {
    QStringList out;
    std::vector<const asrExecutable*> stack{&root};
    while (!stack.empty()) {
        const asrExecutable* n = stack.back();
        stack.pop_back();
        out << n->relativePath;
        for (const asrExecutable& c : n->item)
            stack.push_back(&c);
    }
    out.sort();
    return out;
}

TEST_F(EndToEnd, SignedSandboxedApplicationReadsAsItIs) {
    // The identities and the environment below are given the same two folders, and both stay in
    // scope until the test ends, so they cover the signing as well as the pane's gathering.
    fixtures::TestIdentities identities(temp.filePath(QStringLiteral("ids")), temp.filePath(QStringLiteral("trust")));
    identities.writeTrustStore();
    // Adds an identity with the default settings. The label fetched below names it for the
    // signing, and is later expected word for word in the pane.
    identities.add({});
    fixtures::IdentityEnvironment environment(temp.filePath(QStringLiteral("ids")), temp.filePath(QStringLiteral("trust")));
    const QString label = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    const QString app = fixtures::writeSignableApp(temp.filePath(QStringLiteral("apps")));
    const QString ents = temp.filePath(QStringLiteral("app.entitlements"));
    QFile e(ents);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n");
    // The entitlements must be on disk before codesign reads them by path.
    e.close();
    // Here --deep signs the nested code along with the application, and --force replaces any
    // signature already there.
    const wraprun::ToolRun signing = wraprun::runTool(
        QStringLiteral("/usr/bin/codesign"),
        {QStringLiteral("--force"), QStringLiteral("--deep"), QStringLiteral("--sign"), label, QStringLiteral("--entitlements"), ents, app});
    ASSERT_EQ(signing.exitCode, 0) << signing.output.toStdString();

    auto doc = open(app);
    ASSERT_TRUE(doc);
    auto pane = std::make_unique<appInformationControl>();
    pane->resize(600, 776);
    pane->show();
    pane->setDocument(doc);
    // The progress pane disappears when the gathering is over, and the labels are final only then.
    ASSERT_TRUE(waitFor([&] { return !pane->progressPane()->isVisible(); }, 60000));
    EXPECT_EQ(pane->codeSignature()->text(), label);
    EXPECT_EQ(pane->gateKeeper()->text(), QStringLiteral("Accepted"));
    EXPECT_EQ(pane->appSandboxed()->text(), QStringLiteral("YES"));
    EXPECT_TRUE(pane->seeEntitlemnts()->isVisible());
    screenshot(pane.get(), QStringLiteral("end-to-end"));

    // The entitlements viewer names the sandbox row in words, from the
    // table the program registers.
    panes::registerCapabilitiesPane();
    pane->seeEntitlemnts()->click();
    sandboxEntitlements::registerHumanReadableKeys({});
    NSDictionaryViewer* viewer = nullptr;
    // The click hands back no pointer, so the viewer is looked up among the visible top-level
    // windows.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<NSDictionaryViewer*>(top); v && v->isVisible())
            viewer = v;
    ASSERT_NE(viewer, nullptr);
    QStringList rows;
    // shownKey gives the words the row displays and not the entitlement's raw key.
    for (int i = 0; i < viewer->Listbox1()->topLevelItemCount(); ++i)
        rows << viewer->Listbox1()->shownKey(viewer->Listbox1()->topLevelItem(i));
    EXPECT_TRUE(rows.contains(QStringLiteral("App Sandbox Enabled"))) << rows.join(QLatin1Char('|')).toStdString();
    screenshot(viewer, QStringLiteral("end-to-end-entitlements"));
    viewer->close();

    // The same executables as the scanner finds on its own.
    AppScanner2014r2NTV scanner;
    // A fresh scan of the same bundle, independent of the pane. Comparing sorted paths leaves
    // differences in order aside.
    scanner.scan(fw::FileHandle::make(app));
    ASSERT_TRUE(scanner.executableReport);
    ASSERT_TRUE(pane->containedExecutables()->executableReport());
    EXPECT_EQ(relativePaths(*pane->containedExecutables()->executableReport()), relativePaths(*scanner.executableReport));

    // Leaving the helper tool out of signing stores action 1 under its path,
    // and the choice survives saving and reopening.
    const QString helper = QStringLiteral("/Contents/MacOS/helper tool");
    pane->setManualAction(helper, otherOptions::actionIgnore);
    EXPECT_EQ(pane->manualAction(helper), 1);
    ASSERT_TRUE(doc->Save());
    // Everything that holds the document lets go of it before it is opened again, so that the
    // choice has to come from what was saved. The controller needs the pointer, so removeDocument
    // comes before doc.reset().
    pane.reset();
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    auto again = open(app);
    ASSERT_TRUE(again && again->others());
    const NSDictionaryRef entry = again->others()->manualControl(helper);
    ASSERT_TRUE(entry);
    // The empty Variant is only the default for a missing key. The expected 1 is the number that
    // actionIgnore was stored as.
    EXPECT_EQ(entry->lookup(QStringLiteral("action"), fw::Variant()).toInt64(), 1);
}

// Every Mach-O that a wrap signs is a row of the Report pane's list, among
// them a real arm64 add-on (a ".node" loadable module, not marked
// executable) in Contents/Frameworks.
TEST_F(EndToEnd, TheListHoldsEveryMachOTheWrapSigns) {
    fixtures::WrapIdentities identities(temp.filePath(QStringLiteral("wrap-ids")));
    const QString app = fixtures::writeSignableApp(temp.filePath(QStringLiteral("apps")));
    const QString work = temp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QDir().mkpath(work));
    const fixtures::LinkedFile addOn = fixtures::linkWithLld(QStringLiteral("arm64"), fixtures::LinkedKind::bundle, work);
    ASSERT_TRUE(addOn.error.isEmpty()) << addOn.error.toStdString();
    const QString node = QStringLiteral("/Contents/Frameworks/sharp.node");
    // Readable and writable but not executable, so the scanner can recognise the add-on only by
    // its contents, not by its permissions.
    ASSERT_TRUE(fixtures::writeFile(app + node, addOn.bytes,
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    // With an argument this sets the identity. It happens before makeSnapshot, because the wrap
    // works from the snapshot.
    doc->codesigning()->signingIdentity(identities.signingIdentity());
    auto pane = std::make_unique<appInformationControl>();
    pane->resize(600, 776);
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitFor([&] { return !pane->isGathering() && !pane->progressPane()->isVisible(); }, 60000));
    asrViewer* list = pane->containedExecutables();
    ASSERT_TRUE(list->executableReport());
    const QStringList listed = relativePaths(*list->executableReport());
    QStringList rows;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        rows << list->model()->index(r, 0).data().toString();
    // The rows show paths without the leading "/Contents", while relativePath keeps it. That is
    // why this test uses both "/Frameworks/sharp.node" and the longer form in node.
    EXPECT_TRUE(rows.contains(QStringLiteral("/Frameworks/sharp.node"))) << rows.join(QLatin1Char('|')).toStdString();
    screenshot(pane.get(), QStringLiteral("lists-the-add-on"));

    const QString out = temp.filePath(QStringLiteral("wrapped"));
    // The engine gets a snapshot and an output folder, and the wrapped copy is examined as soon as
    // runHere returns.
    auto engine = fixtures::wrapEngine(doc->makeSnapshot(), out);
    engine->runHere();
    const QString copy = out + QLatin1Char('/') + QFileInfo(app).fileName();
    ASSERT_TRUE(QFileInfo::exists(copy + node));
    QStringList signedCode;
    // Hidden and system entries are included so that no signed file escapes the comparison. Links
    // are skipped below, since their target is visited under its own path if it lies in the copy.
    QDirIterator files(copy, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile f(path);
        if (QFileInfo(path).isSymLink() || !f.open(QIODevice::ReadOnly) || !MachO::looksLikeMachO(f.read(8)))
            continue;
        // "codesign -d" exits with 0 only for code that has a signature, so Mach-O files the wrap
        // left unsigned drop out here.
        if (wraprun::runTool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-d"), path}).exitCode == 0)
            signedCode << path.mid(copy.size());
    }
    // Without this check the loop below would pass on an empty list. That loop goes one way only:
    // everything signed must be listed, but the pane may list more.
    EXPECT_TRUE(signedCode.contains(node)) << signedCode.join(QLatin1Char('|')).toStdString();
    for (const QString& path : signedCode)
        EXPECT_TRUE(listed.contains(path)) << path.toStdString() << " is signed by the wrap but not listed";
}

// A tool left out of signing in the Report pane is not signed by the
// wrap: it keeps the signature its vendor gave it, while the rest is
// signed with the run's identity. (Left unsigned, a tool inside
// Contents/MacOS makes the signing of its application fail.)
TEST_F(EndToEnd, AWrapLeavesTheUntickedToolAsItCame) {
    fixtures::WrapIdentities identities(temp.filePath(QStringLiteral("wrap-ids")));
    fixtures::IdentitySpec vendorSpec;
    vendorSpec.commonName = QStringLiteral("Developer ID Application: Vendor (VENDOR1234)");
    vendorSpec.team = QStringLiteral("VENDOR1234");
    identities.identities.add(vendorSpec);
    const QString app = fixtures::writeSignableApp(temp.filePath(QStringLiteral("apps")));
    const QString helper = QStringLiteral("/Contents/MacOS/helper tool");
    // The helper gets its vendor signature before the document is opened and wrapped, so that
    // there is a signature to keep.
    const wraprun::ToolRun vendor = wraprun::runTool(QStringLiteral("/usr/bin/codesign"),
                                                     {QStringLiteral("--sign"), vendorSpec.commonName, app + helper});
    ASSERT_EQ(vendor.exitCode, 0) << vendor.output.toStdString();
    auto doc = open(app);
    ASSERT_TRUE(doc);
    doc->codesigning()->signingIdentity(identities.signingIdentity());
    auto pane = std::make_unique<appInformationControl>();
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitFor([&] { return !pane->isGathering(); }, 60000));
    // Set after the gathering and before makeSnapshot, so that the run sees the choice.
    pane->setManualAction(helper, otherOptions::actionIgnore);

    const QString out = temp.filePath(QStringLiteral("wrapped"));
    auto engine = fixtures::wrapEngine(doc->makeSnapshot(), out);
    QStringList critical;
    // Connected before the run starts. A direct connection calls the lambda at the moment of the
    // signal, without needing an event loop, so the list is complete when runHere returns.
    QObject::connect(
        engine.get(), &WrapEngine::message, engine.get(),
        [&](int type, const fw::Variant& value) {
            if (type == RunContext::kCriticalError)
                critical << (value.isText() ? value.get<QString>() : value.toText());
        },
        Qt::DirectConnection);
    engine->runHere();
    EXPECT_TRUE(critical.isEmpty()) << critical.join(QLatin1Char('\n')).toStdString();
    const QString copy = out + QLatin1Char('/') + QFileInfo(app).fileName();
    ASSERT_TRUE(QFileInfo::exists(copy + helper));
    // The higher verbosity makes codesign print the Authority lines that the next checks look for.
    const auto described = [](const QString& file) {
        return wraprun::runTool(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-d"), QStringLiteral("-vvv"), file});
    };
    const wraprun::ToolRun tool = described(copy + helper);
    EXPECT_EQ(tool.exitCode, 0) << tool.output.toStdString();
    // The vendor's name on the helper and the run's identity on the application, both in the same
    // copy, show that the choice held for the one file and did not spread.
    EXPECT_TRUE(tool.output.contains(QStringLiteral("Authority=") + vendorSpec.commonName)) << tool.output.toStdString();
    const wraprun::ToolRun main = described(copy);
    EXPECT_EQ(main.exitCode, 0) << main.output.toStdString();
    EXPECT_TRUE(main.output.contains(QStringLiteral("Authority=") + identities.signingIdentity())) << main.output.toStdString();

    // The log window shows the run's lines; its file is exactly the plain
    // text, and the mail goes out from the private folder.
    QList<QStringList> started;
    // Stands in for the desktop so that nothing is really opened. startProgram only notes the
    // program with its arguments and reports success.
    macos::WorkspaceDesktop desktop;
    desktop.showItems = [](const QList<QUrl>&) { return true; };
    desktop.startProgram = [&](const QString& program, const QStringList& arguments) {
        started << (QStringList{program} + arguments);
        return true;
    };
    macos::setWorkspaceDesktop(desktop);
    auto* window = new documentLogWindow;
    window->setDocument(doc);
    // The page holds what fits in the view; the scroller brings a run's line
    // into it.
    const std::vector<report::LogEntry> entries = report::logEntries(doc->log());
    const auto line = std::find_if(entries.begin(), entries.end(), [](const report::LogEntry& e) {
        return e.message().contains(QLatin1String("Allowed architectures"));
    });
    ASSERT_NE(line, entries.end());
    auto* scroller = window->findChild<QScrollBar*>(QStringLiteral("logScroller"));
    ASSERT_TRUE(scroller);
    // The scroller counts in log entries, so the position of the line in the list is the value to
    // set. The page is filled again afterwards, hence the wait.
    scroller->setValue(int(line - entries.begin()));
    ASSERT_TRUE(waitFor([&] { return window->pageSource().contains(QLatin1String("Allowed architectures")); }, 5000));
    const QString saved = temp.filePath(QStringLiteral("run.log"));
    ASSERT_TRUE(window->saveLogFile(fw::FileHandle::make(saved)));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), window->prepareLogText());
    window->myToolbar_Action(window->myToolbar()->email);
    // Exactly one program may have been started, and its arguments must name a path in the private
    // mail folder.
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started[0].join(QLatin1Char(' ')).contains(documentLogWindow::mailFolder()->nativePath()))
        << started[0].join(QLatin1Char(' ')).toStdString();
    screenshot(window, QStringLiteral("end-to-end-log"));
    window->close();
    // The desktop is shared by the whole process, and its lambda refers to the local list
    // "started". It must be replaced before this test returns, or a later call would write to a
    // list that is gone.
    macos::setWorkspaceDesktop(macos::WorkspaceDesktop());
}

} // namespace
