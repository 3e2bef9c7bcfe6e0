#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

// The one owner of secret bytes (keys, seeds, a secret's text form): they live in memory that
// libsodium guards (sodium_malloc: kept out of swap, fenced by guard pages) and are wiped when the
// owner goes. Move-only, so a secret never leaves a copy behind in ordinary memory by accident.
class SecretBytes
{
public:
    SecretBytes() = default;
    // `size` zero bytes; empty (isNull()) when guarded memory is exhausted.
    explicit SecretBytes(std::size_t size);
    // A guarded copy of `bytes`; the caller wipes its own copy with wipe().
    static SecretBytes copyOf(QByteArrayView bytes);
    ~SecretBytes();

    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    unsigned char *data() noexcept { return m_data; }
    const unsigned char *data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }
    bool isNull() const noexcept { return m_data == nullptr; }
    QByteArrayView view() const noexcept { return {m_data, qsizetype(m_size)}; }
    bool operator==(const SecretBytes &other) const noexcept;

    // Wipes ordinary memory that held a secret for a moment (a buffer a file was read into) and
    // empties it.
    static void wipe(QByteArray &bytes) noexcept;

private:
    void release() noexcept;

    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};
