// Reduction, logic and selector word-level kinds: which nets of Y they write
// (only the first for a truth value, only the nets with a source bit for a
// copy), the empty-operand rules, and selects wider than 32 bits.
#include <gtest/gtest.h>

#include "test_word_support.h"

namespace korvel {
namespace {

using namespace testing;

const std::string kNone = "none";

struct TruthCase {
    std::string type;
    std::string a;
    std::string b;       // kNone: a one-operand kind
    std::string before;  // Y before the evaluation, most significant first
    std::string want;
};

void PrintTo(const TruthCase& c, std::ostream* os) {
    *os << c.type << " A=" << c.a << (c.b == kNone ? "" : " B=" + c.b) << " Y before " << c.before;
}

class WordTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(WordTruth, WritesOnlyTheFirstNetOfY) {
    const TruthCase& c = GetParam();
    const bool with_b = c.b != kNone;
    const Bits A = bits(c.a), B = with_b ? bits(c.b) : Bits{};
    OneCell cell(c.type, A.size(), B.size(), c.before.size(), {}, with_b);
    drive_bits(*cell.d, cell.y, bits(c.before));
    EXPECT_EQ(text(cell.run(A, B)), c.want);
}

std::string one_at_top(std::size_t n) { return "1" + std::string(n - 1, '0'); }

INSTANTIATE_TEST_SUITE_P(
    Table, WordTruth,
    ::testing::Values(TruthCase{"$reduce_or", one_at_top(100), kNone, "0", "1"},
                      TruthCase{"$reduce_bool", one_at_top(100), kNone, "0", "1"},
                      TruthCase{"$logic_not", one_at_top(100), kNone, "1", "0"},
                      TruthCase{"$reduce_or", std::string(100, '0'), kNone, "1", "0"},
                      TruthCase{"$reduce_and", "111", kNone, "0", "1"},
                      TruthCase{"$reduce_and", "011", kNone, "1", "0"},
                      TruthCase{"$reduce_and", std::string(130, '1'), kNone, "0", "1"},
                      TruthCase{"$reduce_and", "", kNone, "0", "1"},  // empty: all of no bits
                      TruthCase{"$reduce_or", "", kNone, "1", "0"},
                      TruthCase{"$reduce_bool", "", kNone, "1", "0"},
                      TruthCase{"$logic_not", "", kNone, "0", "1"},
                      TruthCase{"$logic_and", "00000", "111", "1", "0"},
                      TruthCase{"$logic_and", "010", "1", "0", "1"},
                      TruthCase{"$logic_and", "010", "", "1", "0"},
                      TruthCase{"$logic_or", "000", "00", "1", "0"},
                      TruthCase{"$logic_or", "000", one_at_top(70), "0", "1"},
                      // Upper nets of Y are left as they were.
                      TruthCase{"$logic_not", "101", kNone, "1111", "1110"},
                      TruthCase{"$reduce_and", "11", kNone, "0100", "0101"},
                      TruthCase{"$logic_or", "1", "0", "1010", "1011"}),
    [](const auto& info) { return type_name(info.param.type) + "_" + std::to_string(info.index); });

TEST(WordTruth, EmptyYBuildsAndWritesNothing) {
    for (const char* type : {"$reduce_and", "$reduce_or", "$logic_not", "$logic_and", "$logic_or"}) {
        OneCell cell(type, 3, 2, 0, {}, true);
        EXPECT_TRUE(cell.run(bits("101"), bits("01")).empty()) << type;
    }
}

// A selector cell on fresh nets: A, B (unless `$bmux`), Y, S.
struct Selector {
    std::vector<std::uint32_t> a, b, y, s;
    std::unique_ptr<Design> d;

    Selector(const std::string& type, std::size_t na, std::size_t nb, std::size_t ny, std::size_t ns) {
        NetAlloc nets;
        a = nets.take(na);
        b = nets.take(nb);
        y = nets.take(ny);
        s = nets.take(ns);
        Connections c{{"A", a}, {"Y", y}, {"S", s}};
        if (type != "$bmux") c["B"] = b;
        d = make_design({CellSpec{type, c}}, nets.next);
    }

