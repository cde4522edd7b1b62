/*
 * Loads a property list whose root is a dictionary and shows it in a document window;
 * createWindow() works from the contents that the read left behind.
 */
#include "shell/plistDocument.h"

#include <QHBoxLayout>
#include <QWidget>

#include "docframework/TWDocBasedWindow.h"
#include "shell/ToolWindows.h"

bool plistDocument::readFromFolderitem(const fw::FileRef& file, const FileTypeRef&, QString& error) {
    contents = NSDictionary::dictionaryWithContentsOfFolderItem(file);
    if (!contents) {
        error = QStringLiteral("The file is not a property list whose top level is a dictionary.");
        return false;
    }
    return true;
}

TWDocBasedWindow* plistDocument::createWindow() {
    auto* window = new TWDocBasedWindow;
    window->setWindowTitle(file() ? file()->name() : QString());
    const bool entitlements = file() && file()->name().endsWith(QLatin1String(".entitlements"), Qt::CaseInsensitive);
    if (contents) {
        QWidget* viewer = ToolWindows::showDictionary(contents, window->windowTitle(), entitlements);
        if (viewer) {
            // The viewer becomes a plain child: Qt::Widget drops its window flags, and with
            // WA_DeleteOnClose cleared its deletion is left to the document window that now owns
            // it.
            viewer->hide();
            viewer->setParent(window, Qt::Widget);
            viewer->setAttribute(Qt::WA_DeleteOnClose, false);
            window->setCentralWidget(viewer);
            viewer->show();
        }
    }
    window->resize(520, 400);
    return window;
}
