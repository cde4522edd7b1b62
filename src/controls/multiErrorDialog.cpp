#include "controls/multiErrorDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "nativeui/FrameAutoSave.h"

multiErrorDialog::multiErrorDialog(const QString& frameAutosaveName) : QWidget(nullptr, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 360);
    m_icon = new QLabel(this);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_subMessage = new QLabel(this);
    m_subMessage->setWordWrap(true);
    m_list = new QTreeWidget(this);
    m_list->setHeaderHidden(true);
    m_list->setColumnCount(1);

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_message);
    texts->addWidget(m_subMessage);
    auto* top = new QHBoxLayout;
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    setIcon(1);
    tillerset::setFrameAutoSave(this, frameAutosaveName);
}

void multiErrorDialog::setMessage(const QString& text) { m_message->setText(text); }
void multiErrorDialog::setSubMessage(const QString& text) { m_subMessage->setText(text); }

void multiErrorDialog::setIcon(int kind) {
    const QIcon icon = kind == 0 ? style()->standardIcon(QStyle::SP_MessageBoxWarning)
                                 : (QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MessageBoxInformation)
                                                                        : QApplication::windowIcon());
    m_icon->setPixmap(icon.pixmap(48, 48));
}

void multiErrorDialog::declareGroup(const QString& title, bool exposed) {
    if (!find(title))
        m_groups.push_back({title, exposed, nullptr});
}

multiErrorDialog::Group* multiErrorDialog::find(const QString& title) {
    for (Group& g : m_groups)
        if (g.title.compare(title, Qt::CaseInsensitive) == 0)
            return &g;
    return nullptr;
}

const multiErrorDialog::Group* multiErrorDialog::find(const QString& title) const {
    return const_cast<multiErrorDialog*>(this)->find(title);
}

void multiErrorDialog::addItemToGroup(const QString& title, const QString& text) {
    Group* g = find(title);
    if (!g)
        return;
    if (!g->row) {
        g->row = new QTreeWidgetItem(m_list, {g->title});
        g->row->setExpanded(g->exposed);
    }
    new QTreeWidgetItem(g->row, {text});
    g->row->setExpanded(g->exposed || g->row->isExpanded());
}

bool multiErrorDialog::hasGroup(const QString& title) const {
    const Group* g = find(title);
    return g && g->row;
}

QStringList multiErrorDialog::itemsOf(const QString& title) const {
    QStringList out;
    if (const Group* g = find(title); g && g->row)
        for (int i = 0; i < g->row->childCount(); ++i)
            out << g->row->child(i)->text(0);
    return out;
}
