/*
 * Stores what a run reports as one ordered list of events, and builds the snapshots and expected
 * lists that tests compare with it. RunContext's reporting ends in the two overrides, writeLog and
 * postMessage, which append under one mutex, so log lines and messages keep their relative order.
 * The filtered views copy under the same lock, but direct access to events takes none and belongs
 * after the reporting threads have finished.
 */
#include "RecordingRunContext.h"

#include <gtest/gtest.h>

#include <ostream>

#include "nativeui/tillerset.h"
#include "services/TWBookmark.h"
#include "services/TWBundle.h"

namespace testsupport {

std::ostream& operator<<(std::ostream& os, const RunEvent& e) {
    if (e.isMessage)
        return os << "msg(" << e.type << ", \"" << e.text.toStdString() << "\")";
    return os << "log(\"" << e.text.toStdString() << "\")";
}

std::vector<RunEvent> sent(int type, const QString& text) {
    std::vector<RunEvent> out;
    const QString line = RunContext::logLine(type, text);
    // Tests for null, not empty: a type without a log line gives only the message, while an empty
    // line would still be recorded.
    if (!line.isNull())
        out.push_back(logLine(line));
    out.push_back(msg(type, text));
    return out;
}

std::vector<RunEvent> seq(std::initializer_list<std::vector<RunEvent>> parts) {
    std::vector<RunEvent> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

RecordingRunContext::RecordingRunContext(std::shared_ptr<documentSnapshot> snapshot)
    : RunContext(snapshot ? std::move(snapshot) : snapshotWith({})) {
    // The base constructor reads these three from the user defaults. Fixed values keep the
    // expected messages independent of the machine's preferences.
    displayOrphanedUTIs = true;
    displaySignedItems = false;
    displayPermissionCorrections = false;
}

std::vector<RunEvent> RecordingRunContext::messages() const {
    QMutexLocker lock(&m_mutex);
    std::vector<RunEvent> out;
    for (const RunEvent& e : events)
        if (e.isMessage)
            out.push_back(e);
    return out;
}

QStringList RecordingRunContext::texts(int type) const {
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const RunEvent& e : events)
        if (e.isMessage && e.type == type)
            out << e.text;
    return out;
}

QStringList RecordingRunContext::log() const {
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const RunEvent& e : events)
        if (!e.isMessage)
            out << e.text;
    return out;
}

void RecordingRunContext::postMessage(int type, const fw::Variant& value) {
    QMutexLocker lock(&m_mutex);
    RunEvent event{true, type, value.isText() ? value.get<QString>() : QString()};
    // For an array the first item gives the text, and the picture flag is set only if a second
    // item is a RunPicture. The pair {"/A && B", 3} is kept as "/A && B" without a picture; a
    // plain number leaves the text empty.
    if (const auto pair = value.array(); pair && pair->size() > 0) {
        event.text = pair->at(0).isText() ? pair->at(0).get<QString>() : QString();
        event.picture = pair->size() > 1 && pair->at(1).object<RunPicture>() != nullptr;
    }
    events.push_back(event);
}

void RecordingRunContext::writeLog(const QString& line) {
    QMutexLocker lock(&m_mutex);
    // The type must be -1 as in the logLine() helper, because equality compares it.
    events.push_back({false, -1, line});
}

std::shared_ptr<documentSnapshot> snapshotWith(const PList& settings, const PList& entitlements) {
    auto s = std::make_shared<documentSnapshot>();
    s->settings = plistDictionary(settings, true);
    s->entitlements = plistDictionary(entitlements, true);
    return s;
}

void setBundleInfo(documentSnapshot& snapshot, const PList& info) {
    // The path need not exist, since the info dictionary is assigned directly on the next line.
    snapshot.bundle = std::make_shared<TWBundle>(fw::FileHandle::make(QStringLiteral("/nonexistent/App.app")));
    snapshot.bundle->infoDictionary = plistDictionary(info);
}

QString bookmarkText(const QString& path) { return TWBookmark(fw::FileHandle::make(path), 0).saveData(0); }

namespace {
// The program's start-up registers the native layer's services; so do the tests.
class NativeServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { tillerset::registerNativeServices(); }
};
// Initialising this variable registers the environment before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new NativeServicesEnvironment);
} // namespace

} // namespace testsupport
