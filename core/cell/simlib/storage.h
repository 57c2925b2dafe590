// Storage word-level kinds `$dff`, `$adffe`, `$aldff`.
//
// Clock, reset and load inputs are edge-sensitive against the level the cell
// kept from its previous evaluation (a level slot in the design's level
// array; 0 at construction, the inactive level after a reset), and every
// evaluation stores the current level, acting or not.  Every input (D, AD,
// EN, and the clock, reset and load themselves) is read as it stood when the
// pass began (`sampled`), so registers of one clock domain see each other's
// old values whatever their order in the list: a register whose D holds its
// own Q bits shifts one place per edge, and one whose reset comes from a
// register of its clock sees that reset at the edge that releases it.
//
// Records:
//   `$dff`:   pool [D, Q]; pin[0] offset, pin[1] len D, pin[2] len Q,
//             pin[3] CLK net, pin[4] clock level; flags: kClk.
//   `$adffe`: pool [D, Q, CLK, ARST, EN, reset value packed 32 bits a word];
//             pin[0] offset, pin[1] len D, pin[2] len Q, pin[3] clock level
//             (the reset level follows it), pin[4] reset bits kept
//             (min(WIDTH, len Q)); flags: kClk, kEn, kArst.
//   `$aldff`: pool [AD, D, Q, CLK, ALOAD]; pin[0] offset, pin[1] len AD,
//             pin[2] len D, pin[3] len Q, pin[4] clock level (the load level
//             follows it); flags: kClk, kAload.
#pragma once

#include "cell/simlib/word.h"

namespace korvel {

namespace word {
inline constexpr std::uint8_t kClk = 1, kEn = 2, kArst = 4, kAload = 2;

inline std::uint8_t polarity(const CellInstance& c, std::uint8_t flag) { return (c.flags & flag) ? 1 : 0; }

CellInstance make_dff(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_adffe(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_aldff(const Connections& c, const Parameters& p, CellBuilder& b);
// Where a record of these kinds keeps its levels (the clock's, then the
// asynchronous input's).
std::uint32_t storage_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first);

// Q[k] = src[k] as sampled at the start of the pass, k < min(len src, len Q).
inline void load_sampled(Ev& s, const std::uint32_t* src, std::uint32_t n, const std::uint32_t* q,
                         std::uint32_t nq) {
    const std::uint32_t m = std::min(n, nq);
    for (std::uint32_t k = 0; k < m; ++k) s.set(q[k], s.sampled(src[k]));
}
}  // namespace word

KORVEL_DESCRIBE(Word_dff, "simlib.v", (clk("CLK"), in_list("D"), stored_list("Q")), ("$dff"), .build = word::make_dff,
                .kept_levels_at = word::storage_levels)
// On the arrival of CLK at its active level: Q = D
inline void eval_Word_dff(const CellInstance& c, Eval<std::uint8_t>& e) {
    const std::uint32_t* d = e.pool + c.pin[0];
    const std::uint8_t clk = e.sampled(c.pin[3]);
    std::uint8_t& last = e.levels[c.pin[4]];
    if (clk == word::polarity(c, word::kClk) && last != clk) word::load_sampled(e, d, c.pin[1], d + c.pin[1], c.pin[2]);
    last = clk;
}

KORVEL_DESCRIBE(Word_adffe, "simlib.v", (clk("CLK"), in("ARST"), in("EN"), in_list("D"), stored_list("Q")), ("$adffe"), .build = word::make_adffe,
                .kept_levels_at = word::storage_levels)
// Asynchronous reset to a constant (on its activation, and at each active
// clock edge while it stays active), else Q = D at an active clock edge with EN
inline void eval_Word_adffe(const CellInstance& c, Eval<std::uint8_t>& e) {
    const std::uint32_t* d = e.pool + c.pin[0];
    const std::uint32_t* q = d + c.pin[1];
    const std::uint32_t* ctl = q + c.pin[2];  // CLK, ARST, EN, reset bits
    const std::uint8_t clk = e.sampled(ctl[0]), rst = e.sampled(ctl[1]);
    std::uint8_t& clk_last = e.levels[c.pin[3]];
    std::uint8_t& rst_last = e.levels[c.pin[3] + 1];
    const std::uint8_t rst_on = word::polarity(c, word::kArst);
    bool load_reset = false;
    if (clk == word::polarity(c, word::kClk)) {
        if (rst == rst_on) load_reset = clk != clk_last || rst != rst_last;
        else if (clk != clk_last && e.sampled(ctl[2]) == word::polarity(c, word::kEn))
            word::load_sampled(e, d, c.pin[1], q, c.pin[2]);
    } else {
        load_reset = rst == rst_on && rst_last != rst_on;
    }
    if (load_reset) {
        const std::uint32_t* bits = ctl + 3;
        for (std::uint32_t k = 0; k < c.pin[4]; ++k)
            e.set(q[k], static_cast<std::uint8_t>((bits[k / 32] >> (k % 32)) & 1));
    }
    clk_last = clk;
    rst_last = rst;
}

KORVEL_DESCRIBE(Word_aldff, "simlib.v", (clk("CLK"), in("ALOAD"), in_list("AD"), in_list("D"), stored_list("Q")), ("$aldff"), .build = word::make_aldff,
                .kept_levels_at = word::storage_levels)
// Asynchronous load of AD (on its activation, and at each active clock edge
// while it stays active), else Q = D at an active clock edge
inline void eval_Word_aldff(const CellInstance& c, Eval<std::uint8_t>& e) {
    const std::uint32_t* ad = e.pool + c.pin[0];
    const std::uint32_t* d = ad + c.pin[1];
    const std::uint32_t* q = d + c.pin[2];
    const std::uint32_t nq = c.pin[3];
    const std::uint8_t clk = e.sampled(q[nq]), ld = e.sampled(q[nq + 1]);
    std::uint8_t& clk_last = e.levels[c.pin[4]];
    std::uint8_t& ld_last = e.levels[c.pin[4] + 1];
    const std::uint8_t ld_on = word::polarity(c, word::kAload);
    if (clk == word::polarity(c, word::kClk)) {
        if (ld != ld_on || (clk == clk_last && ld == ld_last)) {
            if (clk != clk_last) word::load_sampled(e, d, c.pin[2], q, nq);
        } else {
            word::load_sampled(e, ad, c.pin[1], q, nq);
        }
    } else if (ld == ld_on && ld_last != ld_on) {
        word::load_sampled(e, ad, c.pin[1], q, nq);
    }
    clk_last = clk;
    ld_last = ld;
}

}  // namespace korvel
