// Rules and constructors of the registers and latches of storage_more.h.
#include "cell/simlib/storage_more.h"

namespace korvel {

namespace {
using word::Ev;
using word::Nets;

// Turns a polarity flag into the active level of its input: 1 when the flag is set, 0 otherwise.
std::uint8_t pol(const CellInstance& c, std::uint8_t flag) { return (c.flags & flag) ? 1 : 0; }

// Q[k] = src[k] as sampled when the pass began.
void load_sampled(Ev& e, const Nets& src, const Nets& q) {
    // Only min(len src, len Q) bits are copied, and the rest of Q keeps its value: with 3 source
    // nets and 5 Q nets, Q[3] and Q[4] are untouched.
    const std::uint32_t m = std::min(src.n, q.n);
    for (std::uint32_t k = 0; k < m; ++k) e.set(q[k], e.sampled(src[k]));
}

// Q[k] = src[k] as it is now.
void load_current(Ev& e, const Nets& src, const Nets& q) {
    // Latches read with get rather than sampled, so they see values as they stand now, including
    // any written earlier in this pass.
    const std::uint32_t m = std::min(src.n, q.n);
    for (std::uint32_t k = 0; k < m; ++k) e.set(q[k], e.get(src[k]));
}

// Every Q bit is written from the packed value, which push_value packed to len Q bits when the
// record was built.
void load_value(Ev& e, const std::uint32_t* value, const Nets& q) {
    for (std::uint32_t k = 0; k < q.n; ++k) e.set(q[k], word::packed_bit(value, k));
}

// The clock edge: the clock at its active level, kept level different.  The
// kept level is updated.
bool clock_edge(const CellInstance& c, Ev& e, const Nets& clk) {
    // The slot at pin[1] is the clock's kept level. It is overwritten on every call, so a clock
    // held active gives one edge: for active-high with last 0, a clock of 1 returns true and
    // stores 1, and the next pass with 1 returns false.
    std::uint8_t& last = e.levels[c.pin[1]];
    const std::uint8_t v = e.sampled(clk[0]);
    const bool edge = v == pol(c, word::kPolClk) && last != v;
    last = v;
    return edge;
}

// Only the first net of the control list is read, at its value when the pass began.
bool sampled_active(const CellInstance& c, const Ev& e, const Nets& pin, std::uint8_t flag) {
    return e.sampled(pin[0]) == pol(c, flag);
}

// A register with an asynchronous input (reset to a value, or load from AD):
// it acts when the input becomes active, and at each active clock edge while
// it stays active; otherwise a clock edge with `enabled` loads D.
// Returns true when the asynchronous action is due, after loading D if the
// clocked action is.
bool async_step(const CellInstance& c, Ev& e, const Nets& clk, const Nets& ctl, bool enabled, const Nets& d,
                const Nets& q) {
    // Uses two consecutive slots, the clock at pin[1] and the asynchronous input at pin[1]+1, as
    // make_reset_ff and make_aldffe reserve them. The active level comes from kPolRst, which
    // make_aldffe also fills from ALOAD_POLARITY.
    std::uint8_t& clk_last = e.levels[c.pin[1]];
    std::uint8_t& ctl_last = e.levels[c.pin[1] + 1];
    const std::uint8_t cv = e.sampled(clk[0]), av = e.sampled(ctl[0]);
    const std::uint8_t on = pol(c, word::kPolRst);
    bool act = false;
    if (cv == pol(c, word::kPolClk)) {
        // With the clock active and the control active, the action is due when either input has
        // just arrived. It is not repeated while both stay put.
        if (av == on) act = cv != clk_last || av != ctl_last;
        else if (cv != clk_last && enabled) load_sampled(e, d, q);
    } else {
        // With the clock inactive, only a control that has just become active acts.
        act = av == on && ctl_last != on;
    }
    // Both levels are stored on every call, including when nothing acts, so the next call compares
    // against this pass.
    clk_last = cv;
    ctl_last = av;
    return act;
}

// Per-bit set/reset register; `en` is null for `$dffsr`.
void eval_dffsr(const CellInstance& c, Ev& e, const Nets& clk, const Nets& set, const Nets& clr, const Nets* en,
                const Nets& d, const Nets& q) {
    // clock_edge runs first and always, so the clock's kept level stays current even when set or
    // clear decide the bit. The slots are the clock, then len Q set levels, then len Q clear
    // levels, as make_dffsr reserves them.
    const bool edge = clock_edge(c, e, clk);
    const bool enabled = !en || sampled_active(c, e, *en, word::kPolEn);
    std::uint8_t* set_last = e.levels + c.pin[1] + 1;
    std::uint8_t* clr_last = set_last + q.n;
    const std::uint8_t set_on = pol(c, word::kPolSet), clr_on = pol(c, word::kPolClr);
    for (std::uint32_t k = 0; k < q.n; ++k) {
        // A bit past the set or clear list reads the inactive level, so that input never acts on
        // it.
        const std::uint8_t s = k < set.n ? e.sampled(set[k]) : set_on ^ 1;
        const std::uint8_t r = k < clr.n ? e.sampled(clr[k]) : clr_on ^ 1;
        const bool set_rise = s == set_on && set_last[k] != s;
        const bool clr_rise = r == clr_on && clr_last[k] != r;
        set_last[k] = s;
        clr_last[k] = r;
        // A bit changes only on a clock edge or when its own set or clear has just become active.
        // Clear wins over set, so with both active Q is 0. D, sampled at the start of the pass, is
        // loaded only when neither is active.
        if (!(edge || set_rise || clr_rise)) continue;
        if (r == clr_on) e.set(q[k], 0);
        else if (s == set_on) e.set(q[k], 1);
        else if (enabled && k < d.n) e.set(q[k], e.sampled(d[k]));
    }
}

// Per-bit set/reset with a transparent enable; `en` is null for `$sr`.
void eval_latchsr(const CellInstance& c, Ev& e, const Nets* en, const Nets& set, const Nets& clr, const Nets& d,
                  const Nets& q) {
    // Reads current values, so the latch is transparent. With en null (`$sr`), open is false and
    // only set and clear act, clear first.
    const bool open = en && e.get((*en)[0]) == pol(c, word::kPolEn);
    const std::uint8_t set_on = pol(c, word::kPolSet), clr_on = pol(c, word::kPolClr);
    for (std::uint32_t k = 0; k < q.n; ++k) {
        if (k < clr.n && e.get(clr[k]) == clr_on) e.set(q[k], 0);
        else if (k < set.n && e.get(set[k]) == set_on) e.set(q[k], 1);
        else if (open && k < d.n) e.set(q[k], e.get(d[k]));
    }
}
}  // namespace

// Lists are CLK, EN, D, Q. EN is read only on an edge, but the clock level is updated on every
// call.
void eval_Word_dffe(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    if (clock_edge(c, e, l[0]) && sampled_active(c, e, l[1], word::kPolEn)) load_sampled(e, l[2], l[3]);
}

void eval_Word_adff(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    // Lists are CLK, ARST, D, Q, and l.rest is the reset value pushed after them. D loads at each
    // edge while the reset is inactive, and the reset value is written after async_step when the
    // reset acts.
    if (async_step(c, e, l[0], l[1], true, l[2], l[3])) load_value(e, l.rest, l[3]);
}

void eval_Word_sdff(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    // The reset is seen only at a clock edge, where it wins over D.
    if (!clock_edge(c, e, l[0])) return;
    if (sampled_active(c, e, l[1], word::kPolRst)) load_value(e, l.rest, l[3]);
    else load_sampled(e, l[2], l[3]);
}

// The reset acts at an edge even when EN is inactive. EN gates only the load of D.
void eval_Word_sdffe(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    if (!clock_edge(c, e, l[0])) return;
    if (sampled_active(c, e, l[1], word::kPolRst)) load_value(e, l.rest, l[4]);
    else if (sampled_active(c, e, l[2], word::kPolEn)) load_sampled(e, l[3], l[4]);
}

// EN gates the reset as well: with EN inactive, an edge changes nothing.
void eval_Word_sdffce(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    if (!clock_edge(c, e, l[0]) || !sampled_active(c, e, l[2], word::kPolEn)) return;
    if (sampled_active(c, e, l[1], word::kPolRst)) load_value(e, l.rest, l[4]);
    else load_sampled(e, l[3], l[4]);
}

// Lists are CLK, ALOAD, EN, AD, D, Q. The asynchronous action loads AD as sampled instead of a
// constant.
void eval_Word_aldffe(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<6>(c, e.pool);
    const bool enabled = sampled_active(c, e, l[2], word::kPolEn);
    if (async_step(c, e, l[0], l[1], enabled, l[4], l[5])) load_sampled(e, l[3], l[5]);
}

// Lists are CLK, SET, CLR, D, Q, with no enable.
void eval_Word_dffsr(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    eval_dffsr(c, e, l[0], l[1], l[2], nullptr, l[3], l[4]);
}

// Lists are CLK, SET, CLR, EN, D, Q.
void eval_Word_dffsre(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<6>(c, e.pool);
    eval_dffsr(c, e, l[0], l[1], l[2], &l[3], l[4], l[5]);
}

// Lists are EN, D, Q. There are no kept levels: Q follows D while EN is active and holds
// otherwise.
void eval_Word_dlatch(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    if (e.get(l[0][0]) == pol(c, word::kPolEn)) load_current(e, l[1], l[2]);
}

// The reset is level-sensitive and is checked before the enable, so it wins while active.
void eval_Word_adlatch(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    if (e.get(l[1][0]) == pol(c, word::kPolRst)) load_value(e, l.rest, l[3]);
    else if (e.get(l[0][0]) == pol(c, word::kPolEn)) load_current(e, l[2], l[3]);
}

void eval_Word_dlatchsr(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    eval_latchsr(c, e, &l[0], l[1], l[2], l[3], l[4]);
}

void eval_Word_sr(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    // An empty D list and no enable: only set and clear ever change Q.
    eval_latchsr(c, e, nullptr, l[0], l[1], Nets{nullptr, 0, 0}, l[2]);
}

// Q takes D as it stood when the pass began, on every evaluation, with no clock.
void eval_Word_ff(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    load_sampled(e, l[0], l[1]);
}

namespace word {

namespace {
// Each listed parameter that reads nonzero sets its flag.
std::uint8_t polarity_flags(const Parameters& p, std::initializer_list<std::pair<const char*, std::uint8_t>> names) {
    std::uint8_t f = 0;
    for (const auto& [name, flag] : names)
        if (CellBuilder::param(p, name) != 0) f |= flag;
    return f;
}

std::uint8_t on(std::uint8_t flags, std::uint8_t flag) { return (flags & flag) ? 1 : 0; }

// New kept levels, `repeat` for each input whose active level `ons` lists;
// returns the first slot.
std::uint32_t levels(CellBuilder& b, std::initializer_list<std::uint8_t> ons, std::uint32_t repeat = 1) {
    // Each slot is created with the inactive level on ^ 1. register_levels counts from the first
    // slot returned here, so one constructor's slots are taken as consecutive. An empty list
    // returns 0.
    std::uint32_t first = 0;
    bool any = false;
    for (std::uint8_t on : ons)
        for (std::uint32_t i = 0; i < repeat; ++i) {
            const std::uint32_t slot = b.level(0, on ^ 1);
            if (!any) first = slot, any = true;
        }
    return first;
}

std::uint32_t q_width(const Connections& c) {
    // An unconnected Q gives width 0, so its reset value packs to no bits.
    auto it = c.find("Q");
    return it == c.end() ? 0 : static_cast<std::uint32_t>(it->second.size());  // unconnected: no bits
}

// Packs the parameter to n bits and appends it after the lists, where the evaluators find it as
// l.rest.
void push_value(CellBuilder& b, const Parameters& p, const char* name, std::uint32_t n) {
    b.push(pack_bits(param_bits(b, p, name), n), false);
}

}  // namespace

// The first slot is always pin[1]. `$dffsr` with 8 Q bits keeps 1 + 2*8 = 17 levels, one per clock
// plus a set and a clear level per bit. Latches keep no levels and throw here.
std::uint32_t register_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first) {
    first = c.pin[1];
    switch (c.kind) {
        case Kind::Word_dffe:
        case Kind::Word_sdff:
        case Kind::Word_sdffe:
        case Kind::Word_sdffce: return 1;
        case Kind::Word_adff:
        case Kind::Word_aldffe: return 2;
        case Kind::Word_dffsr: return 1 + 2 * lists<5>(c, pool)[4].n;
        case Kind::Word_dffsre: return 1 + 2 * lists<6>(c, pool)[5].n;
        default: throw InternalFault(std::string("not a register of storage_more.h: ") + kind_name(c.kind));
    }
}

CellInstance make_dffe(const Connections& c, const Parameters& p, CellBuilder& b) {
    const auto f = polarity_flags(p, {{"CLK_POLARITY", kPolClk}, {"EN_POLARITY", kPolEn}});
    CellInstance r = list_record(c, b);
    r.pin[1] = levels(b, {on(f, kPolClk)});
    r.flags = f;
    return r;
}

// `$adff`, `$sdff`: a clock, one control (ARST or SRST) and a reset value.
CellInstance make_reset_ff(const Connections& c, const Parameters& p, CellBuilder& b) {
    // The kind picks the reset's parameter names. `$adff` gets a second level for its asynchronous
    // reset, while `$sdff` keeps only the clock's.
    const bool async = b.kind().kind == Kind::Word_adff;
    const auto f = polarity_flags(p, {{"CLK_POLARITY", kPolClk}, {async ? "ARST_POLARITY" : "SRST_POLARITY", kPolRst}});
    const std::uint32_t nq = q_width(c);
    CellInstance r = list_record(c, b);
    // The value must be pushed after list_record so that it sits where l.rest points.
    push_value(b, p, async ? "ARST_VALUE" : "SRST_VALUE", nq);
    r.pin[1] = async ? levels(b, {on(f, kPolClk), on(f, kPolRst)}) : levels(b, {on(f, kPolClk)});
    r.flags = f;
    return r;
}

CellInstance make_sdffe(const Connections& c, const Parameters& p, CellBuilder& b) {
    const auto f = polarity_flags(p, {{"CLK_POLARITY", kPolClk}, {"SRST_POLARITY", kPolRst}, {"EN_POLARITY", kPolEn}});
    const std::uint32_t nq = q_width(c);
    CellInstance r = list_record(c, b);
    push_value(b, p, "SRST_VALUE", nq);
    r.pin[1] = levels(b, {on(f, kPolClk)});
    r.flags = f;
    return r;
}

CellInstance make_aldffe(const Connections& c, const Parameters& p, CellBuilder& b) {
    // ALOAD_POLARITY goes under kPolRst because async_step reads that flag as its control's active
    // level.
    const auto f = polarity_flags(p, {{"CLK_POLARITY", kPolClk}, {"ALOAD_POLARITY", kPolRst}, {"EN_POLARITY", kPolEn}});
    CellInstance r = list_record(c, b);
    r.pin[1] = levels(b, {on(f, kPolClk), on(f, kPolRst)});
    r.flags = f;
    return r;
}

CellInstance make_dffsr(const Connections& c, const Parameters& p, CellBuilder& b) {
    const bool with_en = b.kind().kind == Kind::Word_dffsre;
    std::uint8_t f = polarity_flags(p, {{"CLK_POLARITY", kPolClk}, {"SET_POLARITY", kPolSet}, {"CLR_POLARITY", kPolClr}});
    if (with_en) f |= polarity_flags(p, {{"EN_POLARITY", kPolEn}});
    const std::uint32_t nq = q_width(c);
    CellInstance r = list_record(c, b);
    // The slot order (clock, then nq set, then nq clear) must match how eval_dffsr places set_last
    // and clr_last.
    r.pin[1] = levels(b, {on(f, kPolClk)});
    levels(b, {on(f, kPolSet)}, nq);
    levels(b, {on(f, kPolClr)}, nq);
    r.flags = f;
    return r;
}

// No levels are reserved, because latches compare current values and not edges.
CellInstance make_dlatch(const Connections& c, const Parameters& p, CellBuilder& b) {
    const auto f = polarity_flags(p, {{"EN_POLARITY", kPolEn}});
    CellInstance r = list_record(c, b);
    r.flags = f;
    return r;
}

CellInstance make_adlatch(const Connections& c, const Parameters& p, CellBuilder& b) {
    const auto f = polarity_flags(p, {{"EN_POLARITY", kPolEn}, {"ARST_POLARITY", kPolRst}});
    const std::uint32_t nq = q_width(c);
    CellInstance r = list_record(c, b);
    // The reset value follows the lists, as eval_Word_adlatch reads it from l.rest.
    push_value(b, p, "ARST_VALUE", nq);
    r.flags = f;
    return r;
}

CellInstance make_dlatchsr(const Connections& c, const Parameters& p, CellBuilder& b) {
    const auto f = polarity_flags(p, {{"EN_POLARITY", kPolEn}, {"SET_POLARITY", kPolSet}, {"CLR_POLARITY", kPolClr}});
    CellInstance r = list_record(c, b);
    r.flags = f;
    return r;
}

// Only the set and clear polarities are read.
CellInstance make_sr(const Connections& c, const Parameters& p, CellBuilder& b) {
    const auto f = polarity_flags(p, {{"SET_POLARITY", kPolSet}, {"CLR_POLARITY", kPolClr}});
    CellInstance r = list_record(c, b);
    r.flags = f;
    return r;
}

}  // namespace word
}  // namespace korvel
