// Shared helpers of the fuzz targets. A broken invariant aborts, which libFuzzer
// reports as a crash and the replay test as a failure.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                    \
    do {                                                                                                    \
        if (!(cond)) {                                                                                      \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);               \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (0)

namespace fuzz {

// Reads small numbers off the front of the input, 0 once it is used up.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t u8()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    QByteArray take(size_t k)
    {
        k = k < n_ ? k : n_;
        QByteArray out(reinterpret_cast<const char *>(p_), static_cast<qsizetype>(k));
        p_ += k;
        n_ -= k;
        return out;
    }
    QByteArray rest() { return take(n_); }

private:
    const uint8_t *p_;
    size_t n_;
};

inline QByteArrayView view(const uint8_t *data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace fuzz
