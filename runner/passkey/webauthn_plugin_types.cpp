/*
 * Builds the two fixed values that name and describe this authenticator to the system, its class
 * identifier and its capability map in CBOR, from constants alone.
 */
#include "runner/passkey/webauthn_plugin_types.h"

#include "hollin/src/aaguid.h"

#include <QCborStreamWriter>

namespace runner::passkey {

QUuid authenticatorClsid()
{
    return QUuid::fromString(QLatin1String(kAuthenticatorClsid));
}

QByteArray authenticatorInfo()
{
    // Keys in ascending order and every length definite: the canonical form that
    // the system compares byte for byte.
    QByteArray out;
    QCborStreamWriter writer(&out);
    // A definite length has to match what follows: five pairs, under keys 1, 3, 4, 9 and 10. A
    // pair added below needs this count raised.
    writer.startMap(5);
    writer.append(1);
    writer.startArray(2);
    writer.append(QLatin1String("FIDO_2_0"));
    writer.append(QLatin1String("FIDO_2_1"));
    writer.endArray();
    writer.append(3);
    writer.append(QUuid::fromString(QLatin1String(hollin::kAaguid)).toRfc4122());
    writer.append(4);
    writer.startMap(3);
    // Names of equal length sort by their bytes, so this order is part of the canonical form.
    for (const char* option : {"rk", "up", "uv"}) {
        writer.append(QLatin1String(option));
        writer.append(true);
    }
    writer.endMap();
    writer.append(9);
    writer.startArray(1);
    writer.append(QLatin1String("internal"));
    writer.endArray();
    writer.append(10);
    writer.startArray(1);
    writer.startMap(2);
    // The shorter key goes first in canonical order, hence "alg" before "type".
    writer.append(QLatin1String("alg"));
    writer.append(-7);
    writer.append(QLatin1String("type"));
    writer.append(QLatin1String(kCredentialTypePublicKey));
    writer.endMap();
    writer.endArray();
    writer.endMap();
    return out;
}

} // namespace runner::passkey
