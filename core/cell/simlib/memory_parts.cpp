// The unmerged memory cells gathered into one `$mem_v2`, as Yosys's
// `memory_collect` gathers them (see memory.h).
#include <algorithm>
#include <cstdint>
#include <string>

#include "cell/simlib/memory.h"

namespace korvel::word {

namespace {

// A parameter as bits, least significant first (x and z as 0; a number as
// its 64 bits); empty when missing.
std::vector<std::uint8_t> bits_of(const Attributes& a, std::string_view name) {
    // Returns as soon as `as_bits` reports success, or at once with nothing when the parameter is
    // missing; otherwise it parses the parameter's text.
    std::vector<std::uint8_t> bits;
    const AttributeVal* v = a.find(name);
    if (!v || v->as_bits(bits)) return bits;
    // Walks the text from its last character, so the least significant bit comes first: "100"
    // gives 0, 0, 1. Any character other than 0, 1, x or z makes the whole result empty, the same
    // as a missing parameter.
    for (auto it = v->text.rbegin(); it != v->text.rend(); ++it) {
        if (*it != '0' && *it != '1' && *it != 'x' && *it != 'z') return {};
        bits.push_back(*it == '1');
    }
    return bits;
}

// A parameter as a number (its low 63 bits; two's complement when `sign`).
std::int64_t number_of(const Attributes& a, std::string_view name, bool sign = false) {
    // The sign correction only applies below 63 bits. For example, bits 1, 0, 1 give 5 unsigned;
    // signed, the top bit is set, so 8 is subtracted, giving -3.
    const std::vector<std::uint8_t> bits = bits_of(a, name);
    std::int64_t v = 0;
    for (std::size_t k = 0; k < bits.size() && k < 63; ++k) v |= std::int64_t{bits[k]} << k;
    if (sign && !bits.empty() && bits.back() && bits.size() < 63) v -= std::int64_t{1} << bits.size();
    return v;
}

// True when any bit is 1; a missing parameter, or one of x, z or 0 bits only, is false.
bool flag_of(const Attributes& a, std::string_view name) {
    for (std::uint8_t b : bits_of(a, name))
        if (b) return true;
    return false;
}

// Most significant bit first, the reverse of `bits_of`: 0, 0, 1 becomes "100". An empty list gives
// empty text.
std::string binary_text(const std::vector<std::uint8_t>& lsb_first) {
    std::string s(lsb_first.size(), '0');
    for (std::size_t k = 0; k < lsb_first.size(); ++k)
        if (lsb_first[k]) s[lsb_first.size() - 1 - k] = '1';
    return s;
}

// A missing pin yields a shared empty list, so callers can take `size()` or iterate without
// checking.
const std::vector<std::uint32_t>& pin(const MemoryPart& p, const char* name) {
    static const std::vector<std::uint32_t> none;
    auto it = p.conns->find(name);
    return it == p.conns->end() ? none : it->second;
}

// A constant connection's value (nets 0 and 1 are the constants); false when
// a bit is a real net.
bool constant_value(const std::vector<std::uint32_t>& nets, std::vector<std::uint8_t>& out) {
    // `out` is cleared first; after a failure it holds only the bits before the first real net.
    out.clear();
    for (std::uint32_t n : nets) {
        if (n > 1) return false;
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return true;
}

}  // namespace

Result<CollectedMemory> collect_memory(std::string_view memid, std::span<const MemoryPart> parts,
                                       const Memory* declared) {
    const std::string what = "Memory `" + std::string(memid) + "`";
    std::vector<const MemoryPart*> reads, writes, inits;
    // Sorts each part into reads, writes or inits; any kind that is not a read or a write is taken
    // as an init.
    for (const MemoryPart& p : parts) {
        // Every pin of the kind, a single-bit one with its bit.
        for (const PinSpec& spec : describe(p.kind).pins) {
            auto it = p.conns->find(spec.name);
            if (it == p.conns->end())
                return Failure(what + ": cell `" + std::string(p.name) + "` has no pin " + spec.name);
            if (spec.width == PinWidth::Bit && it->second.empty())
                return Failure(what + ": cell `" + std::string(p.name) + "` has no bits on " + spec.name);
        }
        if (p.kind == Kind::Word_memrd || p.kind == Kind::Word_memrd_v2) reads.push_back(&p);
        else if (p.kind == Kind::Word_memwr || p.kind == Kind::Word_memwr_v2) writes.push_back(&p);
        else inits.push_back(&p);
    }

    // The address width: the widest port's (the others are zero-extended).
    std::uint64_t abits = 0;
    // Only read and write ports count toward the address width, not inits. Ports of 4 and 6
    // address bits give `abits` 6.
    for (const auto& group : {reads, writes})
        for (const auto* p : group) {
            const std::size_t n = pin(*p, "ADDR").size();
            if (n > 64)
                return Failure(what + ": cell `" + std::string(p->name) + "` has " + std::to_string(n) +
                               " bits on ADDR (more than 64 address bits are not supported)");
            abits = std::max<std::uint64_t>(abits, n);
        }
    std::uint64_t size, width;
    std::int64_t offset;
    if (declared) {
        size = declared->size, width = declared->width;
        offset = declared->start_offset;
        // OFFSET is a 32-bit signed parameter of `$mem_v2`.
        if (offset < INT32_MIN || offset > INT32_MAX)
            return Failure(what + " starts at word " + std::to_string(offset) +
                           ", beyond the supported offsets (32-bit signed)");
    } else {
        // No declaration: every address of the ports' width, from 0.
        if (abits > 24)
            return Failure(what + " is not declared in the module's `memories` and its ports take " +
                           std::to_string(abits) + " address bits");
        // The width comes from the first part's WIDTH, whatever its kind.
        width = number_of(*parts.front().params, "WIDTH");
        // The 24-bit cap above keeps an undeclared memory at no more than 2^24 words.
        size = std::uint64_t{1} << abits, offset = 0;
    }
    // The product is only formed once size and width are each known to fit in 32 bits, so it
    // cannot overflow 64 bits. 2^20 words of 4096 bits is exactly 2^32 and passes.
    if (size > 0xFFFFFFFFu || width > 0xFFFFFFFFu || size * width > (std::uint64_t{1} << 32))
        return Failure(what + " of " + std::to_string(size) + " words of " + std::to_string(width) +
                       " bits is beyond the supported size (2^32 bits)");
    if (width == 0) return Failure(what + " has words of no bits");

    // Each port's data (and write enable) must be exactly one word wide.
    auto check_width = [&](const MemoryPart& p, const char* name) -> Result<void> {
        if (pin(p, name).size() == width) return {};
        return Failure(what + ": cell `" + std::string(p.name) + "` has " + std::to_string(pin(p, name).size()) +
                       " bits on " + name + " for words of " + std::to_string(width) +
                       " bits (wide ports are not supported)");
    };
    // Appends the port's ADDR nets, then net 0 up to `abits`. Bits are least significant first, so
    // the padding zero-extends: a 4-bit ADDR with `abits` 6 gets two net-0 bits on top.
    auto addr = [&](const MemoryPart& p, std::vector<std::uint32_t>& out) {
        const auto& a = pin(p, "ADDR");
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), abits - a.size(), 0);
    };

