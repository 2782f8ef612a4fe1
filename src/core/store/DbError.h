#pragma once

#include <QString>

#include <stdexcept>

namespace belvox {

// A statement that failed. Raised to the operation that ran it, which decides (as the
// operation's rules say) whether it is ignored, logged or shown.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace belvox
