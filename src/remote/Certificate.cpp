/*
 * Gives the console its TLS pair. When asked, and only when neither file exists, loadOrMake first
 * runs the openssl command to write a self-signed EC certificate and key into a private temporary
 * folder beside the certificate, then moves both into place. It then reads the first PEM
 * certificate and the key, trying EC before RSA. fingerprint formats the certificate's SHA-256
 * digest for the operator, and the two default paths put both files under dat/ in the program
 * folder.
 */
#include "Certificate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace belvox::remote {

namespace {

Result<void> makeSelfSigned(const QString &certificatePath, const QString &keyPath)
{
    // QTemporaryDir deletes the folder and whatever is still in it when work goes out of scope, so
    // a failed run leaves no half-made files behind.
    QTemporaryDir work(QFileInfo(certificatePath).absolutePath() + QStringLiteral("/.cert-XXXXXX"));
    if (!work.isValid())
        return Failure{QStringLiteral("cannot make a temporary folder beside %1: %2")
                           .arg(certificatePath, work.errorString())};
    // Only the owner may enter the folder while the unencrypted key sits in it.
    QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An empty host name falls back to a fixed name, so the subject and the first alternative name
    // are never empty.
    const QString host = QHostInfo::localHostName().isEmpty() ? QStringLiteral("belvox")
                                                              : QHostInfo::localHostName();
    const QString newKey = work.filePath(QStringLiteral("key.pem"));
    const QString newCertificate = work.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=%1").arg(host), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:%1,DNS:localhost,IP:127.0.0.1").arg(host),
                   QStringLiteral("-keyout"), newKey, QStringLiteral("-out"), newCertificate});
    if (!openssl.waitForStarted(10'000))
        return Failure{
            QStringLiteral("the openssl command cannot be run: %1").arg(openssl.errorString())};
    // A timeout, a crash and a non-zero exit all count as failure; stdout and stderr were merged,
    // so the message carries openssl's own complaint, simplified to one line.
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return Failure{QStringLiteral("openssl could not make a certificate: %1")
                           .arg(QString::fromLocal8Bit(openssl.readAll()).simplified())};
    // The key is made owner read/write only before it leaves the private folder.
    QFile::setPermissions(newKey, QFile::ReadOwner | QFile::WriteOwner);
    QDir().mkpath(QFileInfo(certificatePath).absolutePath());
    if (!QFile::rename(newKey, keyPath) || !QFile::rename(newCertificate, certificatePath))
        return Failure{
            QStringLiteral("cannot move the new certificate to %1").arg(certificatePath)};
    return {};
}

} // namespace

QString ConsoleCertificate::fingerprint() const
{
    // Worked: the 32-byte digest becomes 64 upper-case hex characters, cut into 32 pairs and
    // joined with 31 colons as "AB:CD:…:EF".
    const QByteArray digest = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < digest.size(); i += 2)
        pairs << QString::fromLatin1(digest.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}

QString ConsoleCertificate::defaultCertificatePath(const QString &programFolder)
{
    // Relative to the program folder: with "/opt/belvox" this gives
    // "/opt/belvox/dat/console-certificate.pem".
    return QDir(programFolder).filePath(QStringLiteral("dat/console-certificate.pem"));
}

QString ConsoleCertificate::defaultKeyPath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("dat/console-key.pem"));
}

Result<ConsoleCertificate> ConsoleCertificate::loadOrMake(const QString &certificatePath,
                                                          const QString &keyPath,
                                                          bool makeIfMissing)
{
    // Only when both files are missing: a certificate present without its key, or the reverse, is
    // not replaced, and the reads below then report the missing file.
    if (makeIfMissing && !QFile::exists(certificatePath) && !QFile::exists(keyPath)) {
        if (const Result<void> made = makeSelfSigned(certificatePath, keyPath); !made)
            return Failure{made.error()};
    }
    QFile certificateFile(certificatePath);
    if (!certificateFile.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("cannot read the certificate %1: %2")
                           .arg(certificatePath, certificateFile.errorString())};
    // Only the first certificate of the file is kept; any further ones in a chain are parsed and
    // dropped.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll());
    if (chain.isEmpty())
        return Failure{QStringLiteral("%1 holds no PEM certificate").arg(certificatePath)};
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return Failure{
            QStringLiteral("cannot read the key %1: %2").arg(keyPath, keyFile.errorString())};
    const QByteArray keyBytes = keyFile.readAll();
    // No passphrase is given, so an encrypted key gives a null key and is refused. EC is tried
    // first, as the generated key is EC; RSA covers an operator's own files.
    QSslKey key(keyBytes, QSsl::Ec);
    if (key.isNull())
        key = QSslKey(keyBytes, QSsl::Rsa);
    if (key.isNull())
        return Failure{QStringLiteral("%1 holds no unencrypted PEM key (EC or RSA)").arg(keyPath)};
    ConsoleCertificate c;
    c.certificate = chain.first();
    c.key = key;
    c.certificatePath = certificatePath;
    return c;
}

} // namespace belvox::remote
