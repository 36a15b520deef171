// The passkey window's request parsers on arbitrary text: nothing crashes, every
// failure is a WebAuthn refusal or a format failure, and a request that parses
// holds what the authenticator relies on.
#include "hollin/src/webauthn_request.h"
#include "hollin/src/webauthn.h"

#include "base/errors.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

bool isNormalised(const QString& rpId)
{
    return !rpId.isEmpty() && hollin::webauthn::normalizeRpId(rpId) == rpId;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString json = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Odd sizes also try the origin's host, so that both ways to a relying party run.
    const std::optional<QString> fallback =
        size % 2 == 1 ? std::optional<QString>(QStringLiteral(" Example.COM")) : std::nullopt;
    try {
        const auto creation = hollin::PasskeyCreationRequest::parse(json, fallback);
        check(isNormalised(creation.rpId) && !creation.userId.isEmpty() && !creation.challenge.isEmpty());
        check(creation.excludeCredentials.size() <= hollin::kMaxCredentialDescriptors);
    } catch (const hollin::WebAuthnRequestException& e) {
        check(!e.name().isEmpty() && !e.message().isEmpty());
    } catch (const base::FormatError&) {
    }
    try {
        const auto assertion = hollin::PasskeyAssertionRequest::parse(json, fallback);
        check(isNormalised(assertion.rpId) && !assertion.challenge.isEmpty());
        for (const hollin::PasskeyDescriptor& allowed : assertion.allowCredentials) {
            check(assertion.allows(allowed.id));
        }
    } catch (const hollin::WebAuthnRequestException& e) {
        check(!e.name().isEmpty() && !e.message().isEmpty());
    } catch (const base::FormatError&) {
    }
    return 0;
}
