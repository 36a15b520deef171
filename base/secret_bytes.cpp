/*
 * Keeps secret bytes in a memory mapping of their own and wipes them before the mapping is given
 * back. The sized constructor is the one place that allocates, and copies, mid() and append() go
 * through it, while moves hand the buffer over; Wiper, the buffer's deleter, is the one that
 * frees. The pointer and `_size` are kept in step: an empty object has a null pointer, size 0 and
 * no mapping.
 */
#include "base/secret_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace base {

namespace {

// Whole pages, so that the marks below apply to the secret and nothing else.
std::size_t mappedBytes(qsizetype size)
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to full pages: with pages of 4096 bytes, 32 gives 4096 and 4097 gives 8192.
    // Allocation and release both call this, so their lengths agree.
    return (static_cast<std::size_t>(size) + page - 1) / page * page;
}

// Zero-filled pages left out of core dumps, and locked where allowed: past the
// limit of locked memory the secret stays in memory that may be swapped.
unsigned char* allocateSecret(qsizetype size)
{
    const std::size_t length = mappedBytes(size);
    void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    (void)::madvise(pages, length, MADV_DONTDUMP);
    (void)::mlock(pages, length);
    return static_cast<unsigned char*>(pages);
}

} // namespace

void SecretBytes::Wiper::operator()(unsigned char* p) const noexcept
{
    if (p) {
        const std::size_t length = mappedBytes(size);
        // Wiped while the pages are still mapped and, where locking worked, still locked.
        sodium_memzero(p, static_cast<std::size_t>(size));
        (void)::munlock(p, length);
        (void)::munmap(p, length);
    }
}

SecretBytes::SecretBytes(qsizetype size)
{
    if (size > 0) {
        _data = std::unique_ptr<unsigned char[], Wiper>(allocateSecret(size), Wiper{size});
        _size = size;
    }
}

SecretBytes::SecretBytes(const void* data, qsizetype size) : SecretBytes(size)
{
    if (size > 0) {
        std::memcpy(_data.get(), data, static_cast<std::size_t>(size));
    }
}

SecretBytes::SecretBytes(QByteArrayView bytes) : SecretBytes(bytes.data(), bytes.size()) {}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other._data.get(), other._size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : _data(std::move(other._data)), _size(other._size)
{
    other._size = 0;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other)
{
    if (this != &other) {
        // Copying first means that a failed allocation throws while this object still holds its
        // old secret.
        SecretBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        _data = std::move(other._data); // the old buffer is wiped by its deleter
        _size = other._size;
        other._size = 0;
    }
    return *this;
}

SecretBytes::~SecretBytes() = default;

SecretBytes SecretBytes::takeFrom(QByteArray& bytes)
{
    // Copied before the wipe, so a failed allocation leaves the source intact.
    SecretBytes out(bytes.constData(), bytes.size());
    wipe(bytes);
    bytes.clear();
    return out;
}

SecretBytes SecretBytes::fromUtf8(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    return takeFrom(utf8);
}

SecretBytes SecretBytes::mid(qsizetype pos, qsizetype length) const
{
    if (pos < 0 || pos > _size) {
        return {};
    }
    // Comparing with the remainder avoids an overflowing pos + length. Of 10 bytes, mid(8, 5)
    // gives the last 2, and mid(10) is empty.
    if (length < 0 || length > _size - pos) {
        length = _size - pos;
    }
    return {_data.get() + pos, length};
}

void SecretBytes::append(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    // The old buffer stays until both copies are done, so `bytes` may be a view of this object's
    // own contents.
    SecretBytes grown(_size + bytes.size());
    if (_size > 0) {
        std::memcpy(grown.data(), _data.get(), static_cast<std::size_t>(_size));
    }
    std::memcpy(grown.data() + _size, bytes.data(), static_cast<std::size_t>(bytes.size()));
    *this = std::move(grown);
}

void SecretBytes::clear() noexcept
{
    _data.reset();
    _size = 0;
}

bool SecretBytes::operator==(const SecretBytes& other) const noexcept
{
    if (_size != other._size) {
        return false;
    }
    // Two empty objects hold null pointers, which are kept away from sodium_memcmp().
    if (_size == 0) {
        return true;
    }
    return sodium_memcmp(_data.get(), other._data.get(), static_cast<std::size_t>(_size)) == 0;
}

void wipe(QByteArray& bytes) noexcept
{
    // data() on a shared array would detach it and give a fresh copy, so a wipe through it would
    // miss the original bytes.
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        return; // shared data belongs to others too; never write through it
    }
    if (!bytes.isEmpty()) {
        sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
}

} // namespace base