    CollectedMemory m;
    auto& c = m.conns;
    // Creates every list, even an empty one, so a memory without read or without write ports still
    // connects every pin the `$mem_v2` constructor expects.
    for (const char* name : {"RD_CLK", "RD_EN", "RD_ARST", "RD_SRST", "RD_ADDR", "RD_DATA", "WR_CLK", "WR_EN",
                             "WR_ADDR", "WR_DATA"})
        c[name];

    // Write ports by their number: PRIORITY (`$memwr`) or PORTID (`$memwr_v2`).
    auto port_id = [](const MemoryPart* p) {
        return number_of(*p->params, p->kind == Kind::Word_memwr ? "PRIORITY" : "PORTID", true);
    };
    // Ports with equal numbers keep their order in `parts`. Sorting here fixes the write order
    // that the transparency bits and the later-port-wins rule both depend on.
    std::stable_sort(writes.begin(), writes.end(),
                     [&](const MemoryPart* a, const MemoryPart* b) { return port_id(a) < port_id(b); });
    std::vector<std::uint8_t> wce, wpol;
    for (const auto* p : writes) {
        if (auto r = check_width(*p, "DATA"); !r) return r.take_error();
        if (auto r = check_width(*p, "EN"); !r) return r.take_error();
        const bool clocked = flag_of(*p->params, "CLK_ENABLE");
        wce.push_back(clocked);
        wpol.push_back(flag_of(*p->params, "CLK_POLARITY"));
        const auto& clk = pin(*p, "CLK");
        // A port without CLK gets net 0, i.e. a constant 0 clock.
        c["WR_CLK"].push_back(clk.empty() ? 0 : clk[0]);
        c["WR_EN"].insert(c["WR_EN"].end(), pin(*p, "EN").begin(), pin(*p, "EN").end());
        addr(*p, c["WR_ADDR"]);
        c["WR_DATA"].insert(c["WR_DATA"].end(), pin(*p, "DATA").begin(), pin(*p, "DATA").end());
    }

