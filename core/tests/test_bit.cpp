// Array element rules: element type keys, array to bits against a 128-bit
// integer reference at every port width up to 100, bits into array, strides.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <random>
#include <vector>

#include "bit.h"

namespace korvel {
namespace {

// Each row pairs an accepted key with the type, bit width, signedness and view name that elem_info
// must return. The view is null for Bool and the integer types, and names an unsigned integer of
// the same width for the V and f keys.
TEST(ElemInfo, EveryKeyAndNothingElse) {
    struct Row {
        const char* key;
        ElemType type;
        int bits;
        bool is_signed;
        const char* view;
    };
    const Row rows[] = {
        {"|b1", ElemType::Bool, 1, false, nullptr},   {"|u1", ElemType::U8, 8, false, nullptr},
        {"<u2", ElemType::U16, 16, false, nullptr},   {"<u4", ElemType::U32, 32, false, nullptr},
        {"<u8", ElemType::U64, 64, false, nullptr},   {"|i1", ElemType::I8, 8, true, nullptr},
        {"<i2", ElemType::I16, 16, true, nullptr},    {"<i4", ElemType::I32, 32, true, nullptr},
        {"<i8", ElemType::I64, 64, true, nullptr},    {"<V1", ElemType::V8, 8, false, "uint8"},
        {"|V1", ElemType::V8, 8, false, "uint8"},     {"<f2", ElemType::F16, 16, false, "uint16"},
        {"<f4", ElemType::F32, 32, false, "uint32"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        auto info = elem_info(r.key);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->type, r.type);
        EXPECT_EQ(info->bits, r.bits);
        EXPECT_EQ(info->is_signed, r.is_signed);
        // Null views are compared as empty strings, so an expected nullptr matches only a missing
        // or empty view.
        EXPECT_STREQ(info->view ? info->view : "", r.view ? r.view : "");
    }
    for (const char* key : {"<f8", ">u4", ">i2", "|u1 ", "u1", "", "|O", "<c8", "<U1", "|S1", "<b1"})
        EXPECT_FALSE(elem_info(key)) << key;
}

// The bit pattern of an element as an unbounded integer: two's complement of
// its value (signed types) or the value itself, bit i taken from a 128-bit
// integer whose sign fills the higher bits.
std::vector<std::uint8_t> reference_bits(std::uint64_t raw, int w, bool is_signed, std::size_t width) {
    __int128 v = static_cast<__int128>(raw);
    // For a signed type with its top bit set, subtracting 2^w gives the negative value. For
    // example, w = 8 and raw = 0xFF become -1, so every bit above bit 7 reads 1.
    if (is_signed && w < 128 && ((raw >> (w - 1)) & 1)) v -= static_cast<__int128>(1) << w;
    std::vector<std::uint8_t> out;
    // Shifts are capped at 127, so any width past 128 repeats the sign bit instead of shifting out
    // of range.
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>((v >> (i < 127 ? i : 127)) & 1));
    return out;
}

TEST(ArrayToBits, MatchesTheIntegerReferenceAtEveryWidth) {
    std::mt19937_64 rng(7);
    for (const char* key : {"|u1", "<u2", "<u4", "<u8", "|i1", "<i2", "<i4", "<i8", "<f2", "<f4", "|V1"}) {
        const ElemInfo info = *elem_info(key);
        // Every key in this loop has a bit width divisible by 8; Bool is left to its own test.
        const std::size_t itemsize = info.bits / 8;
        for (std::size_t width = 1; width <= 100; ++width) {
            std::vector<std::uint64_t> raw(3);
            // Random values are masked to the element width. The 64-bit types skip the mask
            // because shifting 1 by 64 would be undefined.
            for (auto& r : raw) r = info.bits == 64 ? rng() : rng() & ((std::uint64_t{1} << info.bits) - 1);
            // Element 0 is all ones, so each width meets a set top bit: sign fill for signed
            // types, plain ones for unsigned ones.
            raw[0] = (info.bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << info.bits) - 1);  // all ones
            std::vector<std::byte> mem(raw.size() * itemsize);
            // memcpy takes the first itemsize bytes of each 64-bit word. These are its low-order
            // bytes only on a little-endian host.
            for (std::size_t k = 0; k < raw.size(); ++k) std::memcpy(&mem[k * itemsize], &raw[k], itemsize);
            // The leading 9 shows that array_to_bits appends after existing content rather than
            // clearing the vector.
            std::vector<std::uint8_t> bits{9};  // appended to, not replaced
            array_to_bits(info, {mem.data(), raw.size(), static_cast<std::ptrdiff_t>(itemsize), itemsize}, width, bits);
            std::vector<std::uint8_t> expect{9};
            for (std::uint64_t r : raw) {
                auto e = reference_bits(r, info.bits, info.is_signed, width);
                expect.insert(expect.end(), e.begin(), e.end());
            }
            ASSERT_EQ(bits, expect) << key << " width " << width;
        }
    }
}

