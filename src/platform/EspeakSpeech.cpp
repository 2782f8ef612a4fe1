/*
 * Renders a text to a WAV file with one espeak-ng process per call, the text fed on standard
 * input, and reports the result once through rendered(ticket, ok, detail). Output goes to wavPath
 * plus ".part", and wavPath is replaced only after a normal exit with code 0 and a file larger
 * than a bare header. A single-shot timer kills a process that runs past TimeoutMs, which then
 * reports as a failed exit.
 */
#include "EspeakSpeech.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSpeech, "belvox.speech")

namespace belvox {

EspeakSpeech::EspeakSpeech(QObject *parent) : SpeechSynth(parent) {}

QString EspeakSpeech::program()
{
    const QString named = qEnvironmentVariable("BELVOX_ESPEAK");
    return named.isEmpty() ? QStringLiteral("espeak-ng") : named;
}

void EspeakSpeech::render(int ticket, const QString &text, const QString &wavPath)
{
    const QString partial = wavPath + QStringLiteral(".part");
    // A leftover partial file from an earlier run is removed so the size check sees only this
    // process's output.
    QFile::remove(partial);
    auto *process = new QProcess(this);
    // Parented to the process, the timer is deleted with it and cannot fire for a later render.
    auto *timeout = new QTimer(process);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, process, [process] { process->kill(); });
    auto done = [this, process, ticket, wavPath, partial](bool ok, const QString &detail) {
        // Disconnecting first keeps any later signal of this process from reaching done again, so
        // each ticket gets one rendered().
        process->disconnect(this);
        process->deleteLater();
        // 44 bytes is the size of a canonical WAV header; a file no larger than that holds no
        // samples.
        if (ok && QFileInfo(partial).size() > 44) {
            // The old file goes first because QFile::rename does not overwrite an existing target.
            QFile::remove(wavPath);
            if (QFile::rename(partial, wavPath)) {
                emit rendered(ticket, true, {});
                return;
            }
        }
        QFile::remove(partial);
        const QString why = ok ? QStringLiteral("espeak-ng wrote no sound") : detail;
        qCWarning(lcSpeech).noquote() << "speech not rendered:" << why;
        emit rendered(ticket, false, why);
    };
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError e) {
        // Only a failure to start is handled here; a crash or a kill by the timer ends in
        // finished, which reports it.
        if (e == QProcess::FailedToStart)
            done(false, QStringLiteral("%1: %2").arg(program(), process->errorString()));
    });
    connect(
        process, &QProcess::finished, this, [process, done](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0)
                done(false,
                     QStringLiteral("espeak-ng ended with %1: %2")
                         .arg(code)
                         .arg(QString::fromLocal8Bit(process->readAllStandardError()).trimmed()));
            else
                done(true, {});
        });
    process->start(program(), {QStringLiteral("-v"), QStringLiteral("cmn"), QStringLiteral("-w"),
                               partial, QStringLiteral("--stdin")});
    process->write(text.toUtf8());
    process->closeWriteChannel();
    timeout->start(TimeoutMs);
}

} // namespace belvox
