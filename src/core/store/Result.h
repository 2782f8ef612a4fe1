#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace belvox {

// What kind of failure it was, as the code that decides what to do next needs to know it. Told
// by the driver's error type and the engine's own code (SQLite's result code, PostgreSQL's
// SQLSTATE), never by the words of a message, which the driver and Qt translate into the
// desktop's language.
enum class FailureKind {
    // Anything else: a statement the database refused, a file that is missing, ...
    Other,
    // Another connection holds what was needed; trying again later may succeed.
    Locked,
    // The connection to the server broke or could not be made: an outage.
    ConnectionLost,
    // The disk (or the database's size limit) is full.
    DiskFull,
    // A row broke a rule of its table (a unique key, a value that may not be empty).
    Constraint,
    // The file or database is not one of this program's, or is damaged.
    NotADatabase,
    // The server answers but refuses this program: the login (a wrong password, an unknown
    // role), a site's database that does not exist, a right that the role lacks. Trying again
    // does not help until a person mends the settings or the server.
    Refused,
    // Another program holds the site on the server: only one may play a site's schedule.
    SiteHeld,
};

// Why an operation failed: the text for the log (or the operator), and its kind for the code.
struct Failure
{
    QString message;
    FailureKind kind = FailureKind::Other;

    // The same failure, its text with the context before it ("%1" in `context` is the text).
    Failure within(const QString &context) const { return {context.arg(message), kind}; }
    // The same failure, its text after "where: ".
    Failure prefixed(const QString &where) const
    {
        return {where + QStringLiteral(": ") + message, kind};
    }
};

// The outcome of a store operation: a value, or the reason it failed. Failures cross module
// boundaries as values, never as exceptions.
//
//     Result<int> left = today.countLeft();
//     if (!left)
//         log(left.error());
//     else if (*left == 0) ...
//
// A function that fails returns Failure{text} (or Failure{text, kind}), or passes on the
// failure of what it called with its failure(); one that succeeds returns its value (or {} for
// Result<void>).
template <typename T> class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_failure(std::move(failure)) {}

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
    const QString &error() const { return m_failure.message; }
    // Other when ok().
    FailureKind kind() const { return m_failure.kind; }
    const Failure &failure() const { return m_failure; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_ok(false), m_failure(std::move(failure)) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString &error() const { return m_failure.message; }
    FailureKind kind() const { return m_failure.kind; }
    const Failure &failure() const { return m_failure; }

private:
    bool m_ok = true;
    Failure m_failure;
};

} // namespace belvox
