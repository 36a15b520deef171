// The host's passkey requests on arbitrary bytes: nothing crashes, a request is
// either refused whole or decoded within its bounds, and the request text made
// of a decoded request is always well-formed JSON. The same bytes also go
// through the attestation object reader.
#include "base/errors.h"
#include "base/json.h"
#include "runner/passkey/ctap_codec.h"
#include "runner/passkey/passkey_encoding.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void checkJson(const QByteArray& json)
{
    try {
        check(base::parseJson(json, QStringLiteral("request")).is_object());
    } catch (const base::Error&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace runner::passkey;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    DecodedMakeCredentialRequest create;
    if (decodeMakeCredentialRequest(bytes, create) == kSOk) {
        check(create.clientDataHash.size() == kClientDataHashBytes && create.rp && create.user);
        check(create.excludeList.size() <= kMaxCredentialListEntries);
        checkJson(buildCreateRequestJson(create));
    }
    DecodedGetAssertionRequest get;
    if (decodeGetAssertionRequest(bytes, get) == kSOk) {
        check(get.clientDataHash.size() == kClientDataHashBytes);
        check(get.allowList.size() <= kMaxCredentialListEntries);
        checkJson(buildGetRequestJson(get));
    }
    if (const std::optional<QByteArray> authData = extractAuthData(bytes)) {
        check(authData->size() < bytes.size());
    }
    return 0;
}