    // One entry per read port, or one word per read port for the reset values. `tr` is read-major:
    // one bit per write port in sorted order, for each read port in turn.
    std::vector<std::uint8_t> rce, rpol, rcos, tr, arst, srst;
    for (const auto* p : reads) {
        if (auto r = check_width(*p, "DATA"); !r) return r.take_error();
        const bool v2 = p->kind == Kind::Word_memrd_v2;
        const bool clocked = flag_of(*p->params, "CLK_ENABLE"), pol = flag_of(*p->params, "CLK_POLARITY");
        rce.push_back(clocked);
        rpol.push_back(pol);
        // A `$memrd` has no CE_OVER_SRST, so it always gets 0.
        rcos.push_back(v2 && flag_of(*p->params, "CE_OVER_SRST"));
        auto first = [&](const char* name) -> std::uint32_t {
            const auto& n = pin(*p, name);
            return n.empty() ? 0 : n[0];
        };
        const std::uint32_t clk = first("CLK");
        c["RD_CLK"].push_back(clk);
        // An asynchronous `$memrd` is always enabled.
        c["RD_EN"].push_back(!v2 && !clocked ? 1 : first("EN"));
        // `$memrd` has no resets: net 0 keeps them inactive.
        c["RD_ARST"].push_back(v2 ? first("ARST") : 0);
        c["RD_SRST"].push_back(v2 ? first("SRST") : 0);
        addr(*p, c["RD_ADDR"]);
        c["RD_DATA"].insert(c["RD_DATA"].end(), pin(*p, "DATA").begin(), pin(*p, "DATA").end());
        // Reset values are padded with 0 or cut to one word; a `$memrd` gets all 0.
        auto value = [&](const char* name, std::vector<std::uint8_t>& out) {
            std::vector<std::uint8_t> v = v2 ? bits_of(*p->params, name) : std::vector<std::uint8_t>{};
            v.resize(width, 0);
            out.insert(out.end(), v.begin(), v.end());
        };
        value("ARST_VALUE", arst);
        value("SRST_VALUE", srst);
        if (v2) {
            // TRANSPARENCY_MASK bit k: towards the write port numbered k.
            const std::vector<std::uint8_t> mask = bits_of(*p->params, "TRANSPARENCY_MASK");
            for (const auto* w : writes) {
                const std::int64_t id = port_id(w);
                // Write ports numbered 0 and 2 with mask "101" (bits 1, 0, 1) both get 1. A
                // negative number, or one beyond the mask, gets 0.
                tr.push_back(id >= 0 && static_cast<std::uint64_t>(id) < mask.size() && mask[id]);
            }
        } else {
            // A transparent `$memrd`: towards every clocked write port on its clock.
            const bool transparent = clocked && flag_of(*p->params, "TRANSPARENT");
            // Transparent only toward write ports that are clocked, with the same polarity and the
            // same first clock net as this read port.
            for (std::size_t j = 0; j < writes.size(); ++j)
                tr.push_back(transparent && wce[j] && wpol[j] == pol && c["WR_CLK"][j] == clk);
        }
    }

