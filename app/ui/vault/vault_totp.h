#pragma once

#include "app/models/ordered_map.h"
#include "app/models/vault_record.h"

#include "mosswick/src/totp/totp.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace base {
class Clock;
} // namespace base

// One-time-code accounts in the vault: "otpauth://" links turned into records of
// kind "totp" (or the record that holds the same account found), the texts of
// the link parser's failures, and the order of the one-time-code section by last use.
namespace app {

class AppFlags;
class AppLocalizations;
class VaultStore;

// The parameters of a totp record; none when its fields do not give any.
[[nodiscard]] std::optional<mosswick::TotpParams> vaultTotpParamsOf(const VaultRecord& record);
// The code of the record at `time`; none when its parameters or its secret are bad.
[[nodiscard]] std::optional<QString> vaultTotpCodeAt(const VaultRecord& record, const QDateTime& time);

// The text a user reads for a failure code of the link parser.
[[nodiscard]] QString otpauthErrorText(const AppLocalizations& texts, const QString& code);
// The first totp record of the same account: the same normalised secret and the
// same trimmed, lower-cased issuer (the account name is not compared).
[[nodiscard]] std::optional<QString> findTotpRecord(const QList<VaultRecord>& records,
                                                    const mosswick::TotpParams& params);
// A new record for the parameters, at the root: titled by the issuer, else the
// account, else "One-time code".
[[nodiscard]] VaultRecord newTotpRecord(const AppLocalizations& texts, const mosswick::TotpParams& params,
                                        const base::Clock& clock);

// The outcome of taking a text as an otpauth link.
struct OtpauthIntake
{
    // The text was an otpauth link (whether or not it could be added).
    bool otpauth = false;
    // The record found or added; none when the link was faulty.
    std::optional<QString> recordId;
    // The parser's failure code of a faulty link.
    std::optional<QString> errorCode;
    bool added = false;
};
// Takes the text into the store: a link of a stored account finds it, another
// one adds a record; a faulty link changes nothing.
[[nodiscard]] QFuture<OtpauthIntake> takeOtpauthLink(VaultStore& store, const AppLocalizations& texts,
                                                     const base::Clock& clock, const QString& text);

// When each one-time code was last used (ms since the epoch), per engine: loaded
// once from the flags, published at once on a use and then saved (the 50 newest).
class TotpRecents final : public QObject
{
    Q_OBJECT

public:
    TotpRecents(AppFlags& flags, const base::Clock& clock, QObject* parent = nullptr);

    // Reads the flags on the first call only.
    void load();
    void mark(const QString& recordId);
    [[nodiscard]] const OrderedMap<std::int64_t>& used() const noexcept { return _used; }
    // Newest use first; equal times (never used among them) by lower-cased title.
    [[nodiscard]] QList<VaultRecord> sorted(const QList<VaultRecord>& records) const;

signals:
    void changed();

private:
    AppFlags& _flags;
    const base::Clock& _clock;
    OrderedMap<std::int64_t> _used;
    bool _loaded = false;
};

} // namespace app
