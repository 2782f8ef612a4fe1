// Trigger to first sound of the priority lane, on 127.0.0.1 with the program's own parts: the
// lockdown started by the window's button (EmergencyMode::start, as the button calls it after
// its confirmation) and by a signed HTTP call of an alarm panel; each with the lockdown's
// message as a file (spoken ahead, or configured) and with a text spoken at the moment of the
// trigger (an announcement of a new text: espeak-ng renders it first). Prints p50/p99/max in
// milliseconds for each.
//
// First sound: the wall-clock moment the first buffer reaches the sink (a fake sink that keeps
// time, sync=true), taken by a pad probe. Leaves out: a sound server and a real device, whose
// latency comes after the sink; the confirmation dialog (the operator's second action); the
// pause of a real programme's pipeline (the scheduler drives a recording fake here); the
// district's relay of a start to its sites; TLS (the console listens on plain HTTP on
// 127.0.0.1).
//
//     build/bench/bench_emergency [ROUNDS]     (default 20 per case)
#include "ConsoleRig.h"
#include "EspeakSpeech.h"
#include "GstAnnouncementOutput.h"
#include "RealPlayback.h"
#include "SignedCalls.h"
#include "announce/EmergencyMode.h"
#include "announce/PriorityLane.h"

#include "../tests/integration/gst_fixtures.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>

using namespace belvox;
using namespace belvox::test;
using belvox::bench::FirstBuffers;
using belvox::bench::wallNs;

namespace {

const QByteArray kSecret = "bench secret";

struct Figures
{
    QString name;
    std::vector<double> ms;
    int missed = 0;
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return done();
}

void print(QTextStream &out, Figures f)
{
    std::sort(f.ms.begin(), f.ms.end());
    auto at = [&](double q) {
        return f.ms.empty() ? 0.0 : f.ms[std::min(f.ms.size() - 1, size_t(q * f.ms.size()))];
    };
    out << QStringLiteral("%1  n=%2  p50=%3 ms  p99=%4 ms  max=%5 ms  missed=%6\n")
               .arg(f.name, -38)
               .arg(f.ms.size())
               .arg(at(0.5), 0, 'f', 1)
               .arg(at(0.99), 0, 'f', 1)
               .arg(f.ms.empty() ? 0.0 : f.ms.back(), 0, 'f', 1)
               .arg(f.missed);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    gst::ensureInitialized();
    FirstBuffers::install();

    ConsoleRig rig(Engine::SQLite, QTime(12, 0));
    GstOutputVolume volume;
    rig.fakes.realAnnouncementOutput = [&volume] {
        return std::make_unique<GstAnnouncementOutput>(&volume, nullptr);
    };
    rig.fakes.realSpeech = [] { return std::make_unique<EspeakSpeech>(); };
    const QString message = rig.folder.filePath(QStringLiteral("lockdown.wav"));
    const QString clear = rig.folder.filePath(QStringLiteral("clear.wav"));
    if (!makeToneWav(message, 0.3, 880) || !makeToneWav(clear, 0.3, 440)) {
        fprintf(stderr, "cannot write the messages\n");
        return 1;
    }
    rig.extraIni = "[Emergency]\nmessage=" + message.toUtf8() + "\nallClear=" + clear.toUtf8() +
                   "\nrepeatMinutes=60\n";
    remote::ConsoleServer::Options options;
    options.callSecret = kSecret;
    rig.start(options);
    if (!rig.program || !rig.program->remoteConsole()) {
        fprintf(stderr, "the program did not start\n");
        return 1;
    }
    gst::warmUpInBackground();
    waitFor([] { return gst::warmedUp(); }, 20000);
    PriorityLane &lane = rig.program->lane();
    EmergencyMode &emergency = rig.program->emergency();

    // Waits for the first buffer after t0 and then until the lane is quiet again.
    auto measure = [&](Figures &f, qint64 t0) {
        qint64 first = -1;
        waitFor([&] { return (first = FirstBuffers::firstAfter(t0)) > 0; }, 15000);
        if (first > 0)
            f.ms.push_back(double(first - t0) / 1e6);
        else
            ++f.missed;
        waitFor([&] { return lane.idle(); }, 30000);
        FirstBuffers::clear();
    };
    auto signedPost = [&](const QByteArray &body) {
        const QByteArray ts = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        QNetworkRequest request(QUrl(rig.base + QStringLiteral("/api/signed")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("X-Belvox-Timestamp", ts);
        request.setRawHeader("X-Belvox-Signature", remote::SignedCalls::sign(kSecret, ts, body));
        QNetworkReply *reply = rig.net.post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    };

    Figures buttonFile{QStringLiteral("button, lockdown message (file)")};
    Figures buttonSpeech{QStringLiteral("button, spoken text")};
    Figures callFile{QStringLiteral("signed call, lockdown message (file)")};
    Figures callSpeech{QStringLiteral("signed call, spoken text")};
    const Origin head{QStringLiteral("bench"), QStringLiteral("本机窗口")};
    for (int i = 0; i < rounds; ++i) {
        qint64 t0 = wallNs();
        if (const Result<void> started = emergency.start(head); !started) {
            std::fprintf(stderr, "the lockdown did not start: %s\n", qPrintable(started.error()));
            return 1;
        }
        measure(buttonFile, t0);
        if (const Result<void> cleared = emergency.allClear(head); !cleared) {
            std::fprintf(stderr, "the all-clear was refused: %s\n", qPrintable(cleared.error()));
            return 1;
        }
        waitFor([&] { return lane.idle(); }, 30000);
        FirstBuffers::clear();

        t0 = wallNs();
        Announcement spoken;
        spoken.kind = Announcement::Kind::Speech;
        spoken.text = QStringLiteral("第%1次测试").arg(i + 1);
        spoken.title = QStringLiteral("测试");
        spoken.origin = head;
        lane.enqueue(spoken);
        measure(buttonSpeech, t0);

        t0 = wallNs();
        signedPost(R"({"action":"start","caller":"bench"})");
        measure(callFile, t0);
        signedPost(R"({"action":"end","caller":"bench"})");
        waitFor([&] { return !emergency.active() && lane.idle(); }, 30000);
        FirstBuffers::clear();

        t0 = wallNs();
        signedPost(
            QStringLiteral(R"({"action":"announce","text":"第%1次演练"})").arg(i + 1).toUtf8());
        measure(callSpeech, t0);
    }
    QTextStream out(stdout);
    out << "trigger to first sound at the sink, " << rounds << " rounds each\n";
    for (const Figures &f : {buttonFile, buttonSpeech, callFile, callSpeech})
        print(out, f);
    FirstBuffers::uninstall();
    return 0;
}
