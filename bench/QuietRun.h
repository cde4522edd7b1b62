#pragma once
// A run that keeps nothing but its first failure, for walks timed outside
// a wrap: the figures are about the steps, not the log, and a walk that
// failed measures nothing.
#include <string>

#include "wraprun/RunContext.h"

namespace benchsupport {

struct QuietRun : RunContext {
    QuietRun() : RunContext(nullptr) {}
    std::string failure;

protected:
    void postMessage(int type, const fw::Variant& value) override {
        if (type == kCriticalError && failure.empty())
            failure = (value.isText() ? value.get<QString>() : value.toText()).left(300).toStdString();
    }
    void writeLog(const QString&) override {}
};

} // namespace benchsupport
