#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace belvox {

// Why an operation failed, as the operator or the log should read it.
struct Failure
{
    QString message;
};

// The outcome of a store operation: a value, or the reason it failed. Failures cross module
// boundaries as values, never as exceptions.
//
//     Result<int> left = today.countLeft();
//     if (!left)
//         log(left.error());
//     else if (*left == 0) ...
//
// A function that fails returns Failure{text}; one that succeeds returns its value (or {} for
// Result<void>).
template <typename T> class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_error(std::move(failure.message)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T &operator*() const & { return *m_value; }
    T &operator*() & { return *m_value; }
    const T *operator->() const { return &*m_value; }
    T *operator->() { return &*m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    // Empty when ok().
    const QString &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_ok(false), m_error(std::move(failure.message)) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString &error() const { return m_error; }

private:
    bool m_ok = true;
    QString m_error;
};

} // namespace belvox