TEST(ArrayToBits, BoolGivesOneBitPerElementWhateverTheWidth) {
    const std::uint8_t mem[] = {1, 0, 1, 1};
    std::vector<std::uint8_t> bits;
    // A Bool element yields exactly one bit even though the port width is 17.
    array_to_bits(*elem_info("|b1"), {(std::byte*)mem, 4, 1, 1}, 17, bits);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 1, 1}));
}

// The first element that needs more than the port's bits, against a
// reference on machine integers: unsigned up to 2^width - 1, signed down to
// -2^(width-1); Bool, full widths and zero widths always fit.
TEST(FirstUnfit, AgainstIntegerRanges) {
    struct Row {
        const char* key;
        std::size_t width;
        std::vector<std::int64_t> values;
        std::optional<std::size_t> first;
    };
    // The rows show the range a value must keep: 0 to 2^width - 1, and for signed types down to
    // -2^(width-1). At width 1, -1, 1 and 0 fit, so 2 at index 3 is the first misfit. At width 63,
    // INT64_MIN is below -2^62.
    const Row rows[] = {
        {"|u1", 4, {0, 15, 16}, 2},
        {"|u1", 8, {255, 0}, std::nullopt},
        {"|i1", 4, {-8, 7, 15}, std::nullopt},
        {"|i1", 4, {-9}, 0},
        {"|i1", 1, {-1, 1, 0, 2}, 3},
        {"<i8", 63, {std::numeric_limits<std::int64_t>::min()}, 0},
        {"<i8", 63, {-(std::int64_t{1} << 62), (std::int64_t{1} << 62)}, std::nullopt},
        {"<u8", 63, {-1}, 0},  // 2^64 - 1 as unsigned
        {"<u8", 0, {5}, std::nullopt},
        {"|b1", 1, {1, 1}, std::nullopt},
        {"<f4", 16, {0, 0x10000}, 1},  // bit patterns count as unsigned
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " width " + std::to_string(r.width));
        const ElemInfo info = *elem_info(r.key);
        // Bool reports 1 bit but still occupies one byte per element.
        const std::size_t itemsize = info.type == ElemType::Bool ? 1 : info.bits / 8;
        std::vector<std::byte> mem(r.values.size() * itemsize);
        // Only the low itemsize bytes of each int64 are stored. For "<u8", -1 is therefore read
        // back as 2^64 - 1.
        for (std::size_t k = 0; k < r.values.size(); ++k) std::memcpy(&mem[k * itemsize], &r.values[k], itemsize);
        const StridedArray a{mem.data(), r.values.size(), static_cast<std::ptrdiff_t>(itemsize), itemsize};
        EXPECT_EQ(first_unfit(info, a, r.width), r.first);
    }
}

