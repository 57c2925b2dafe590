// Support for the word-level cell tests: a reference integer of unbounded
// width (sign and base-2^32 magnitude, written independently of the cells'
// limb routines) and a harness that runs one word-level cell on its own nets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cell_fixture.h"

namespace korvel::testing {

using Bits = std::vector<std::uint8_t>;  // least significant first

// "1010" (most significant first, as written in a netlist) -> bits.
inline Bits bits(std::string_view msb_first) {
    Bits b;
    // Reads right to left, so the last character becomes bit 0. '_' and ' ' are skipped as
    // separators, and any other character that is not '1' counts as 0. For example, "10_1" gives
    // {1,0,1}, which is the value 5.
    for (auto it = msb_first.rbegin(); it != msb_first.rend(); ++it)
        if (*it != '_' && *it != ' ') b.push_back(*it == '1');
    return b;
}

// Inverse of bits() without separators, so bits(text(b)) == b.
inline std::string text(const Bits& b) {
    std::string s;
    for (auto it = b.rbegin(); it != b.rend(); ++it) s += *it ? '1' : '0';
    return s;
}

// Sign-magnitude integer. Zero is always an empty mag_ with neg_ false, so each value has exactly
// one representation, which is_zero() and compare() depend on.
class Big {
public:
    Big() = default;
    Big(std::int64_t v) : neg_(v < 0) {
        // Negating in unsigned arithmetic keeps INT64_MIN well defined: its magnitude 2^63 fits in
        // uint64 where -v would overflow. For example, v = -5 gives m = 5 and mag_ {5,0}, trimmed
        // to {5}.
        std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        mag_ = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
        trim();
    }

    // The value of the bits, read as two's complement when `sgn`.
    static Big from_bits(const Bits& b, bool sgn) {
        Big r;
        // One word more than needed so that bit b.size()-1 always fits; trim() drops the excess.
        r.mag_.assign(b.size() / 32 + 1, 0);
        for (std::size_t i = 0; i < b.size(); ++i)
            if (b[i]) r.mag_[i / 32] |= std::uint32_t{1} << (i % 32);
        r.trim();
        // A set sign bit means the value is the unsigned reading minus 2^n. For example, "1110"
        // read as signed is 14 - 16 = -2.
        if (sgn && !b.empty() && b.back()) r = r - pow2(b.size());
        return r;
    }

    static Big pow2(std::size_t n) {
        Big r;
        r.mag_.assign(n / 32 + 1, 0);
        // The top word is nonzero, so no trim is needed; pow2(0) is {1}.
        r.mag_[n / 32] = std::uint32_t{1} << (n % 32);
        return r;
    }

    // The value modulo 2^n as n bits of two's complement.
    Bits to_bits(std::size_t n) const {
        Bits b(n, 0);
        // Copies the low n bits of |v|; magnitude bits at n and above are dropped.
        for (std::size_t i = 0; i < n; ++i) b[i] = i / 32 < mag_.size() && ((mag_[i / 32] >> (i % 32)) & 1);
        // Carry out of the top bit is discarded, which is the mod 2^n step. For -2 at n=4: 0010
        // becomes 1101, plus one gives 1110. For -16 at n=4 the result is 0000.
        if (neg_) {  // 2^n - |v|: complement and add one
            std::uint8_t carry = 1;
            for (auto& x : b) {
                const std::uint8_t t = static_cast<std::uint8_t>((x ^ 1) + carry);
                x = t & 1;
                carry = t >> 1;
            }
        }
        return b;
    }

    bool is_zero() const { return mag_.empty(); }
    bool negative() const { return neg_; }

