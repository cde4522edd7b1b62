#include "docframework/OpenPanel.h"

#include <QDir>
#include <QFileInfo>

#include "docframework/FileTypes.h"

namespace docframework {

bool OpenDialogRequest::choosesFolder(const QString& folderPath) const {
    const QFileInfo info(folderPath);
    if (!info.isDir())
        return false;
    const QString extension = info.suffix();
    if (!extension.isEmpty()) {
        for (const FileTypeRef& type : FileTypeRegistry::typesInList(fileTypes)) {
            if (type->isFileType(extension))
                return true;
        }
    }
    return folderIsDocument && folderIsDocument(info.absoluteFilePath());
}

bool OpenDialogRequest::accepts(const QString& path) const {
    const QFileInfo info(path);
    return info.exists() && (!info.isDir() || choosesFolder(path));
}

OpenPanel::OpenPanel(const OpenDialogRequest& request, QWidget* parent) : QFileDialog(parent), m_request(request) {
    // The desktop's own dialog can't be told that a folder is a document.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(request.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.title.isEmpty())
        setWindowTitle(request.title);
    const QString filter = FileTypeRegistry::dialogFilter(request.fileTypes);
    if (!filter.isEmpty())
        setNameFilter(filter);
    // Without a start the panel opens wherever the last one was left.
    if (request.startFolder && request.startFolder->isFolder())
        setDirectory(request.startFolder->nativePath());
    // Double-click and Enter on a folder go into it: a document folder is
    // taken as the choice instead, and the panel stays where it was.
    connect(this, &QFileDialog::directoryEntered, this, &OpenPanel::entered);
}

QStringList OpenPanel::chosen() const { return m_chosen.isEmpty() ? selectedFiles() : m_chosen; }

void OpenPanel::entered(const QString& folder) {
    if (!m_request.choosesFolder(folder))
        return;
    const QString path = QFileInfo(folder).absoluteFilePath();
    setDirectory(QFileInfo(path).absolutePath());
    m_chosen = {path};
    QDialog::accept();
}

void OpenPanel::accept() {
    // Open with document folders selected (alone or among files) chooses
    // them; a plain folder among them is entered as before.
    const QStringList files = selectedFiles();
    const bool anyDocumentFolder = std::any_of(files.begin(), files.end(),
                                               [this](const QString& f) { return m_request.choosesFolder(f); });
    const bool allAccepted = std::all_of(files.begin(), files.end(),
                                         [this](const QString& f) { return m_request.accepts(f); });
    if (anyDocumentFolder && allAccepted) {
        m_chosen = files;
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

} // namespace docframework
