/*
 * Turns CTAP2 request maps into request structs, and response structs back into CBOR. Both decode
 * functions run through decodeStrictly, which checks the size, builds a RequestReader over the
 * caller's bytes and lets a lambda pull members out in whatever order they arrive. The reader owns
 * the position in the input, so a member or element callback must consume exactly one value before
 * it returns to the loop that called it. A broken rule throws Refused, which unwinds the nested
 * maps at once and ends as kInvalidData. The encoders write their integer keys by hand in rising
 * order.
 */
#include "runner/passkey/ctap_codec.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>

#include <functional>
#include <limits>
#include <set>

namespace runner::passkey {

namespace {

// Unknown members (extensions, options, PIN parameters) are skipped, to this depth.
constexpr int kMaxSkipDepth = 4;

// Carries no data, since the caller learns nothing beyond kInvalidData. It is thrown from nested
// callbacks at varying depth and caught in decodeStrictly, so it does not leave the two public
// decode functions.
struct Refused
{};

// Keeps only a view of the request, so the encoded bytes must stay alive and unchanged as long as
// the reader exists. The read methods share one cursor: they check the kind of the current item,
// then move past it or throw.
class RequestReader final
{
public:
    explicit RequestReader(QByteArrayView bytes) : _bytes(bytes), _reader(bytes.data(), bytes.size()) {}

    void expectEnd()
    {
        // The cursor has to stand at the exact end of the input. For the bytes A0 00 the empty map
        // ends at offset 1 of 2, so the trailing byte gets the request refused.
        if (_reader.lastError() != QCborError::NoError || _reader.currentOffset() != _bytes.size()) {
            throw Refused{};
        }
    }

    // A map with integer keys, each seen once; `member` reads the value of a key.
    void readIntegerMap(const std::function<void(std::uint64_t key)>& member)
    {
        // The length of a map counts pairs, so one round of the loop takes a key together with its
        // value.
        const qsizetype count = enterMap();
        std::set<std::uint64_t> seen;
        for (qsizetype i = 0; i < count; ++i) {
            if (!_reader.isUnsignedInteger()) {
                throw Refused{};
            }
            const std::uint64_t key = _reader.toUnsignedInteger();
            _reader.next();
            if (!seen.insert(key).second) {
                throw Refused{};
            }
            // The cursor is on the value here. A callback that read nothing would leave the value
            // to be taken for the next key, which is why callers skip members they do not know
            // instead of ignoring them.
            member(key);
        }
        leave();
    }

    // A map with text keys, each seen once.
    void readTextMap(const std::function<void(const QString& key)>& member)
    {
        const qsizetype count = enterMap();
        std::set<QString> seen;
        for (qsizetype i = 0; i < count; ++i) {
            const QString key = text(kMaxTextBytes);
            if (!seen.insert(key).second) {
                throw Refused{};
            }
            member(key);
        }
        leave();
    }

    // A definite array of at most `maxEntries`, each read by `element`.
    void readArray(qsizetype maxEntries, const std::function<void()>& element)
    {
        // isLengthKnown() comes before length(), which must not be called on an indefinite
        // container. The bound is applied before the first element is read, so an oversized count
        // costs no work.
        if (!_reader.isArray() || !_reader.isLengthKnown() || _reader.length() > quint64(maxEntries)) {
            throw Refused{};
        }
        const auto count = static_cast<qsizetype>(_reader.length());
        enter();
        for (qsizetype i = 0; i < count; ++i) {
            element();
        }
        leave();
    }

    [[nodiscard]] QString text(qsizetype maxBytes)
    {
        return whole<QString>(_reader.isString(), maxBytes, [this]() { return _reader.readString(); });
    }

    [[nodiscard]] QByteArray bytes(qsizetype maxBytes)
    {
        return whole<QByteArray>(_reader.isByteArray(), maxBytes, [this]() { return _reader.readByteArray(); });
    }