    friend Big operator-(Big a) {
        // Zero stays non-negative, so -0 never exists.
        if (!a.is_zero()) a.neg_ = !a.neg_;
        return a;
    }
    friend Big operator+(const Big& a, const Big& b) {
        if (a.neg_ == b.neg_) return make(a.neg_, add_mag(a.mag_, b.mag_));
        // For mixed signs the smaller magnitude is taken from the larger, and the result keeps the
        // larger one's sign. For 3 + (-5) the result is make(true, 5-3) = -2. Equal magnitudes
        // give zero, and make() clears the sign.
        if (cmp_mag(a.mag_, b.mag_) >= 0) return make(a.neg_, sub_mag(a.mag_, b.mag_));
        return make(b.neg_, sub_mag(b.mag_, a.mag_));
    }
    friend Big operator-(const Big& a, const Big& b) { return a + (-b); }
    friend Big operator*(const Big& a, const Big& b) {
        // Schoolbook product. The magnitude fits in na+nb words, and make() trims the spare high
        // words.
        std::vector<std::uint32_t> r(a.mag_.size() + b.mag_.size() + 1, 0);
        for (std::size_t i = 0; i < a.mag_.size(); ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < b.mag_.size(); ++j) {
                // The sum is at most (2^32-1)^2 + 2(2^32-1) = 2^64-1, so t cannot overflow.
                const std::uint64_t t = std::uint64_t{a.mag_[i]} * b.mag_[j] + r[i + j] + carry;
                r[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            // Carries the row's last carry upward until it is absorbed.
            for (std::size_t k = i + b.mag_.size(); carry; ++k) {
                const std::uint64_t t = std::uint64_t{r[k]} + carry;
                r[k] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        return make(a.neg_ != b.neg_, std::move(r));
    }
    // Truncating division: quotient rounds toward zero, remainder has a's sign.
    static void divmod(const Big& a, const Big& b, Big& q, Big& r) {
        std::vector<std::uint32_t> qm(a.mag_.size(), 0), rm;
        // i visits every bit of |a|, from the top bit of the highest word down to bit 0.
        for (std::size_t i = a.mag_.size() * 32; i-- > 0;) {
            // rm = rm * 2 + bit i of |a|
            std::uint32_t carry = (a.mag_[i / 32] >> (i % 32)) & 1;
            for (auto& w : rm) {
                // Shifts the running remainder left by one across its words; each word's outgoing
                // top bit becomes the next word's low bit.
                const std::uint32_t top = w >> 31;
                w = (w << 1) | carry;
                carry = top;
            }
            // A bit left over past the last word grows the remainder by one word.
            if (carry) rm.push_back(carry);
            if (cmp_mag(rm, b.mag_) >= 0) {
                rm = sub_mag(rm, b.mag_);
                qm[i / 32] |= std::uint32_t{1} << (i % 32);
            }
        }
        q = make(a.neg_ != b.neg_, std::move(qm));
        r = make(a.neg_, std::move(rm));
    }
    friend int compare(const Big& a, const Big& b) {
        if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
        const int m = cmp_mag(a.mag_, b.mag_);
        // For two negatives the magnitude order is reversed: compare(-3, -5) gives 1.
        return a.neg_ ? -m : m;
    }

private:
    // The only path that builds results from raw words; it restores the no-leading-zero and
    // no-negative-zero rules.
    static Big make(bool neg, std::vector<std::uint32_t> m) {
        Big r;
        r.mag_ = std::move(m);
        r.trim();
        r.neg_ = neg && !r.mag_.empty();
        return r;
    }
    void trim() {
        while (!mag_.empty() && mag_.back() == 0) mag_.pop_back();
        if (mag_.empty()) neg_ = false;
    }
    static int cmp_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
        // Ignores leading zero words, so untrimmed vectors such as add_mag's output compare
        // correctly.
        std::size_t na = a.size(), nb = b.size();
        while (na && a[na - 1] == 0) --na;
        while (nb && b[nb - 1] == 0) --nb;
        if (na != nb) return na < nb ? -1 : 1;
        for (std::size_t i = na; i-- > 0;)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
    static std::vector<std::uint32_t> add_mag(const std::vector<std::uint32_t>& a,
                                              const std::vector<std::uint32_t>& b) {
        // One extra word holds the final carry; if it stays zero, make() trims it.
        std::vector<std::uint32_t> r(std::max(a.size(), b.size()) + 1, 0);
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const std::uint64_t t = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
            r[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        return r;
    }
    // a - b for |a| >= |b|.
    static std::vector<std::uint32_t> sub_mag(const std::vector<std::uint32_t>& a,
                                              const std::vector<std::uint32_t>& b) {
        std::vector<std::uint32_t> r(a.size(), 0);
        // The precondition |a| >= |b| means no borrow is left after the top word.
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::int64_t t = std::int64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
            borrow = t < 0;
            if (t < 0) t += std::int64_t{1} << 32;
            r[i] = static_cast<std::uint32_t>(t);
        }
        while (!r.empty() && r.back() == 0) r.pop_back();
        return r;
    }

    bool neg_ = false;
    std::vector<std::uint32_t> mag_;  // little-endian, no leading zero words
};

// Consecutive fresh net ids.
struct NetAlloc {
    // Ids come out in increasing order from `next`; after take(), `next` is one past the last id
    // handed out.
    std::uint32_t next = 2;
    std::vector<std::uint32_t> take(std::size_t n) {
        std::vector<std::uint32_t> v(n);
        for (auto& x : v) x = next++;
        return v;
    }
};

// Nets beyond b's length are driven 0, and bits of b beyond the nets are ignored.
inline void drive_bits(Design& d, const std::vector<std::uint32_t>& nets, const Bits& b) {
    for (std::size_t i = 0; i < nets.size(); ++i) drive(d, nets[i], i < b.size() ? b[i] : 0);
}

inline Bits read_bits(const Design& d, const std::vector<std::uint32_t>& nets) {
    Bits b;
    for (auto n : nets) b.push_back(static_cast<std::uint8_t>(value(d, n)));
    return b;
}

// One cell of a two-operand (or one-operand) kind on fresh nets.
struct OneCell {
    // Per-pin net ids, least significant first. `b` keeps its ids even when the B pin is not
    // connected.
    std::vector<std::uint32_t> a, b, y;
    std::unique_ptr<Design> d;

    // `scatter`: the pins' net ids are shuffled instead of consecutive.
    OneCell(const std::string& type, std::size_t na, std::size_t nb, std::size_t ny, Parameters params = {},
            bool with_b = true, bool scatter = false) {
        NetAlloc nets;
        // All pins' ids are drawn in one block, so a scatter shuffle mixes them across pins.
        // Seeding with the total count makes the layout repeat for the same widths.
        auto ids = nets.take(na + nb + ny);
        if (scatter) std::shuffle(ids.begin(), ids.end(), std::mt19937(static_cast<unsigned>(ids.size())));
        a.assign(ids.begin(), ids.begin() + na);
        b.assign(ids.begin() + na, ids.begin() + na + nb);
        y.assign(ids.begin() + na + nb, ids.end());
        Connections c{{"A", a}, {"Y", y}};
        if (with_b) c["B"] = b;
        // nets.next is one past the highest id used.
        d = make_design({CellSpec{type, c, std::move(params)}}, nets.next);
    }

    Bits run(const Bits& av, const Bits& bv = {}) {
        drive_bits(*d, a, av);
        drive_bits(*d, b, bv);
        // A failed eval is recorded by EXPECT_TRUE, but the outputs are still read and returned.
        auto r = d->eval();
        EXPECT_TRUE(r.ok());
        return read_bits(*d, y);
    }
};

inline Parameters signedness(bool a_signed, bool b_signed) {
    return {{"A_SIGNED", a_signed ? 1u : 0u}, {"B_SIGNED", b_signed ? 1u : 0u}};
}

// Random operand bits with the shapes that find carry and sign faults.
inline Bits random_bits(std::mt19937_64& rng, std::size_t n) {
    Bits b(n, 0);
    // One shape is chosen per operand, not per bit; shapes 6 and 7 both give uniform bits.
    const auto shape = rng() % 8;
    for (std::size_t i = 0; i < n; ++i) {
        switch (shape) {
            case 0: b[i] = 0; break;
            case 1: b[i] = 1; break;
            case 2: b[i] = i + 1 == n; break;                   // only the top bit
            case 3: b[i] = i + 1 == n || (rng() & 1); break;    // negative when signed
            case 4: b[i] = i < 3 ? (rng() & 1) : 0; break;      // small
            // Low three bits are random and the rest are ones, so as signed the value is in -8..-1
            // when n > 3.
            case 5: b[i] = i < 3 ? (rng() & 1) : 1; break;      // small negative
            default: b[i] = rng() & 1; break;
        }
    }
    return b;
}

// A test-name fragment for a cell type: "$reduce_and" -> "reduce_and".
inline std::string type_name(const std::string& type) { return type.substr(type.find_first_not_of('$')); }

// Widths sit on each side of the 64- and 128-bit boundaries: 63/64/65 and 127/128/129.
inline const std::vector<std::size_t> kWidths{1, 7, 63, 64, 65, 127, 128, 129, 200};

}  // namespace korvel::testing
