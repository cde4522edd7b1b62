#include <QApplication>
#include "controls/multiErrorDialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QSettings>

multiErrorDialog::multiErrorDialog(const QString& frameAutosaveName, QWidget* parent)
    : QDialog(parent), m_autosaveName(frameAutosaveName) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(64, 64);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_subMessage = new QLabel(this);
    m_subMessage->setWordWrap(true);
    m_list = new groupListBox(this);
    grid->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(m_message, 0, 1);
    grid->addWidget(m_subMessage, 1, 1);
    grid->addWidget(m_list, 2, 0, 1, 2);
    resize(550, 400);
    if (!m_autosaveName.isEmpty()) {
        const QByteArray frame = QSettings().value(QStringLiteral("frames/") + m_autosaveName).toByteArray();
        if (!frame.isEmpty())
            restoreGeometry(frame);
    }
}

void multiErrorDialog::closeEvent(QCloseEvent* event) {
    if (!m_autosaveName.isEmpty())
        QSettings().setValue(QStringLiteral("frames/") + m_autosaveName, saveGeometry());
    QDialog::closeEvent(event);
}

void multiErrorDialog::setMessage(const QString& text) { m_message->setText(text); }
void multiErrorDialog::setSubMessage(const QString& text) { m_subMessage->setText(text); }
void multiErrorDialog::setCustomIcon(const QIcon& icon) { m_icon->setPixmap(icon.pixmap(64, 64)); }

void multiErrorDialog::declareGroup(const QString& title, bool exposed, const QIcon& icon) {
    auto group = std::make_shared<listboxGroup>(title);
    group->exposed = exposed;
    group->icon = icon;
    m_declared.insert(title.toLower(), group);
}

void multiErrorDialog::addItemToGroup(const QString& title, const QString& text, const QIcon& icon) {
    const auto declared = m_declared.value(title.toLower());
    if (!declared)
        return;
    if (!m_list->hasGroup(title))
        m_list->addGroup(declared);
    m_list->additemToGroup(title, text, icon);
}

void multiErrorDialog::setIcon(int kind) {
    setCustomIcon(kind == 1 ? QApplication::windowIcon() : groupListBox::cautionIcon());
}

QStringList multiErrorDialog::itemsOf(const QString& title) const {
    QStringList lines;
    if (const auto group = m_list->group(title))
        for (const auto& row : group->item)
            lines << row.first;
    return lines;
}