    // Initial contents: undefined (0), then every init by PRIORITY.
    std::stable_sort(inits.begin(), inits.end(), [](const MemoryPart* a, const MemoryPart* b) {
        return number_of(*a->params, "PRIORITY", true) < number_of(*b->params, "PRIORITY", true);
    });
    std::vector<std::uint8_t> at, data, en;
    for (const auto* p : inits) {
        // EN is only checked for `$meminit_v2`, because `$meminit` has no such pin.
        if (!constant_value(pin(*p, "ADDR"), at) || !constant_value(pin(*p, "DATA"), data) ||
            (p->kind == Kind::Word_meminit_v2 && !constant_value(pin(*p, "EN"), en)))
            return Failure(what + ": cell `" + std::string(p->name) + "` initialises from a signal, not a constant");
        if (data.empty() || data.size() % width != 0)
            return Failure(what + ": cell `" + std::string(p->name) + "` has " + std::to_string(data.size()) +
                           " bits on DATA, not a whole number of words of " + std::to_string(width) + " bits");
        // Only the part is kept; `set_contents` reads its nets again.
        m.inits.push_back(p);
    }
    m.size = size, m.width = width, m.offset = offset;
    m.params["SIZE"] = static_cast<std::uint32_t>(size);
    // A negative OFFSET is stored as its two's-complement 32 bits.
    m.params["OFFSET"] = static_cast<std::uint32_t>(offset);
    m.params["ABITS"] = static_cast<std::uint32_t>(abits);
    m.params["WIDTH"] = static_cast<std::uint32_t>(width);
    m.params["RD_PORTS"] = static_cast<std::uint32_t>(reads.size());
    m.params["WR_PORTS"] = static_cast<std::uint32_t>(writes.size());
    auto raw = [&](const char* name, const std::vector<std::uint8_t>& bits) {
        m.raw.insert_or_assign(name, AttributeVal::of_text(binary_text(bits)));
    };
    raw("RD_CLK_ENABLE", rce);
    raw("RD_CLK_POLARITY", rpol);
    raw("RD_CE_OVER_SRST", rcos);
    raw("RD_TRANSPARENCY_MASK", tr);
    raw("RD_ARST_VALUE", arst);
    raw("RD_SRST_VALUE", srst);
    raw("WR_CLK_ENABLE", wce);
    raw("WR_CLK_POLARITY", wpol);
    // Empty text is stored for INIT because `set_contents` writes the inits directly into the
    // levels.
    raw("INIT", {});  // all 0: `set_contents` applies the inits
    return m;
}

// The record carries only its kind: no nets and no levels.
CellInstance make_memory_part(const Connections&, const Parameters&, CellBuilder& b) {
    return CellInstance{b.kind().kind};
}

void set_contents(const CellInstance& record, const CollectedMemory& m, CellBuilder& b) {
    auto set = [&](std::uint64_t bit, std::uint8_t value) {
        // Bit `bit` of the contents lives in byte `bit / 8` after the first kept level. Bit 19,
        // for example, is mask 1 << 3 in byte pin[1] + 2.
        const std::uint64_t at = record.pin[1] + bit / 8;
        const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
        const auto v = static_cast<std::uint8_t>(value ? b.level_init[at] | mask : b.level_init[at] & ~mask);
        // Both arrays are written so that `reset` restores the same contents.
        b.level_init[at] = b.level_reset[at] = v;
    };
    for (const MemoryPart* p : m.inits) {
        // Constant nets (0 and 1) only, checked by collect_memory.
        const auto& at = pin(*p, "ADDR");
        const auto& data = pin(*p, "DATA");
        const auto& en = pin(*p, "EN");
        const bool v2 = p->kind == Kind::Word_meminit_v2;
        // As Yosys collects an init: its address as a 32-bit signed number
        // (the low 32 bits), relative to the memory's first word.
        std::uint32_t first = 0;
        // Only the low 32 bits of ADDR count; any higher bits are ignored.
        for (std::size_t k = 0; k < at.size() && k < 32; ++k)
            if (at[k]) first |= std::uint32_t{1} << k;
        // The subtraction wraps in 32 bits. With OFFSET -4 (0xFFFFFFFC), address 0 gives relative
        // word 4.
        const auto relative = static_cast<std::int32_t>(first - static_cast<std::uint32_t>(m.offset));
        for (std::uint64_t w = 0; w < data.size() / m.width; ++w) {
            const std::int64_t word = std::int64_t{relative} + static_cast<std::int64_t>(w);
            // Words outside the memory are skipped one by one: relative -1 with three words sets
            // only words 0 and 1.
            if (word < 0 || static_cast<std::uint64_t>(word) >= m.size) continue;
            const auto index = static_cast<std::uint64_t>(word);
            // The EN mask covers one word and applies to every word; bits beyond a short EN stay
            // as they were.
            for (std::uint64_t k = 0; k < m.width; ++k)
                if (!v2 || (k < en.size() && en[k])) set(index * m.width + k, static_cast<std::uint8_t>(data[w * m.width + k]));
        }
    }
}

}  // namespace korvel::word
