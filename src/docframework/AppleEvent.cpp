/*
 * Keeps one answer per event and a pointer to the reply of the handler now running. Handling
 * objects nest like a stack: each saves the outer pointer and its destructor puts it back, so the
 * static calls reach the innermost reply.
 */
#include "docframework/AppleEvent.h"

#include <QCoreApplication>

namespace {

// Handlers run on the main thread only, one nested in another at most
// while a box turns its loop.
AppleEventReply* currentReply = nullptr;

} // namespace

void AppleEventReply::answer(Result result, const QString& text) {
    if (m_answered)
        return;
    m_answered = true;
    m_result = result;
    m_text = text;
    // Result and text are set by now, so the callback can read them; m_then is emptied before the
    // call.
    if (const auto then = std::exchange(m_then, nullptr))
        then();
}

AppleEventReply* AppleEventReply::current() { return currentReply; }

void AppleEventReply::taken(const QString& text) {
    if (currentReply)
        currentReply->answer(Result::Taken, text);
}

void AppleEventReply::refused(const QString& text) {
    if (currentReply)
        currentReply->answer(Result::Refused, text);
}

QString AppleEventReply::heldByDialogText() {
    return QStringLiteral("%1 shows a dialog: it takes this when the dialog is closed.")
        .arg(QCoreApplication::applicationName());
}

void AppleEventReply::heldByDialog() { taken(heldByDialogText()); }

AppleEventReply::Handling::Handling(AppleEventReply* reply) : m_outer(currentReply) { currentReply = reply; }

AppleEventReply::Handling::~Handling() { currentReply = m_outer; }
