#pragma once

#include "base/json_fwd.h"
#include "base/secret_bytes.h"
#include "jessamor/src/phrase_seed.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace app {

// The labels (HKDF info) of every long-lived key. Each names its purpose and a
// version, so that a changed derivation gets a new label instead of new keys under
// an old one.
inline constexpr char kLabelX25519[] = "quillvane/x25519/v1";
inline constexpr char kLabelEd25519[] = "quillvane/ed25519/v1";
inline constexpr char kLabelKek[] = "quillvane/kek/v1";
inline constexpr char kLabelBackupKey[] = "quillvane/backup-key/v1";
inline constexpr char kLabelBackupNames[] = "quillvane/backup-names/v1";
inline constexpr char kLabelBackupFile[] = "quillvane/backup/file/v1";
inline constexpr char kLabelStorageEd25519V1[] = "quillvane/storage-ed25519/v1";
inline constexpr char kLabelStorageEd25519V2[] = "quillvane/storage-ed25519/v2";

constexpr qsizetype kDerivedKeyBytes = 32;
using jessamor::kPhraseSeedBytes;

// HKDF-SHA256 with a 32-byte output and the label as info. An empty salt acts as
// 32 zero bytes.
[[nodiscard]] base::SecretBytes deriveKey(QByteArrayView secret, QByteArrayView label, QByteArrayView salt = {});

struct X25519KeyPair
{
    base::SecretBytes privateKey;
    QByteArray publicKey;
};

// The user's identity: an X25519 pair for encryption (its public key is the
// address) and an Ed25519 pair for signing. Immutable. Keys read back from storage
// may be damaged: everything that uses them checks their lengths first.
class IdentityKeys final
{
public:
    IdentityKeys(base::SecretBytes x25519Private, QByteArray x25519Public, base::SecretBytes ed25519Private,
                 QByteArray ed25519Public);

    // Kept clamped (RFC 7748).
    [[nodiscard]] const base::SecretBytes& x25519Private() const noexcept { return _x25519Private; }
    [[nodiscard]] const QByteArray& x25519Public() const noexcept { return _x25519Public; }
    // The 32-byte seed of RFC 8032.
    [[nodiscard]] const base::SecretBytes& ed25519Private() const noexcept { return _ed25519Private; }
    [[nodiscard]] const QByteArray& ed25519Public() const noexcept { return _ed25519Public; }

    [[nodiscard]] bool hasValidLengths() const noexcept;
    // Throws base::FormatError unless every key is 32 bytes.
    void checkLengths() const;

    // The "qv1..." address of the X25519 public key. Throws base::FormatError for a damaged key.
    [[nodiscard]] QString address() const;
    // Throws base::FormatError for a damaged key.
    [[nodiscard]] X25519KeyPair x25519KeyPair() const;

    // Four lower-case hex members in a fixed order. The object holds the private
    // keys: prefer the text forms, which keep them in wiped memory.
    [[nodiscard]] base::Json toJson() const;
    [[nodiscard]] base::SecretBytes toJsonText() const;
    // Throws base::FormatError for a missing or non-text member or a bad hex pair.
    // Lengths are not checked here (see checkLengths); a trailing odd digit is ignored.
    [[nodiscard]] static IdentityKeys fromJson(const base::Json& object);
    [[nodiscard]] static IdentityKeys fromJsonText(const base::SecretBytes& utf8);

    [[nodiscard]] bool operator==(const IdentityKeys& other) const;

private:
    base::SecretBytes _x25519Private;
    QByteArray _x25519Public;
    base::SecretBytes _ed25519Private;
    QByteArray _ed25519Public;
};

// The identity of a 64-byte phrase seed. Throws base::InvalidArgumentError for a
// seed of another length.
[[nodiscard]] IdentityKeys deriveIdentityKeysFromSeed(const base::SecretBytes& seed);

// The verification digits of a 32-byte public key: 25 decimal digits of the first
// 10 bytes of its SHA-256, in five groups of five. Throws base::FormatError for a
// key of another length.
[[nodiscard]] QString digestDigits(QByteArrayView publicKey);

namespace detail {
// The number of up to ten big-endian bytes as 25 decimal digits in five groups of five.
[[nodiscard]] QString groupedDecimal80(QByteArrayView bytes);
} // namespace detail

} // namespace app
