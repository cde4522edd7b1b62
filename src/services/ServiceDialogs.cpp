/*
 * Sends each message, question or key query to a handler if one is set, and otherwise to Qt. The
 * three handlers share one mutex, held only while a slot is copied or replaced.
 */
#include "services/ServiceDialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>

namespace ServiceDialogs {

namespace {
QMutex g_mutex;
MessageHandler g_message;
QuestionHandler g_question;
KeyProbe g_optionKey;

template <class T>
T current(const T& slot) {
    // The return value is copied before the lock is released. Callers then run their copy
    // unlocked, so a handler may replace itself or open another question.
    QMutexLocker lock(&g_mutex);
    return slot;
}
} // namespace

void showMessage(const QString& text) {
    if (const MessageHandler handler = current(g_message)) {
        handler(text);
        return;
    }
    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setText(text);
    box.exec();
}

bool ask(const Question& q) {
    if (const QuestionHandler handler = current(g_question))
        return handler(q);
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(q.message);
    box.setInformativeText(q.explanation);
    QPushButton* action = box.addButton(q.actionCaption, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(q.cancelCaption, QMessageBox::RejectRole);
    box.setDefaultButton(action);
    // Escape or closing the window counts as cancel, so ask returns false.
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == action;
}

bool optionKeyDown() {
    if (const KeyProbe probe = current(g_optionKey))
        return probe();
    // Asks for the key's present state, because the last event Qt handled may be older than the
    // key press.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

void setMessageHandler(MessageHandler handler) {
    QMutexLocker lock(&g_mutex);
    g_message = std::move(handler);
}

void setQuestionHandler(QuestionHandler handler) {
    QMutexLocker lock(&g_mutex);
    g_question = std::move(handler);
}

void setOptionKeyProbe(KeyProbe probe) {
    QMutexLocker lock(&g_mutex);
    g_optionKey = std::move(probe);
}

} // namespace ServiceDialogs
