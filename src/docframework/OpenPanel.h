#pragma once
// The open panel of the Qt dialogs: a file dialog (Qt's own widgets, so that
// it behaves alike on every desktop) that takes a document folder (an
// application bundle, a settings folder) as one file. Double-click, Enter
// and Open on such a folder choose it instead of going into it.
#include <QFileDialog>
#include <QStringList>

#include "docframework/DialogService.h"

namespace docframework {

class OpenPanel : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenPanel(const OpenDialogRequest& request, QWidget* parent = nullptr);
    // The items chosen once the panel was accepted.
    QStringList chosen() const;

protected:
    void accept() override;

private:
    void entered(const QString& folder);

    OpenDialogRequest m_request;
    QStringList m_chosen;
};

} // namespace docframework
