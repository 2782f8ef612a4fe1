#pragma once

#include "ports/Supervisor.h"

#include <QStringList>

namespace belvox::test {

// Records what the program tells the service manager.
class FakeSupervisor final : public Supervisor
{
public:
    void ready(const QString &status) override
    {
        ++readies;
        statuses << status;
    }
    void setStatus(const QString &status) override
    {
        if (statuses.isEmpty() || statuses.last() != status)
            statuses << status;
    }
    void alive() override { ++signsOfLife; }
    void stopping() override { ++stops; }

    int readies = 0;
    int signsOfLife = 0;
    int stops = 0;
    // Every status line, a repeated one once.
    QStringList statuses;
};

} // namespace belvox::test
