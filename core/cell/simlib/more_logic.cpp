// Rules and constructors of the xnor, parity, identity and adder kinds.
#include "cell/simlib/more_logic.h"

namespace korvel {

using word::Ev;
using word::ext_bit;

namespace {
// A truth value into Y: bit 0 is r, the other bits 0.
void write_bool(Ev& e, const word::Nets& y, bool r) { word::write_truth(e, y, r); }

// Compares up to the wider of A and B, reading each through `ext_bit` with the signedness flag.
// Y's width plays no part.
bool equal_extended(const Ev& e, const word::Lists<3>& l, bool sgn) {
    const std::uint32_t n = std::max(l[0].n, l[1].n);
    for (std::uint32_t i = 0; i < n; ++i)
        if (ext_bit(e, l[0], sgn, i) != ext_bit(e, l[1], sgn, i)) return false;
    return true;
}

// XOR of every bit of A; an empty A gives 0.
std::uint8_t parity(const Ev& e, const word::Nets& a) {
    std::uint8_t r = 0;
    for (std::uint32_t i = 0; i < a.n; ++i) r ^= e.get(a[i]);
    return r;
}
}  // namespace

// Each Y bit is the complement of A XOR B at that position, with both read through `ext_bit`.
void eval_Word_xnor(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    for (std::uint32_t k = 0; k < l[2].n; ++k)
        e.set(l[2][k], static_cast<std::uint8_t>(1 ^ ext_bit(e, l[0], sgn, k) ^ ext_bit(e, l[1], sgn, k)));
}

void eval_Word_reduce_xor(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    write_bool(e, l[1], parity(e, l[0]));
}

void eval_Word_reduce_xnor(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<2>(c, e.pool);
    // An empty A has parity 0, so the result is 1.
    write_bool(e, l[1], !parity(e, l[0]));
}

void eval_Word_eqx(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    write_bool(e, l[2], equal_extended(e, l, c.flags & word::kSigned));
}

void eval_Word_nex(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    write_bool(e, l[2], !equal_extended(e, l, c.flags & word::kSigned));
}

// Lists are A, B, C, X, Y. X takes each bit's carry out (the majority of a, b and cin) and Y its
// sum: a=1, b=0, cin=1 gives X 1, Y 0. Positions run to the wider of X and Y.
void eval_Word_fa(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<5>(c, e.pool);
    const std::uint32_t n = std::max(l[3].n, l[4].n);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t a = word::bit_or_0(e, l[0], k), b = word::bit_or_0(e, l[1], k);
        const std::uint8_t cin = word::bit_or_0(e, l[2], k);
        if (k < l[3].n) e.set(l[3][k], static_cast<std::uint8_t>((a & b) | (cin & (a ^ b))));
        if (k < l[4].n) e.set(l[4][k], static_cast<std::uint8_t>(a ^ b ^ cin));
    }
}

void eval_Word_lcu(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<4>(c, e.pool);
    // CI must have at least one bit; it seeds the chain.
    std::uint8_t carry = e.get(l[2][0]);
    for (std::uint32_t k = 0; k < l[3].n; ++k) {
        // carry_k = G_k | (P_k & carry_{k-1}). With P=1, G=0 and CI=1, CO[0] is 1.
        carry = static_cast<std::uint8_t>(word::bit_or_0(e, l[1], k) | (word::bit_or_0(e, l[0], k) & carry));
        e.set(l[3][k], carry);
    }
}

void eval_Word_alu(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<7>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    // With BI=1 and CI=1, B is inverted and 1 added, so Y is A - B. For 2 bits, A=3 and B=1 give 3
    // + 2 + 1 = 6, and Y = 2.
    const std::uint8_t bi = e.get(l[3][0]);
    unsigned carry = e.get(l[2][0]);
    const std::uint32_t n = std::max({l[4].n, l[5].n, l[6].n});
    for (std::uint32_t k = 0; k < n; ++k) {
        const unsigned a = ext_bit(e, l[0], sgn, k), b = ext_bit(e, l[1], sgn, k) ^ bi;
        const unsigned t = a + b + carry;
        carry = t >> 1;
        // X is A XOR (B possibly inverted); CO holds each position's carry out, not only the last.
        if (k < l[4].n) e.set(l[4][k], static_cast<std::uint8_t>(a ^ b));
        if (k < l[5].n) e.set(l[5][k], static_cast<std::uint8_t>(t & 1));
        if (k < l[6].n) e.set(l[6][k], static_cast<std::uint8_t>(carry));
    }
}

}  // namespace korvel
