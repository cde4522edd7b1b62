#pragma once
// A run context that keeps its messages and log lines, in order, instead of
// posting them; and a snapshot made from settings written in the test.
#include <QMutex>
#include <QString>
#include <ostream>
#include <QStringList>
#include <memory>
#include <vector>

#include "support/PlistFixtures.h"
#include "wraprun/RunContext.h"

namespace testsupport {

struct RunEvent {
    bool isMessage = false; // else a log line
    int type = -1;
    QString text;       // for a pair, its first item
    bool picture = false; // the message carried a picture (a pair's second item)
    bool operator==(const RunEvent& o) const { return isMessage == o.isMessage && type == o.type && text == o.text; }
};
inline RunEvent msg(int type, const QString& text) { return {true, type, text}; }
inline RunEvent logLine(const QString& text) { return {false, -1, text}; }
std::ostream& operator<<(std::ostream& os, const RunEvent& e);
// What addMessage records for one message: its log line (when it has one), then the message.
std::vector<RunEvent> sent(int type, const QString& text);
// Joins expected pieces: seq({sent(3, "..."), {logLine("...")}}).
std::vector<RunEvent> seq(std::initializer_list<std::vector<RunEvent>> parts);

class RecordingRunContext : public RunContext {
public:
    explicit RecordingRunContext(std::shared_ptr<documentSnapshot> snapshot = nullptr);
    std::vector<RunEvent> events;
    // Only the messages (log lines left out).
    std::vector<RunEvent> messages() const;
    // Only the messages of one type, their texts.
    QStringList texts(int type) const;
    // Only the log lines.
    QStringList log() const;

protected:
    void postMessage(int type, const fw::Variant& value) override;
    void writeLog(const QString& line) override;

private:
    mutable QMutex m_mutex; // steps may report from more than one thread
};

// A snapshot over these settings and entitlements (mutable throughout, as
// the snapshot's deep copy is).
std::shared_ptr<documentSnapshot> snapshotWith(const PList& settings, const PList& entitlements = {});
// Gives the snapshot a bundle whose Info.plist holds these values (the
// version numbers a run starts from).
void setBundleInfo(documentSnapshot& snapshot, const PList& info);
// The stored form of a bookmark to path, as document-type settings keep it.
QString bookmarkText(const QString& path);

} // namespace testsupport

// Readable failures for lists of texts.
#include "support/QtPrinters.h"
