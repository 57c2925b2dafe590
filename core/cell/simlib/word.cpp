// Multi-word helpers of the word conversion and the shared record builder.
#include "cell/simlib/word.h"

#include <vector>

namespace korvel::word {

void load_limbs(const Ev& s, const Nets& v, bool sgn, std::uint64_t* out, std::uint32_t limbs) {
    // The fill is all ones only for a signed, non-empty operand whose top bit is 1.
    const std::uint64_t fill = (sgn && v.n && s.get(v[v.n - 1])) ? ~std::uint64_t{0} : 0;
    for (std::uint32_t w = 0; w < limbs; ++w) out[w] = fill;
    // Operand bits beyond limbs * 64 are dropped.
    const std::uint64_t m = std::min<std::uint64_t>(v.n, std::uint64_t{limbs} * 64);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        // Each bit is set or cleared because the limbs were prefilled with the fill.
        if (s.get(v[i])) out[i / 64] |= bit;
        else out[i / 64] &= ~bit;
    }
}

void write_limbs(Ev& s, const Nets& y, const std::uint64_t* m, std::uint32_t limbs, bool negate) {
    // -m = ~m + 1, one carry rippling up from bit 0.
    unsigned carry = negate ? 1 : 0;
    const unsigned flip = negate ? 1 : 0;
    for (std::uint32_t k = 0; k < y.n; ++k) {
        // Bits of Y past the limbs read as 0; when negating they flip to 1, so the carry extends
        // the sign. For example, m = 1 into 4 bits: flipped 1110 plus 1 gives 1111, which is 15,
        // that is -1 mod 16.
        const unsigned bit = (k / 64 < limbs) ? static_cast<unsigned>((m[k / 64] >> (k % 64)) & 1) : 0;
        const unsigned t = (bit ^ flip) + carry;
        s.set(y[k], static_cast<std::uint8_t>(t & 1));
        // A carry out of the top bit is dropped, which keeps the result modulo 2^len(Y).
        carry = t >> 1;
    }
}

std::uint64_t* scratch(std::size_t words) {
    // The buffer is per thread and its contents are not cleared; a larger request may move it.
    thread_local std::vector<std::uint64_t> buf;
    if (buf.size() < words) buf.resize(words);
    return buf.data();
}

namespace {
// Pushes a required list pin: a run as its first id, else every id.  Every id
// is noted, so the store covers the whole run.
bool push_pin(const Connections& c, std::string_view pin, CellBuilder& b, std::uint32_t& len) {
    const std::vector<std::uint32_t>& ids = b.nets(c, pin);
    len = static_cast<std::uint32_t>(ids.size());
    const bool run = is_run(ids.data(), ids.size());
    // An empty pin counts as a run and pushes nothing, matching pool_words, which gives 0 for it.
    if (run && !ids.empty()) {
        b.push(std::span(ids.data(), 1));
        b.note_net(ids.back());
    } else if (!run) {
        b.push(ids);
    }
    return run;
}
}  // namespace

CellInstance abY_record(const Connections& c, CellBuilder& b, bool sgn) {
    CellInstance r{b.kind().kind};
    const bool with_b = b.kind().pin("B") != nullptr;
    std::uint32_t la = 0, lb = 0, ly = 0;
    // The offset is taken before the pushes, so pins() starts reading at A.
    r.pin[0] = static_cast<std::uint32_t>(b.pool.size());
    const bool ra = push_pin(c, "A", b, la);
    // Without B, lb stays 0 and kRunB is set, so pins() takes no pool words for B.
    const bool rb = with_b ? push_pin(c, "B", b, lb) : true;
    const bool ry = push_pin(c, "Y", b, ly);
    r.pin[1] = la;
    r.pin[2] = lb;
    r.pin[3] = ly;
    r.flags = static_cast<std::uint8_t>((sgn ? kSigned : 0) | (ra ? kRunA : 0) | (rb ? kRunB : 0) | (ry ? kRunY : 0));
    return r;
}

CellInstance make_abY(const Connections& c, const Parameters&, CellBuilder& b) { return abY_record(c, b, false); }

CellInstance make_abY_either_signed(const Connections& c, const Parameters& p, CellBuilder& b) {
    return abY_record(c, b, CellBuilder::flag(p, "A_SIGNED") || CellBuilder::flag(p, "B_SIGNED"));
}

CellInstance make_abY_a_signed(const Connections& c, const Parameters& p, CellBuilder& b) {
    return abY_record(c, b, CellBuilder::flag(p, "A_SIGNED"));
}

CellInstance make_abY_a_signed_required(const Connections& c, const Parameters& p, CellBuilder& b) {
    return abY_record(c, b, CellBuilder::param(p, "A_SIGNED") != 0);
}

}  // namespace korvel::word
