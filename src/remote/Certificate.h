#pragma once

#include "store/Result.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace belvox::remote {

// The console's TLS certificate and key: the operator's own files, or a self-signed pair made
// at the first start in the program folder (by the `openssl` command, since Qt cannot make
// one), the key readable by its owner alone.
struct ConsoleCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath;
    // "AB:CD:..." of the certificate's SHA-256, for the operator to compare in the browser.
    QString fingerprint() const;

    // Loads the pair; when both paths are the defaults and no files exist, makes them first.
    static Result<ConsoleCertificate> loadOrMake(const QString &certificatePath,
                                                 const QString &keyPath, bool makeIfMissing);
    static QString defaultCertificatePath(const QString &programFolder);
    static QString defaultKeyPath(const QString &programFolder);
};

} // namespace belvox::remote
