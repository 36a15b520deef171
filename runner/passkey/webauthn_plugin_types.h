#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// The system's plug-in authenticator interface as this program meets it: result
// codes, identifiers and the structures that cross it, with the values the
// system gives them. No system header stands behind this; the shapes are ours.
namespace runner::passkey {

// A COM-style 32-bit result, kept unsigned so that the failure bit never turns
// into a negative number on its way to the application.
using HResult = std::uint32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kEInvalidArg = 0x80070057;
inline constexpr HResult kErrorBusy = 0x800700AA;
inline constexpr HResult kEUnexpected = 0x8000FFFF;
inline constexpr HResult kENotImpl = 0x80004001;
inline constexpr HResult kEFail = 0x80004005;
inline constexpr HResult kNteUserCancelled = 0x80090036;
inline constexpr HResult kNteExists = 0x8009000F;
inline constexpr HResult kNteNotSupported = 0x80090029;
inline constexpr HResult kNteNotFound = 0x80090011;
inline constexpr HResult kNtePerm = 0x80090010;
inline constexpr HResult kNteBadSignature = 0x80090006;
// What our request decoder answers for CBOR it refuses (ERROR_INVALID_DATA as a result).
inline constexpr HResult kInvalidData = 0x8007000D;
// What SyncCredentials answers when nothing could be done.
inline constexpr HResult kSyncNothingDone = 1;

[[nodiscard]] constexpr bool succeeded(HResult result)
{
    return (result & 0x80000000U) == 0;
}

// The one request encoding the operations accept: CTAP2 CBOR.
inline constexpr std::uint32_t kRequestTypeCtap2Cbor = 1;

// The authenticator state the system reports for a known plug-in.
inline constexpr std::uint32_t kAuthenticatorStateEnabled = 1;

enum class PluginLockStatus : std::uint32_t
{
    Locked = 0,
    Unlocked = 1,
};

// The class identifier that names this program's authenticator to the system.
// Fixed for the product; the same value registers the class and is passed to
// every plug-in call.
inline constexpr char kAuthenticatorClsid[] = "{b1f6e3a2-5c4d-4e8f-9a71-2d3c4b5a6f70}";
[[nodiscard]] QUuid authenticatorClsid();

// The name the authenticator is announced under.
inline constexpr char kAuthenticatorName[] = "Quillvane";
// The plug-in's relying-party id given at registration: the product's own web
// domain, a configuration value.
inline constexpr char kDefaultPluginRpId[] = "quillvane.app";

// The system settings page of passkey providers.
inline constexpr char kPasskeySettingsUri[] = "ms-settings:passkeys-advancedoptions";

// The CTAP2 authenticatorGetInfo answer given at registration (88 bytes).
[[nodiscard]] QByteArray authenticatorInfo();

// What the system hands an operation.
struct OperationRequest
{
    QUuid transactionId;
    QByteArray requestSignature; // over `encodedRequest`, by the operation-signing key
    std::uint32_t requestType = kRequestTypeCtap2Cbor;
    QByteArray encodedRequest;
};

// What an operation hands back: the encoder's bytes as they are.
struct OperationResponse
{
    QByteArray encodedResponse;
};

struct CancelOperationRequest
{
    QUuid transactionId;
};

// A decoded make-credential request, the parts this program reads.
struct RpInformation
{
    QString id;
    QString name;
};

struct UserInformation
{
    QByteArray id;
    QString name;
    QString displayName;
};

struct CredentialParameter
{
    QString type;
    std::int64_t alg = 0;
};

struct CredentialDescriptor
{
    QString type;
    QByteArray id;
};

struct DecodedMakeCredentialRequest
{
    QByteArray clientDataHash;
    QByteArray rpIdUtf8; // the request's own UTF-8 relying-party id; may be empty
    std::optional<RpInformation> rp;
    std::optional<UserInformation> user;
    QList<CredentialParameter> credentialParameters;
    QList<CredentialDescriptor> excludeList;
};

struct DecodedGetAssertionRequest
{
    QByteArray clientDataHash;
    QByteArray rpIdUtf8;
    QString rpId; // the UTF-16 relying-party id, used when the UTF-8 one is empty
    QList<CredentialDescriptor> allowList;
};

// What the make-credential encoder takes (version 8 of the system's structure).
inline constexpr std::uint32_t kCredentialAttestationVersion = 8;
inline constexpr char kAttestationFormatNone[] = "none";

struct CredentialAttestation
{
    std::uint32_t version = kCredentialAttestationVersion;
    QString format;
    QByteArray authenticatorData;
};

// What the get-assertion encoder takes.
inline constexpr std::uint32_t kAssertionVersion = 6;
inline constexpr std::uint32_t kCredentialVersion = 1;
inline constexpr std::uint32_t kUserEntityVersion = 1;
inline constexpr char kCredentialTypePublicKey[] = "public-key";

struct GetAssertionResponse
{
    std::uint32_t assertionVersion = kAssertionVersion;
    QByteArray authenticatorData;
    QByteArray signature;
    std::uint32_t credentialVersion = kCredentialVersion;
    QByteArray credentialId;
    QString credentialType;
    QByteArray userId;
    // Given only when the user handle is not empty.
    std::optional<QByteArray> userInformationId;
    std::uint32_t numberOfCredentials = 1;
    bool userSelected = false;
};

// One passkey given to the system's list of this authenticator's credentials.
struct PluginCredentialDetails
{
    QByteArray credentialId;
    QString rpId;
    QString rpName;
    QByteArray userId;
    QString userName;
    QString userDisplayName;
};

} // namespace runner::passkey
