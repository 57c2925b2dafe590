// Array element rules (see bit.h).  Elements are loaded into and stored from a
// 64-bit word by copying `itemsize` bytes, which is exact on little-endian
// hosts for every supported width.
#include "bit.h"

#include <bit>
#include <cstring>

namespace korvel {

// Compilation stops on a big-endian host, because load and store below put an element's bytes at
// the low end of a 64-bit word by copying memory.
static_assert(std::endian::native == std::endian::little, "element keys are little-endian NumPy type strings");

// Every key in the table is exactly three characters, so any other length is rejected before the
// scan.
std::optional<ElemInfo> elem_info(std::string_view key) {
    if (key.size() != 3) return std::nullopt;
    struct Row {
        const char* key;
        ElemInfo info;
    };
    // Each row gives the type, the element width in bits, whether it is signed, and the dtype to
    // view the array as (nullptr for plain integer and Bool keys); the view keys are unsigned, so
    // their bit pattern becomes the port value.
    static constexpr Row rows[] = {
        {"|b1", {ElemType::Bool, 1, false, nullptr}},  {"|u1", {ElemType::U8, 8, false, nullptr}},
        {"<u2", {ElemType::U16, 16, false, nullptr}},  {"<u4", {ElemType::U32, 32, false, nullptr}},
        {"<u8", {ElemType::U64, 64, false, nullptr}},  {"|i1", {ElemType::I8, 8, true, nullptr}},
        {"<i2", {ElemType::I16, 16, true, nullptr}},   {"<i4", {ElemType::I32, 32, true, nullptr}},
        {"<i8", {ElemType::I64, 64, true, nullptr}},   {"<V1", {ElemType::V8, 8, false, "uint8"}},
        {"<f2", {ElemType::F16, 16, false, "uint16"}}, {"<f4", {ElemType::F32, 32, false, "uint32"}},
        // NumPy spells the one-byte void type "|V1" (a single byte has no byte
        // order); "<V1" alone would leave such arrays unusable.
        {"|V1", {ElemType::V8, 8, false, "uint8"}},
    };
    // Linear scan with exact string comparison; no two rows share a key, so at most one row
    // matches.
    for (const Row& r : rows)
        if (key == r.key) return r.info;
    return std::nullopt;
}

// The word starts at zero and at most 8 bytes are copied into its low end, so the bits above the
// element stay zero and no sign extension happens here; a two-byte element with bytes 0x34, 0x12
// loads as 0x1234.
static std::uint64_t load(const std::byte* p, std::size_t itemsize) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, itemsize < 8 ? itemsize : 8);
    return v;
}

// Only the low `itemsize` bytes of `v` are written, so any bits of `v` above the element width are
// dropped.
static void store(std::byte* p, std::size_t itemsize, std::uint64_t v) {
    std::memcpy(p, &v, itemsize < 8 ? itemsize : 8);
}

void array_to_bits(const ElemInfo& info, const StridedArray& a, std::size_t width, std::vector<std::uint8_t>& out) {
    const std::byte* p = a.data;
    if (info.type == ElemType::Bool) {
        out.reserve(out.size() + a.len);
        // A Bool element contributes 1 when its byte is nonzero, whatever `width` is.
        for (std::size_t k = 0; k < a.len; ++k, p += a.stride) out.push_back(*p != std::byte{0});
        return;
    }
    out.reserve(out.size() + a.len * width);
    const unsigned w = info.bits;
    for (std::size_t k = 0; k < a.len; ++k, p += a.stride) {
        const std::uint64_t e = load(p, a.itemsize);
        // Because load does not sign-extend, the fill comes from bit w-1 of the element rather
        // than from bit 63; an i8 holding -1 widened to width 12 yields twelve ones.
        const std::uint8_t fill = info.is_signed ? static_cast<std::uint8_t>((e >> (w - 1)) & 1) : 0;
        // Bits below min(width, w) come from the element and the rest are fill; a u8 holding 22
        // (10110b) at width 4 gives 0, 1, 1, 0, so the top bit is cut off.
        const std::size_t own = width < w ? width : w;
        for (std::size_t i = 0; i < own; ++i) out.push_back(static_cast<std::uint8_t>((e >> i) & 1));
        for (std::size_t i = own; i < width; ++i) out.push_back(fill);
    }
}

std::optional<std::size_t> first_unfit(const ElemInfo& info, const StridedArray& a, std::size_t width) {
    const unsigned w = info.bits;
    // Bool elements, a zero width and a width at or above the element's own always fit, so no
    // element is read.
    if (info.type == ElemType::Bool || width == 0 || width >= w) return std::nullopt;
    const std::byte* p = a.data;
    for (std::size_t k = 0; k < a.len; ++k, p += a.stride) {
        std::uint64_t e = load(p, a.itemsize);
        // The high bits are set so that `e` becomes the 64-bit two's complement of the value; then
        // `~e` has ones exactly where `e` has zeros.
        if (info.is_signed && ((e >> (w - 1)) & 1)) {
            // Negative: it fits when bits width-1 .. w-1 are all ones.
            if (w < 64) e |= ~std::uint64_t{0} << w;
            // With i8 -4 (11111100b) at width 3, `~e` is 011b, and shifting right by 2 leaves 0,
            // so it fits. At width 2, shifting right by 1 leaves 1, so it does not fit.
            if ((~e >> (width - 1)) != 0) return k;
        } else if ((e >> width) != 0) {
            // A value with its sign bit clear is checked as unsigned: any set bit at or above
            // `width` makes it unfit, so u8 8 fails at width 3.
            return k;
        }
    }
    return std::nullopt;
}

void bits_into_array(const ElemInfo& info, const StridedArray& a, std::size_t width,
                     std::span<const std::uint8_t> bits) {
    std::byte* p = a.data;
    if (info.type == ElemType::Bool) {
        // Only as many elements as there are bits are written; the remaining elements keep their
        // values.
        const std::size_t n = a.len < bits.size() ? a.len : bits.size();
        for (std::size_t k = 0; k < n; ++k, p += a.stride) *p = std::byte{static_cast<unsigned char>(bits[k] != 0)};
        return;
    }
    // A zero width returns before the group count, which would otherwise divide by zero.
    if (width == 0) return;
    // The group count is rounded up: 10 bits at width 4 make 3 groups, and the last group has 2
    // bits with zeros above them.
    const std::size_t groups = (bits.size() + width - 1) / width;
    const std::size_t n = a.len < groups ? a.len : groups;
    for (std::size_t k = 0; k < n; ++k, p += a.stride) {
        const std::size_t begin = k * width;
        const std::size_t end = begin + width < bits.size() ? begin + width : bits.size();
        std::uint64_t v = 0;
        // Stopping at 64 bits keeps every shift within the 64-bit word.
        for (std::size_t i = begin; i < end && i - begin < 64; ++i)
            v |= static_cast<std::uint64_t>(bits[i] & 1) << (i - begin);
        store(p, a.itemsize, v);
    }
}

}  // namespace korvel
