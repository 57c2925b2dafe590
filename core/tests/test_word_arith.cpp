// The integer word-level kinds against an unbounded reference integer: every
// result must be exact at any operand and Y width (1 to 200 bits, across the
// 64- and 128-bit boundaries), signed or not, plus a table of hand-checked
// cases for the rules a fixed-width implementation gets wrong.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "test_word_support.h"

namespace korvel {
namespace {

using namespace testing;

bool one_operand(const std::string& type) { return type == "$neg" || type == "$not" || type == "$pos"; }
bool is_shift(const std::string& type) { return type == "$shl" || type == "$shr"; }

// The expected Y bits of `type` for operand bits A and B, as the kinds define
// them: operands extended as `sgn` says, exact result modulo 2^ny.
Bits reference(const std::string& type, const Bits& A, const Bits& B, bool sgn, std::size_t ny) {
    const Big a = Big::from_bits(A, sgn), b = Big::from_bits(B, is_shift(type) ? false : sgn);
    auto truth = [&](bool r) {
        Bits y(ny, 0);
        if (ny) y[0] = r;
        return y;
    };
    auto bitwise = [&](auto op) {
        const Bits x = a.to_bits(ny), z = b.to_bits(ny);
        Bits y(ny);
        for (std::size_t k = 0; k < ny; ++k) y[k] = static_cast<std::uint8_t>(op(x[k], z[k]));
        return y;
    };
    if (type == "$add") return (a + b).to_bits(ny);
    if (type == "$sub") return (a - b).to_bits(ny);
    if (type == "$mul") return (a * b).to_bits(ny);
    if (type == "$neg") return (-a).to_bits(ny);
    if (type == "$pos") return a.to_bits(ny);
    if (type == "$not") return (-a - Big(1)).to_bits(ny);  // ~a = -a - 1
    if (type == "$and") return bitwise([](int x, int z) { return x & z; });
    if (type == "$or") return bitwise([](int x, int z) { return x | z; });
    if (type == "$xor") return bitwise([](int x, int z) { return x ^ z; });
    if (type == "$div" || type == "$mod") {
        if (b.is_zero()) return type == "$div" ? Bits(ny, 1) : a.to_bits(ny);
        Big q, r;
        Big::divmod(a, b, q, r);
        return (type == "$div" ? q : r).to_bits(ny);
    }
    if (type == "$lt") return truth(compare(a, b) < 0);
    if (type == "$le") return truth(compare(a, b) <= 0);
    if (type == "$gt") return truth(compare(a, b) > 0);
    if (type == "$ge") return truth(compare(a, b) >= 0);
    if (type == "$eq") return truth(compare(a, b) == 0);
    if (type == "$ne") return truth(compare(a, b) != 0);
    if (is_shift(type)) {
        // $shl: A extended to Y's width; $shr: to max(len A, len Y), zeros entering.
        const std::size_t w = type == "$shl" ? ny : std::max(A.size(), ny);
        if (compare(b, Big(static_cast<std::int64_t>(w))) >= 0) return Bits(ny, 0);
        const Bits nb = b.to_bits(32);
        std::size_t n = 0;
        for (std::size_t i = 0; i < 32; ++i) n |= std::size_t{nb[i]} << i;
        if (type == "$shl") return (a * Big::pow2(n)).to_bits(ny);
        Big q, r;
        Big::divmod(Big::from_bits(a.to_bits(w), false), Big::pow2(n), q, r);
        return q.to_bits(ny);
    }
    ADD_FAILURE() << "no reference for " << type;
    return {};
}

class WordIntegerKind : public ::testing::TestWithParam<std::string> {};

TEST_P(WordIntegerKind, MatchesTheExactReferenceAtEveryWidth) {
    const std::string type = GetParam();
    std::mt19937_64 rng(0x6b6f7276656cULL ^ std::hash<std::string>{}(type));
    for (bool sgn : {false, true}) {
        for (std::size_t na : kWidths) {
            for (std::size_t ny : kWidths) {
                const std::size_t nb = one_operand(type) ? 0 : kWidths[rng() % kWidths.size()];
                Parameters params;
                if (one_operand(type) || is_shift(type)) {
                    params = {{"A_SIGNED", sgn}};
                    if (is_shift(type)) params["B_SIGNED"] = rng() & 1;  // never read
                } else {
                    // Signed as soon as either operand is declared signed.
                    const auto which = rng() % 3;
                    params = signedness(sgn && which != 1, sgn && which != 0);
                }
                // Consecutive net ids take the packed path, shuffled ones the per-net path.
                const bool scatter = rng() & 1;
                OneCell cell(type, na, nb, ny, params, !one_operand(type), scatter);
                for (int round = 0; round < 5; ++round) {
                    const Bits A = random_bits(rng, na);
                    Bits B = random_bits(rng, nb);
                    if (is_shift(type) && (rng() & 1)) {  // mostly amounts inside the shifted width
                        const std::uint64_t amount = rng() % (std::max(na, ny) + 3);
                        for (std::size_t i = 0; i < nb; ++i) B[i] = i < 64 ? (amount >> i) & 1 : 0;
                    }
                    const Bits got = cell.run(A, B);
                    const Bits want = reference(type, A, B, sgn, ny);
                    ASSERT_EQ(text(got), text(want))
                        << type << (sgn ? " signed" : " unsigned") << (scatter ? " scattered" : "") << " A[" << na << "]=" << text(A) << " B[" << nb
                        << "]=" << text(B) << " Y[" << ny << "]";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WordIntegerKind,
                         ::testing::Values("$add", "$sub", "$mul", "$div", "$mod", "$neg", "$and", "$or", "$xor",
                                           "$not", "$pos", "$lt", "$le", "$gt", "$ge", "$eq", "$ne", "$shl",
                                           "$shr"),
                         [](const auto& info) { return info.param.substr(1); });

struct Case {
    std::string type;
    Parameters params;
    std::string a;
    std::string b;  // kNone: a one-operand kind
    std::size_t ny;
    std::string want;  // most significant first
};

const std::string kNone = "none";

std::string ones(std::size_t n) { return std::string(n, '1'); }
std::string zeros(std::size_t n) { return std::string(n, '0'); }

const Parameters kSigned{{"A_SIGNED", 1}};
const Parameters kUnsigned{{"A_SIGNED", 0}};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.type << " A=" << c.a << (c.b == kNone ? "" : " B=" + c.b) << " Y[" << c.ny << "]";
}

class WordCase : public ::testing::TestWithParam<Case> {};

TEST_P(WordCase, GivesTheExpectedBits) {
    const Case& c = GetParam();
    const bool with_b = c.b != kNone;
    const Bits A = bits(c.a), B = with_b ? bits(c.b) : Bits{};
    OneCell cell(c.type, A.size(), B.size(), c.ny, c.params, with_b);
    EXPECT_EQ(text(cell.run(A, B)), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WordCase,
    ::testing::Values(
        // Operands extended before a bitwise operation; signed when either is.
        Case{"$and", {}, "101", "11", 5, "00001"},
        Case{"$and", signedness(true, false), "101", "11", 5, "11101"},
        Case{"$xor", kSigned, "101", "", 5, "11101"},
        Case{"$not", kSigned, "100", kNone, 5, "00011"},
        Case{"$not", kUnsigned, "100", kNone, 5, "11011"},
        Case{"$pos", kSigned, "100", kNone, 5, "11100"},
        Case{"$pos", kUnsigned, "100", kNone, 5, "00100"},
        Case{"$not", kUnsigned, "000", kNone, 70, ones(70)},
        Case{"$neg", {}, "0001", kNone, 4, "1111"},
        Case{"$neg", {}, "0000", kNone, 4, "0000"},
        // Exact beyond 128 bits: the borrow runs through all of Y.
        Case{"$neg", {}, "111", kNone, 200, ones(197) + "001"},
        Case{"$neg", kSigned, "111", kNone, 200, zeros(199) + "1"},
        Case{"$add", {}, "0011", "0101", 4, "1000"},
        Case{"$add", {}, "0011", "0101", 3, "000"},
        Case{"$add", kSigned, "1111", "0001", 8, "00000000"},
        Case{"$add", {}, "1111", "0001", 8, "00010000"},
        Case{"$add", signedness(true, true), "10000000", "11111111", 200, ones(192) + "01111111"},
        Case{"$sub", {}, "0", "1", 4, "1111"},
        // A product wider than 128 bits keeps its high half.
        Case{"$mul", {}, ones(100), ones(100), 200, ones(99) + zeros(100) + "1"},
        Case{"$div", kSigned, "1001", "0010", 4, "1101"},
        Case{"$mod", kSigned, "1001", "0010", 4, "1111"},
        Case{"$div", {}, "1001", "0010", 4, "0100"},
        Case{"$div", signedness(true, true), "1" + zeros(63), ones(64), 64, "1" + zeros(63)},
        Case{"$mod", signedness(true, true), "1" + zeros(63), ones(64), 64, zeros(64)},
        // ... and exactly +2^63 when Y has room for it.
        Case{"$div", signedness(true, true), "1" + zeros(63), ones(64), 66, "001" + zeros(63)},
        Case{"$div", signedness(true, true), "1" + zeros(199), ones(200), 201, "01" + zeros(199)},
        // Division by zero: all ones; remainder: the dividend.
        Case{"$div", {}, "0101", "000", 6, "111111"},
        Case{"$div", kSigned, "1101", "0", 70, ones(70)},
        Case{"$mod", kSigned, "1101", "000", 6, "111101"},
        Case{"$mod", {}, "1101", "000", 6, "001101"},
        Case{"$mod", kSigned, "1101", zeros(130), 140, ones(137) + "101"},
        Case{"$lt", kSigned, "111", "001", 1, "1"},
        Case{"$lt", {}, "111", "001", 1, "0"},
        Case{"$lt", Parameters{{"B_SIGNED", 1}}, "111", "001", 1, "1"},
        // Wide operands compared exactly even into a one-bit Y.
        Case{"$gt", {}, "1" + zeros(199), zeros(199) + "1", 1, "1"},
        Case{"$eq", {}, "1" + zeros(150), zeros(151), 1, "0"},
        Case{"$lt", kSigned, "1" + zeros(150), zeros(150) + "1", 3, "001"},
        // Shifts: B is unsigned whatever the parameters; zeros enter a right
        // shift at the top of A extended to max(len A, len Y).
        Case{"$shl", {}, "0101", "110", 8, "01000000"},
        Case{"$shl", {}, "0101", "110", 70, zeros(61) + "101000000"},
        Case{"$shl", signedness(true, true), "0101", "100", 8, "01010000"},
        Case{"$shr", {}, "10010110", "1", 8, "01001011"},
        Case{"$shr", kSigned, "10010110", "1", 8, "01001011"},
        Case{"$shr", kSigned, "10100", "11", 5, "00010"},
        Case{"$shr", {}, "10100", "11", 5, "00010"},
        Case{"$shr", kSigned, "100", "0", 70, ones(68) + "00"},
        Case{"$shr", kSigned, "100", "1", 70, "0" + ones(67) + "10"},
        Case{"$shl", {}, "11111111", "1001", 8, "00000000"},
        Case{"$shl", kSigned, "10", "1000000", 70, ones(5) + zeros(65)},
        Case{"$shl", {}, "11111111", "1" + zeros(70), 8, "00000000"},
        Case{"$shr", kSigned, "11111111", "1" + zeros(199), 8, "00000000"},
        Case{"$shr", kSigned, "11111111", "1000", 8, "00000000"},
        Case{"$shr", {}, "1" + zeros(69), "1000101", 8, "00000001"}),
    [](const auto& info) { return type_name(info.param.type) + "_" + std::to_string(info.index); });

TEST(WordComparison, ClearsTheUpperBitsOfY) {
    OneCell cell("$eq", 3, 3, 4);
    drive_bits(*cell.d, cell.y, bits("1111"));
    EXPECT_EQ(text(cell.run(bits("101"), bits("101"))), "0001");
    drive_bits(*cell.d, cell.y, bits("1111"));
    EXPECT_EQ(text(cell.run(bits("101"), bits("100"))), "0000");
}

TEST(WordInteger, EmptyOperandsReadAsZeroAndEmptyYTakesNothing) {
    OneCell sub("$sub", 0, 0, 3, signedness(true, true));
    EXPECT_EQ(text(sub.run({}, {})), "000");
    OneCell add("$add", 3, 3, 0);
    EXPECT_TRUE(add.run(bits("111"), bits("111")).empty());
    OneCell div("$div", 3, 0, 3);  // an empty divisor is zero
    EXPECT_EQ(text(div.run(bits("011"), {})), "111");
}

TEST(WordConstruction, SignednessParametersAndRequiredPins) {
    auto build = [](const std::string& type, Connections c, Parameters p) {
        return make_design({CellSpec{type, std::move(c), std::move(p)}}, 8);
    };
    // $not and $pos require A_SIGNED; $neg and the binary kinds do not.
    for (const char* type : {"$not", "$pos"}) {
        try {
            build(type, {{"A", {2}}, {"Y", {3}}}, {});
            ADD_FAILURE() << type << " built without A_SIGNED";
        } catch (const InternalFault& f) {
            EXPECT_STREQ(f.what(), "no entry found for key");
        }
    }
    EXPECT_NO_THROW(build("$neg", {{"A", {2}}, {"Y", {3}}}, {}));
    EXPECT_NO_THROW(build("$add", {{"A", {2}}, {"B", {}}, {"Y", {3}}}, {}));
    // An absent input is unconnected (an empty one is zero bits wide); an
    // absent output has no bits.
    try {
        build("$add", {{"A", {2}}, {"Y", {3}}}, {});
        ADD_FAILURE() << "$add built without B";
    } catch (const testing::UnconnectedInput& e) {
        EXPECT_STREQ(e.what(), "B");
    }
    EXPECT_NO_THROW(build("$add", {{"A", {2}}, {"B", {3}}}, {}));
}

}  // namespace
}  // namespace korvel
