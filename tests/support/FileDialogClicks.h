#pragma once
// Chooses in a Qt file dialog (its own widgets) as a user does: a click on
// each name and then on the accept button, which opens a folder on the way
// (in a dialog of files) and takes the last name. QFileDialog::selectFile is no stand-in: it leaves the name
// field alone once the field has the focus, so what it chooses depends on
// how soon the dialog's window was activated.
#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QPushButton>
#include <QStringList>
#include <QTest>

namespace testsupport {

// names: from the dialog's folder down, the chosen item last (in a dialog of
// folders, only the chosen one). False when a
// name never shows (the folders load on a thread: the wait catches a hang).
inline bool chooseInFileDialog(QFileDialog* dialog, const QStringList& names) {
    // The list or the detail view, whichever the dialog shows.
    QAbstractItemView* list = dialog->findChild<QAbstractItemView*>(
        dialog->viewMode() == QFileDialog::Detail ? QStringLiteral("treeView") : QStringLiteral("listView"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!list || !buttons)
        return false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QModelIndex item;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QAbstractItemModel* model = list->model();
                const QModelIndex root = list->rootIndex();
                for (int row = 0; model && row < model->rowCount(root); ++row)
                    if (model->index(row, 0, root).data().toString() == names[i])
                        item = model->index(row, 0, root);
                return item.isValid();
            },
            60000);
        if (!shown)
            return false;
        list->scrollTo(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        QPushButton* accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                              : QDialogButtonBox::Open);
        if (!accept)
            return false;
        QTest::mouseClick(accept, Qt::LeftButton);
    }
    return true;
}

} // namespace testsupport
