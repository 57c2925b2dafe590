// Word-level kinds that route bits or look them up in a constant table:
// `$slice`, `$concat`, `$demux`, `$lut`, `$sop`.  Every net of Y is written
// (0 where the model has no source bit).
//
// Records: the list record of lists.h, pins as each rule's comment lists
// them; `$slice` keeps OFFSET in pin[1]; `$lut` keeps its table (pin[1]
// bits) and `$sop` its table (WIDTH in pin[1], the terms TABLE reaches in
// pin[2], its bits in pin[3], 2 bits per input per product term; flag
// kSopAlways when DEPTH has terms beyond them) packed in the record's
// constant words.
#pragma once

#include "cell/simlib/lists.h"

namespace korvel {

namespace word {
inline constexpr std::uint8_t kSopAlways = 1;  // a `$sop` term lies past TABLE's bits
CellInstance make_slice(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_lut(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_sop(const Connections& c, const Parameters& p, CellBuilder& b);
}  // namespace word

KORVEL_DESCRIBE(Word_slice, "simlib.v", (in_list("A"), out_list("Y")), ("$slice"), .build = word::make_slice)
// Pins A, Y: Y = A >> OFFSET
void eval_Word_slice(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_concat, "simlib.v", (in_list("A"), in_list("B"), out_list("Y")), ("$concat"), .build = word::make_list)
// Pins A, B, Y: Y = {B, A}
void eval_Word_concat(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_demux, "simlib.v", (in_list("A"), in_list("S"), out_list("Y")), ("$demux"), .build = word::make_list)
// Pins A, S, Y: word S of Y is A, every other word 0 (len(A) bits a word)
void eval_Word_demux(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_lut, "simlib.v", (in_list("A"), out_list("Y")), ("$lut"), .build = word::make_lut)
// Pins A, Y: Y = LUT[A] (0 past the table)
void eval_Word_lut(const CellInstance& c, Eval<std::uint8_t>& e);
KORVEL_DESCRIBE(Word_sop, "simlib.v", (in_list("A"), out_list("Y")), ("$sop"), .build = word::make_sop)
// Pins A, Y: Y = 1 when some product term matches.  Term i, input j: bit
// 2*WIDTH*i + 2*j of TABLE requires A[j] = 0, the bit above it A[j] = 1.
void eval_Word_sop(const CellInstance& c, Eval<std::uint8_t>& e);

}  // namespace korvel
