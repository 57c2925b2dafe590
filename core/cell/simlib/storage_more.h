// Storage word-level kinds beyond `$dff`, `$adffe`, `$aldff`: the registers
// `$dffe`, `$adff`, `$sdff`, `$sdffe`, `$sdffce`, `$aldffe`, `$dffsr`,
// `$dffsre` and the level-sensitive `$dlatch`, `$adlatch`, `$dlatchsr`, `$sr`.
//
// Registers follow the mechanism of storage.h: the clock and the
// asynchronous set, reset and load inputs act on edges against the levels the
// cell kept from its previous evaluation (0 at construction, the inactive
// level after `reset`, so an input standing at its active level then counts
// as a fresh activation); data inputs (D, AD, EN, SRST) are read as they
// stood when the pass began.  An asynchronous input acts when it becomes
// active and again at each active clock edge while it stays active, as the
// models' `always @(posedge clk, posedge arst)` do.
//
// Latches are level-sensitive: while their enable (or set, reset) is active
// they write Q from the current D on every evaluation, so a change of D
// reaches Q within the same settle; when it closes, Q keeps what it held.
//
// Records: the list record of lists.h with the pins of each description; reset values (ARST_VALUE, SRST_VALUE, any width, from the
// parameter as written) follow as constant words, len(Q) bits.  pin[1] is
// the first kept level: the clock, then the asynchronous input (`$adff`,
// `$aldffe`), or the SET bits then the CLR bits (`$dffsr`, `$dffsre`, one
// level per bit of Q).  flags: the active polarities.
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
inline constexpr std::uint8_t kPolClk = 1, kPolEn = 2, kPolRst = 4, kPolSet = 8, kPolClr = 16;

CellInstance make_dffe(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_reset_ff(const Connections& c, const Parameters& p, CellBuilder& b);  // $adff, $sdff
CellInstance make_sdffe(const Connections& c, const Parameters& p, CellBuilder& b);     // $sdffe, $sdffce
CellInstance make_aldffe(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_dffsr(const Connections& c, const Parameters& p, CellBuilder& b);  // $dffsr, $dffsre
CellInstance make_dlatch(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_adlatch(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_dlatchsr(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_sr(const Connections& c, const Parameters& p, CellBuilder& b);
// Where a register's record keeps its levels (from pin[1] on).
std::uint32_t register_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first);
}

KORVEL_DESCRIBE(Word_dffe, "simlib.v", (clk("CLK"), in("EN"), in_list("D"), stored_list("Q")), ("$dffe"), .build = word::make_dffe,
                .kept_levels_at = word::register_levels)
// CLK, EN, D, Q: Q = D at an active clock edge with EN
void eval_Word_dffe(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_adff, "simlib.v", (clk("CLK"), in("ARST"), in_list("D"), stored_list("Q")), ("$adff"), .build = word::make_reset_ff,
                .kept_levels_at = word::register_levels)
// CLK, ARST, D, Q: reset to ARST_VALUE on ARST, else Q = D at a clock edge
void eval_Word_adff(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_sdff, "simlib.v", (clk("CLK"), in("SRST"), in_list("D"), stored_list("Q")), ("$sdff"), .build = word::make_reset_ff,
                .kept_levels_at = word::register_levels)
// CLK, SRST, D, Q: at a clock edge, Q = SRST ? SRST_VALUE : D
void eval_Word_sdff(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_sdffe, "simlib.v", (clk("CLK"), in("SRST"), in("EN"), in_list("D"), stored_list("Q")), ("$sdffe"), .build = word::make_sdffe,
                .kept_levels_at = word::register_levels)
// CLK, SRST, EN, D, Q: at a clock edge, Q = SRST ? SRST_VALUE : EN ? D : Q
void eval_Word_sdffe(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_sdffce, "simlib.v", (clk("CLK"), in("SRST"), in("EN"), in_list("D"), stored_list("Q")), ("$sdffce"), .build = word::make_sdffe,
                .kept_levels_at = word::register_levels)
// CLK, SRST, EN, D, Q: at a clock edge with EN, Q = SRST ? SRST_VALUE : D
void eval_Word_sdffce(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_aldffe, "simlib.v", (clk("CLK"), in("ALOAD"), in("EN"), in_list("AD"), in_list("D"), stored_list("Q")), ("$aldffe"),
                .build = word::make_aldffe,
                .kept_levels_at = word::register_levels)
// CLK, ALOAD, EN, AD, D, Q: Q = AD on ALOAD, else Q = D at a clock edge with EN
void eval_Word_aldffe(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_dffsr, "simlib.v", (clk("CLK"), in_list("SET"), in_list("CLR"), in_list("D"), stored_list("Q")), ("$dffsr"),
                .build = word::make_dffsr,
                .kept_levels_at = word::register_levels)
// CLK, SET, CLR, D, Q: per bit, on an edge of CLK, SET[i] or CLR[i]:
// Q[i] = CLR[i] ? 0 : SET[i] ? 1 : D[i]
void eval_Word_dffsr(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_dffsre, "simlib.v", (clk("CLK"), in_list("SET"), in_list("CLR"), in("EN"), in_list("D"), stored_list("Q")), ("$dffsre"),
                .build = word::make_dffsr,
                .kept_levels_at = word::register_levels)
// CLK, SET, CLR, EN, D, Q: as `$dffsr`, D[i] only with EN
void eval_Word_dffsre(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_dlatch, "simlib.v", (in("EN"), in_list("D"), stored_list("Q")), ("$dlatch"), .build = word::make_dlatch, .keeps_state = true)
// EN, D, Q: Q = D while EN
void eval_Word_dlatch(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_adlatch, "simlib.v", (in("EN"), in("ARST"), in_list("D"), stored_list("Q")), ("$adlatch"), .build = word::make_adlatch,
                .keeps_state = true)
// EN, ARST, D, Q: Q = ARST_VALUE while ARST, else Q = D while EN
void eval_Word_adlatch(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_dlatchsr, "simlib.v", (in("EN"), in_list("SET"), in_list("CLR"), in_list("D"), stored_list("Q")), ("$dlatchsr"),
                .build = word::make_dlatchsr, .keeps_state = true)
// EN, SET, CLR, D, Q: per bit, Q[i] = 0 while CLR[i], else 1 while SET[i],
// else D[i] while EN
void eval_Word_dlatchsr(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_sr, "simlib.v", (in_list("SET"), in_list("CLR"), stored_list("Q")), ("$sr"), .build = word::make_sr, .keeps_state = true)
// SET, CLR, Q: per bit, Q[i] = 0 while CLR[i], else 1 while SET[i]
void eval_Word_sr(const CellInstance& c, Eval<std::uint8_t>& e);

// D, Q: a register on the global clock, which has no net: as `$_FF_`, it
// ticks once per evaluation pass, Q = D as D stood when the pass began, and
// settles to D.  (simlib.v defines it only for simulators with a global
// clock; netlists carry it from formal flows.)
KORVEL_DESCRIBE(Word_ff, "simlib.v", (in_list("D"), stored_list("Q")), ("$ff"), .build = word::make_list,
                .keeps_state = true)
void eval_Word_ff(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
