// The lane strategy of one design (`OneLane`, engine.h): a byte per net,
// every kind's rule on bytes; `Design`'s engine.
#include <cstdint>
#include <vector>

#include "cell/liberty_rules.h"
#include "cell/simcells.h"
#include "cell/simlib/mod.h"
#include "engine/engine.inl"
#include "engine/tape.h"

namespace korvel {

namespace {

// One cell through its kind's rule.  Single-bit kinds work on `bit`, whose
// address never escapes the pass, so its raw store pointers stay in
// registers; word-level kinds get their own context.
KORVEL_ALWAYS_INLINE void eval_cell(const CellInstance& c, Eval<std::uint8_t>& bit, Eval<std::uint8_t>& word) {
    switch (c.kind) {
#define KORVEL_EVAL_BIT(K) \
    case Kind::K: eval_##K(c, bit); break;
#define KORVEL_EVAL_WORD(K) \
    case Kind::K: eval_##K(c, word); break;
        KORVEL_GATE_KINDS(KORVEL_EVAL_BIT)
        KORVEL_STD_KINDS(KORVEL_EVAL_BIT)
        KORVEL_LIB_KINDS(KORVEL_EVAL_BIT)
        KORVEL_WORD_KINDS(KORVEL_EVAL_WORD)
#undef KORVEL_EVAL_BIT
#undef KORVEL_EVAL_WORD
        default: __builtin_unreachable();
    }
}

// Truth-table records.  A combinational kind with one output and at most four
// inputs, whose record holds its inputs in pin[0..n-1] and its output in
// pin[n] (the standard single-bit record; its description says which kinds
// qualify), is evaluated through a 16-entry truth table derived from its own
// rule when the design is built: the record is rewritten to inputs in
// pin[0..3] (unused ones at net 0, and the table ignores them), output in
// pin[4], table in `aux`, and `kTruthTable` in `flags`.  The rule is the same;
// what is gained is one well-predicted branch instead of an indirect jump per
// cell, which dominates the cost of a pass over a mix of gate kinds.  The
// flag is `kTruthTable` (engine.h).

// Runs the kind's rule on every input combination of a scratch store.
std::uint16_t derive_truth_table(Kind k, int inputs) {
    Store s(7);  // inputs on nets 2..5, output on net 6
    CellInstance probe{k};
    for (int i = 0; i < inputs; ++i) probe.pin[i] = static_cast<std::uint32_t>(2 + i);
    probe.pin[inputs] = 6;
    std::uint16_t table = 0;
    for (unsigned row = 0; row < 16; ++row) {
        for (int i = 0; i < inputs; ++i) s.set(2 + i, static_cast<std::uint8_t>((row >> i) & 1));
        s.begin_pass();
        Eval<std::uint8_t> bit{s, nullptr, nullptr}, word{s, nullptr, nullptr};
        eval_cell(probe, bit, word);
        table |= static_cast<std::uint16_t>(s.get(6) << row);
    }
    return table;
}

}  // namespace

void use_truth_tables(std::vector<CellInstance>& cells) {
    std::uint16_t tables[kKindCount];
    int inputs[kKindCount];
    for (int k = 0; k < kKindCount; ++k) {
        const CellRegistration& d = describe(static_cast<Kind>(k));
        inputs[k] = d.truth_table_eligible() ? d.count(PinRole::Input) : -1;
        tables[k] = inputs[k] < 0 ? 0 : derive_truth_table(static_cast<Kind>(k), inputs[k]);
    }
    for (CellInstance& c : cells) {
        const int k = static_cast<int>(c.kind), n = inputs[k];
        if (n < 0) continue;
        const std::uint32_t out = c.pin[n];
        for (int i = n; i < 4; ++i) c.pin[i] = 0;
        c.pin[4] = out;
        c.aux = tables[k];
        c.flags |= kTruthTable;
    }
}

// One cell of the list: a truth-table record inline, any other through its rule.
KORVEL_ALWAYS_INLINE void OneLane::run_cell(Engine<OneLane>&, const CellInstance* cells, std::size_t i,
                                            const std::uint8_t* v, Eval<std::uint8_t>& bit, Eval<std::uint8_t>& word) {
    const CellInstance& c = cells[i];
    if (c.flags & kTruthTable) [[likely]] {
        // Y = table[A + 2B + 4C + 8D]
        const unsigned row = v[c.pin[0]] | v[c.pin[1]] << 1 | v[c.pin[2]] << 2 | v[c.pin[3]] << 3;
        bit.set(c.pin[4], static_cast<std::uint8_t>((c.aux >> row) & 1));
        return;
    }
    // The common flip-flops inline, ahead of the kind switch's indirect jump.
    switch (c.kind) {
        case Kind::Gate_DFF: return eval_Gate_DFF(c, bit);
        case Kind::Gate_DFFE: return eval_Gate_DFFE(c, bit);
        case Kind::Gate_SDFF: return eval_Gate_SDFF(c, bit);
        default: break;
    }
    eval_cell(c, bit, word);
}

void run_byte_cell(const CellInstance& c, Eval<std::uint8_t>& bit, Eval<std::uint8_t>& word) {
    if (c.flags & kTruthTable) {
        const std::uint8_t* v = bit.r.values;
        const unsigned row = v[c.pin[0]] | v[c.pin[1]] << 1 | v[c.pin[2]] << 2 | v[c.pin[3]] << 3;
        bit.set(c.pin[4], static_cast<std::uint8_t>((c.aux >> row) & 1));
        return;
    }
    eval_cell(c, bit, word);
}

void OneLane::init_levels(Engine<OneLane>& g, const std::vector<std::uint8_t>& from) { g.levels() = from; }

void OneLane::mix_levels(const Engine<OneLane>& g, unsigned, StateDigest& d) const {
    for (std::uint8_t level : g.levels()) d.mix(level);
}

template class Engine<OneLane>;

}  // namespace korvel
