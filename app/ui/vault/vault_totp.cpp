/*
 * Turns otpauth links into stored one-time-code records and orders those records by last use. A
 * link is parsed first, then compared with the stored records by secret and issuer, and only when
 * none matches is a new record saved; the steps that touch the store run as continuations on its
 * futures. Parser exceptions become failure codes or empty results here, so callers deal with
 * values. The recents half keeps an in-memory map of use times that is filled from the flags once
 * and written back on a use.
 */
#include "app/ui/vault/vault_totp.h"

#include "app/generated/app_localizations.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"

#include <algorithm>

namespace app {

namespace {

QString fieldOf(const VaultRecord& record, const QString& key)
{
    return record.fields().value(key);
}

// Folds an issuer for comparison, so " Example " and "example" count as the same one. The result
// is a key only and is not stored or shown.
QString issuerKey(const QString& issuer)
{
    return issuer.trimmed().toLower();
}

} // namespace

std::optional<mosswick::TotpParams> vaultTotpParamsOf(const VaultRecord& record)
{
    // Only these two exception types mean "no usable parameters"; any other exception passes on to
    // the caller.
    try {
        return mosswick::TotpParams::fromFields(record.fields().entries());
    } catch (const base::FormatError&) {
        return std::nullopt;
    } catch (const base::InvalidArgumentError&) {
        return std::nullopt;
    }
}

std::optional<QString> vaultTotpCodeAt(const VaultRecord& record, const QDateTime& time)
{
    const std::optional<mosswick::TotpParams> params = vaultTotpParamsOf(record);
    if (!params) {
        return std::nullopt;
    }
    // Parameters can be read and still hold a secret that fails when the code is computed, so this
    // second step needs its own catch.
    try {
        return params->codeAt(time);
    } catch (const mosswick::TotpFormatError&) {
        return std::nullopt;
    }
}

QString otpauthErrorText(const AppLocalizations& texts, const QString& code)
{
    if (code == QStringView(mosswick::kOtpauthHotp)) {
        return texts.vaultTotpErrorHotp();
    }
    if (code == QStringView(mosswick::kOtpauthNoSecret) || code == QStringView(mosswick::kOtpauthBadSecret)) {
        return texts.vaultTotpErrorSecret();
    }
    // A code that is not recognised above also ends here, so a new parser code shows the general
    // text until it gets a branch.
    return texts.vaultTotpErrorMalformed();
}

std::optional<QString> findTotpRecord(const QList<VaultRecord>& records, const mosswick::TotpParams& params)
{
    const QString issuer = issuerKey(params.issuer());
    for (const VaultRecord& record : records) {
        // The stored secret is normalised before comparing while the secret of the parameters is
        // taken as it is, so those must already hold the normalised form. A blank issuer matches
        // only another blank one.
        if (record.kind() == kVaultKindTotp &&
            mosswick::normalizeBase32(fieldOf(record, QStringLiteral("secret"))) == params.secret() &&
            issuerKey(fieldOf(record, QStringLiteral("issuer"))) == issuer) {
            return record.id();
        }
    }
    return std::nullopt;
}

VaultRecord newTotpRecord(const AppLocalizations& texts, const mosswick::TotpParams& params, const base::Clock& clock)
{
    // The fallbacks test for an empty string without trimming, so an issuer made of spaces is kept
    // as the title.
    QString title = params.issuer();
    if (title.isEmpty()) {
        title = params.account();
    }
    if (title.isEmpty()) {
        title = texts.vaultKindOneTimeCode();
    }
    // One reading of the clock serves both times, so a new record has equal creation and update
    // times.
    const QDateTime now = clock.now();
    return VaultRecord(VaultRecord::Init{
        .id = ChatStore::newId(clock),
        .kind = kVaultKindTotp.toString(),
        .title = title,
        .fields = VaultFieldMap(params.toFields()),
        .createdAt = now,
        .updatedAt = now,
    });
}

QFuture<OtpauthIntake> takeOtpauthLink(VaultStore& store, const AppLocalizations& texts, const base::Clock& clock,
                                       const QString& text)
{
    OtpauthIntake intake;
    if (!mosswick::looksLikeOtpauth(text)) {
        return QtFuture::makeReadyFuture(intake);
    }
    intake.otpauth = true;
    std::optional<mosswick::TotpParams> params;
    try {
        params = mosswick::parseOtpauthUri(text);
    } catch (const mosswick::TotpFormatError& error) {
        intake.errorCode = error.message();
        return QtFuture::makeReadyFuture(intake);
    }
    // The parser can also return nothing without throwing; that is reported as malformed, so a
    // recognised link that was not taken always carries an error code.
    if (!params) {
        intake.errorCode = QString::fromUtf16(mosswick::kOtpauthMalformed);
        return QtFuture::makeReadyFuture(intake);
    }
    // The record is built before the store answers, so the continuation holds copies and needs
    // neither the texts nor the clock, which are references that may be gone by then. If a match
    // is found, this record is dropped.
    const VaultRecord fresh = newTotpRecord(texts, *params, clock);
    // The store is used by reference inside the continuation, hence the guard on its lifetime. The
    // continuation itself returns a future, which unwrap() flattens. If reading or saving fails,
    // the later steps are skipped and the exception arrives in the returned future.
    return store.records()
        .then(base::continuationContext(),
              base::whileAlive(&store, [&store, intake, params,
                                        fresh](const QList<VaultRecord>& records) -> QFuture<OtpauthIntake> {
                  OtpauthIntake out = intake;
                  if (const std::optional<QString> found = findTotpRecord(records, *params)) {
                      out.recordId = found;
                      return QtFuture::makeReadyFuture(out);
                  }
                  out.recordId = fresh.id();
                  out.added = true;
                  return store.upsert(fresh).then(base::continuationContext(), [out]() { return out; });
              }))
        .unwrap();
}

TotpRecents::TotpRecents(AppFlags& flags, const base::Clock& clock, QObject* parent)
    : QObject(parent), _flags(flags), _clock(clock)
{}

void TotpRecents::load()
{
    // The flag is set before the signal goes out, so a slot that calls load() or mark() in
    // response does not read the flags again.
    if (std::exchange(_loaded, true)) {
        return;
    }
    _used = _flags.vaultTotpRecents();
    emit changed();
}

void TotpRecents::mark(const QString& recordId)
{
    // The stored times must be in memory first: otherwise the save below would write a map without
    // them, and a later load() would replace the new entry. A first use therefore emits changed()
    // twice.
    load();
    OrderedMap<std::int64_t> next = _used;
    next.insert(recordId, _clock.nowMs());
    _used = next;
    emit changed();
    _flags.setVaultTotpRecents(_used);
}

QList<VaultRecord> TotpRecents::sorted(const QList<VaultRecord>& records) const
{
    QList<VaultRecord> out = records;
    // With uses at 900 for B and 500 for A and none for C, the order is B, A, C. Before load() the
    // map is empty, so titles alone decide; records with equal times and titles keep their
    // incoming order.
    std::stable_sort(out.begin(), out.end(), [this](const VaultRecord& a, const VaultRecord& b) {
        const std::int64_t ta = _used.value(a.id(), 0);
        const std::int64_t tb = _used.value(b.id(), 0);
        if (ta != tb) {
            return ta > tb;
        }
        return a.title().toLower() < b.title().toLower();
    });
    return out;
}

} // namespace app
