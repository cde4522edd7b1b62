// The one way a function of the platform layer says it failed: it returns
// an fw::Expected<T>, which holds either the value or an fw::Error (errno or
// 0 when a rule of ours refused, and a sentence that names the file). The
// sentence is the one the user sees, so it is built once, where the failure
// is known, and passed up unchanged.
#pragma once

#include <QString>

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace fw {

struct Error {
    int code = 0;
    QString message;
};

// The one wording of a failed system call on a file, the path before the
// reason: "“name” what: strerror" (what: "can't be read", "can't be
// replaced"...). The file's own name, not its whole path, as the user knows
// the folder already.
Error errnoError(const QString& path, const QString& what, int code);
// The same wording for a refusal by a rule of ours (code 0):
// "“name” reason".
Error ruleError(const QString& path, const QString& reason);

// Marks an error on its way into an Expected: `return fw::failure(code, m);`.
struct Unexpected {
    Error error;
};
inline Unexpected failure(Error e) { return Unexpected{std::move(e)}; }
inline Unexpected failure(int code, QString message) { return Unexpected{Error{code, std::move(message)}}; }
inline Unexpected failure(QString message) { return Unexpected{Error{0, std::move(message)}}; }

template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected u) : m_state(std::in_place_index<1>, std::move(u.error)) {}
    // Never into an aggregate: its first member would take the value, so a
    // message returned without fw::failure would pass for a result.
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_aggregate_v<T> &&
                                                      !std::is_same_v<std::decay_t<U>, Expected> &&
                                                      !std::is_same_v<std::decay_t<U>, Unexpected> &&
                                                      !std::is_same_v<std::decay_t<U>, T>>>
    Expected(U&& value) : m_state(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_state); }
    const T& value() const& { assert(ok()); return std::get<0>(m_state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(m_state); }
    // The sentence for the user; empty when it succeeded.
    QString message() const { return ok() ? QString() : error().message; }

private:
    std::variant<T, Error> m_state;
};

// A result with no value: success, or the error.
template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected u) : m_error(std::move(u.error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(!ok()); return *m_error; }
    QString message() const { return ok() ? QString() : m_error->message; }

private:
    std::optional<Error> m_error;
};

} // namespace fw
