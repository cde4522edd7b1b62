#include "docframework/WindowClasses.h"

#include <QHash>

namespace WindowClasses {
namespace {
// Keyed by the case-folded identifier: callers spell one identifier in
// more than one case ("codeSignDiagnostics", "codesignDiagnostics").
QHash<QString, Maker>& makers() {
    static QHash<QString, Maker> table;
    return table;
}
QString key(const QString& identifier) { return identifier.toCaseFolded(); }
} // namespace

void registerWindowClass(const QString& identifier, Maker maker) { makers().insert(key(identifier), std::move(maker)); }

void unregisterWindowClass(const QString& identifier) { makers().remove(key(identifier)); }

QWidget* make(const QString& identifier) {
    const auto it = makers().constFind(key(identifier));
    if (it == makers().constEnd() || !*it)
        return nullptr;
    return (*it)();
}

} // namespace WindowClasses
