#pragma once
// The framework's exception kinds. Helpers raise them where a caller is
// expected to catch; everything else reports failures as values.
#include <QString>
#include <stdexcept>

namespace fw {

class RuntimeException : public std::runtime_error {
public:
    explicit RuntimeException(const QString& message = {})
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class NilObjectException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};
class OutOfBoundsException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};
class KeyNotFoundException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};
class IllegalCastException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};
class UnsupportedFormatException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// An Objective-C exception raised again on the framework's side; keeps the
// platform exception's name and reason.
class ObjCException : public RuntimeException {
public:
    ObjCException(const QString& name, const QString& reason)
        : RuntimeException(name + QStringLiteral(": ") + reason), m_name(name), m_reason(reason) {}
    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }

private:
    QString m_name;
    QString m_reason;
};

} // namespace fw
