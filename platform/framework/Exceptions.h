#pragma once
// The framework's exception kinds. Helpers raise them where a caller is
// expected to catch; everything else reports failures as values.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fw {

class RuntimeException : public std::runtime_error {
public:
    // Keeps the call frames where it is made, for the error report.
    explicit RuntimeException(const QString& message = {}, int errorNumber = 0);
    const QString& message() const { return m_message; }
    int errorNumber() const { return m_errorNumber; }
    // One entry per call frame, innermost first; resolved when asked for.
    QStringList stack() const;

private:
    QString m_message;
    int m_errorNumber = 0;
    std::shared_ptr<const std::vector<void*>> m_frames;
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

// A keychain operation failed; errorNumber() is the keychain's status
// (item not found, duplicate item, ...).
class KeychainException : public RuntimeException {
public:
    KeychainException(int32_t status, const QString& message) : RuntimeException(message, status) {}
    int32_t status() const { return errorNumber(); }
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