    [[nodiscard]] std::int64_t integer()
    {
        std::int64_t value = 0;
        if (_reader.isUnsignedInteger()) {
            const quint64 raw = _reader.toUnsignedInteger();
            // A value above the signed maximum is refused here; the cast below would otherwise
            // turn it into a negative number.
            if (raw > quint64(std::numeric_limits<std::int64_t>::max())) {
                throw Refused{};
            }
            value = static_cast<std::int64_t>(raw);
        } else if (_reader.isNegativeInteger()) {
            // The magnitude; 0 stands for -2^64, which no 64-bit value holds.
            const auto magnitude = quint64(_reader.toNegativeInteger());
            // An encoded -7 arrives as magnitude 7 and is negated. The magnitude 2^63 needs its
            // own case: it does not fit a signed 64-bit value before the negation, although the
            // result, the smallest std::int64_t, does.
            constexpr quint64 kLimit = quint64(1) << 63;
            if (magnitude == 0 || magnitude > kLimit) {
                throw Refused{};
            }
            value =
                magnitude == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
        } else {
            throw Refused{};
        }
        _reader.next();
        return value;
    }

    // Any value, containers only definite and only this deep; duplicate keys in a
    // skipped map are not looked for, since nothing in it is read.
    void skip(int depth = 0)
    {
        // The outermost skipped value has depth 0. [[[[1]]]] passes, since the 1 sits at depth 4;
        // one more array around it puts the 1 at depth 5 and the request is refused. This also
        // bounds the recursion.
        if (depth > kMaxSkipDepth) {
            throw Refused{};
        }
        if (_reader.isArray() || _reader.isMap()) {
            if (!_reader.isLengthKnown()) {
                throw Refused{};
            }
            // Kind and length are taken before enter(), because afterwards the reader describes
            // the first child.
            const bool map = _reader.isMap();
            const quint64 count = _reader.length();
            // An item takes at least one byte, so a count above the size of the whole request can
            // never be met. The check also keeps count * 2 from overflowing for maps.
            if (count > quint64(_bytes.size())) {
                throw Refused{};
            }
            enter();
            for (quint64 i = 0; i < (map ? count * 2 : count); ++i) {
                skip(depth + 1);
            }
            leave();
            return;
        }
        // Strings go through the bounded readers so that indefinite lengths are refused in skipped
        // members as well.
        if (_reader.isString()) {
            (void)text(kMaxEncodedRequestBytes);
            return;
        }
        if (_reader.isByteArray()) {
            (void)bytes(kMaxEncodedRequestBytes);
            return;
        }
        if (_reader.isTag() || _reader.type() == QCborStreamReader::Invalid) {
            throw Refused{};
        }
        if (!_reader.next()) {
            throw Refused{};
        }
    }

    // A credential descriptor {"id": bytes, "type": text}; other members skipped.
    [[nodiscard]] CredentialDescriptor descriptor()
    {
        CredentialDescriptor out;
        bool haveId = false;
        bool haveType = false;
        // The flags tell a missing member from one that is present but empty, which the fields of
        // `out` alone could not show.
        readTextMap([&](const QString& key) {
            if (key == u"id") {
                out.id = bytes(kMaxCredentialIdBytes);
                haveId = true;
            } else if (key == u"type") {
                out.type = text(kMaxTextBytes);
                haveType = true;
            } else {
                skip();
            }
        });
        if (!haveId || !haveType) {
            throw Refused{};
        }
        return out;
    }

    [[nodiscard]] QList<CredentialDescriptor> descriptorList()
    {
        QList<CredentialDescriptor> out;
        readArray(kMaxCredentialListEntries, [&]() { out.append(descriptor()); });
        return out;
    }

    [[nodiscard]] QByteArray clientDataHash() { return exactBytes(kClientDataHashBytes); }

private:
    // A text or byte string of definite length up to `maxBytes`, read chunk by chunk.
    template <typename T, typename ReadChunk> T whole(bool isKind, qsizetype maxBytes, ReadChunk readChunk)
    {
        // `isKind` is worked out by the caller before any reading, so a value of the wrong type is
        // refused without touching the cursor.
        if (!isKind || !_reader.isLengthKnown() || _reader.length() > quint64(maxBytes)) {
            throw Refused{};
        }
        T out;
        auto chunk = readChunk();
        // The loop is needed even for a definite length, since Qt may hand a string out in pieces.
        // The last call, which answers EndOfString, also moves the reader to the next item; no
        // next() follows here, unlike for integers.
        while (chunk.status == QCborStreamReader::Ok) {
            out += chunk.data;
            chunk = readChunk();
        }
        if (chunk.status == QCborStreamReader::Error) {
            throw Refused{};
        }
        return out;
    }

