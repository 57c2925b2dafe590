// Rules and constructors of `$pow`, `$divfloor`, `$modfloor` and `$macc`.
//
// Multi-word values are little-endian 64-bit limbs in scratch memory reused
// across evaluations; a value of L limbs is taken modulo 2^(64 L).
#include "cell/simlib/arith_more.h"

namespace korvel {

namespace {
using word::Ev;
using word::Nets;

std::uint32_t limbs_for(std::uint64_t bits) { return static_cast<std::uint32_t>(bits / 64 + 1); }

void set_zero(std::uint64_t* v, std::uint32_t L) { std::fill(v, v + L, 0); }

bool is_zero(const std::uint64_t* v, std::uint32_t L) {
    for (std::uint32_t i = 0; i < L; ++i)
        if (v[i]) return false;
    return true;
}

void negate(std::uint64_t* v, std::uint32_t L) {
    unsigned carry = 1;
    for (std::uint32_t i = 0; i < L; ++i) {
        const std::uint64_t x = ~v[i] + carry;
        carry = carry && x == 0;
        v[i] = x;
    }
}

// a += b (subtract: a -= b), modulo 2^(64 L).
void add_into(std::uint64_t* a, const std::uint64_t* b, std::uint32_t L, bool subtract) {
    unsigned carry = subtract ? 1 : 0;
    for (std::uint32_t i = 0; i < L; ++i) {
        const std::uint64_t y = subtract ? ~b[i] : b[i];
        const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) + y + carry;
        a[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<unsigned>(t >> 64);
    }
}

// r = a * b modulo 2^(64 L); r must not alias a or b.
void mul_into(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, std::uint32_t L) {
    set_zero(r, L);
    for (std::uint32_t i = 0; i < L; ++i) {
        if (!a[i]) continue;
        unsigned __int128 carry = 0;
        for (std::uint32_t j = 0; i + j < L; ++j) {
            const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
    }
}

// a >= b, unsigned.
bool not_below(const std::uint64_t* a, const std::uint64_t* b, std::uint32_t L) {
    for (std::uint32_t i = L; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

// q = a / b, r = a % b, unsigned, b nonzero.
void udivmod(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* q, std::uint64_t* r, std::uint32_t L) {
    set_zero(q, L);
    set_zero(r, L);
    for (std::uint64_t i = std::uint64_t{L} * 64; i-- > 0;) {
        for (std::uint32_t w = L; w-- > 1;) r[w] = (r[w] << 1) | (r[w - 1] >> 63);
        r[0] = (r[0] << 1) | ((a[i / 64] >> (i % 64)) & 1);
        if (not_below(r, b, L)) {
            add_into(r, b, L, true);
            q[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
}

void write_all(Ev& e, const Nets& y, std::uint8_t v) {
    for (std::uint32_t k = 0; k < y.n; ++k) e.set(y[k], v);
}

// Floor division or remainder.
void eval_floor(const CellInstance& c, Ev& e, bool want_remainder) {
    const auto l = word::lists<3>(c, e.pool);
    const bool sgn = c.flags & word::kSigned;
    const std::uint32_t L = limbs_for(std::max(l[0].n, l[1].n));
    std::uint64_t* a = word::scratch(4 * std::size_t{L});
    std::uint64_t *b = a + L, *q = b + L, *r = q + L;
    word::load_limbs(e, l[0], sgn, a, L);
    word::load_limbs(e, l[1], sgn, b, L);
    if (is_zero(b, L)) {
        if (!want_remainder) return write_all(e, l[2], 1);
        for (std::uint32_t k = 0; k < l[2].n; ++k) e.set(l[2][k], word::ext_bit(e, l[0], sgn, k));
        return;
    }
    const bool neg_a = sgn && (a[L - 1] >> 63), neg_b = sgn && (b[L - 1] >> 63);
    if (neg_a) negate(a, L);
    if (neg_b) negate(b, L);
    udivmod(a, b, q, r, L);
    const bool rem = !is_zero(r, L);
    if (!want_remainder) {
        // Toward minus infinity: a negative quotient with a remainder is one lower.
        if (neg_a != neg_b && rem)
            for (std::uint32_t i = 0; i < L && ++q[i] == 0; ++i) {
            }
        return word::write_limbs(e, l[2], q, L, neg_a != neg_b);
    }
    if (neg_a != neg_b && rem) {
        // |b| - |r|, with the sign of b.
        add_into(b, r, L, true);
        return word::write_limbs(e, l[2], b, L, neg_b);
    }
    word::write_limbs(e, l[2], r, L, neg_a);
}
}  // namespace

void eval_Word_divfloor(const CellInstance& c, Eval<std::uint8_t>& e) { eval_floor(c, e, false); }
void eval_Word_modfloor(const CellInstance& c, Eval<std::uint8_t>& e) { eval_floor(c, e, true); }

void eval_Word_pow(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const Nets &A = l[0], &B = l[1], &Y = l[2];
    const bool sa = c.flags & word::kSignedA, sb = c.flags & word::kSignedExp;
    if (sb && B.n && e.get(B[B.n - 1])) {
        // Negative power: only A = 1 and A = -1 give a nonzero result.
        bool all_ones = A.n > 0, zero = true, one = A.n > 0 && e.get(A[0]);
        for (std::uint32_t i = 0; i < A.n; ++i) {
            const std::uint8_t v = e.get(A[i]);
            all_ones = all_ones && v;
            zero = zero && !v;
            if (i > 0) one = one && !v;
        }
        if (sa && A.n == 1) one = false;  // a signed 1-bit 1 is -1
        if (zero) return write_all(e, Y, 1);
        if (sa && all_ones) {  // -1: -1 to an odd power, 1 to an even one
            if (e.get(B[0])) return write_all(e, Y, 1);
            return word::write_truth(e, Y, true);
        }
        return word::write_truth(e, Y, one);
    }
    const std::uint32_t L = limbs_for(Y.n);
    std::uint64_t* a = word::scratch(3 * std::size_t{L});
    std::uint64_t *r = a + L, *t = r + L;
    word::load_limbs(e, A, sa, a, L);
    set_zero(r, L);
    r[0] = 1;
    for (std::uint32_t i = B.n; i-- > 0;) {
        mul_into(t, r, r, L);
        if (e.get(B[i])) mul_into(r, t, a, L);
        else std::copy(t, t + L, r);
    }
    word::write_limbs(e, Y, r, L, false);
}

void eval_Word_macc(const CellInstance& c, Eval<std::uint8_t>& e) {
    const auto l = word::lists<3>(c, e.pool);
    const Nets &A = l[0], &B = l[1], &Y = l[2];
    const std::uint32_t L = limbs_for(Y.n);
    std::uint64_t* acc = word::scratch(4 * std::size_t{L});
    std::uint64_t *x = acc + L, *y = x + L, *prod = y + L;
    set_zero(acc, L);
    // One factor: Y-width bits of A from `offset`, the sign copied up when signed.
    auto factor = [&](std::uint64_t* out, std::uint32_t offset, std::uint32_t size, bool sgn) {
        set_zero(out, L);
        for (std::uint64_t j = 0; j < Y.n; ++j) {
            std::uint8_t v;
            if (j < size) v = word::bit_or_0(e, A, offset + j);
            else if (sgn && size > 0) v = word::bit_or_0(e, A, offset + size - 1);
            else break;
            if (v) out[j / 64] |= std::uint64_t{1} << (j % 64);
        }
    };
    const std::uint32_t* port = l.rest;
    for (std::uint32_t i = 0; i < c.pin[1]; ++i, port += 5) {
        const bool sgn = port[0] & 1, sub = port[0] & 2;
        factor(x, port[3], port[1], sgn);
        std::uint64_t* term = x;
        if (port[2] > 0) {
            factor(y, port[4], port[2], sgn);
            mul_into(prod, x, y, L);
            term = prod;
        }
        add_into(acc, term, L, sub);
    }
    set_zero(x, L);
    for (std::uint32_t i = 0; i < B.n; ++i) {
        x[0] = e.get(B[i]);
        add_into(acc, x, L, false);
    }
    word::write_limbs(e, Y, acc, L, false);
}

namespace word {

// CONFIG, least significant first: 4 bits n; then per port a signed bit, a
// subtract bit, the size of the first factor (n bits) and of the second (n
// bits; 0 for a port without product).  Factors are consecutive slices of
// A; offsets keep clog2(A_WIDTH) bits, as the model's offset table does.
CellInstance make_macc(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::vector<std::uint8_t> cfg = param_bits(b, p, "CONFIG");
    const std::uint32_t cfg_width = CellBuilder::param(p, "CONFIG_WIDTH");
    const std::uint32_t a_width = CellBuilder::param(p, "A_WIDTH");
    auto field = [&](std::uint64_t at, std::uint32_t n) {
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < n && k < 32; ++k)
            if (at + k < cfg.size() && at + k < cfg_width && cfg[at + k]) v |= std::uint32_t{1} << k;
        return v;
    };
    std::uint32_t nbits = field(0, 4);
    if (nbits == 0) nbits = 1;
    // Ports past the CONFIG value's bits have factors of size 0 and add
    // nothing: they are not kept.
    const std::uint64_t stride = 2 + 2 * nbits;
    const std::uint64_t given = std::min<std::uint64_t>(cfg_width, cfg.size());
    std::uint64_t ports = cfg_width >= 4 ? (cfg_width - 4) / stride : 0;
    ports = std::min<std::uint64_t>(ports, given > 4 ? (given - 4 + stride - 1) / stride : 0);
    std::uint32_t abits = 0;
    for (std::uint32_t v = a_width > 0 ? a_width - 1 : 0; v; v >>= 1) ++abits;
    if (abits == 0) abits = 1;
    const std::uint64_t amask = abits >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << abits) - 1;
    std::vector<std::uint32_t> words;
    std::uint64_t cursor = 0;
    for (std::uint64_t i = 0; i < ports; ++i) {
        const std::uint64_t at = 4 + i * stride;
        const std::uint32_t size_a = field(at + 2, nbits), size_b = field(at + 2 + nbits, nbits);
        const std::uint32_t off_a = static_cast<std::uint32_t>(cursor & amask);
        cursor += size_a;
        const std::uint32_t off_b = static_cast<std::uint32_t>(cursor & amask);
        cursor += size_b;
        words.insert(words.end(), {field(at, 1) | field(at + 1, 1) << 1, size_a, size_b, off_a, off_b});
    }
    CellInstance r = list_record(c, b);
    b.push(words, false);
    r.pin[1] = static_cast<std::uint32_t>(ports);
    return r;
}

// The `$macc` record of a `$macc_v2`: its factor and addend lists A, B and C
// laid end to end as the record's one operand list, each product and addend a
// port of `$macc` (flags, sizes, offsets into that list).  A product with an
// empty factor adds nothing and gets no port.
CellInstance make_macc_v2(const Connections& c, const Parameters& p, CellBuilder& b) {
    const std::vector<std::uint32_t>& a = b.nets(c, "A");
    const std::vector<std::uint32_t>& bb = b.nets(c, "B");
    const std::vector<std::uint32_t>& cc = b.nets(c, "C");
    const std::vector<std::uint32_t>& y = b.nets(c, "Y");
    const std::uint32_t products = CellBuilder::param(p, "NPRODUCTS");
    const std::uint32_t addends = CellBuilder::param(p, "NADDENDS");
    auto bits = [&](std::string_view name, std::uint32_t count) {
        return count ? param_bits(b, p, name) : std::vector<std::uint8_t>{};
    };
    const auto a_widths = bits("A_WIDTHS", products), b_widths = bits("B_WIDTHS", products);
    const auto c_widths = bits("C_WIDTHS", addends);
    const auto a_signed = bits("A_SIGNED", products), b_signed = bits("B_SIGNED", products);
    const auto c_signed = bits("C_SIGNED", addends);
    const auto p_negated = bits("PRODUCT_NEGATED", products), c_negated = bits("ADDEND_NEGATED", addends);
    auto bit = [](const std::vector<std::uint8_t>& v, std::uint64_t i) -> std::uint32_t { return i < v.size() && v[i]; };
    auto width = [&](const std::vector<std::uint8_t>& v, std::uint32_t i) {
        std::uint32_t w = 0;
        for (std::uint32_t k = 0; k < 16; ++k) w |= bit(v, 16 * std::uint64_t{i} + k) << k;
        return w;
    };
    const auto na = static_cast<std::uint32_t>(a.size()), nb = static_cast<std::uint32_t>(bb.size());
    const auto nc = static_cast<std::uint32_t>(cc.size());
    std::vector<std::uint32_t> words;
    std::uint32_t ports = 0;
    // Slices past the end of their list read as 0 (bit_or_0), as the
    // model's reads of a too-short port are undefined.
    std::uint64_t ai = 0, bi = 0, ci = 0;
    for (std::uint32_t i = 0; i < products; ++i) {
        const std::uint32_t aw = width(a_widths, i), bw = width(b_widths, i);
        if (aw && bw && ai < na && bi < nb) {
            const std::uint32_t sgn = bit(a_signed, i) & bit(b_signed, i);
            words.insert(words.end(), {sgn | bit(p_negated, i) << 1, std::min<std::uint32_t>(aw, na - ai),
                                       std::min<std::uint32_t>(bw, nb - bi), static_cast<std::uint32_t>(ai),
                                       static_cast<std::uint32_t>(na + bi)});
            ++ports;
        }
        ai += aw;
        bi += bw;
    }
    for (std::uint32_t i = 0; i < addends; ++i) {
        const std::uint32_t cw = width(c_widths, i);
        if (cw && ci < nc) {
            words.insert(words.end(), {bit(c_signed, i) | bit(c_negated, i) << 1, std::min<std::uint32_t>(cw, nc - ci), 0,
                                       static_cast<std::uint32_t>(na + nb + ci), 0});
            ++ports;
        }
        ci += cw;
    }
    const std::uint32_t header[3] = {na + nb + nc, 0, static_cast<std::uint32_t>(y.size())};
    std::vector<std::uint32_t> ids;
    ids.reserve(na + nb + nc + y.size());
    for (const auto* list : {&a, &bb, &cc, &y}) ids.insert(ids.end(), list->begin(), list->end());
    CellInstance r{b.kind().kind};
    r.pin[0] = b.push(header, false);
    b.push(ids, true);
    b.push(words, false);
    r.pin[1] = ports;
    return r;
}

}  // namespace word
}  // namespace korvel
