/*
 * Shows the framework's questions as Qt dialogs and turns what the user did into plain results: a
 * button, files, an index or a colour. Callers come in through dialogs(), which gives the
 * installed service or else the built-in Qt one. A box blocks its caller until it closes, so the
 * reply of the event being handled is answered just before the box opens. The list and colour
 * questions live in the base class, so an installed service has them without writing its own.
 */
#include "docframework/DialogService.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "docframework/AppleEvent.h"
#include "docframework/FileTypes.h"
#include "docframework/OpenPanel.h"

namespace docframework {
namespace {

// A box turns a loop of its own until somebody closes it: the start that
// handed over the event being handled hears that now, rather than wait.
int execHolding(QDialog& dialog) {
    // Must come before exec, which returns only after the box has closed. Since a reply keeps its
    // first answer, whatever the handler answers afterwards no longer changes it.
    AppleEventReply::heldByDialog();
    return dialog.exec();
}

// The document window a message belongs to: a popover or another tool
// window hands it on to the window it came from.
QWidget* sheetWindow(QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    // Climbs until a window is neither a tool window nor a popup, or has no parent to climb to. A
    // popup on a tool window on a document window reaches the document window in two steps.
    while (window && (window->windowType() == Qt::Tool || window->windowType() == Qt::Popup) && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

// A message about a window is a sheet on it: modal to that window alone,
// centred at the top of its content, never wherever the desktop would put
// a window of its own. Placed once the box has its size, before it is mapped.
class SheetBox : public QMessageBox {
public:
    explicit SheetBox(QWidget* parent) : QMessageBox(sheetWindow(parent)), m_window(sheetWindow(parent)) {
        // With no window to be a sheet on, the box blocks the whole application instead.
        setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (!m_window)
            return;
        const QRect content = m_window->geometry();
        // A window at left 100 and 800 wide puts a 400 wide box at 100 + 200 = 300. A box wider
        // than the window would give a negative offset; the max makes it 0, so the box starts at
        // the window's left edge.
        move(content.left() + std::max(0, (content.width() - width()) / 2), content.top());
    }

private:
    // Becomes null by itself if the window is destroyed, which showEvent tests before it asks for
    // the geometry.
    QPointer<QWidget> m_window;
};

class QtDialogs final : public DialogService {
public:
    DialogButton showMessageDialog(const MessageDialogRequest& r) override {
        SheetBox box(r.sheetParent);
        switch (r.icon) {
        case DialogIcon::Note: box.setIcon(QMessageBox::Information); break;
        case DialogIcon::Caution: box.setIcon(QMessageBox::Warning); break;
        case DialogIcon::Stop: box.setIcon(QMessageBox::Critical); break;
        case DialogIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        box.setText(r.message);
        box.setInformativeText(r.explanation);
        QPushButton* action = box.addButton(r.actionCaption, QMessageBox::AcceptRole);
        // A button that isn't asked for stays null, and the tests below rely on that.
        QPushButton* cancel = r.cancelShown ? box.addButton(r.cancelCaption, QMessageBox::RejectRole) : nullptr;
        QPushButton* alternate =
            r.alternateShown ? box.addButton(r.alternateCaption, QMessageBox::DestructiveRole) : nullptr;
        box.setDefaultButton(action);
        if (cancel)
            box.setEscapeButton(cancel);
        execHolding(box);
        // The null test matters: closing the box can leave no clicked button, and with no
        // alternate button null would equal null and read as Alternate.
        if (box.clickedButton() == alternate && alternate)
            return DialogButton::Alternate;
        if (box.clickedButton() == action)
            return DialogButton::Action;
        // Whatever is left counts as Cancel, also for a box that showed no Cancel button.
        return DialogButton::Cancel;
    }

    void showMessageBox(const QString& text, QWidget* parent) override {
        SheetBox box(parent);
        box.setText(text);
        box.addButton(QMessageBox::Ok);
        execHolding(box);
    }

    fw::FileRef showSaveDialog(const SaveDialogRequest& r) override {
        QFileDialog dialog(r.sheetParent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        const QString filter = FileTypeRegistry::dialogFilter(r.fileTypes);
        if (!filter.isEmpty())
            dialog.setNameFilter(filter);
        dialog.selectFile(r.suggestedFileName);
        dialog.setWindowModality(r.sheetParent ? Qt::WindowModal : Qt::ApplicationModal);
        // An accepted dialog without a file is treated like a cancelled one, so first() below
        // never meets an empty list.
        if (execHolding(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return nullptr;
        return fw::FileHandle::make(dialog.selectedFiles().first());
    }

    fw::FileRef showFolderDialog(const FolderDialogRequest& r) override {
        QFileDialog dialog(r.sheetParent);
        // Qt's own widgets: a desktop's dialog has no place for the message.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (!r.title.isEmpty())
            dialog.setWindowTitle(r.title);
        if (!r.message.isEmpty() && dialog.layout()) {
            // Above the folders, wrapped: the reason is read before the choice.
            auto* message = new QLabel(r.message, &dialog);
            message->setObjectName(QStringLiteral("folderDialogMessage"));
            message->setWordWrap(true);
            // Plain text keeps characters such as < and & in the message from being read as
            // markup.
            message->setTextFormat(Qt::PlainText);
            message->setContentsMargins(8, 8, 8, 4);
            // A layout's menu bar place lies above its other contents, so the label gets in
            // without disturbing the dialog's own arrangement. This needs the Qt widgets chosen
            // above.
            dialog.layout()->setMenuBar(message);
        }
        if (!r.prompt.isEmpty())
            dialog.setLabelText(QFileDialog::Accept, r.prompt);
        if (r.startFolder && r.startFolder->isFolder())
            dialog.setDirectory(r.startFolder->nativePath());
        dialog.setWindowModality(r.sheetParent ? Qt::WindowModal : Qt::ApplicationModal);
        if (execHolding(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return nullptr;
        return fw::FileHandle::make(dialog.selectedFiles().first());
    }

    QList<fw::FileRef> showOpenDialog(const OpenDialogRequest& r) override {
        OpenPanel dialog(r, r.sheetParent);
        dialog.setWindowModality(r.sheetParent ? Qt::WindowModal : Qt::ApplicationModal);
        QList<fw::FileRef> out;
        if (execHolding(dialog) != QDialog::Accepted)
            return out;
        for (const QString& path : dialog.chosen())
            out.append(fw::FileHandle::make(path));
        return out;
    }
};

// Returns a reference to the pointer, so the same function serves to read the installed service
// and to replace it. Null means none is installed.
DialogService*& installed() {
    static DialogService* service = nullptr;
    return service;
}

} // namespace

DialogService& dialogs() {
    static QtDialogs qtDialogs;
    DialogService* service = installed();
    return service ? *service : qtDialogs;
}

void setDialogService(DialogService* service) { installed() = service; }

// Nested scopes must end in reverse order of their start, since each one puts back exactly what it
// found. The service is not owned and must outlive the scope.
ScopedDialogService::ScopedDialogService(DialogService& service) : m_previous(installed()) {
    installed() = &service;
}

ScopedDialogService::~ScopedDialogService() { installed() = m_previous; }

int DialogService::showChoiceDialog(const ChoiceDialogRequest& request) {
    if (request.choices.isEmpty())
        return -1;
    bool ok = false;
    // The static getItem runs its own loop and doesn't pass through execHolding, so the sender is
    // answered here. An empty list has returned before this and answers nothing.
    AppleEventReply::heldByDialog();
    const QString label = request.explanation.isEmpty() ? request.message
                                                        : request.message + QStringLiteral("\n\n") + request.explanation;
    const QString chosen = QInputDialog::getItem(request.sheetParent, QString(), label, request.choices, 0, false, &ok);
    // The dialog returns the text, not its position, so equal texts can't be told apart: picking
    // the last of "A", "B", "A" gives 0.
    return ok ? int(request.choices.indexOf(chosen)) : -1;
}

std::optional<QColor> DialogService::showColorDialog(const ColorDialogRequest& request) {
    AppleEventReply::heldByDialog();
    const QColor chosen = QColorDialog::getColor(request.initial, request.parent);
    // Qt reports a cancelled colour dialog as an invalid colour.
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

} // namespace docframework
