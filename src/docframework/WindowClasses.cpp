#include "docframework/WindowClasses.h"

#include <QHash>

namespace WindowClasses {
namespace {
QHash<QString, Maker>& makers() {
    static QHash<QString, Maker> table;
    return table;
}
} // namespace

void registerWindowClass(const QString& identifier, Maker maker) { makers().insert(identifier, std::move(maker)); }

void unregisterWindowClass(const QString& identifier) { makers().remove(identifier); }

QWidget* make(const QString& identifier) {
    const auto it = makers().constFind(identifier);
    if (it == makers().constEnd() || !*it)
        return nullptr;
    return (*it)();
}

} // namespace WindowClasses
