#include "firmware/KeyStream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace zudezir::firmware {

KeyStream::KeyStream() : m_state(InitialKey) {}

const std::uint8_t *KeyStream::nextRecords(std::size_t records)
{
    const std::size_t steps = records * AdvancesPerRecord;
    const std::size_t total = steps + KeyRegisterSize;
    if (m_stream.size() < total) m_stream.resize(total);

    std::uint8_t *s = m_stream.data();
    std::copy(m_state.begin(), m_state.end(), s);

    // From index 1 on, the stream obeys s[j + 22] = s[j] ^ s[j + 1]: its
    // characteristic polynomial over GF(2), bit by bit, is P = x^22 + x + 1.
    // Squaring four times gives P^16 = x^352 + x^16 + 1, that is
    // s[j + 352] = s[j] ^ s[j + 16], whose inputs lie at least 336 entries
    // back: whole runs of 16 entries then come from two loads and one XOR.
    // (Indices here count from the start of this buffer, which holds a
    // window of the same stream, so j >= 1 suffices.)
    constexpr std::size_t Far = 352;
    constexpr std::size_t Near = 16;
    const std::size_t direct = std::min(total, Far + 1);
    for (std::size_t t = KeyRegisterSize; t < direct; ++t)
        s[t] = static_cast<std::uint8_t>(s[t - 22] ^ s[t - 21]);

    std::size_t t = direct;
#if defined(__SSE2__) || defined(_M_X64)
    for (; t + 16 <= total; t += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + t - Far));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + t - Far + Near));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(s + t), _mm_xor_si128(a, b));
    }
#else
    for (; t + 8 <= total; t += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, s + t - Far, 8);
        std::memcpy(&b, s + t - Far + Near, 8);
        a ^= b;
        std::memcpy(s + t, &a, 8);
    }
#endif
    for (; t < total; ++t)
        s[t] = static_cast<std::uint8_t>(s[t - Far] ^ s[t - Far + Near]);

    std::copy(s + steps, s + steps + KeyRegisterSize, m_state.begin());
    return s;
}

} // namespace zudezir::firmware
