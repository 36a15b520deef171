#pragma once

// Shared by the envelope, sealed-stream and sealed-file tests: fixed identities, the
// committed table of broken fixtures, the independent Python peer, and a failure's
// type and text in one comparable string.
#include "app/crypto/identity_keys.h"
#include "app/models/stored_time.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/secret_bytes.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <functional>
#include <optional>

namespace qvtest {

inline app::IdentityKeys keysOfSeed(const QByteArray& seed)
{
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(seed));
}

// The identities of the fixtures: the phrase seed is 64 copies of one byte.
inline app::IdentityKeys alice()
{
    return keysOfSeed(QByteArray(64, char(0xA1)));
}
inline app::IdentityKeys bob()
{
    return keysOfSeed(QByteArray(64, char(0xB2)));
}
inline app::IdentityKeys carol()
{
    return keysOfSeed(QByteArray(64, char(0xC3)));
}

inline QString fixturePath(const QString& name)
{
    return qvtest::dataPath(QStringLiteral("app/sealing/") + name);
}

// The table written with the fixtures: one entry per file, with the failure the
// format gives for it.
inline base::Json fixtureCases(const char* kind)
{
    const base::Json all =
        base::parseJson(qvtest::readData(QStringLiteral("app/sealing/cases.json")), QStringLiteral("cases"));
    base::Json out = base::Json::array();
    for (const base::Json& c : all.at("cases")) {
        if (c.at("kind") == kind) {
            out.push_back(c);
        }
    }
    return out;
}

// "<type>: <message>" of what `f` throws, "(no failure)" when it returns.
inline QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const app::TimeRangeError& e) {
        return QStringLiteral("TimeRangeError: ") + e.message();
    } catch (const base::FormatError& e) {
        return QStringLiteral("FormatError: ") + e.message();
    } catch (const base::AuthenticationError& e) {
        return QStringLiteral("AuthenticationError: ") + e.message();
    } catch (const base::InvalidArgumentError& e) {
        return QStringLiteral("InvalidArgumentError: ") + e.message();
    } catch (const base::FileSystemError& e) {
        return QStringLiteral("FileSystemError: ") + e.message();
    } catch (const base::Error& e) {
        return QStringLiteral("Error: ") + e.message();
    }
    return QStringLiteral("(no failure)");
}

inline bool peerAvailable()
{
    return QProcess::execute(qvtest::systemPython(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) ==
           0;
}

// Runs a list of operations through tests/peers/sealing_peer.py; one result each.
inline base::Json runPeer(const base::Json& operations)
{
    QProcess process;
    const QString script = qvtest::dataPath(QStringLiteral("../peers/sealing_peer.py"));
    process.start(qvtest::systemPython(), {script, QStringLiteral("run")});
    if (!process.waitForStarted()) {
        return base::Json::array();
    }
    process.write(base::dumpJson(operations));
    process.closeWriteChannel();
    if (!process.waitForFinished(120'000) || process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return base::Json::array();
    }
    return base::parseJson(process.readAllStandardOutput(), QStringLiteral("peer answer"));
}

inline std::string seedHex(char byte)
{
    return QByteArray(64, byte).toHex().toStdString();
}

} // namespace qvtest
