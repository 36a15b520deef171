#pragma once

// An independent check of ES256 passkey signatures: the system Python's
// cryptography package verifies what our code signed.

#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace qvtest {

// Whether the signature over authData and SHA-256(clientData) verifies under the
// P-256 point (x, y).
inline bool verifiedElsewhere(const QByteArray& x, const QByteArray& y, const QByteArray& authData,
                              const QByteArray& clientData, const QByteArray& signature)
{
    const QString script =
        QStringLiteral("import sys, hashlib\n"
                       "from cryptography.hazmat.primitives.asymmetric import ec\n"
                       "from cryptography.hazmat.primitives import hashes\n"
                       "x, y, a, c, s = (bytes.fromhex(v) for v in sys.argv[1:6])\n"
                       "key = ec.EllipticCurvePublicNumbers(int.from_bytes(x, 'big'), int.from_bytes(y, 'big'),"
                       " ec.SECP256R1()).public_key()\n"
                       "key.verify(s, a + hashlib.sha256(c).digest(), ec.ECDSA(hashes.SHA256()))\n"
                       "print('ok')\n");
    QProcess python;
    python.start(systemPython(),
                 {QStringLiteral("-c"), script, QString::fromLatin1(x.toHex()), QString::fromLatin1(y.toHex()),
                  QString::fromLatin1(authData.toHex()), QString::fromLatin1(clientData.toHex()),
                  QString::fromLatin1(signature.toHex())});
    if (!python.waitForFinished(60'000)) {
        return false;
    }
    return python.exitCode() == 0 && python.readAllStandardOutput().trimmed() == "ok";
}

} // namespace qvtest