TEST(Strides, NegativeAndWideStridesVisitIndexOrder) {
    // Elements 0, 1, 2 of a uint16 array stored backwards with a gap.
    std::uint16_t mem[6] = {0x3333, 0xAAAA, 0x2222, 0xAAAA, 0x1111, 0xAAAA};
    // The array starts at mem[4] with a stride of -4 bytes, so elements 0, 1 and 2 are mem[4],
    // mem[2] and mem[0], and the 0xAAAA slots are never visited.
    const StridedArray a{reinterpret_cast<std::byte*>(&mem[4]), 3, -4, 2};
    const ElemInfo info = *elem_info("<u2");
    std::vector<std::uint8_t> bits;
    array_to_bits(info, a, 4, bits);
    // Each element gives its low 4 bits, least significant first: 0x1111 gives 1,0,0,0, 0x2222
    // gives 0,1,0,0, and 0x3333 gives 1,1,0,0.
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0}));

    const std::vector<std::uint8_t> in{1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1};
    // The groups 1,0,1,0, then 0,1,1,0, then 1,1,1,1 read low bit first give 5, 6 and 15, in index
    // order.
    bits_into_array(info, a, 4, in);
    EXPECT_EQ(mem[4], 0x5);
    EXPECT_EQ(mem[2], 0x6);
    EXPECT_EQ(mem[0], 0xF);
    EXPECT_EQ(mem[1], 0xAAAA);  // gaps untouched
}

TEST(BitsIntoArray, GroupsBecomeNonNegativeElements) {
    std::int8_t mem[3] = {-1, -1, -1};
    const StridedArray a{reinterpret_cast<std::byte*>(mem), 3, 1, 1};
    // 10 bits in groups of 4: 1111, 0001, 10 (short last group); no sign extension
    bits_into_array(*elem_info("|i1"), a, 4, std::vector<std::uint8_t>{1, 1, 1, 1, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(mem[0], 15);
    EXPECT_EQ(mem[1], 1);
    // The short group 0,1 gives 2. The element's remaining bits are cleared, not kept from the
    // earlier -1.
    EXPECT_EQ(mem[2], 2);
}

TEST(BitsIntoArray, ElementsWithoutAGroupKeepTheirValues) {
    std::uint32_t mem[3] = {7, 7, 7};
    // Eight bits at width 8 fill only element 0's group, so elements 1 and 2 receive no group.
    bits_into_array(*elem_info("<u4"), {reinterpret_cast<std::byte*>(mem), 3, 4, 4}, 8,
                    std::vector<std::uint8_t>(8, 1));
    EXPECT_EQ(mem[0], 255u);
    EXPECT_EQ(mem[1], 7u);
    EXPECT_EQ(mem[2], 7u);
}

TEST(BitsIntoArray, ZeroWidthWritesNothing) {
    std::uint8_t mem[2] = {3, 4};
    // Zero width with no bits leaves both bytes as they were.
    bits_into_array(*elem_info("|u1"), {reinterpret_cast<std::byte*>(mem), 2, 1, 1}, 0,
                    std::vector<std::uint8_t>{});
    EXPECT_EQ(mem[0], 3);
    EXPECT_EQ(mem[1], 4);
}

TEST(RoundTrip, FullWidthElementsComeBackUnchanged) {
    std::mt19937_64 rng(11);
    for (const char* key : {"|u1", "<u2", "<u4", "<u8", "|i1", "<i2", "<i4", "<i8"}) {
        const ElemInfo info = *elem_info(key);
        const std::size_t itemsize = info.bits / 8;
        std::uint64_t src[4];
        for (auto& s : src) s = rng();
        std::vector<std::byte> a(4 * itemsize), b(4 * itemsize);
        for (int k = 0; k < 4; ++k) std::memcpy(&a[k * itemsize], &src[k], itemsize);
        std::vector<std::uint8_t> bits;
        array_to_bits(info, {a.data(), 4, static_cast<std::ptrdiff_t>(itemsize), itemsize}, info.bits, bits);
        // Writing into a zeroed buffer must restore every byte, including the set top bits of the
        // signed types.
        bits_into_array(info, {b.data(), 4, static_cast<std::ptrdiff_t>(itemsize), itemsize}, info.bits, bits);
        EXPECT_EQ(a, b) << key;
    }
}

}  // namespace
}  // namespace korvel
