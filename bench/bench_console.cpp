// The web console under load, on 127.0.0.1: how long an event takes to reach the pages (with 1
// and with 200 pages connected), what 200 idle pages cost the site in CPU and memory, and how
// late the site's own timers fire (the scheduler's ticks run on the same thread) with no page
// and with 200 pages following the day.
//
//     build/bench/bench_console [PAGES] [EVENTS] [IDLE_SECONDS]
//
// The pages are real WebSocket clients in a second process (this program run with --client),
// so that the site's process does only its own work.
#include "ConsoleRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>
#include <QWebSocket>

#include <algorithm>
#include <sys/resource.h>
#include <time.h>

using namespace belvox;
using namespace belvox::test;

namespace {

qint64 realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QString percentiles(QList<double> values, const char *unit)
{
    if (values.isEmpty())
        return QStringLiteral("no samples");
    std::sort(values.begin(), values.end());
    auto at = [&values](double q) {
        return values.at(qMin(values.size() - 1, qsizetype(q * values.size())));
    };
    return QStringLiteral("p50 %1 %4, p99 %2 %4, max %3 %4 (%5 samples)")
        .arg(at(0.5), 0, 'f', 2)
        .arg(at(0.99), 0, 'f', 2)
        .arg(values.last(), 0, 'f', 2)
        .arg(QLatin1String(unit))
        .arg(values.size());
}

// The pages: logs in, opens `pages` live feeds, and for every "bench" event notes how long it
// took from the moment the site wrote it; prints "LATENCY ms" lines; stays until its input
// closes.
int runClient(const QString &base, int pages)
{
    QNetworkAccessManager net;
    auto post = [&](const QString &path, const QByteArray &body, const QByteArray &cookie) {
        QNetworkRequest r{QUrl(base + path)};
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!cookie.isEmpty())
            r.setRawHeader("Cookie", cookie);
        QNetworkReply *reply = body.isNull() ? net.get(r) : net.post(r, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return std::pair{reply->rawHeader("Set-Cookie").split(';').first(),
                         QJsonDocument::fromJson(reply->readAll()).object()};
    };
    const QByteArray cookie = post(QStringLiteral("/api/login"),
                                   R"({"name":"vera","password":")" + kPassword + R"("})", {})
                                  .first;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int connected = 0;
    QTextStream out(stdout);
    for (int i = 0; i < pages; ++i) {
        const QString ticket = post(QStringLiteral("/api/live-ticket"), QByteArray(), cookie)
                                   .second.value(QStringLiteral("ticket"))
                                   .toString();
        auto ws = std::make_unique<QWebSocket>();
        QObject::connect(ws.get(), &QWebSocket::connected, [&connected, &out, pages] {
            if (++connected == pages)
                out << "CONNECTED" << Qt::endl;
        });
        QObject::connect(ws.get(), &QWebSocket::textMessageReceived, [&out](const QString &text) {
            if (!text.contains(QLatin1String("\"kind\":\"console\"")))
                return;
            const qint64 now = realtimeNs();
            const QJsonObject e = QJsonDocument::fromJson(text.toUtf8())
                                      .object()
                                      .value(QStringLiteral("event"))
                                      .toObject();
            // Only the benchmark's own events (a login says who logged in).
            bool number = false;
            const qint64 sent = e.value(QStringLiteral("detail")).toString().toLongLong(&number);
            if (!number)
                return;
            out << "LATENCY " << double(now - sent) / 1e6 << Qt::endl;
        });
        ws->open(QUrl(QString(base).replace(QStringLiteral("http:"), QStringLiteral("ws:")) +
                      QStringLiteral("/api/live?ticket=") + ticket));
        sockets.push_back(std::move(ws));
    }
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier closed(0, QSocketNotifier::Read);
    QObject::connect(&closed, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

struct Pages
{
    Pages(const QString &base, int count)
    {
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--client"), base, QString::number(count)});
        process.waitForStarted();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line == "CONNECTED")
                    connected = true;
                else if (line.startsWith("LATENCY "))
                    latencies << line.mid(8).toDouble();
            }
        });
    }
    ~Pages()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10'000))
            process.kill();
    }
    QProcess process;
    bool connected = false;
    QList<double> latencies;
};

// Runs the event loop (sleeping while there is nothing to do) until done() or ms have passed.
void waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= ms)
            loop.quit();
    });
    check.start(10);
    if (!done())
        loop.exec();
}

// The site's own timer (100 ms, as precise as Qt makes it) while `seconds` pass: how late it
// fires, with the clock label ticking every second as the window's does.
QList<double> timerLateness(ConsoleRig &rig, int seconds)
{
    QList<double> lateness;
    QElapsedTimer since;
    since.start();
    qint64 expectedNs = 100'000'000;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(100);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        lateness << double(since.nsecsElapsed() - expectedNs) / 1e6;
        expectedNs += 100'000'000;
        if (++ticks % 10 == 0) {
            rig.clock.advanceMs(1000);
            rig.header->clockTick();
        }
    });
    timer.start();
    waitFor([&] { return since.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    return lateness;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("--client"))
        return runClient(args.at(2), args.at(3).toInt());
    const int manyPages = args.size() > 1 ? args.at(1).toInt() : 200;
    const int events = args.size() > 2 ? args.at(2).toInt() : 200;
    const int idleSeconds = args.size() > 3 ? args.at(3).toInt() : 30;

    ConsoleRig rig;
    remote::ConsoleServer::Options o;
    o.limits.maxPerAddress = manyPages + 20;
    o.limits.maxConnections = manyPages + 40;
    o.clock = {};
    rig.start(o);
    QTextStream out(stdout);
    out << "bench_console: " << rig.base << ", " << events << " events, " << idleSeconds
        << " s idle\n"
        << Qt::flush;

    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const QList<double> quiet = timerLateness(rig, idleSeconds);
    const double cpuQuiet = (cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
    const long rssQuiet = residentKiB();
    out << "no page:        CPU " << QString::number(cpuQuiet * 100, 'f', 3) << " %, RSS "
        << rssQuiet << " KiB; timer lateness " << percentiles(quiet, "ms") << "\n"
        << Qt::flush;

    for (const int count : {1, manyPages}) {
        Pages pages(rig.base, count);
        waitFor([&pages] { return pages.connected; }, 60'000);
        if (!pages.connected) {
            out << count << " pages did not all connect\n";
            return 1;
        }
        if (count == manyPages) {
            const double before = cpuSeconds();
            QElapsedTimer idle;
            idle.start();
            const QList<double> lateness = timerLateness(rig, idleSeconds);
            const double share = (cpuSeconds() - before) / (double(idle.elapsed()) / 1000.0);
            out << count << " idle pages: CPU " << QString::number(share * 100, 'f', 3)
                << " % (the clock and the banner every second), RSS " << residentKiB() << " KiB (+"
                << residentKiB() - rssQuiet << " KiB); timer lateness "
                << percentiles(lateness, "ms") << "\n"
                << Qt::flush;
        }
        for (int i = 0; i < events; ++i) {
            // Through the events' hub, as every event reaches the window and the pages.
            rig.program->events().publish(
                Event::plain(EventKind::ConsoleAction, QString::number(realtimeNs())));
            QElapsedTimer gap;
            gap.start();
            waitFor([&] { return gap.elapsed() >= 50; }, 100);
        }
        waitFor([&] { return pages.latencies.size() >= events * count; }, 20'000);
        out << count << (count == 1 ? " page:  " : " pages: ") << "event to page "
            << percentiles(pages.latencies, "ms") << "\n"
            << Qt::flush;
    }
    return 0;
}
