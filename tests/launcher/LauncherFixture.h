#pragma once
// A launcher test: the user's data and configuration in a temporary folder,
// a platform root of the test's own, the program's bundle as the build made
// it (for its pictures), one application object whose opened files are
// recorded, the dialogs answered by a DialogResponder and the running
// processes told by a probe.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "docframework/DialogService.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocument.h"
#include "docframework/TWDocumentController.h"
#include "document/DocumentServices.h"
#include "framework/SystemLog.h"
#include "launcher/openWindow.h"
#include "macos/Bundle.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "services/Preferences.h"
#include "shell/App.h"
#include "support/PlainEditorWindow.h"
#include "shell/ShellServices.h"
#include "shell/Startup.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "controls/folderItemListBox.h"
#include "nativeui/SegmentedControl.h"
#include "support/PlainEditorWindow.h"
#include "support/XdgFolders.h"
#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/Screenshots.h"

class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        for (const char* d : {"data", "config", "apps", "root/Applications", "root/System/Library"})
            QDir().mkpath(temp.filePath(QString::fromLatin1(d)));
        xdg.use(temp.path());
        qputenv("HOME", temp.path().toUtf8());
        savedShell = shell::services();
        savedDocument = document::services();
        testsupport::usePlainEditorWindow();
        macos::setPlatformRoot(temp.filePath(QStringLiteral("root")));
        macos::NSBundle::setMainBundlePath(QStringLiteral(CRATELOOM_TEST_BUNDLE));
        Preferences::setHardResetHooks([] { return false; }, [](const Preferences::HardResetQuestion&) { return false; });
        shell::initFileTypes();
        app = std::make_unique<App>();
        shell::registerApplication(*app);
        app->completedOpening = true;
        launcher::registerLauncher();
        shell::services().installerTester = [this](const fw::FileRef& package) -> QWidget* {
            testedPackages << package->nativePath();
            return nullptr;
        };
        macos::setRunningProcessProbe([this] { return processes; });
    }
    void TearDown() override {
        macos::setRunningProcessProbe({});
        for (const auto& doc : QList(TWDocumentController::documents()))
            TWDocumentController::removeDocument(doc.get());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && !qobject_cast<QMenuBar*>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.reset();
        // A launch builds the bar with its Open Recent menu, which notes every
        // opened file: the next test starts without it, as a program does.
        mainMenuBar::reset();
        shell::services() = savedShell;
        document::services() = savedDocument;
        macos::setPlatformRoot({});
        macos::NSBundle::setMainBundlePath({});
        Preferences::setHardResetHooks({}, {});
    }

    // An application bundle in the test's folder (or under the platform root).
    QString makeApp(const QString& relative, const QString& identifier, bool underRoot = false,
                    const std::vector<std::pair<QString, QString>>& keys = {}) {
        const QString path = temp.filePath((underRoot ? QStringLiteral("root/") : QStringLiteral("apps/")) + relative);
        fixtures::writeApplication(path, QStringLiteral("Tool"), identifier, fixtures::plainExecutable(),
                                   QStringLiteral("APPL"), keys);
        return path;
    }
    // A process running the bundle's program, as the probe tells it.
    void runs(const QString& bundle, qint64 pid = 0) {
        processes.append({pid ? pid : 1000 + processes.size(), bundle + QStringLiteral("/Contents/MacOS/Tool"),
                          QStringLiteral("Tool")});
    }

    // The launcher, shown, as the shell's maker makes it.
    openWindow* showLauncher() {
        QWidget* w = ToolWindowsShow();
        auto* window = qobject_cast<openWindow*>(w);
        if (window)
            window->show();
        QApplication::processEvents();
        return window;
    }
    static QWidget* ToolWindowsShow() { return ToolWindows::show(ToolWindows::Launcher); }

    static QStringList rowNames(const openWindow* w) {
        QStringList names;
        for (int i = 0; i < w->Listbox1->topLevelItemCount(); ++i)
            names << w->Listbox1->topLevelItem(i)->text(0);
        return names;
    }
    static int selectedRow(const openWindow* w) {
        const QList<QTreeWidgetItem*> selected = w->Listbox1->selectedItems();
        return selected.isEmpty() ? -1 : w->Listbox1->indexOfTopLevelItem(selected.first());
    }
    // Clicks a segment of the list chooser, as the user does.
    static void chooseSegment(openWindow* w, int index) {
        QTest::mouseClick(w->SegmentedControl1->segment(index), Qt::LeftButton);
        QApplication::processEvents();
    }

    // The drags of the window, as Qt delivers them.
    static QMimeData* filesDrag(const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << (p.contains(QLatin1String("://")) ? QUrl(p) : QUrl::fromLocalFile(p));
        data->setUrls(urls);
        return data;
    }
    static bool dragEnter(openWindow* w, QMimeData* data) {
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &enter);
        return enter.isAccepted();
    }
    static void dragLeave(openWindow* w) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(w, &leave);
    }
    static void drop(openWindow* w, QMimeData* data) {
        QDropEvent dropEvent(QPointF(300, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &dropEvent);
    }

    void shoot(QWidget* w, const QString& name) {
        QApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(QStringLiteral("launcher-") + name));
    }

    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg;
    DialogResponder dialogs;
    docframework::ScopedDialogService dialogScope{dialogs};
    fw::SystemLogCapture log;
    std::unique_ptr<App> app;
    QList<macos::RunningProcess> processes;
    QStringList testedPackages;
    shell::ShellServices savedShell;
    document::DocumentServices savedDocument;
};
