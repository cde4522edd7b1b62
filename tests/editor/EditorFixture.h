#pragma once
// Editor-window tests: a settings document opened through the framework
// with the editor window registered as the program registers it, a menu bar
// of the item names the window enables, and pictures of each state in the
// build tree's screenshots folder.
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "docframework/DocServices.h"
#include "document/DocumentFixture.h"
#include "editor/EditorParts.h"
#include "editor/scriptEditorToolbar.h"
#include "editor/scriptEditorWindow.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/TWScrollView.h"
#include "support/EditorStandIns.h"
#include "support/Screenshots.h"

// Reaches the window's protected events as the framework would raise them.
class scriptEditorWindowTest {
public:
    static void activate(scriptEditorWindow* w) { w->Activate(); }
    static void placeOnScreen(scriptEditorWindow* w) { w->placeOnScreen(); }
    static void enableMenuItems(scriptEditorWindow* w) { w->EnableMenuItems(); }
};

class EditorFixture : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        editor::resetRegistrations();
        testsupport::registerEditorStandIns();
        editor::registerEditorWindow();
        savedDocServices = docframework::DocServices::shared();
        bar = std::make_unique<QMenuBar>();
        QMenu* file = bar->addMenu(QStringLiteral("File"));
        QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
        QMenu* view = bar->addMenu(QStringLiteral("View"));
        for (const char* n : {"FileWrapApplication", "FileVerifyApplication", "FileExport", "FileResetSettings"})
            item(file, n, true);
        item(edit, "EditEntitlementsinXcode", false);
        for (const char* n : {"ViewBinaryInfo", "ViewSummary", "ViewCapabilities", "ViewInfo", "ViewCleaning"})
            item(view, n, true);
        item(view, "ViewWrappedApplication", false)->setVisible(false);
        item(view, "ViewApplicationSettingsFolder", true);
        item(view, "ViewApplicationContainer", false);
        item(view, "ViewPreBuildScript", false)->setVisible(false);
        item(view, "ViewPreviewIcononDock", false);
        docframework::DocServices::shared().menuItem = [this](const QString& name) -> QAction* {
            for (QAction* a : bar->findChildren<QAction*>())
                if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
                    return a;
            return nullptr;
        };
        docframework::DocServices::shared().menuBar = [this] { return bar.get(); };
    }
    void TearDown() override {
        NSAnimationContext::setAnimationsEnabled(false);
        docframework::DocServices::shared() = savedDocServices;
        editor::resetRegistrations();
        DocumentFixture::TearDown();
        bar.reset();
    }

    static QAction* item(QMenu* menu, const char* name, bool autoEnabled) {
        QAction* a = menu->addAction(QString::fromLatin1(name));
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(autoEnabled);
        a->setProperty("autoEnabled", autoEnabled);
        return a;
    }
    QAction* menuItem(const char* name) const { return docframework::menuItem(QString::fromLatin1(name)); }

    // The application and its document, shown in the editor window.
    std::shared_ptr<crateloomDocument> openTool(const QString& identifier = QStringLiteral("com.example.tool")) {
        appPath = makeApp(QStringLiteral("Tool.app"), identifier);
        return open(appPath);
    }
    // The document closed and the application opened again, as a user does
    // to see what was saved.
    std::shared_ptr<crateloomDocument> reopen(std::shared_ptr<crateloomDocument>& doc) {
        TWDocumentController::removeDocument(doc.get());
        doc.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return open(appPath);
    }
    static scriptEditorWindow* windowOf(const std::shared_ptr<crateloomDocument>& doc) {
        return doc ? qobject_cast<scriptEditorWindow*>(doc->window()) : nullptr;
    }
    static void shot(QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(name));
    }

    QString appPath;
    std::unique_ptr<QMenuBar> bar;
    docframework::DocServices savedDocServices;
};
