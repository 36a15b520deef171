// The archive's ledger reader on arbitrary bytes: the file as a ledger, each line it
// keeps turned back into a message for a fixed identity, and the canonical merge of
// the lines with themselves. Only the store's typed failures may come out.
#include "app/crypto/identity_keys.h"
#include "app/services/archive_ledger.h"
#include "base/errors.h"
#include "base/json.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

struct Fixture
{
    app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));
    app::IdentityKeys peerKeys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2))));
    QTemporaryDir folder; // an empty peer folder: every sealed file is missing
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Fixture& f = fixture();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<base::Json> lines;
    try {
        lines = app::parseLedger(bytes);
    } catch (const base::FormatError&) {
        return 0;
    }
    const QString peer = f.peerKeys.address();
    for (const base::Json& line : lines) {
        try {
            (void)app::messageFromLine(f.keys, peer, f.folder.path(), line, [] { return QStringLiteral("id"); });
        } catch (const base::Error&) {
            // a line that does not yield a message
        }
        (void)app::lineFlags(line);
    }
    (void)app::mergeLedgerLines(lines, lines, app::TombstoneSet(), peer, [](const QString&) { return false; });
    return 0;
}
