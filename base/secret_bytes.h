#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <memory>

namespace base {

// Bytes of a secret (a key, a seed, a PIN, plaintext of a secret). The buffer is
// wiped on destruction, on assignment and when moved from. It lives in pages of
// its own that a core dump leaves out and that are locked in memory (kept out of
// the swap) while the system's limit of locked memory allows. There is no
// implicit conversion to QByteArray: copying a secret out is always spelled.
class SecretBytes final
{
public:
    SecretBytes() noexcept = default;
    explicit SecretBytes(qsizetype size); // zero-filled
    SecretBytes(const void* data, qsizetype size);
    explicit SecretBytes(QByteArrayView bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    // Takes the bytes and wipes the source array (when it is not shared).
    static SecretBytes takeFrom(QByteArray& bytes);
    static SecretBytes fromUtf8(const QString& text);

    [[nodiscard]] unsigned char* data() noexcept { return _data.get(); }
    [[nodiscard]] const unsigned char* data() const noexcept { return _data.get(); }
    [[nodiscard]] const char* constChars() const noexcept { return reinterpret_cast<const char*>(_data.get()); }
    [[nodiscard]] qsizetype size() const noexcept { return _size; }
    [[nodiscard]] bool isEmpty() const noexcept { return _size == 0; }
    [[nodiscard]] unsigned char operator[](qsizetype i) const { return _data[static_cast<std::size_t>(i)]; }
    [[nodiscard]] unsigned char& operator[](qsizetype i) { return _data[static_cast<std::size_t>(i)]; }

    // A non-owning view for the crypto functions; valid while this object lives.
    [[nodiscard]] QByteArrayView view() const noexcept { return {constChars(), _size}; }
    // An explicit copy into an ordinary array, for formats that need one. The caller owns the copy.
    [[nodiscard]] QByteArray toByteArray() const { return {constChars(), _size}; }
    [[nodiscard]] QString toUtf8String() const { return QString::fromUtf8(constChars(), _size); }
    [[nodiscard]] SecretBytes mid(qsizetype pos, qsizetype length = -1) const;

    void append(QByteArrayView bytes);
    void clear() noexcept;

    // Constant-time comparison.
    [[nodiscard]] bool operator==(const SecretBytes& other) const noexcept;

private:
    struct Wiper
    {
        qsizetype size;
        void operator()(unsigned char* p) const noexcept;
    };
    std::unique_ptr<unsigned char[], Wiper> _data;
    qsizetype _size = 0;
};

// Wipes an ordinary array in place (for buffers that briefly held a secret).
void wipe(QByteArray& bytes) noexcept;

} // namespace base
