// The cell kinds: one tag per kind, in three families.  These lists are the
// only place that enumerates kinds.  Everything else about a kind lives in
// its description, next to its rule (`KORVEL_DESCRIBE` in cell/simcells.h and
// cell/simlib/*.h: names, pins, model, constructor); the evaluation pass
// expands one `eval_<Kind>` per entry and the registry (cell/registry.cpp)
// takes one description per entry, so a kind added here without a
// description does not compile.
#pragma once

#include <cstdint>

// Yosys single-bit gate cells.
#define KORVEL_GATE_KINDS(X) \
    X(Gate_BUF) X(Gate_NOT) X(Gate_AND) X(Gate_OR) X(Gate_XOR) X(Gate_NAND) X(Gate_NOR) X(Gate_XNOR) \
    X(Gate_ANDNOT) X(Gate_ORNOT) X(Gate_MUX) X(Gate_NMUX) X(Gate_AOI3) X(Gate_OAI3) X(Gate_AOI4) X(Gate_OAI4) \
    X(Gate_MUX4) X(Gate_MUX8) X(Gate_MUX16) \
    X(Gate_DFF) X(Gate_DFFE) X(Gate_ADFF) X(Gate_ADFFE) X(Gate_DFFSR) X(Gate_DFFSRE) X(Gate_SDFF) X(Gate_SDFFE) \
    X(Gate_SDFFCE) X(Gate_ALDFF) X(Gate_ALDFFE) X(Gate_DLATCH) X(Gate_ADLATCH) X(Gate_DLATCHSR) X(Gate_SR) X(Gate_FF)

// ASAP7 standard-cell functions (the drive strengths are names, not kinds).
#define KORVEL_STD_KINDS(X) \
    X(Std_BUF) X(Std_INV) X(Std_AND2) X(Std_AND3) X(Std_AND4) X(Std_AND5) X(Std_FA) X(Std_HA) \
    X(Std_MAJI) X(Std_MAJ) X(Std_NAND2) X(Std_NAND3) X(Std_NAND4) X(Std_NAND5) X(Std_NOR2) X(Std_NOR3) \
    X(Std_NOR4) X(Std_NOR5) X(Std_OR2) X(Std_OR3) X(Std_OR4) X(Std_OR5) X(Std_TIEHI) X(Std_TIELO) \
    X(Std_XNOR2) X(Std_XOR2) X(Std_O2A1O1I) X(Std_OA211) X(Std_OA21) X(Std_OA221) X(Std_OA222) \
    X(Std_OA22) X(Std_OA31) X(Std_OA331) X(Std_OA332) X(Std_OA333) X(Std_OA33) X(Std_OAI211) \
    X(Std_OAI21) X(Std_OAI221) X(Std_OAI222) X(Std_OAI22) X(Std_OAI311) X(Std_OAI31) X(Std_OAI321) \
    X(Std_OAI322) X(Std_OAI32) X(Std_OAI331) X(Std_OAI332) X(Std_OAI333) X(Std_OAI33) X(Std_A2O1A1I) \
    X(Std_A2O1A1O1I) X(Std_AO211) X(Std_AO21) X(Std_AO221) X(Std_AO222) X(Std_AO22) X(Std_AO31) \
    X(Std_AO322) X(Std_AO32) X(Std_AO331) X(Std_AO332) X(Std_AO333) X(Std_AO33) X(Std_AOI211) \
    X(Std_AOI21) X(Std_AOI221) X(Std_AOI222) X(Std_AOI22) X(Std_AOI311) X(Std_AOI31) X(Std_AOI321) \
    X(Std_AOI322) X(Std_AOI32) X(Std_AOI331) X(Std_AOI332) X(Std_AOI333) X(Std_AOI33) X(Std_DFFHQN) \
    X(Std_DFFHQ) X(Std_DFFLQN) X(Std_DFFLQ) X(Std_SDFH) X(Std_SDFL) X(Std_DFFASRHQN) X(Std_DHL) X(Std_DLL) X(Std_ICG)

// Generic rule families of the kinds read from Liberty files (each Liberty
// cell is a description of its own, built as one of these).
#define KORVEL_LIB_KINDS(X) X(Lib_COMB) X(Lib_SEQ) X(Lib_GATE)

// Yosys word-level cells.
#define KORVEL_WORD_KINDS(X) \
    X(Word_add) X(Word_sub) X(Word_mul) X(Word_div) X(Word_mod) X(Word_lt) X(Word_le) X(Word_gt) \
    X(Word_ge) X(Word_eq) X(Word_ne) X(Word_neg) X(Word_pos) X(Word_not) X(Word_and) X(Word_or) \
    X(Word_xor) X(Word_reduce_and) X(Word_reduce_or) X(Word_logic_and) X(Word_logic_or) \
    X(Word_logic_not) X(Word_shl) X(Word_shr) X(Word_mux) X(Word_pmux) X(Word_bmux) X(Word_dff) \
    X(Word_adffe) X(Word_aldff) \
    X(Word_xnor) X(Word_reduce_xor) X(Word_reduce_xnor) X(Word_eqx) X(Word_nex) X(Word_fa) X(Word_lcu) \
    X(Word_alu) X(Word_slice) X(Word_concat) X(Word_demux) X(Word_lut) X(Word_sop) X(Word_sshl) \
    X(Word_sshr) X(Word_shift) X(Word_shiftx) X(Word_pow) X(Word_divfloor) X(Word_modfloor) X(Word_macc) \
    X(Word_dffe) X(Word_adff) X(Word_sdff) X(Word_sdffe) X(Word_sdffce) X(Word_aldffe) X(Word_dffsr) \
    X(Word_dffsre) X(Word_dlatch) X(Word_adlatch) X(Word_dlatchsr) X(Word_sr) X(Word_ff) X(Word_mem_v2) \
    X(Word_mem) X(Word_memrd) X(Word_memrd_v2) X(Word_memwr) X(Word_memwr_v2) X(Word_meminit) X(Word_meminit_v2) \
    X(Word_buf) X(Word_set_tag) X(Word_overwrite_tag) X(Word_bweqx) X(Word_bwmux) X(Word_macc_v2) X(Word_print) X(Word_check)

#define KORVEL_ALL_KINDS(X) KORVEL_GATE_KINDS(X) KORVEL_STD_KINDS(X) KORVEL_WORD_KINDS(X) KORVEL_LIB_KINDS(X)

namespace korvel {

enum class Kind : std::uint8_t {
#define KORVEL_KIND_ENUM(k) k,
    KORVEL_ALL_KINDS(KORVEL_KIND_ENUM)
#undef KORVEL_KIND_ENUM
};

#define KORVEL_KIND_COUNT(k) +1
inline constexpr int kKindCount = 0 KORVEL_ALL_KINDS(KORVEL_KIND_COUNT);
#undef KORVEL_KIND_COUNT
static_assert(kKindCount <= 256, "kind tags are one byte");

const char* kind_name(Kind k);

// Whether `k` is a Yosys word-level kind, whose rule runs on byte values (one
// lane at a time in a batch, unless it has a lane rule: cell/simlib/lanes.h),
// rather than a single-bit kind, whose rule is a Boolean expression over any
// word of lanes.
constexpr bool word_kind(Kind k) {
    switch (k) {
#define KORVEL_WORD_CASE(K) case Kind::K:
        KORVEL_WORD_KINDS(KORVEL_WORD_CASE)
#undef KORVEL_WORD_CASE
        return true;
        default: return false;
    }
}

}  // namespace korvel