    // Y after selecting with `sel`, Y holding `before` beforehand.
    std::string run(const Bits& sel, const std::string& before) {
        drive_bits(*d, y, bits(before));
        drive_bits(*d, s, sel);
        EXPECT_TRUE(d->eval().ok());
        return text(read_bits(*d, y));
    }
};

Bits select_bit(std::size_t width, std::size_t i) {
    Bits b(width, 0);
    b[i] = 1;
    return b;
}

TEST(WordMux, CopiesTheSelectedOperandUpToItsLength) {
    Selector m("$mux", 4, 2, 4, 1);
    drive_bits(*m.d, m.a, bits("1010"));
    drive_bits(*m.d, m.b, bits("01"));
    EXPECT_EQ(m.run(bits("0"), "0000"), "1010");
    EXPECT_EQ(m.run(bits("1"), "1111"), "1101");  // only B's two nets are written
}

TEST(WordMux, UsesTheFirstSelectNetAndNeedsOne) {
    Selector m("$mux", 2, 2, 2, 3);
    drive_bits(*m.d, m.a, bits("01"));
    drive_bits(*m.d, m.b, bits("10"));
    EXPECT_EQ(m.run(bits("110"), "00"), "01");
    EXPECT_EQ(m.run(bits("001"), "00"), "10");
    try {
        make_design({CellSpec{"$mux", {{"A", {2}}, {"B", {3}}, {"Y", {4}}, {"S", {}}}}}, 8);
        ADD_FAILURE() << "$mux built with an empty S";
    } catch (const testing::UnconnectedInput& e) {
        EXPECT_STREQ(e.what(), "S");
    }
}

TEST(WordMux, WideOperandsInRunsAndScattered) {
    // 70-bit operands: the copy compares eight nets at a time when the ids
    // are consecutive; Y starts with some nets already right.
    std::mt19937_64 rng(3);
    for (int round = 0; round < 20; ++round) {
        Selector m("$mux", 70, 70, 70, 1);
        if (round % 2) {  // the same cell on shuffled ids
            std::vector<std::uint32_t> ids(m.a);
            ids.insert(ids.end(), m.b.begin(), m.b.end());
            ids.insert(ids.end(), m.y.begin(), m.y.end());
            std::shuffle(ids.begin(), ids.end(), rng);
            m.a.assign(ids.begin(), ids.begin() + 70);
            m.b.assign(ids.begin() + 70, ids.begin() + 140);
            m.y.assign(ids.begin() + 140, ids.end());
            m.d = make_design({CellSpec{"$mux", {{"A", m.a}, {"B", m.b}, {"Y", m.y}, {"S", m.s}}}}, 2 + 211);
        }
        const Bits a = random_bits(rng, 70), b = random_bits(rng, 70);
        drive_bits(*m.d, m.a, a);
        drive_bits(*m.d, m.b, b);
        const bool sel = rng() & 1;
        const std::string before = text(random_bits(rng, 70));
        EXPECT_EQ(m.run(Bits{sel}, before), text(sel ? b : a)) << "round " << round;
    }
}

TEST(WordPmux, HighestSetSelectBitWins) {
    Selector m("$pmux", 4, 12, 4, 3);
    drive_bits(*m.d, m.a, bits("1010"));
    drive_bits(*m.d, m.b, bits("0001 0010 0100"));
    EXPECT_EQ(m.run(bits("000"), "0000"), "1010");
    EXPECT_EQ(m.run(bits("001"), "0000"), "0100");
    EXPECT_EQ(m.run(bits("010"), "0000"), "0010");
    EXPECT_EQ(m.run(bits("011"), "0000"), "0010");
    EXPECT_EQ(m.run(bits("100"), "0000"), "0001");
    EXPECT_EQ(m.run(bits("111"), "0000"), "0001");
}

TEST(WordPmux, SelectsBeyondBit31ReachTheirWord) {
    // 40 two-bit words, word i holding i mod 4.
    Selector m("$pmux", 2, 80, 2, 40);
    Bits table;
    for (std::size_t i = 0; i < 40; ++i) table.insert(table.end(), {std::uint8_t(i & 1), std::uint8_t((i >> 1) & 1)});
    drive_bits(*m.d, m.b, table);
    drive_bits(*m.d, m.a, bits("00"));
    Bits sel = select_bit(40, 2);
    sel[35] = 1;
    EXPECT_EQ(m.run(sel, "00"), "11");  // word 35, not word 2
    EXPECT_EQ(m.run(select_bit(40, 33), "00"), "01");
    EXPECT_EQ(m.run(select_bit(40, 39), "00"), "11");
}

TEST(WordPmux, AShortTableWritesOnlyTheNetsItCovers) {
    Selector m("$pmux", 4, 6, 4, 2);
    drive_bits(*m.d, m.b, bits("10 0110"));  // word 1 has only two bits
    EXPECT_EQ(m.run(bits("10"), "1111"), "1110");
    EXPECT_EQ(m.run(bits("01"), "1111"), "0110");
}

TEST(WordBmux, PicksTheWordOfTheSelectValue) {
    Selector m("$bmux", 16, 0, 4, 2);
    drive_bits(*m.d, m.a, bits("1100 1010 0110 0011"));
    EXPECT_EQ(m.run(bits("00"), "0000"), "0011");
    EXPECT_EQ(m.run(bits("01"), "0000"), "0110");
    EXPECT_EQ(m.run(bits("10"), "0000"), "1010");
    EXPECT_EQ(m.run(bits("11"), "0000"), "1100");
}

TEST(WordBmux, ASelectBeyondTheTableWritesNothing) {
    Selector m("$bmux", 6, 0, 4, 2);
    drive_bits(*m.d, m.a, bits("01 0110"));
    EXPECT_EQ(m.run(bits("01"), "1111"), "1101");  // word 1 has two bits
    EXPECT_EQ(m.run(bits("10"), "1111"), "1111");
    EXPECT_EQ(m.run(bits("11"), "1010"), "1010");

    // A 40-bit select whose only 1 is bit 32: word 2^32, far past the table
    // (a 32-bit select would pick word 0).
    Selector w("$bmux", 16, 0, 4, 40);
    drive_bits(*w.d, w.a, bits("1100 1010 0110 0011"));
    EXPECT_EQ(w.run(select_bit(40, 32), "0000"), "0000");
    EXPECT_EQ(w.run(select_bit(40, 1), "0000"), "1010");
}

}  // namespace
}  // namespace korvel
