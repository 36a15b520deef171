#pragma once

#include "runner/passkey/webauthn_plugin_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

// What stands where the system's plug-in authenticator interface stands: the
// host that activates this program's authenticator class and hands it the
// requests of browsers, and the library of plug-in functions beside it. On this
// platform nothing provides them; the provider is built against these
// interfaces and tested with a fake host.
namespace runner::passkey {

class ClassFactory;

struct AddAuthenticatorOptions
{
    QString authenticatorName;
    QUuid clsid;
    QString pluginRpId;
    QByteArray authenticatorInfo;
};

struct AddAuthenticatorResponse
{
    // The key with which the system signs every operation request to this
    // authenticator: an uncompressed P-256 point.
    QByteArray operationSigningPublicKey;
};

// The system library's functions. Freeing what they return is ownership here.
class WebAuthnApi
{
public:
    virtual ~WebAuthnApi();

    [[nodiscard]] virtual HResult addAuthenticator(const AddAuthenticatorOptions& options,
                                                   std::optional<AddAuthenticatorResponse>& response) = 0;
    [[nodiscard]] virtual HResult getAuthenticatorState(const QUuid& clsid, std::uint32_t& state) = 0;
    [[nodiscard]] virtual HResult addCredentials(const QUuid& clsid,
                                                 const QList<PluginCredentialDetails>& credentials) = 0;
    [[nodiscard]] virtual HResult removeAllCredentials(const QUuid& clsid) = 0;
    // The operation-signing key that the system hands out for a class it knows;
    // none when it has none.
    [[nodiscard]] virtual std::optional<QByteArray> operationSigningPublicKey(const QUuid& clsid) = 0;

    // The request decoders and response encoders: the CTAP2 codec of this
    // program unless a host brings its own.
    [[nodiscard]] virtual HResult decodeMakeCredentialRequest(QByteArrayView encoded,
                                                              DecodedMakeCredentialRequest& out);
    [[nodiscard]] virtual HResult decodeGetAssertionRequest(QByteArrayView encoded, DecodedGetAssertionRequest& out);
    [[nodiscard]] virtual HResult encodeMakeCredentialResponse(const CredentialAttestation& attestation,
                                                               QByteArray& out);
    [[nodiscard]] virtual HResult encodeGetAssertionResponse(const GetAssertionResponse& response, QByteArray& out);
};

// The host side of class activation, and the few process facts the provider asks.
// Called from the provider's thread and from the channel's (loop) thread.
class AuthenticatorHost
{
public:
    virtual ~AuthenticatorHost();

    // Makes `factory` the class object for `clsid`, serving every activation; a
    // registration cookie, or none when the class cannot be registered.
    [[nodiscard]] virtual std::optional<std::uint64_t> registerClassObject(const QUuid& clsid,
                                                                           std::shared_ptr<ClassFactory> factory) = 0;
    virtual void revokeClassObject(std::uint64_t cookie) = 0;
    // The plug-in library, or nullptr when the system has none. Lives as long as the host.
    [[nodiscard]] virtual WebAuthnApi* webAuthnApi() = 0;
    // Whether the process has a package identity.
    [[nodiscard]] virtual bool isPackaged() const = 0;
    // Asks the shell to open a settings page; whether it reported success.
    [[nodiscard]] virtual bool openUri(const QString& uri) = 0;
};

// The host of this platform: no class registration, no library, no package.
class NoAuthenticatorHost final : public AuthenticatorHost
{
public:
    [[nodiscard]] std::optional<std::uint64_t> registerClassObject(const QUuid&, std::shared_ptr<ClassFactory>) override
    {
        return std::nullopt;
    }
    void revokeClassObject(std::uint64_t) override {}
    [[nodiscard]] WebAuthnApi* webAuthnApi() override { return nullptr; }
    [[nodiscard]] bool isPackaged() const override { return false; }
    [[nodiscard]] bool openUri(const QString&) override { return false; }
};

} // namespace runner::passkey
