// The out-of-line lane rules of lanes.h: selectors with many cases, shifts
// and the registers and latches (each mirrors its byte rule in storage.h,
// storage_more.cpp, mux.h, shift_ops.h and shift_more.cpp).
#include "cell/simlib/lanes.h"

#include <vector>

namespace korvel {

namespace lanes {

// One thread-local buffer per `which`; buffers used together take different indices (shifted uses
// 0 beside amount_bits' 1), and a larger request may move the buffer, ending earlier pointers into
// it.
Word* scratch(std::size_t words, int which) {
    thread_local std::vector<Word> buf[3];
    auto& b = buf[which];
    if (b.size() < words) b.resize(words);
    return b.data();
}

void shift_left(Word* v, std::uint32_t n, const Word* amount, std::uint32_t bits) {
    // Layer j shifts by 2^j in the lanes with amount bit j set: an amount of 5 applies layers 0
    // and 2.
    for (std::uint32_t j = 0; j < bits; ++j) {
        const Word b = amount[j];
        if (!b) continue;
        // A shift at or beyond n leaves only zeros: n = 8, j = 3 clears every word in those lanes;
        // j >= 32 is tested first so the 64-bit shift stays in range.
        if (j >= 32 || (std::uint64_t{1} << j) >= n) {
            for (std::uint32_t k = 0; k < n; ++k) v[k] &= ~b;
            continue;
        }
        const std::uint32_t s = std::uint32_t{1} << j;
        if (b == ~Word{0}) {
            // Downward, so v[k - s] is read before being overwritten: n = 4, s = 1 gives v3 = v2,
            // v2 = v1, v1 = v0, v0 = 0.
            for (std::uint32_t k = n; k-- > s;) v[k] = v[k - s];
            for (std::uint32_t k = 0; k < s; ++k) v[k] = 0;
        } else {
            // Lanes with bit j clear keep v[k].
            for (std::uint32_t k = n; k-- > s;) v[k] = select(b, v[k - s], v[k]);
            for (std::uint32_t k = 0; k < s; ++k) v[k] &= ~b;
        }
    }
}

void shift_right(Word* v, std::uint32_t n, const Word* amount, std::uint32_t bits, Word fill) {
    for (std::uint32_t j = 0; j < bits; ++j) {
        const Word b = amount[j];
        if (!b) continue;
        if (j >= 32 || (std::uint64_t{1} << j) >= n) {
            for (std::uint32_t k = 0; k < n; ++k) v[k] = select(b, fill, v[k]);
            continue;
        }
        const std::uint32_t s = std::uint32_t{1} << j;
        // Upward, so v[k + s] is read before being overwritten: n = 5, s = 2 gives v0 = v2, v1 =
        // v3, v2 = v4, then fill into v3 and v4.
        for (std::uint32_t k = 0; k + s < n; ++k) v[k] = select(b, v[k + s], v[k]);
        for (std::uint32_t k = n - s; k < n; ++k) v[k] = select(b, fill, v[k]);
    }
}

namespace {
// The amount's bits as lane words (scratch 1).
const Word* amount_bits(const Ev& e, const Nets& b) {
    Word* w = scratch(b.n, 1);
    for (std::uint32_t j = 0; j < b.n; ++j) w[j] = e.get(b[j]);
    return w;
}

// A shifted extended A written to Y: v[k] = ext(A, k) for k < w, shifted as
// `shift` does, then Y[k] = v[k].
template <class Shift>
void shifted(Ev& e, const Nets& a, const Nets& y, bool sgn, std::uint32_t w, Shift shift) {
    // w can exceed len Y, so bits of A above Y can shift down into it; only the first len Y words
    // are written.
    Word* v = scratch(w);
    for (std::uint32_t k = 0; k < w; ++k) v[k] = ext(e, a, sgn, k);
    shift(v);
    for (std::uint32_t k = 0; k < y.n; ++k) e.set(y[k], v[k]);
}

bool pol(const CellInstance& c, std::uint8_t flag) { return (c.flags & flag) != 0; }

// The lanes with a clock edge of a list-record register: the clock at its
// active level, the kept level different.  The kept level is updated.
Word clock_edge(const CellInstance& c, Ev& e, const Nets& clk) {
    Word& last = e.levels[c.pin[1]];
    const Word v = e.sampled(clk[0]);
    // Active now and different before: with positive polarity, last 0 and v 1 give an edge, last 1
    // and v 1 don't.
    const Word edge = active(v, pol(c, word::kPolClk)) & (last ^ v);
    e.keep(last, v);
    return edge;
}

// The lanes where a single-bit pin, as sampled, is at its active level.
Word sampled_active(const CellInstance& c, const Ev& e, const Nets& pin, std::uint8_t flag) {
    return active(e.sampled(pin[0]), pol(c, flag));
}

// storage_more.cpp's async_step in every lane: returns the lanes where the
// asynchronous action is due, after loading D where the clocked one is.
Word async_step(const CellInstance& c, Ev& e, const Nets& clk, const Nets& ctl, Word enabled, const Nets& d,
                const Nets& q) {
    Word& clk_last = e.levels[c.pin[1]];
    Word& ctl_last = e.levels[c.pin[1] + 1];
    const Word cv = e.sampled(clk[0]), av = e.sampled(ctl[0]);
    const bool on = pol(c, word::kPolRst);
    const Word cp = active(cv, pol(c, word::kPolClk)), aa = active(av, on);
    // Due where the control is active and, with the clock active, either signal changed; with the
    // clock inactive, only where the control has just become active.
    const Word act = (cp & aa & ((cv ^ clk_last) | (av ^ ctl_last))) | (~cp & aa & ~active(ctl_last, on));
    // D loads only on an edge with the control inactive, so no lane gets both; the kept levels are
    // updated only after both uses.
    load_sampled(e, d, q, cp & ~aa & (cv ^ clk_last) & enabled);
    e.keep(clk_last, cv);
    e.keep(ctl_last, av);
    return act;
}

void dffsr(const CellInstance& c, Ev& e, const Nets& clk, const Nets& set, const Nets& clr, const Nets* en,
           const Nets& d, const Nets& q) {
    const Word edge = clock_edge(c, e, clk);
    const Word enabled = en ? sampled_active(c, e, *en, word::kPolEn) : ~Word{0};
    // Kept levels: clock, then one SET level per Q bit, then one CLR level per Q bit.
    Word* set_last = e.levels + c.pin[1] + 1;
    Word* clr_last = set_last + q.n;
    const bool set_on = pol(c, word::kPolSet), clr_on = pol(c, word::kPolClr);
    for (std::uint32_t k = 0; k < q.n; ++k) {
        // A missing SET or CLR net reads its inactive level, so that bit never sets or clears.
        const Word s = k < set.n ? e.sampled(set[k]) : ones(!set_on);
        const Word r = k < clr.n ? e.sampled(clr[k]) : ones(!clr_on);
        const Word sa = active(s, set_on), ra = active(r, clr_on);
        // A bit acts on a clock edge, or where SET or CLR is active and has just changed.
        const Word act = (edge | (sa & (set_last[k] ^ s)) | (ra & (clr_last[k] ^ r))) & e.r.live;
        e.keep(set_last[k], s);
        e.keep(clr_last[k], r);
        if (!act) continue;
        const Word one = act & ~ra & sa;
        const Word dl = k < d.n ? act & ~ra & ~sa & enabled : 0;
        const Word dv = dl ? e.sampled(d[k]) : 0;
        // 1 in set lanes (CLR wins over SET), D in loaded lanes, 0 in cleared lanes; D is sampled
        // only when some lane loads it.
        put(e, q[k], one | (dl & dv), (act & ra) | one | dl);
    }
}

void latchsr(const CellInstance& c, Ev& e, const Nets* en, const Nets& set, const Nets& clr, const Nets& d,
             const Nets& q) {
    // Without EN (`$sr`) no lane is open; levels are read as they are now, not as sampled.
    const Word open = en ? active(e.get((*en)[0]), pol(c, word::kPolEn)) : 0;
    const bool set_on = pol(c, word::kPolSet), clr_on = pol(c, word::kPolClr);
    for (std::uint32_t k = 0; k < q.n; ++k) {
        const Word ca = k < clr.n ? active(e.get(clr[k]), clr_on) : 0;
        // CLR beats SET; D loads only where neither is active.
        const Word sa = k < set.n ? active(e.get(set[k]), set_on) & ~ca : 0;
        const Word dl = k < d.n ? open & ~ca & ~sa : 0;
        const Word mask = ca | sa | dl;
        if (!(mask & e.r.live)) continue;
        put(e, q[k], sa | (dl ? dl & e.get(d[k]) : 0), mask);
    }
}
}  // namespace

}  // namespace lanes

using lanes::Word;

void eval_Word_pmux(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const word::Nets sel = word::select_list(c, p);
    // The lanes whose highest set bit of S is i, for each i some lane has.
    Word* hit = lanes::scratch(sel.n, 1);
    Word* which = lanes::scratch(sel.n, 2);
    std::uint32_t hits = 0;
    Word rest = e.r.live;
    // Scanning down and removing claimed lanes gives each lane its highest set bit: S = 0101 is
    // claimed at i = 2; the loop stops once every live lane is claimed.
    for (std::uint32_t i = sel.n; i-- > 0 && rest;) {
        const Word m = e.get(sel[i]) & rest;
        if (!m) continue;
        hit[hits] = m;
        which[hits++] = i;
        rest &= ~m;
    }
    for (std::uint32_t k = 0; k < p.y.n; ++k) {
        Word v = 0, mask = 0;
        for (std::uint32_t h = 0; h < hits; ++h) {
            // Word i of B starts at i * len Y, computed in 64 bits: len Y = 8, i = 2, k = 3 gives
            // net 19; past B's end those lanes get no write.
            const std::uint64_t at = which[h] * std::uint64_t{p.y.n} + k;
            if (at >= p.b.n) continue;
            v |= hit[h] & e.get(p.b[at]);
            mask |= hit[h];
        }
        // Lanes with no set bit take A, for bits A has.
        if (k < p.a.n && rest) {
            v |= rest & e.get(p.a[k]);
            mask |= rest;
        }
        if (mask) lanes::put(e, p.y[k], v, mask);
    }
}

void eval_Word_shl(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    // B is read unsigned; A is extended to len Y before shifting.
    const Word* amount = lanes::amount_bits(e, p.b);
    lanes::shifted(e, p.a, p.y, p.sgn, p.y.n, [&](Word* v) { lanes::shift_left(v, p.y.n, amount, p.b.n); });
}

void eval_Word_shr(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    // A of 8 bits, Y of 4, amount 4: w = 8, so Y = A[7:4].
    const std::uint32_t w = std::max(p.a.n, p.y.n);
    const Word* amount = lanes::amount_bits(e, p.b);
    lanes::shifted(e, p.a, p.y, p.sgn, w, [&](Word* v) { lanes::shift_right(v, w, amount, p.b.n, 0); });
}

void eval_Word_sshl(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const std::uint32_t n = l[2].n;
    const Word* amount = lanes::amount_bits(e, l[1]);
    lanes::shifted(e, l[0], l[2], c.flags & word::kSigned, n, [&](Word* v) { lanes::shift_left(v, n, amount, l[1].n); });
}

void eval_Word_sshr(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    const std::uint32_t w = std::max(l[0].n, l[2].n);
    // The extended A's top enters; the w test keeps w - 1 from wrapping.
    const Word fill = sgn && w ? lanes::ext(e, l[0], sgn, w - 1) : 0;
    const Word* amount = lanes::amount_bits(e, l[1]);
    lanes::shifted(e, l[0], l[2], sgn, w, [&](Word* v) { lanes::shift_right(v, w, amount, l[1].n, fill); });
}

namespace {
// `$shift` (`zero_ext` false) and `$shiftx` (true, A zero-extended whatever
// its sign): right by B where B is not negative, left by -B where it is.
void shift_either_way(const CellInstance& c, lanes::Ev& e, bool zero_ext) {
    const auto l = word::lists<3>(c, e.pool);
    const word::Nets &a = l[0], &b = l[1], &y = l[2];
    const bool sgn = !zero_ext && (c.flags & word::kSigned);
    // Negative lanes: B's top bit, when B is signed and not empty.
    const Word neg = (c.flags & word::kSignedB) && b.n ? e.get(b[b.n - 1]) : 0;
    Word* right = lanes::scratch(std::max(a.n, y.n), 0);
    Word* left = lanes::scratch(y.n, 2);
    Word* amount = lanes::scratch(2 * std::uint64_t{b.n}, 1);
    Word* magnitude = amount + b.n;  // -B = ~B + 1
    Word carry = ~Word{0};
    // Bit-serial ~B + 1 in every lane, the carry staying 1 while ~B's bits are 1: B = 110 gives
    // magnitude 010.
    for (std::uint32_t j = 0; j < b.n; ++j) {
        amount[j] = e.get(b[j]);
        magnitude[j] = ~amount[j] ^ carry;
        carry &= ~amount[j];
    }
    const std::uint32_t w = std::max(a.n, y.n);
    for (std::uint32_t k = 0; k < w; ++k) right[k] = zero_ext ? lanes::bit_or_0(e, a, k) : lanes::ext(e, a, sgn, k);
    // Right by B read unsigned in every lane; negative lanes take the left result at the end.
    lanes::shift_right(right, w, amount, b.n, 0);
    if (neg) {
        for (std::uint32_t k = 0; k < y.n; ++k) left[k] = zero_ext ? lanes::bit_or_0(e, a, k) : lanes::ext(e, a, sgn, k);
        lanes::shift_left(left, y.n, magnitude, b.n);
    }
    for (std::uint32_t k = 0; k < y.n; ++k) e.set(y[k], neg ? lanes::select(neg, left[k], right[k]) : right[k]);
}
}  // namespace

void eval_Word_shift(const CellInstance& c, Eval<std::uint64_t>& e) { shift_either_way(c, e, false); }
void eval_Word_shiftx(const CellInstance& c, Eval<std::uint64_t>& e) { shift_either_way(c, e, true); }

void eval_Word_demux(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    // Y holds words of len A; word j is A where S = j, 0 elsewhere.
    const std::uint32_t w = l[0].n;
    Word selected = 0;
    for (std::uint32_t k = 0; k < l[2].n; ++k) {
        // The selecting lanes change at each word's first bit: len A = 4, k = 9 is word 2, bit 1;
        // len A = 0 writes 0 everywhere without dividing.
        if (w && k % w == 0) selected = lanes::equals(e, l[1], k / w);
        e.set(l[2][k], w ? selected & e.get(l[0][k % w]) : Word{0});
    }
}

void eval_Word_bmux(const CellInstance& c, Eval<std::uint64_t>& e) {
    const word::Pins p = word::pins(c, e.pool);
    const word::Nets sel = word::select_list(c, p);
    if (p.y.n == 0) return;
    // The lanes selecting word j, for each j some lane selects.
    const std::uint64_t words = (std::uint64_t{p.a.n} + p.y.n - 1) / p.y.n;
    Word* hit = lanes::scratch(words, 1);
    Word* which = lanes::scratch(words, 2);
    std::uint64_t hits = 0;
    for (std::uint64_t j = 0; j < words; ++j)
        if (const Word m = lanes::equals(e, sel, j) & e.r.live) {
            hit[hits] = m;
            which[hits++] = j;
        }
    for (std::uint32_t k = 0; k < p.y.n; ++k) {
        Word v = 0, mask = 0;
        for (std::uint64_t h = 0; h < hits; ++h) {
            const std::uint64_t at = which[h] * p.y.n + k;
            if (at >= p.a.n) continue;
            v |= hit[h] & e.get(p.a[at]);
            mask |= hit[h];
        }
        if (mask) lanes::put(e, p.y[k], v, mask);
    }
}

// --- storage.h's layouts ---------------------------------------------------------

void eval_Word_dff(const CellInstance& c, Eval<std::uint64_t>& e) {
    // Layout: pin[1] D nets then pin[2] Q nets from pin[0]; pin[3] is the clock net, pin[4] its
    // kept level.
    const std::uint32_t* d = e.pool + c.pin[0];
    const word::Nets dn{d, 0, c.pin[1]}, qn{d + c.pin[1], 0, c.pin[2]};
    const Word clk = e.sampled(c.pin[3]);
    Word& last = e.levels[c.pin[4]];
    lanes::load_sampled(e, dn, qn, lanes::active(clk, c.flags & word::kClk) & (last ^ clk));
    e.keep(last, clk);
}

void eval_Word_adffe(const CellInstance& c, Eval<std::uint64_t>& e) {
    const std::uint32_t* d = e.pool + c.pin[0];
    const std::uint32_t* q = d + c.pin[1];
    const std::uint32_t* ctl = q + c.pin[2];  // CLK, ARST, EN, reset bits
    const word::Nets dn{d, 0, c.pin[1]}, qn{q, 0, c.pin[2]};
    const Word clk = e.sampled(ctl[0]), rst = e.sampled(ctl[1]);
    Word& clk_last = e.levels[c.pin[3]];
    Word& rst_last = e.levels[c.pin[3] + 1];
    const bool rst_on = c.flags & word::kArst;
    const Word cp = lanes::active(clk, c.flags & word::kClk), ra = lanes::active(rst, rst_on);
    // async_step's action, with the reset as the control.
    const Word load_reset = (cp & ra & ((clk ^ clk_last) | (rst ^ rst_last))) | (~cp & ra & ~lanes::active(rst_last, rst_on));
    // Edge with the reset inactive; EN is sampled only if some live lane has one.
    if (const Word edge = cp & ~ra & (clk ^ clk_last) & e.r.live)
        lanes::load_sampled(e, dn, qn, edge & lanes::active(e.sampled(ctl[2]), c.flags & word::kEn));
    // The pin[4] reset bits follow CLK, ARST, EN; a lane can't get both this and D, since D needs
    // the reset inactive.
    lanes::load_value(e, ctl + 3, qn, c.pin[4], load_reset);
    e.keep(clk_last, clk);
    e.keep(rst_last, rst);
}

void eval_Word_aldff(const CellInstance& c, Eval<std::uint64_t>& e) {
    const std::uint32_t* ad = e.pool + c.pin[0];
    const std::uint32_t* d = ad + c.pin[1];
    const std::uint32_t* q = d + c.pin[2];
    // AD, D and Q lists, then the clock and load nets after Q.
    const std::uint32_t nq = c.pin[3];
    const word::Nets adn{ad, 0, c.pin[1]}, dn{d, 0, c.pin[2]}, qn{q, 0, nq};
    const Word clk = e.sampled(q[nq]), ld = e.sampled(q[nq + 1]);
    Word& clk_last = e.levels[c.pin[4]];
    Word& ld_last = e.levels[c.pin[4] + 1];
    const Word cp = lanes::active(clk, c.flags & word::kClk), la = lanes::active(ld, c.flags & word::kAload);
    // At the active clock level: D on an edge unless the load is active and
    // has just become so or the clock has just risen; AD otherwise.
    const Word by_clock = cp & (~la | ~((clk ^ clk_last) | (ld ^ ld_last)));
    // D at a clock change in the by_clock lanes.
    lanes::load_sampled(e, dn, qn, by_clock & (clk ^ clk_last));
    // AD in active-clock lanes outside by_clock, or with the clock inactive where the load has
    // just become active.
    lanes::load_sampled(e, adn, qn, (cp & ~by_clock) | (~cp & la & (ld ^ ld_last)));
    e.keep(clk_last, clk);
    e.keep(ld_last, ld);
}

// --- storage_more.h's list records -------------------------------------------------

void eval_Word_dffe(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    // EN is sampled only when some live lane has an edge.
    if (const Word edge = lanes::clock_edge(c, e, l[0]) & e.r.live)
        lanes::load_sampled(e, l[2], l[3], edge & lanes::sampled_active(c, e, l[1], word::kPolEn));
}

void eval_Word_adff(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    const Word act = lanes::async_step(c, e, l[0], l[1], ~Word{0}, l[2], l[3]);
    // Where due, the packed reset value in the record's rest.
    lanes::load_value(e, l.rest, l[3], l[3].n, act);
}

void eval_Word_sdff(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    const Word edge = lanes::clock_edge(c, e, l[0]) & e.r.live;
    // A synchronous reset acts only on an edge: no edge, no reads or writes.
    if (!edge) return;
    const Word r = lanes::sampled_active(c, e, l[1], word::kPolRst);
    lanes::load_value(e, l.rest, l[3], l[3].n, edge & r);
    lanes::load_sampled(e, l[2], l[3], edge & ~r);
}

void eval_Word_sdffe(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    const Word edge = lanes::clock_edge(c, e, l[0]) & e.r.live;
    if (!edge) return;
    const Word r = lanes::sampled_active(c, e, l[1], word::kPolRst);
    lanes::load_value(e, l.rest, l[4], l[4].n, edge & r);
    // Reset overrides EN, which is sampled only when some edge lane isn't resetting.
    if (const Word rest = edge & ~r) lanes::load_sampled(e, l[3], l[4], rest & lanes::sampled_active(c, e, l[2], word::kPolEn));
}

void eval_Word_sdffce(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    const Word edge = lanes::clock_edge(c, e, l[0]) & e.r.live;
    if (!edge) return;
    // EN gates the reset too.
    const Word on = edge & lanes::sampled_active(c, e, l[2], word::kPolEn);
    if (!on) return;
    const Word r = lanes::sampled_active(c, e, l[1], word::kPolRst);
    lanes::load_value(e, l.rest, l[4], l[4].n, on & r);
    lanes::load_sampled(e, l[3], l[4], on & ~r);
}

void eval_Word_aldffe(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<6>(c, e.pool);
    const Word enabled = lanes::sampled_active(c, e, l[2], word::kPolEn);
    // The action loads AD (list 3); D (list 4) loads on edges inside async_step.
    const Word act = lanes::async_step(c, e, l[0], l[1], enabled, l[4], l[5]);
    lanes::load_sampled(e, l[3], l[5], act);
}

void eval_Word_dffsr(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    lanes::dffsr(c, e, l[0], l[1], l[2], nullptr, l[3], l[4]);
}

void eval_Word_dffsre(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<6>(c, e.pool);
    lanes::dffsr(c, e, l[0], l[1], l[2], &l[3], l[4], l[5]);
}

void eval_Word_dlatch(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    // Transparent: Q follows D's current value while EN is active.
    lanes::load_current(e, l[1], l[2], lanes::active(e.get(l[0][0]), c.flags & word::kPolEn));
}

void eval_Word_adlatch(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    const Word r = lanes::active(e.get(l[1][0]), c.flags & word::kPolRst);
    lanes::load_value(e, l.rest, l[3], l[3].n, r);
    // D only where the reset isn't active, so the reset value stands there.
    lanes::load_current(e, l[2], l[3], ~r & lanes::active(e.get(l[0][0]), c.flags & word::kPolEn));
}

void eval_Word_dlatchsr(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    lanes::latchsr(c, e, &l[0], l[1], l[2], l[3], l[4]);
}

void eval_Word_sr(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    // No EN and no D: only SET and CLR write.
    lanes::latchsr(c, e, nullptr, l[0], l[1], word::Nets{nullptr, 0, 0}, l[2]);
}

void eval_Word_ff(const CellInstance& c, Eval<std::uint64_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    // Every evaluation, in every lane, Q takes D as sampled at the start of the pass.
    lanes::load_sampled(e, l[0], l[1], ~Word{0});
}

}  // namespace korvel
