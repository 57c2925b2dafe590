// Multi-word helpers of the word conversion and the shared record builder.
#include "cell/simlib/word.h"

#include <vector>

namespace korvel::word {

void load_limbs(const Ev& s, const std::uint32_t* ids, std::uint32_t n, bool sgn, std::uint64_t* out,
                std::uint32_t limbs) {
    const std::uint64_t fill = (sgn && n && s.get(ids[n - 1])) ? ~std::uint64_t{0} : 0;
    for (std::uint32_t w = 0; w < limbs; ++w) out[w] = fill;
    const std::uint64_t m = std::min<std::uint64_t>(n, std::uint64_t{limbs} * 64);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (s.get(ids[i])) out[i / 64] |= bit;
        else out[i / 64] &= ~bit;
    }
}

void write_limbs(Ev& s, const std::uint32_t* ids, std::uint32_t n, const std::uint64_t* m, std::uint32_t limbs,
                 bool negate) {
    // -m = ~m + 1, one carry rippling up from bit 0.
    unsigned carry = negate ? 1 : 0;
    const std::uint8_t flip = negate ? 1 : 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const unsigned bit = (k / 64 < limbs) ? static_cast<unsigned>((m[k / 64] >> (k % 64)) & 1) : 0;
        const unsigned t = (bit ^ flip) + carry;
        s.set(ids[k], static_cast<std::uint8_t>(t & 1));
        carry = t >> 1;
    }
}

std::uint64_t* scratch(std::size_t words) {
    thread_local std::vector<std::uint64_t> buf;
    if (buf.size() < words) buf.resize(words);
    return buf.data();
}

CellInstance abY_record(Kind kind, const Connections& c, CellBuilder& b, bool with_b, bool sgn) {
    CellInstance r{kind};
    std::uint32_t la = 0, lb = 0, ly = 0;
    r.pin[0] = b.list(c, "A", la);
    if (with_b) b.list(c, "B", lb);
    b.list(c, "Y", ly);
    r.pin[1] = la;
    r.pin[2] = lb;
    r.pin[3] = ly;
    const std::uint32_t* a = b.pool.data() + r.pin[0];
    r.flags = static_cast<std::uint8_t>((sgn ? kSigned : 0) | (is_run(a, la) ? kRunA : 0) |
                                        (is_run(a + la, lb) ? kRunB : 0) | (is_run(a + la + lb, ly) ? kRunY : 0));
    return r;
}

}  // namespace korvel::word
