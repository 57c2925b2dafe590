// The cells of Verilog's side effects: `$print` (`$display`, `$write`) and
// `$check` (immediate assertions: `assert`, `assume`, `cover`, ...).  They
// drive no net: what they do is an event, which the design turns into text
// after the settle it happened in (observe/effects.h).  The core prints
// nothing; the caller of a run decides where the events go.
//
// A cell with a trigger (TRG_ENABLE, TRG_WIDTH > 0: a `$display` in a clocked
// `always` block) acts at an edge of any of its TRG bits towards its bit of
// TRG_POLARITY, as a flip-flop does: if EN was 1 just before the edge, it
// keeps the values its A and ARGS had then, and marks itself fired.  A cell
// of an `initial` block (TRG_ENABLE, TRG_WIDTH = 0) fires once, at its first
// evaluation with EN set.  A cell without a trigger (`always @*`) has no rule:
// the design compares its inputs after each settle and acts when they changed.
//
// Record: the list record of lists.h (pins as each description lists them);
// pin[1] = its first kept level, pin[2] = their count; flags kTriggered and
// kOnce; the rest holds TRG_POLARITY packed.  Kept levels, in order: fired;
// EN, then A (`$check` only), then ARGS, as kept at the edge (or, without a
// trigger, as seen after the last settle); then the last level of each TRG
// bit (one "done" level for kOnce).
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
inline constexpr std::uint8_t kTriggered = 1, kOnce = 2;
CellInstance make_effect(const Connections& c, const Parameters& p, CellBuilder& b);
std::uint32_t effect_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first);
// Whether a kind reads parameter `name` as text (the design reads FORMAT and
// FLAVOR from the netlist): no "Ignoring parameter" line for it.
inline bool text_parameter(Kind k, std::string_view name) {
    return (k == Kind::Word_print || k == Kind::Word_check) && (name == "FORMAT" || name == "FLAVOR");
}

// The shared rule: K is the record's pin count (3 for `$print`, 4 for `$check`).
template <int K>
inline void effect_rule(const CellInstance& c, Eval<std::uint8_t>& e) {
    if (!(c.flags & kTriggered)) return;
    const auto l = lists<K>(c, e.pool);
    const Nets &trg = l[K - 2], &args = l[K - 1];
    std::uint8_t* kept = e.levels + c.pin[1];
    const std::uint32_t values = (K == 4 ? 2 : 1) + args.n;
    std::uint8_t* last = kept + 1 + values;
    bool edge = false;
    if (c.flags & kOnce) {
        edge = !last[0];
    } else {
        for (std::uint32_t k = 0; k < trg.n; ++k) {
            const std::uint8_t v = e.sampled(trg[k]);
            if (v == packed_bit(l.rest, k) && last[k] != v) edge = true;
            last[k] = v;
        }
    }
    if (!edge) return;
    const Nets& en = l[K - 3];
    if (!e.sampled(en[0])) return;
    if (c.flags & kOnce) last[0] = 1;
    kept[0] = 1;
    std::uint8_t* v = kept + 1;
    *v++ = 1;
    if constexpr (K == 4) *v++ = e.sampled(l[0][0]);
    for (std::uint32_t k = 0; k < args.n; ++k) v[k] = e.sampled(args[k]);
}
}  // namespace word

KORVEL_DESCRIBE(Word_print, "simlib.v", (in("EN"), clk_list("TRG"), in_list("ARGS")), ("$print"),
                .build = word::make_effect, .keeps_state = true, .kept_levels_at = word::effect_levels)
// Pins EN, TRG, ARGS: at a trigger with EN, keep ARGS for the design to print
inline void eval_Word_print(const CellInstance& c, Eval<std::uint8_t>& e) { word::effect_rule<3>(c, e); }
KORVEL_DESCRIBE(Word_check, "simlib.v", (in("A"), in("EN"), clk_list("TRG"), in_list("ARGS")), ("$check"),
                .build = word::make_effect, .keeps_state = true, .kept_levels_at = word::effect_levels)
// Pins A, EN, TRG, ARGS: at a trigger with EN, keep A and ARGS for the design to report
inline void eval_Word_check(const CellInstance& c, Eval<std::uint8_t>& e) { word::effect_rule<4>(c, e); }

}  // namespace korvel
