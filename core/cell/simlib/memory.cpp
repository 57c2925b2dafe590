// Rule and constructor of `$mem_v2`.
//
// Constant words after the pins: SIZE, OFFSET (two's complement), ABITS,
// WIDTH, RD_PORTS, WR_PORTS, then packed bit arrays, in this order:
//   per read port: clock enabled, clock polarity, CE over SRST (3 bits each);
//   per write port: clock enabled, clock polarity (2 bits each);
//   transparency mask (RD_PORTS x WR_PORTS, read port major);
//   ARST values, then SRST values (RD_PORTS x WIDTH each).
#include "cell/simlib/memory.h"

#include <vector>

namespace korvel {

namespace {
using word::Ev;
using word::Nets;

struct Mem {
    std::uint32_t size, abits, width, rports, wports;
    std::int64_t offset;
    const std::uint32_t* bits;  // the packed bit arrays
    std::uint64_t rflags, wflags, transp, arst, srst;  // bit offsets into `bits`

    explicit Mem(const std::uint32_t* w)
        : size(w[0]), abits(w[2]), width(w[3]), rports(w[4]), wports(w[5]),
          offset(static_cast<std::int32_t>(w[1])), bits(w + 6) {
        rflags = 0;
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
    for (std::uint32_t k = abits; k-- > 0;) {
        const std::uint64_t i = at + k;
        const std::uint8_t b = i < v.n ? (sampled ? e.sampled(v[i]) : e.get(v[i])) : 0;
        if (k >= 64) {
            if (b) return ~std::uint64_t{0};
            continue;
        }
        a |= std::uint64_t{b} << k;
    }
    return a;
}

std::uint8_t in_bit(const Ev& e, const Nets& v, std::uint64_t i, bool sampled) {
    if (i >= v.n) return 0;
    return sampled ? e.sampled(v[i]) : e.get(v[i]);
}
}  // namespace

void eval_Word_mem_v2(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<10>(c, e.pool);
    const Nets &rclk = l[0], &ren = l[1], &rarst = l[2], &rsrst = l[3], &raddr = l[4];
    const Nets &wclk = l[5], &wen = l[6], &waddr = l[7], &wdata = l[8], &rdata = l[9];
    const Mem m(l.rest);
    std::uint8_t* contents = e.levels + c.pin[1];
    std::uint8_t* rlast = contents + (std::uint64_t{m.size} * m.width + 7) / 8;
    std::uint8_t* wlast = rlast + m.rports;
    auto word_index = [&](std::uint64_t a) -> std::int64_t {
        if (a > (std::uint64_t{1} << 62)) return -1;
        const std::int64_t i = static_cast<std::int64_t>(a) - m.offset;
        return (i >= 0 && i < m.size) ? i : -1;
    };
    auto get_bit = [&](std::int64_t w, std::uint32_t k) -> std::uint8_t {
        if (w < 0) return 0;
        const std::uint64_t i = std::uint64_t(w) * m.width + k;
        return (contents[i / 8] >> (i % 8)) & 1;
    };

    // Scratch reused across evaluations: the write ports acting now, the read
    // ports at a clock edge, the read data (-1: not written now).
    thread_local std::vector<std::uint8_t> wactive, redge;
    thread_local std::vector<std::int8_t> out;
    wactive.assign(m.wports, 0);
    redge.assign(m.rports, 0);
    out.assign(std::uint64_t{m.rports} * m.width, -1);
    for (std::uint32_t j = 0; j < m.wports; ++j) {
        const bool clocked = m.bit(m.wflags + 2 * j);
        const std::uint8_t v = in_bit(e, wclk, j, false);
        wactive[j] = !clocked || (v == m.bit(m.wflags + 2 * j + 1) && wlast[j] != v);
    }
    for (std::uint32_t i = 0; i < m.rports; ++i) {
        const bool clocked = m.bit(m.rflags + 3 * i);
        const std::uint8_t v = in_bit(e, rclk, i, false);
        redge[i] = !clocked || (v == m.bit(m.rflags + 3 * i + 1) && rlast[i] != v);
        if (!clocked || !redge[i] || !in_bit(e, ren, i, true)) continue;
        const std::uint64_t ra = address(e, raddr, std::uint64_t{i} * m.abits, m.abits, true);
        const std::int64_t w = word_index(ra);
        for (std::uint32_t k = 0; k < m.width; ++k) out[std::uint64_t{i} * m.width + k] = get_bit(w, k);
        for (std::uint32_t j = 0; j < m.wports; ++j) {
            if (!m.bit(m.transp + std::uint64_t{i} * m.wports + j) || !wactive[j]) continue;
            const bool clocked_w = m.bit(m.wflags + 2 * j);
            if (address(e, waddr, std::uint64_t{j} * m.abits, m.abits, clocked_w) != ra) continue;
            for (std::uint32_t k = 0; k < m.width; ++k)
                if (in_bit(e, wen, std::uint64_t{j} * m.width + k, clocked_w))
                    out[std::uint64_t{i} * m.width + k] = in_bit(e, wdata, std::uint64_t{j} * m.width + k, clocked_w);
        }
    }
    for (std::uint32_t j = 0; j < m.wports; ++j) {
        if (!wactive[j]) continue;
        const bool clocked = m.bit(m.wflags + 2 * j);
        const std::int64_t w = word_index(address(e, waddr, std::uint64_t{j} * m.abits, m.abits, clocked));
        if (w < 0) continue;
        for (std::uint32_t k = 0; k < m.width; ++k) {
            if (!in_bit(e, wen, std::uint64_t{j} * m.width + k, clocked)) continue;
            const std::uint64_t bit = std::uint64_t(w) * m.width + k;
            const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
            if (in_bit(e, wdata, std::uint64_t{j} * m.width + k, clocked)) contents[bit / 8] |= mask;
            else contents[bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
    for (std::uint32_t i = 0; i < m.rports; ++i) {
        if (m.bit(m.rflags + 3 * i)) continue;
        const std::int64_t w = word_index(address(e, raddr, std::uint64_t{i} * m.abits, m.abits, false));
        for (std::uint32_t k = 0; k < m.width; ++k) out[std::uint64_t{i} * m.width + k] = get_bit(w, k);
    }
    for (std::uint32_t i = 0; i < m.rports; ++i) {
        const bool ce_over_srst = m.bit(m.rflags + 3 * i + 2);
        std::int64_t from = -1;
        if (in_bit(e, rsrst, i, true) && redge[i] && (in_bit(e, ren, i, true) || !ce_over_srst)) from = m.srst;
        if (in_bit(e, rarst, i, false)) from = m.arst;
        if (from >= 0)
            for (std::uint32_t k = 0; k < m.width; ++k)
                out[std::uint64_t{i} * m.width + k] = m.bit(from + std::uint64_t{i} * m.width + k);
    }
    for (std::uint64_t k = 0; k < out.size() && k < rdata.n; ++k)
        if (out[k] >= 0) e.set(rdata[k], static_cast<std::uint8_t>(out[k]));
    for (std::uint32_t i = 0; i < m.rports; ++i) rlast[i] = in_bit(e, rclk, i, false);
    for (std::uint32_t j = 0; j < m.wports; ++j) wlast[j] = in_bit(e, wclk, j, false);
}

namespace word {

CellInstance make_mem_v2(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::uint32_t size = CellBuilder::param(p, "SIZE");
    const std::uint32_t offset = CellBuilder::param(p, "OFFSET");
    const std::uint32_t abits = CellBuilder::param(p, "ABITS");
    const std::uint32_t width = CellBuilder::param(p, "WIDTH");
    const std::uint32_t rports = CellBuilder::param(p, "RD_PORTS");
    const std::uint32_t wports = CellBuilder::param(p, "WR_PORTS");
    const std::uint64_t cells = std::uint64_t{size} * width;
    if (cells > (std::uint64_t{1} << 32))
        throw InternalFault("$mem_v2 of " + std::to_string(size) + " words of " + std::to_string(width) +
                            " bits is beyond the supported size (2^32 bits)");
    auto bits_of = [&](const char* name) { return param_bits(b, p, name); };
    const auto rce = bits_of("RD_CLK_ENABLE"), rpol = bits_of("RD_CLK_POLARITY"), rcos = bits_of("RD_CE_OVER_SRST");
    const auto wce = bits_of("WR_CLK_ENABLE"), wpol = bits_of("WR_CLK_POLARITY");
    const auto tr = bits_of("RD_TRANSPARENCY_MASK"), arst = bits_of("RD_ARST_VALUE"), srst = bits_of("RD_SRST_VALUE");
    auto at = [](const std::vector<std::uint8_t>& v, std::uint64_t i) -> std::uint8_t { return i < v.size() ? v[i] : 0; };
    std::vector<std::uint8_t> packed;
    for (std::uint32_t i = 0; i < rports; ++i) packed.insert(packed.end(), {at(rce, i), at(rpol, i), at(rcos, i)});
    for (std::uint32_t j = 0; j < wports; ++j) packed.insert(packed.end(), {at(wce, j), at(wpol, j)});
    for (std::uint64_t k = 0; k < std::uint64_t{rports} * wports; ++k) packed.push_back(at(tr, k));
    for (std::uint64_t k = 0; k < std::uint64_t{rports} * width; ++k) packed.push_back(at(arst, k));
    for (std::uint64_t k = 0; k < std::uint64_t{rports} * width; ++k) packed.push_back(at(srst, k));

    CellInstance r = list_record(c, b);
    const std::uint32_t head[] = {size, offset, abits, width, rports, wports};
    b.push(head, false);
    b.push(pack_bits(packed, packed.size()), false);
    // The contents from INIT, a signed parameter: past its bits its top bit.
    const std::vector<std::uint8_t> init = bits_of("INIT");
    const std::uint8_t fill = init.empty() ? 0 : init.back();
    r.pin[1] = static_cast<std::uint32_t>(b.level_init.size());
    for (std::uint64_t byte = 0; byte < (cells + 7) / 8; ++byte) {
        std::uint8_t v = 0;
        for (std::uint64_t k = 0; k < 8 && byte * 8 + k < cells; ++k)
            if (byte * 8 + k < init.size() ? init[byte * 8 + k] : fill) v |= static_cast<std::uint8_t>(1u << k);
        b.level(v, v);
    }
    for (std::uint32_t i = 0; i < rports; ++i) b.level(0, at(rpol, i) ^ 1);
    for (std::uint32_t j = 0; j < wports; ++j) b.level(0, at(wpol, j) ^ 1);
    return r;
}

}  // namespace word
}  // namespace korvel
