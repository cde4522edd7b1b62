/*
 * Makes the registered editor window and carries it through window restoration. storeData saves
 * the document's file as a URL path; restoreData turns that path back into a file and hands it to
 * OpenDocumentRequest. The flag m_standIn links restoreData to setVisible, which then discards the
 * window instead of showing it.
 */
#include "document/scriptEditor.h"

#include <QJsonObject>

#include "docframework/Localized.h"
#include "docframework/TWDocument.h"
#include "document/DocumentServices.h"
#include "framework/SystemLog.h"
#include "services/OpenDocumentRequest.h"

namespace {
const QString kFile = QStringLiteral("file");
}

DOCFRAMEWORK_CONSTANT(scriptEditor::, "scriptEditor", kdontChange, QStringLiteral("Don't Change"))

scriptEditor* scriptEditor::make() {
    const auto& maker = document::services().makeEditorWindow;
    scriptEditor* w = maker ? maker() : nullptr;
    // The program registers its editor window at start-up; a program that
    // did not would show documents without their settings.
    if (!w)
        qFatal("No editor window is registered: a settings document can't be shown.");
    return w;
}

std::optional<QJsonValue> scriptEditor::storeData() {
    const std::shared_ptr<TWDocument> doc = document();
    if (!doc || !doc->file())
        return std::nullopt;
    return QJsonObject{{kFile, doc->file()->urlPath()}};
}

void scriptEditor::restoreData(const std::optional<QJsonValue>& data) {
    // A document's own window: the framework already placed it.
    if (document())
        return;
    // Set before the file is looked up, so a window whose stored path is missing or whose file is
    // gone is discarded on show as well.
    m_standIn = true;
    const QString url = data && data->isObject() ? data->toObject().value(kFile).toString() : QString();
    const fw::FileRef file = url.isEmpty() ? nullptr : fw::FileHandle::fromURLPath(url);
    if (!file || !file->exists()) {
        fw::systemLog(QStringLiteral("scriptEditor.restoreData no document to reopen"));
        return;
    }
    OpenDocumentRequest::open(file);
}

void scriptEditor::setVisible(bool visible) {
    if (visible && m_standIn && !document()) {
        // deleteLater keeps the object alive until control is back in the event loop, so the
        // caller showing the window can still finish with it.
        deleteLater();
        return;
    }
    TWDocBasedWindow::setVisible(visible);
}
