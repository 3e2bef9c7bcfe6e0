/*
 * Allocates, moves, compares and frees one libsodium buffer; a null pointer with size 0 marks a
 * failed allocation or a moved-from object, while an empty secret holds one real byte but reports
 * size 0.
 */
#include "secretbytes.h"

#include <sodium.h>

#include <utility>

SecretBytes::SecretBytes(std::size_t size)
{
    if (sodium_init() < 0)
        return;
    // sodium_malloc(0) still returns a guarded page; keep an empty secret distinct from a failure.
    m_data = static_cast<unsigned char *>(sodium_malloc(size == 0 ? 1 : size));
    if (m_data) {
        // sodium_malloc fills new memory with a nonzero pattern, so the promised zeros must be
        // written here.
        sodium_memzero(m_data, size == 0 ? 1 : size);
        m_size = size;
    }
}

SecretBytes SecretBytes::copyOf(QByteArrayView bytes)
{
    SecretBytes secret(std::size_t(bytes.size()));
    if (!secret.isNull() && !bytes.isEmpty())
        std::copy(bytes.begin(), bytes.end(), secret.m_data);
    return secret;
}

SecretBytes::~SecretBytes()
{
    release();
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    // Without this test a self-move would free the buffer and leave the object null.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool SecretBytes::operator==(const SecretBytes &other) const noexcept
{
    if (m_size != other.m_size)
        return false;
    // A null and an empty secret thus compare equal, and sodium_memcmp, which runs in constant
    // time, never gets a null pointer.
    if (m_size == 0)
        return true;
    return sodium_memcmp(m_data, other.m_data, m_size) == 0;
}

void SecretBytes::wipe(QByteArray &bytes) noexcept
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

void SecretBytes::release() noexcept
{
    if (m_data)
        sodium_free(m_data); // sodium_free wipes before it frees
    m_data = nullptr;
    m_size = 0;
}
