#pragma once
// What reaches the application from outside in place of an Apple event: an
// "odoc" with its files, an "rapp" (the program started again) or a "GURL"
// with its URL text. Event class and identifier are the four-letter codes.
#include <QList>
#include <QString>
#include <QMetaType>
#include <functional>
#include <memory>
#include <optional>

#include "framework/FileHandle.h"

// What handling an event came to, for the start of the program that sent
// it: a build script that hands a link to the running copy learns whether
// its wrap started, waits for another run, or was refused. The first answer
// stands; a handler that gives none leaves the intake's own.
class AppleEventReply {
public:
    enum class Result : quint8 { Taken = 0, Refused = 1 };

    void answer(Result result, const QString& text);
    bool answered() const { return m_answered; }
    Result result() const { return m_result; }
    QString text() const { return m_text; }
    // Called once, with the answer.
    void whenAnswered(std::function<void()> then) { m_then = std::move(then); }

    // The reply of the event whose handler runs now, as the platform keeps
    // its current reply event: the handlers deep in a link's path (the run
    // that starts or waits) answer without every layer in between carrying
    // it. nullptr outside a forwarded event (a menu's action, the program's
    // own arguments).
    static AppleEventReply* current();
    // Answers the current reply, when there is one.
    static void taken(const QString& text);
    static void refused(const QString& text);
    // What a sender hears of an event that waits behind a box: said as the
    // box opens, not once somebody has closed it.
    static QString heldByDialogText();
    static void heldByDialog();

    // Makes a reply the current one while a handler runs.
    class Handling {
    public:
        explicit Handling(AppleEventReply* reply);
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;

    private:
        AppleEventReply* m_outer;
    };

private:
    bool m_answered = false;
    Result m_result = Result::Taken;
    QString m_text;
    std::function<void()> m_then;
};

struct AppleEvent {
    QString eventClass;
    QString eventID;
    // The direct parameter: a list of files ("odoc"), or a text ("GURL").
    std::optional<QList<fw::FileRef>> fileList;
    QString text;
    // Where the sender waits for the answer; none for the program's own arguments.
    std::shared_ptr<AppleEventReply> reply;

    static AppleEvent openDocuments(QList<fw::FileRef> files) {
        return {QStringLiteral("aevt"), QStringLiteral("odoc"), std::move(files), {}, {}};
    }
    static AppleEvent reopenApplication() { return {QStringLiteral("aevt"), QStringLiteral("rapp"), std::nullopt, {}, {}}; }
    static AppleEvent getURL(QString url) {
        return {QStringLiteral("GURL"), QStringLiteral("GURL"), std::nullopt, std::move(url), {}};
    }
};
Q_DECLARE_METATYPE(AppleEvent)
