#pragma once
// How GoogleTest shows Qt's strings in a failed expectation: as quoted text
// instead of bytes. One definition for every test program, so that test
// files built together see the same printer.
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << "{" << list.join(QStringLiteral(" | ")).toStdString() << "}";
}
