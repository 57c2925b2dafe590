// Rules and constructors of the routing and table kinds.
#include "cell/simlib/wiring.h"

namespace korvel {

// Y bit k is A bit OFFSET + k; positions at or past the end of A give 0, so every net of Y is
// written however far OFFSET reaches.
void eval_Word_slice(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    // Widened to 64 bits so that offset + k cannot wrap when OFFSET is near the 32-bit limit.
    const std::uint64_t offset = c.pin[1];
    for (std::uint32_t k = 0; k < l[1].n; ++k) e.set(l[1][k], word::bit_or_0(e, l[0], offset + k));
}

// The low len(A) bits of Y come from A and the rest from B, starting at B's bit 0. For example,
// with A of 2 bits, Y bit 3 takes B[1], and Y bits past len(A) + len(B) get 0.
void eval_Word_concat(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    for (std::uint32_t k = 0; k < l[2].n; ++k)
        e.set(l[2][k], k < l[0].n ? e.get(l[0][k]) : word::bit_or_0(e, l[1], k - l[0].n));
}

void eval_Word_demux(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    // The select saturates, so a value with a 1 at bit 64 or above matches no word and Y is all 0.
    const std::uint64_t s = word::read_saturated(e, l[1]);
    const std::uint32_t w = l[0].n;
    for (std::uint32_t k = 0; k < l[2].n; ++k) {
        // k / w is the word of Y that holds bit k, and k % w is its bit within A. For example,
        // with w = 4 and s = 1, Y[4..7] = A[0..3]. An empty A selects nothing and avoids a
        // division by zero.
        const bool selected = w && k / w == s;
        e.set(l[2][k], selected ? e.get(l[0][k % w]) : std::uint8_t{0});
    }
}

void eval_Word_lut(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    const std::uint64_t s = word::read_saturated(e, l[0]);
    // Comparing against the kept table length also catches a saturated select; such an A gives 0.
    word::write_truth(e, l[1], s < c.pin[1] && word::packed_bit(l.rest, s));
}

void eval_Word_sop(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    const std::uint64_t width = c.pin[1], depth = c.pin[2], bits = c.pin[3];
    // kSopAlways means some term has no table bits, so it matches and the loop is skipped.
    bool any = c.flags & word::kSopAlways;
    for (std::uint64_t i = 0; i < depth && !any; ++i) {
        bool match = true;
        // Past the table's bits a term requires nothing.
        for (std::uint64_t j = 0, t = 2 * width * i; j < width && t < bits && match; ++j, t += 2) {
            const std::uint8_t a = word::bit_or_0(e, l[0], j);
            // An even bit t requires A[j] = 0, so a 1 on that input fails the term.
            if (word::packed_bit(l.rest, t) && a) match = false;
            // A table can end between the two bits of one input; the upper bit then requires
            // nothing.
            if (t + 1 < bits && word::packed_bit(l.rest, t + 1) && !a) match = false;
        }
        any = match;
    }
    word::write_truth(e, l[1], any);
}

namespace word {

CellInstance make_slice(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::uint32_t offset = CellBuilder::param(p, "OFFSET");
    CellInstance r = list_record(c, b);
    r.pin[1] = offset;
    return r;
}

// The table has 2^WIDTH entries; a shorter LUT value leaves the rest 0.
CellInstance make_lut(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::uint32_t width = CellBuilder::param(p, "WIDTH");
    std::vector<std::uint8_t> table = param_bits(b, p, "LUT");
    // The width < 32 guard keeps the shift in range; at larger widths the table is kept as
    // written. For example, with WIDTH = 2 a 6-bit LUT is cut to 4 entries.
    const std::size_t entries = width < 32 ? std::size_t{1} << width : table.size();
    if (table.size() > entries) table.resize(entries);
    CellInstance r = list_record(c, b);
    b.push(pack_bits(table, table.size()), false);
    r.pin[1] = static_cast<std::uint32_t>(table.size());
    return r;
}

CellInstance make_sop(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::uint32_t width = CellBuilder::param(p, "WIDTH");
    const std::uint32_t depth = CellBuilder::param(p, "DEPTH");
    // Only the terms the TABLE value reaches are kept: the bits past it are
    // 0, so a term wholly beyond it requires nothing and always matches.
    const std::vector<std::uint8_t> table = param_bits(b, p, "TABLE");
    const std::uint64_t n = std::uint64_t{2} * width * depth;
    const std::uint64_t bits = std::min<std::uint64_t>({n, table.size(), 0xFFFFFFFFu});
    // terms = ceil(bits / (2 * WIDTH)), capped at DEPTH. For example, with WIDTH = 2, DEPTH = 3
    // and a 5-bit TABLE, terms = 2, and kSopAlways is set below.
    const std::uint64_t terms = width ? std::min<std::uint64_t>(depth, (bits + 2 * width - 1) / (2 * width)) : 0;
    CellInstance r = list_record(c, b);
    b.push(pack_bits(table, bits), false);
    r.pin[1] = width;
    r.pin[2] = static_cast<std::uint32_t>(terms);
    r.pin[3] = static_cast<std::uint32_t>(bits);
    r.flags = depth > terms ? kSopAlways : 0;
    return r;
}

}  // namespace word
}  // namespace korvel
