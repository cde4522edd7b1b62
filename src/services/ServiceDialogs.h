#pragma once
// The message boxes and questions the services put to the user. By default
// they are modal Qt message boxes; tests (and the document framework's
// scripted responder) answer them instead by setting handlers.
#include <QString>
#include <functional>

namespace ServiceDialogs {

// A question with an action and a cancel button.
struct Question {
    QString message;
    QString explanation;
    QString actionCaption;
    QString cancelCaption;
};

// Shows a plain message box and waits until it is dismissed.
void showMessage(const QString& text);
// True when the user chose the action button.
bool ask(const Question& question);
// Whether the Option key (Alt here) is held down now.
bool optionKeyDown();

using MessageHandler = std::function<void(const QString& text)>;
using QuestionHandler = std::function<bool(const Question& question)>;
using KeyProbe = std::function<bool()>;
// Empty functions restore the defaults.
void setMessageHandler(MessageHandler handler);
void setQuestionHandler(QuestionHandler handler);
void setOptionKeyProbe(KeyProbe probe);

} // namespace ServiceDialogs
