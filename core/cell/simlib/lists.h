// The list record: the layout of the word-level kinds whose pins do not fit
// the A, B, Y layout of word.h (more pins, single-bit controls next to lists,
// constant tables taken from parameters).
//
// Layout: pin[0] is the pool offset of a header of k pin lengths, followed by
// the net ids of the k pins in header order (every id stored, no runs), then
// the kind's constant words (tables, port descriptions).  The pins are the
// kind's description's, in its order (inputs, then outputs); a single-bit pin
// is a list of length 1.  pin[1..4], `flags` and `aux` belong to the kind.
//
// Parameters wider than 32 bits (tables, reset values, configurations) are
// read from the netlist cell's parameters as written (`param_bits`).
#pragma once

#include <string_view>
#include <vector>

#include "cell/simlib/word.h"

namespace korvel::word {

// The k pin lists of a list record.
template <int K>
struct Lists {
    Nets pin[K];
    const std::uint32_t* rest;  // the kind's constant words

    const Nets& operator[](int i) const { return pin[i]; }
};

template <int K>
KORVEL_WORD_INLINE Lists<K> lists(const CellInstance& c, const std::uint32_t* pool) {
    Lists<K> l;
    const std::uint32_t* h = pool + c.pin[0];
    const std::uint32_t* p = h + K;
    for (int i = 0; i < K; ++i) {
        l.pin[i] = Nets{p, 0, h[i]};
        p += h[i];
    }
    l.rest = p;
    return l;
}

// Builds the list record of the kind being built (every pin of its
// description required: a list pin takes its whole connection, a single-bit
// pin its first net); returns it with pin[0] set.  Constant words pushed
// right after it form its `rest`.
CellInstance list_record(const Connections& c, CellBuilder& b);

// Constructors shared by several kinds of the list record:
//   make_list: no parameters read;
//   make_list_both_signed: kSigned when A_SIGNED and B_SIGNED are both set;
//   make_list_each_signed: flag 1 for A_SIGNED, flag 2 for B_SIGNED.
CellInstance make_list(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_list_both_signed(const Connections& c, const Parameters& p, CellBuilder& b);
CellInstance make_list_each_signed(const Connections& c, const Parameters& p, CellBuilder& b);

// A parameter of any width as bits, least significant first: the raw text of
// binary digits when the netlist has one (undefined digits x and z read as
// 0), else the 64 bits of a raw number, else the 32-bit parameter.  Missing
// everywhere: "no entry found for key".
std::vector<std::uint8_t> param_bits(const CellBuilder& b, const Parameters& p, std::string_view name);

// True when both operands are declared signed (the simulation models extend
// as signed only then).
inline bool both_signed(const Parameters& p) {
    return CellBuilder::flag(p, "A_SIGNED") && CellBuilder::flag(p, "B_SIGNED");
}

// Bits packed 32 to a word, for a record's constant words.
std::vector<std::uint32_t> pack_bits(const std::vector<std::uint8_t>& bits, std::size_t n);
inline std::uint8_t packed_bit(const std::uint32_t* words, std::uint64_t k) {
    return static_cast<std::uint8_t>((words[k / 32] >> (k % 32)) & 1);
}

// Value of bit k of the list, 0 past its end.
inline std::uint8_t bit_or_0(const Ev& s, const Nets& v, std::uint64_t k) { return k < v.n ? s.get(v[k]) : 0; }

}  // namespace korvel::word