    // bytes() enforces the upper bound and the comparison the lower one: with a size of 32, a
    // string of 33 bytes fails inside bytes() and one of 31 fails here.
    QByteArray exactBytes(qsizetype size)
    {
        QByteArray out = bytes(size);
        if (out.size() != size) {
            throw Refused{};
        }
        return out;
    }

    qsizetype enterMap()
    {
        // A pair takes at least two bytes, so the request's size is a generous limit for the pair
        // count. It also makes the cast to qsizetype below lossless.
        if (!_reader.isMap() || !_reader.isLengthKnown() || _reader.length() > quint64(_bytes.size())) {
            throw Refused{};
        }
        const auto count = static_cast<qsizetype>(_reader.length());
        enter();
        return count;
    }

    void enter()
    {
        if (!_reader.enterContainer()) {
            throw Refused{};
        }
    }

    void leave()
    {
        // hasNext() must be false: an item still unread means that a callback consumed less than
        // its share.
        if (_reader.lastError() != QCborError::NoError || _reader.hasNext() || !_reader.leaveContainer()) {
            throw Refused{};
        }
    }

    QByteArrayView _bytes;
    QCborStreamReader _reader;
};

// Runs `body` on a fresh reader and turns Refused into a result code. Other exceptions, such as a
// failed allocation, pass through to the caller.
template <typename Body> HResult decodeStrictly(QByteArrayView encoded, Body body)
{
    if (encoded.isEmpty() || encoded.size() > kMaxEncodedRequestBytes) {
        return kInvalidData;
    }
    try {
        RequestReader reader(encoded);
        body(reader);
        // Comes after `body`, because the offset says something about trailing bytes only once the
        // outer map has been left.
        reader.expectEnd();
        return kSOk;
    } catch (const Refused&) {
        return kInvalidData;
    }
}

void appendText(QCborStreamWriter& writer, const QString& text)
{
    writer.append(text);
}

} // namespace

// Fills a local request and moves it to `out` at the end, so a refusal halfway leaves the caller's
// object as it was. Required members are checked after the map was read, since keys may come in
// any order.
HResult decodeMakeCredentialRequest(QByteArrayView encoded, DecodedMakeCredentialRequest& out)
{
    DecodedMakeCredentialRequest request;
    bool haveHash = false;
    bool haveParameters = false;
    const HResult result = decodeStrictly(encoded, [&](RequestReader& reader) {
        reader.readIntegerMap([&](std::uint64_t key) {
            switch (key) {
            case 1:
                request.clientDataHash = reader.clientDataHash();
                haveHash = true;
                break;
            case 2: {
                RpInformation rp;
                reader.readTextMap([&](const QString& member) {
                    if (member == u"id") {
                        rp.id = reader.text(kMaxTextBytes);
                    } else if (member == u"name") {
                        rp.name = reader.text(kMaxTextBytes);
                    } else {
                        reader.skip();
                    }
                });
                request.rpIdUtf8 = rp.id.toUtf8();
                // Set only after the whole nested map was read, so the optional itself later
                // serves as the flag for this member; `user` works the same way.
                request.rp = rp;
                break;
            }
            case 3: {
                UserInformation user;
                bool haveId = false;
                reader.readTextMap([&](const QString& member) {
                    if (member == u"id") {
                        user.id = reader.bytes(kMaxUserIdBytes);
                        haveId = true;
                    } else if (member == u"name") {
                        user.name = reader.text(kMaxTextBytes);
                    } else if (member == u"displayName") {
                        user.displayName = reader.text(kMaxTextBytes);
                    } else {
                        reader.skip();
                    }
                });
                if (!haveId) {
                    throw Refused{};
                }
                request.user = user;
                break;
            }
            case 4:
                reader.readArray(kMaxCredentialListEntries, [&]() {
                    CredentialParameter parameter;
                    bool haveAlg = false;
                    bool haveType = false;
                    reader.readTextMap([&](const QString& member) {
                        if (member == u"alg") {
                            // Algorithm identifiers are signed: ES256 is -7, so an unsigned read
                            // would not do.
                            parameter.alg = reader.integer();
                            haveAlg = true;
                        } else if (member == u"type") {
                            parameter.type = reader.text(kMaxTextBytes);
                            haveType = true;
                        } else {
                            reader.skip();
                        }
                    });
                    if (!haveAlg || !haveType) {
                        throw Refused{};
                    }
                    request.credentialParameters.append(parameter);
                });
                // Records that key 4 was there, which an empty list could not tell from an absent
                // one.
                haveParameters = true;
                break;
            case 5:
                request.excludeList = reader.descriptorList();
                break;
            default:
                reader.skip();
            }
        });
        // The relying party and the user are required by CTAP2 too.
        if (!haveHash || !request.rp || !request.user || !haveParameters) {
            throw Refused{};
        }
    });
    if (result == kSOk) {
        out = std::move(request);
    }
    return result;
}

// Works like the decoder above, but with other key numbers: here 1 is the relying party's id as
// plain text and 2 is the hash. A request without key 3 leaves the allow list empty and is still
// accepted.
HResult decodeGetAssertionRequest(QByteArrayView encoded, DecodedGetAssertionRequest& out)
{
    DecodedGetAssertionRequest request;
    bool haveRpId = false;
    bool haveHash = false;
    const HResult result = decodeStrictly(encoded, [&](RequestReader& reader) {
        reader.readIntegerMap([&](std::uint64_t key) {
            switch (key) {
            case 1:
                request.rpId = reader.text(kMaxTextBytes);
                request.rpIdUtf8 = request.rpId.toUtf8();
                haveRpId = true;
                break;
            case 2:
                request.clientDataHash = reader.clientDataHash();
                haveHash = true;
                break;
            case 3:
                request.allowList = reader.descriptorList();
                break;
            default:
                reader.skip();
            }
        });
        if (!haveRpId || !haveHash) {
            throw Refused{};
        }
    });
    if (result == kSOk) {
        out = std::move(request);
    }
    return result;
}

HResult encodeMakeCredentialResponse(const CredentialAttestation& attestation, QByteArray& out)
{
    if (attestation.version != kCredentialAttestationVersion || attestation.format.isEmpty()) {
        return kEInvalidArg;
    }
    QByteArray encoded;
    QCborStreamWriter writer(&encoded);
    // The pair count is written ahead of the content, so it has to change together with the
    // members below.
    writer.startMap(3);
    writer.append(1);
    appendText(writer, attestation.format);
    writer.append(2);
    writer.append(attestation.authenticatorData);
    writer.append(3);
    writer.startMap(0); // "none" attests nothing
    writer.endMap();
    writer.endMap();
    out = std::move(encoded);
    return kSOk;
}

// Members 4 to 6 are written only when they have something to say. `out` is assigned after the
// outer map is closed, so a rejected response leaves it untouched.
HResult encodeGetAssertionResponse(const GetAssertionResponse& response, QByteArray& out)
{
    if (response.assertionVersion != kAssertionVersion || response.credentialVersion != kCredentialVersion ||
        response.credentialId.isEmpty() || response.numberOfCredentials == 0) {
        return kEInvalidArg;
    }
    const bool withCount = response.numberOfCredentials > 1;
    QByteArray encoded;
    QCborStreamWriter writer(&encoded);
    // Must agree with the conditions below. With a user id, one credential and userSelected set it
    // is 3 + 1 + 0 + 1 = 5, and the keys are 1, 2, 3, 4 and 6.
    writer.startMap(3 + (response.userInformationId ? 1 : 0) + (withCount ? 1 : 0) + (response.userSelected ? 1 : 0));
    writer.append(1);
    // Text keys in CTAP2's canonical order: shorter first.
    writer.startMap(2);
    writer.append(QLatin1String("id"));
    writer.append(response.credentialId);
    writer.append(QLatin1String("type"));
    appendText(writer, response.credentialType);
    writer.endMap();
    writer.append(2);
    writer.append(response.authenticatorData);
    writer.append(3);
    writer.append(response.signature);
    if (response.userInformationId) {
        writer.append(4);
        writer.startMap(1);
        writer.append(QLatin1String("id"));
        writer.append(*response.userInformationId);
        writer.endMap();
    }
    if (withCount) {
        writer.append(5);
        writer.append(quint64(response.numberOfCredentials));
    }
    if (response.userSelected) {
        writer.append(6);
        writer.append(true);
    }
    writer.endMap();
    out = std::move(encoded);
    return kSOk;
}

} // namespace runner::passkey
