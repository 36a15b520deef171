// The decoders of the shared records on arbitrary input: vault records and
// folders, custom-field options, contacts, chat messages and tombstones from JSON,
// checklist and link-list texts, and otpauth links. Nothing crashes, failures are
// the system's own typed errors, and whatever is read writes back to a form that
// reads as the same value.
#include "app/models/chat_message.h"
#include "app/models/contact.h"
#include "app/models/list_texts.h"
#include "app/models/tombstone.h"
#include "app/models/vault_kind_spec.h"
#include "app/models/vault_record.h"
#include "base/errors.h"
#include "base/json.h"
#include "mosswick/src/totp/totp.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Reads `value` with T::fromJson; a value that reads must survive a second round.
template <typename T> void roundTrip(const base::Json& value)
{
    try {
        const T read = T::fromJson(value);
        if (!(T::fromJson(read.toJson()) == read)) {
            std::abort();
        }
    } catch (const base::Error&) {
    }
}

void decodeJson(const base::Json& value)
{
    roundTrip<app::VaultRecord>(value);
    roundTrip<app::VaultFolder>(value);
    roundTrip<app::Contact>(value);
    roundTrip<app::ChatMessage>(value);

    const app::VaultFieldOptionsMap options = app::vaultFieldOptionsFromJson(value);
    if (!(app::vaultFieldOptionsFromJson(app::vaultFieldOptionsToJson(options)) == options)) {
        std::abort();
    }

    if (const std::optional<app::Tombstone> t = app::Tombstone::fromJson(value)) {
        if (app::Tombstone::fromJson(t->toJson()) != t) {
            std::abort();
        }
    }
    const app::TombstoneSet set = app::TombstoneSet::fromJson(value);
    const base::Json written = set.toJson();
    if (base::dumpJson(app::TombstoneSet::fromJson(written).toJson()) != base::dumpJson(written)) {
        std::abort();
    }
}

void decodeText(const QString& text)
{
    const QString checklist = app::serializeChecklist(app::parseChecklist(text));
    if (app::serializeChecklist(app::parseChecklist(checklist)) != checklist) {
        std::abort();
    }
    (void)app::toggleChecklistItem(text, 0);
    for (const app::LinkItem& link : app::parseLinkList(text)) {
        (void)app::linkDisplayTitle(link);
    }
    (void)app::serializeLinkList(app::parseLinkList(text));
    for (const app::VaultKindSpec& kind : app::vaultKindSpecs()) {
        (void)app::vaultDerivedTitle(kind.kind, app::VaultFieldMap{{kind.fields.first().key, text}});
    }

    try {
        if (const std::optional<mosswick::TotpParams> params = mosswick::parseOtpauthUri(text)) {
            // The label form can move a ":" of an account without issuer into the
            // issuer, so only the code's parameters must survive.
            const std::optional<mosswick::TotpParams> again = mosswick::parseOtpauthUri(params->toUri());
            if (!again || again->secret() != params->secret() || again->algorithm() != params->algorithm() ||
                again->digits() != params->digits() || again->period() != params->period()) {
                std::abort();
            }
            (void)params->codeAt(QDateTime::fromSecsSinceEpoch(0));
        }
    } catch (const mosswick::TotpFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const base::Json value = base::parseJson(bytes, QStringLiteral("fuzz input"));
        decodeJson(value);
        if (value.is_array()) {
            for (const base::Json& element : value) {
                decodeJson(element);
            }
        }
    } catch (const base::FormatError&) {
    }
    decodeText(QString::fromUtf8(bytes));
    return 0;
}
