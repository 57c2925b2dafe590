// Rule and constructor of `$mem_v2`.
//
// Constant words after the pins: SIZE, OFFSET (two's complement), ABITS,
// WIDTH, RD_PORTS, WR_PORTS, then packed bit arrays, in this order:
//   per read port: clock enabled, clock polarity, CE over SRST (3 bits each);
//   per write port: clock enabled, clock polarity (2 bits each);
//   transparency mask (RD_PORTS x WR_PORTS, read port major);
//   ARST values, then SRST values (RD_PORTS x WIDTH each).
#include "cell/simlib/memory.h"

#include <algorithm>
#include <vector>

namespace korvel {

namespace {
using word::Ev;
using word::Nets;

// A read-only view over a $mem_v2 record's constant words. The word order matches `head` in
// finish_memory, which puts OFFSET at index 1.
struct Mem {
    std::uint32_t size, abits, width, rports, wports;
    std::int64_t offset;
    const std::uint32_t* bits;  // the packed bit arrays
    std::uint64_t rflags, wflags, transp, arst, srst;  // bit offsets into `bits`

    explicit Mem(const std::uint32_t* w)
        : size(w[0]), abits(w[2]), width(w[3]), rports(w[4]), wports(w[5]),
          offset(static_cast<std::int32_t>(w[1])), bits(w + 6) {
        rflags = 0;
        // The arrays sit back to back. For example, with 2 read ports, 1 write port and width 4:
        // rflags 0, wflags 6, transp 8, arst 10, srst 18, for 26 bits in all.
        wflags = rflags + 3ull * rports;
        transp = wflags + 2ull * wports;
        arst = transp + std::uint64_t{rports} * wports;
        srst = arst + std::uint64_t{rports} * width;
    }
    bool bit(std::uint64_t k) const { return word::packed_bit(bits, k); }
};

// The value of `abits` address bits from position `at` of `v` (as sampled
// when `sampled`); all ones past 64 bits (beyond any memory).
std::uint64_t address(const Ev& e, const Nets& v, std::uint64_t at, std::uint32_t abits, bool sampled) {
    std::uint64_t a = 0;
    // Bits are read from the highest down. Positions past the end of v read as 0. With abits 3 and
    // at 3, the address comes from v[3..5].
    for (std::uint32_t k = abits; k-- > 0;) {
        const std::uint64_t i = at + k;
        const std::uint8_t b = i < v.n ? (sampled ? e.sampled(v[i]) : e.get(v[i])) : 0;
        // A set bit at position 64 or above cannot be represented. All ones then lands beyond
        // `size` in word_index, so the access reads as out of range.
        if (k >= 64) {
            if (b) return ~std::uint64_t{0};
            continue;
        }
        a |= std::uint64_t{b} << k;
    }
    return a;
}

struct MemScratch {
    std::vector<std::uint8_t> wactive, redge;
    std::vector<std::int8_t> out;
};
// The thread's scratch, found once per evaluation (a shared object reaches
// thread-local data through a call, which a name used in a loop repeats).
__attribute__((noinline)) MemScratch& mem_scratch() {
    // There is one scratch per thread. The vectors keep their capacity between evaluations, and
    // each evaluation reassigns them.
    thread_local MemScratch s;
    return s;
}

// An index past the list reads as 0. `sampled` chooses the sampled value over the current one.
std::uint8_t in_bit(const Ev& e, const Nets& v, std::uint64_t i, bool sampled) {
    if (i >= v.n) return 0;
    return sampled ? e.sampled(v[i]) : e.get(v[i]);
}
}  // namespace

// Steps, in order: find the acting write ports; let clocked read ports at an edge read the old
// contents, with transparent bypass; apply the writes; let unclocked read ports read the new
// contents; apply the resets; write the outputs; store the clock levels.
void eval_Word_mem_v2(const CellInstance& c, Eval<std::uint8_t>& e) {
    // The ten lists, in description order: read clock, enable, arst, srst, address; write clock,
    // enable, address, data; then read data, the only output.
    const auto l = word::lists<10>(c, e.pool);
    const Nets &rclk = l[0], &ren = l[1], &rarst = l[2], &rsrst = l[3], &raddr = l[4];
    const Nets &wclk = l[5], &wen = l[6], &waddr = l[7], &wdata = l[8], &rdata = l[9];
    const Mem m(l.rest);
    // Kept levels start at pin[1]. First come the contents bytes, then one last-clock byte per
    // read port, then one per write port. This is the same layout memory_levels and finish_memory
    // use.
    std::uint8_t* contents = e.levels + c.pin[1];
    std::uint8_t* rlast = contents + (std::uint64_t{m.size} * m.width + 7) / 8;
    std::uint8_t* wlast = rlast + m.rports;
    // As simlib.v's `ADDR - OFFSET`: unsigned, in max(ABITS, 32) bits, the
    // 32-bit OFFSET zero-extended (a negative OFFSET wraps a 32-bit address).
    auto word_index = [&](std::uint64_t a) -> std::int64_t {
        const auto offset = static_cast<std::uint32_t>(m.offset);
        std::uint64_t i;
        // For at most 32 address bits, the subtraction wraps in 32 bits. With OFFSET -1
        // (0xFFFFFFFF) and a = 3, i = 4; then i must be below size.
        if (m.abits <= 32) i = static_cast<std::uint32_t>(static_cast<std::uint32_t>(a) - offset);
        else if (a >= offset) i = a - offset;
        else return -1;  // wraps past 2^32 words, beyond any memory
        return i < m.size ? static_cast<std::int64_t>(i) : -1;
    };
    auto get_bit = [&](std::int64_t w, std::uint32_t k) -> std::uint8_t {
        // A word out of range reads as all zeros.
        if (w < 0) return 0;
        // Contents are bit-packed, with bit k of word w at position w*width+k, least significant
        // first within each byte.
        const std::uint64_t i = std::uint64_t(w) * m.width + k;
        return (contents[i / 8] >> (i % 8)) & 1;
    };

    // Scratch reused across evaluations: the write ports acting now, the read
    // ports at a clock edge, the read data (-1: not written now).
    MemScratch& scratch = mem_scratch();
    std::vector<std::uint8_t>& wactive = scratch.wactive;
    std::vector<std::uint8_t>& redge = scratch.redge;
    std::vector<std::int8_t>& out = scratch.out;
    wactive.assign(m.wports, 0);
    redge.assign(m.rports, 0);
    // -1 marks a read bit not produced in this evaluation, so its rdata net keeps its value.
    out.assign(std::uint64_t{m.rports} * m.width, -1);
    for (std::uint32_t j = 0; j < m.wports; ++j) {
        const bool clocked = m.bit(m.wflags + 2 * j);
        const std::uint8_t v = in_bit(e, wclk, j, true);
        // An unclocked write port always acts. A clocked one acts only when the sampled clock
        // equals its polarity bit and differs from the stored last level. With polarity 1, last 0
        // and now 1, it acts.
        wactive[j] = !clocked || (v == m.bit(m.wflags + 2 * j + 1) && wlast[j] != v);
    }
    for (std::uint32_t i = 0; i < m.rports; ++i) {
        const bool clocked = m.bit(m.rflags + 3 * i);
        const std::uint8_t v = in_bit(e, rclk, i, true);
        // redge is also 1 for every unclocked port, which the SRST step below relies on.
        redge[i] = !clocked || (v == m.bit(m.rflags + 3 * i + 1) && rlast[i] != v);
        if (!clocked || !redge[i] || !in_bit(e, ren, i, true)) continue;
        const std::uint64_t ra = address(e, raddr, std::uint64_t{i} * m.abits, m.abits, true);
        const std::int64_t w = word_index(ra);
        // This read runs before any write is applied, so a clocked port sees the old contents.
        for (std::uint32_t k = 0; k < m.width; ++k) out[std::uint64_t{i} * m.width + k] = get_bit(w, k);
        for (std::uint32_t j = 0; j < m.wports; ++j) {
            // Transparency: an acting write port whose raw address equals ra replaces each bit it
            // enables with its write data. A later write port overrides an earlier one.
            if (!m.bit(m.transp + std::uint64_t{i} * m.wports + j) || !wactive[j]) continue;
            const bool clocked_w = m.bit(m.wflags + 2 * j);
            if (address(e, waddr, std::uint64_t{j} * m.abits, m.abits, clocked_w) != ra) continue;
            for (std::uint32_t k = 0; k < m.width; ++k)
                if (in_bit(e, wen, std::uint64_t{j} * m.width + k, clocked_w))
                    out[std::uint64_t{i} * m.width + k] = in_bit(e, wdata, std::uint64_t{j} * m.width + k, clocked_w);
        }
    }
    // Writes go in port order, so for the same bit the highest-numbered port wins.
    for (std::uint32_t j = 0; j < m.wports; ++j) {
        if (!wactive[j]) continue;
        const bool clocked = m.bit(m.wflags + 2 * j);
        const std::int64_t w = word_index(address(e, waddr, std::uint64_t{j} * m.abits, m.abits, clocked));
        // A write to an address outside the memory is dropped.
        if (w < 0) continue;
        for (std::uint32_t k = 0; k < m.width; ++k) {
            if (!in_bit(e, wen, std::uint64_t{j} * m.width + k, clocked)) continue;
            const std::uint64_t bit = std::uint64_t(w) * m.width + k;
            const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
            if (in_bit(e, wdata, std::uint64_t{j} * m.width + k, clocked)) contents[bit / 8] |= mask;
            else contents[bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
    // Unclocked read ports read after the writes, from the current (not sampled) address, so they
    // see this evaluation's writes.
    for (std::uint32_t i = 0; i < m.rports; ++i) {
        if (m.bit(m.rflags + 3 * i)) continue;
        const std::int64_t w = word_index(address(e, raddr, std::uint64_t{i} * m.abits, m.abits, false));
        for (std::uint32_t k = 0; k < m.width; ++k) out[std::uint64_t{i} * m.width + k] = get_bit(w, k);
    }
    for (std::uint32_t i = 0; i < m.rports; ++i) {
        const bool ce_over_srst = m.bit(m.rflags + 3 * i + 2);
        std::int64_t from = -1;
        // SRST needs an edge and either the enable or a CE that does not gate the reset. ARST is
        // checked next and so takes precedence.
        if (in_bit(e, rsrst, i, true) && redge[i] && (in_bit(e, ren, i, true) || !ce_over_srst)) from = m.srst;
        if (in_bit(e, rarst, i, false)) from = m.arst;
        if (from >= 0)
            for (std::uint32_t k = 0; k < m.width; ++k)
                out[std::uint64_t{i} * m.width + k] = m.bit(from + std::uint64_t{i} * m.width + k);
    }
    // Only bits present both in out and in rdata are written.
    for (std::uint64_t k = 0; k < out.size() && k < rdata.n; ++k)
        if (out[k] >= 0) e.set(rdata[k], static_cast<std::uint8_t>(out[k]));
    // This stores the current clock levels for the next edge test. It must come last, because
    // every step above reads the old rlast and wlast.
    for (std::uint32_t i = 0; i < m.rports; ++i) rlast[i] = in_bit(e, rclk, i, false);
    for (std::uint32_t j = 0; j < m.wports; ++j) wlast[j] = in_bit(e, wclk, j, false);
}

namespace word {

std::uint32_t memory_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first) {
    const Mem m(lists<10>(c, pool).rest);
    first = c.pin[1];
    // Size 16, width 8, 2 read ports and 1 write port give 16 + 2 + 1 = 19 levels.
    return static_cast<std::uint32_t>((std::uint64_t{m.size} * m.width + 7) / 8 + m.rports + m.wports);
}

namespace {

// A memory's description, read from either version's parameters.
struct MemParams {
    // OFFSET is kept as its raw 32-bit word. Mem sign-extends it when reading the record.
    std::uint32_t size, offset, abits, width, rports, wports;
    std::vector<std::uint8_t> rce, rpol, rcos, wce, wpol, tr, arst, srst, init;
};

// This reads what both versions share and rejects memories over 2^32 bits. rcos, tr, arst and srst
// stay empty for the caller to fill.
MemParams common_params(const Parameters& p, CellBuilder& b) {
    MemParams m;
    m.size = CellBuilder::param(p, "SIZE");
    m.offset = CellBuilder::param(p, "OFFSET");
    m.abits = CellBuilder::param(p, "ABITS");
    m.width = CellBuilder::param(p, "WIDTH");
    m.rports = CellBuilder::param(p, "RD_PORTS");
    m.wports = CellBuilder::param(p, "WR_PORTS");
    const std::uint64_t cells = std::uint64_t{m.size} * m.width;
    if (cells > (std::uint64_t{1} << 32))
        throw InternalFault(std::string(b.kind().names[0]) + " of " + std::to_string(m.size) + " words of " +
                            std::to_string(m.width) + " bits is beyond the supported size (2^32 bits)");
    auto bits_of = [&](const char* name) { return param_bits(b, p, name); };
    m.rce = bits_of("RD_CLK_ENABLE"), m.rpol = bits_of("RD_CLK_POLARITY");
    m.wce = bits_of("WR_CLK_ENABLE"), m.wpol = bits_of("WR_CLK_POLARITY");
    m.init = bits_of("INIT");
    return m;
}

// Past the end of a parameter reads as 0, so any per-port bit left out defaults to 0.
std::uint8_t at(const std::vector<std::uint8_t>& v, std::uint64_t i) { return i < v.size() ? v[i] : 0; }

// Pushes the constant words after the record's lists and takes the kept
// levels; `r` has its lists already.
CellInstance finish_memory(CellInstance r, const MemParams& m, CellBuilder& b) {
    std::vector<std::uint8_t> packed;
    // This packing order must match the offsets Mem computes: read flags, write flags,
    // transparency, ARST, SRST.
    for (std::uint32_t i = 0; i < m.rports; ++i) packed.insert(packed.end(), {at(m.rce, i), at(m.rpol, i), at(m.rcos, i)});
    for (std::uint32_t j = 0; j < m.wports; ++j) packed.insert(packed.end(), {at(m.wce, j), at(m.wpol, j)});
    for (std::uint64_t k = 0; k < std::uint64_t{m.rports} * m.wports; ++k) packed.push_back(at(m.tr, k));
    for (std::uint64_t k = 0; k < std::uint64_t{m.rports} * m.width; ++k) packed.push_back(at(m.arst, k));
    for (std::uint64_t k = 0; k < std::uint64_t{m.rports} * m.width; ++k) packed.push_back(at(m.srst, k));
    // Index order must match Mem's constructor: w[0] SIZE, w[1] OFFSET, w[2] ABITS, and so on.
    const std::uint32_t head[] = {m.size, m.offset, m.abits, m.width, m.rports, m.wports};
    b.push(head, false);
    b.push(pack_bits(packed, packed.size()), false);
    // The contents from INIT, a signed parameter: past its bits its top bit.
    const std::uint64_t cells = std::uint64_t{m.size} * m.width;
    // Contents past INIT's length repeat its last (top) bit. An empty INIT gives all zeros.
    const std::uint8_t fill = m.init.empty() ? 0 : m.init.back();
    // pin[1] is the index of the first kept level, where eval finds the contents.
    r.pin[1] = static_cast<std::uint32_t>(b.level_init.size());
    // Room for the contents at once when they need more than the usual
    // growth (doubling would ask for up to twice a large memory's contents).
    const std::uint64_t levels = b.level_init.size() + (cells + 7) / 8 + m.rports + m.wports;
    for (auto* v : {&b.level_init, &b.level_reset})
        if (levels > v->capacity()) v->reserve(std::max<std::uint64_t>(levels, v->capacity() + v->capacity() / 2));
    for (std::uint64_t byte = 0; byte < (cells + 7) / 8; ++byte) {
        std::uint8_t v = 0;
        for (std::uint64_t k = 0; k < 8 && byte * 8 + k < cells; ++k)
            if (byte * 8 + k < m.init.size() ? m.init[byte * 8 + k] : fill) v |= static_cast<std::uint8_t>(1u << k);
        // A contents byte takes the same value from INIT in both level tables.
        b.level(v, v);
    }
    // Last-clock levels get 0 as their first value and the inverted polarity bit as their second.
    for (std::uint32_t i = 0; i < m.rports; ++i) b.level(0, at(m.rpol, i) ^ 1);
    for (std::uint32_t j = 0; j < m.wports; ++j) b.level(0, at(m.wpol, j) ^ 1);
    return r;
}

}  // namespace

// Checks the pin widths against the parameters. If any of the five parameters is absent, it
// returns success without checking.
Result<void> check_memory(std::string_view cell, std::string_view type, bool v2, const Connections& c,
                          const Parameters& p) {
    const std::string what = "Cell `" + std::string(cell) + "` of type `" + std::string(type) + "`";
    std::uint64_t v[5];
    const char* names[] = {"SIZE", "WIDTH", "ABITS", "RD_PORTS", "WR_PORTS"};
    for (int k = 0; k < 5; ++k) {
        auto it = p.find(names[k]);
        if (it == p.end()) return {};
        v[k] = it->second;
    }
    const std::uint64_t size = v[0], width = v[1], abits = v[2], rports = v[3], wports = v[4];
    if (size * width > (std::uint64_t{1} << 32))
        return Failure(what + ": " + std::to_string(size) + " words of " + std::to_string(width) +
                       " bits is beyond the supported size (2^32 bits)");
    // The transparency mask holds rports × wports bits, which this limit bounds.
    if (rports * wports > (std::uint64_t{1} << 24))
        return Failure(what + ": " + std::to_string(rports) + " read ports and " + std::to_string(wports) +
                       " write ports are beyond the supported 2^24 pairs");
    struct List {
        const char* pin;
        std::uint64_t per_port;
        bool read;
    };
    // Expected widths per port. For example, with 2 read ports and ABITS 4, RD_ADDR needs 8 bits,
    // and WR_EN needs WIDTH bits per write port.
    const List lists[] = {{"RD_CLK", 1, true},      {"RD_EN", 1, true},       {"RD_ARST", 1, true},
                          {"RD_SRST", 1, true},     {"RD_ADDR", abits, true}, {"RD_DATA", width, true},
                          {"WR_CLK", 1, false},     {"WR_EN", width, false},  {"WR_ADDR", abits, false},
                          {"WR_DATA", width, false}};
    for (const List& l : lists) {
        // The older version has no read reset pins, so they are not required there.
        if (!v2 && (std::string_view(l.pin) == "RD_ARST" || std::string_view(l.pin) == "RD_SRST")) continue;
        auto it = c.find(l.pin);
        if (it == c.end()) return Failure(what + " has no pin " + l.pin);
        const std::uint64_t ports = l.read ? rports : wports;
        if (it->second.size() != ports * l.per_port)
            return Failure(what + " has " + std::to_string(it->second.size()) + " bits on " + l.pin + " for " +
                           std::to_string(ports) + (l.read ? " read ports (RD_PORTS)" : " write ports (WR_PORTS)") +
                           (l.per_port == 1 ? "" : " of " + std::to_string(l.per_port) + " bits"));
    }
    return {};
}

// Beyond the shared parameters, $mem_v2 reads the CE-over-SRST bits, the transparency mask and
// both reset value arrays.
CellInstance make_mem_v2(const Connections& c, const Parameters& p, CellBuilder& b) {
    MemParams m = common_params(p, b);
    m.rcos = param_bits(b, p, "RD_CE_OVER_SRST");
    m.tr = param_bits(b, p, "RD_TRANSPARENCY_MASK");
    m.arst = param_bits(b, p, "RD_ARST_VALUE");
    m.srst = param_bits(b, p, "RD_SRST_VALUE");
    return finish_memory(list_record(c, b), m, b);
}

CellInstance make_mem(const Connections& c, const Parameters& p, CellBuilder& b) {
    MemParams m = common_params(p, b);
    const std::vector<std::uint8_t> transparent = param_bits(b, p, "RD_TRANSPARENT");
    // Each read port's RD_TRANSPARENT bit fills its whole mask row. A transparent port i gets
    // wports ones, one per write port.
    for (std::uint32_t i = 0; i < m.rports; ++i)
        for (std::uint32_t j = 0; j < m.wports; ++j) m.tr.push_back(at(transparent, i));
    // The record of $mem_v2: its pins in its order, without read resets, and
    // a transparent clocked port enabled at every edge.
    std::vector<std::uint32_t> en = b.nets(c, "RD_EN");
    // For a read port that is both transparent and clocked, net id 1 replaces its RD_EN net.
    for (std::uint64_t i = 0; i < en.size() && i < m.rports; ++i)
        if (at(transparent, i) && at(m.rce, i)) en[i] = 1;
    // Both reset lists get one id 0 per read port, so the list lengths still match what eval
    // expects.
    const std::vector<std::uint32_t> no_reset(m.rports, 0);
    const std::vector<std::uint32_t>* lists[] = {
        &b.nets(c, "RD_CLK"), &en, &no_reset, &no_reset, &b.nets(c, "RD_ADDR"), &b.nets(c, "WR_CLK"),
        &b.nets(c, "WR_EN"), &b.nets(c, "WR_ADDR"), &b.nets(c, "WR_DATA"), &b.nets(c, "RD_DATA")};
    std::vector<std::uint32_t> header, ids;
    // Same header-then-ids layout as list_record, built from these substituted lists in $mem_v2's
    // pin order.
    for (const auto* l : lists) {
        header.push_back(static_cast<std::uint32_t>(l->size()));
        ids.insert(ids.end(), l->begin(), l->end());
    }
    CellInstance r{Kind::Word_mem};
    r.pin[0] = b.push(header, false);
    b.push(ids, true);
    return finish_memory(r, m, b);
}

}  // namespace word
}  // namespace korvel
