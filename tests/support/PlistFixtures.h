#pragma once
// Info.plists, entitlements and settings as Cocoa dictionaries, written in
// tests as nested initialiser lists with their keys in order:
//   plistDictionary({{"CFBundleVersion", "1.0"}, {"LSItemContentTypes", PArray{"a", "b"}}})
// Header-only, so that only tests that link the platform use it.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "macos/Foundation.h"

namespace testsupport {

struct PV;
using PArray = std::vector<PV>;
using PList = std::vector<std::pair<QString, PV>>;

struct PV {
    std::variant<QString, int64_t, bool, double, PArray, PList, QDateTime> v;
    PV(const char* s) : v(QString::fromUtf8(s)) {}
    PV(QString s) : v(std::move(s)) {}
    PV(int i) : v(int64_t(i)) {}
    PV(int64_t i) : v(i) {}
    PV(bool b) : v(b) {}
    PV(double d) : v(d) {}
    PV(PArray a) : v(std::move(a)) {}
    PV(PList d) : v(std::move(d)) {}
    PV(QDateTime t) : v(std::move(t)) {}
};

// +1: the container itself when mutable is asked for, else an immutable copy of it.
inline macos::id frozenUnless(bool keepMutable, macos::id container) {
    if (keepMutable)
        return container;
    macos::id frozen = container->copy();
    container->release();
    return frozen;
}

// +1. Containers inside are mutable when mutableInside is set, else
// immutable, as a property list read from a file gives them.
inline macos::id cocoaValue(const PV& value, bool mutableInside) {
    if (auto s = std::get_if<QString>(&value.v))
        return macos::NSString::make(*s);
    if (auto i = std::get_if<int64_t>(&value.v))
        return macos::NSNumber::make('q', *i);
    if (auto b = std::get_if<bool>(&value.v))
        return macos::NSNumber::numberWithBool(*b)->retain();
    if (auto d = std::get_if<double>(&value.v))
        return macos::NSNumber::makeReal('d', *d);
    if (auto t = std::get_if<QDateTime>(&value.v))
        return macos::NSDate::dateWithTimeIntervalSince1970(double(t->toSecsSinceEpoch()))->retain();
    if (auto a = std::get_if<PArray>(&value.v)) {
        auto* list = macos::NSMutableArray::make();
        for (const PV& element : *a) {
            macos::id item = cocoaValue(element, mutableInside);
            list->addObject(item);
            item->release();
        }
        return frozenUnless(mutableInside, list);
    }
    const PList& entries = std::get<PList>(value.v);
    auto* dictionary = macos::NSMutableDictionary::make();
    for (const auto& [key, element] : entries) {
        macos::id item = cocoaValue(element, mutableInside);
        dictionary->setObject(item, key);
        item->release();
    }
    return frozenUnless(mutableInside, dictionary);
}

// A dictionary whose top level is mutable.
inline NSDictionaryRef plistDictionary(const PList& entries, bool mutableInside = false) {
    auto* top = macos::NSMutableDictionary::make();
    for (const auto& [key, element] : entries) {
        macos::id item = cocoaValue(element, mutableInside);
        top->setObject(item, key);
        item->release();
    }
    return NSDictionary::make(top, false);
}

inline NSArrayRef plistArray(const PArray& elements, bool mutableInside = false) {
    return NSArray::make(cocoaValue(PV(elements), mutableInside), false);
}

// A binary property list made by hand: { CFBundleIdentifier = com.example }.
inline QByteArray binaryBundleIdentifierPlist() {
    QByteArray binary = "bplist00";
    binary += QByteArray("\xD1\x01\x02", 3);
    binary += QByteArray("\x5F\x10\x12", 3) + "CFBundleIdentifier";
    binary += QByteArray("\x5B", 1) + "com.example";
    binary += QByteArray("\x08\x0B\x20", 3);
    binary += QByteArray(6, '\0') + QByteArray("\x01\x01", 2);
    for (quint64 v : {quint64(3), quint64(0), quint64(44)})
        for (int i = 7; i >= 0; --i)
            binary += char((v >> (8 * i)) & 0xff);
    return binary;
}

} // namespace testsupport
