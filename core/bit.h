// Array element rules: how the elements of a port's array become the port's
// bits and back.
//
// An array is described by its element type key (NumPy's type string such as
// "<u4") and a strided view of its memory; the rules here never touch Python.
// A bit vector holds one byte per bit, 0 or 1, least significant first.
//
//   array to bits: every element contributes `width` bits, its two's
//   complement pattern, zero-extended (unsigned types) or sign-extended
//   (signed types) past the element type's own width, truncated below it.
//   bits into array: the vector is cut into groups of `width` bits; group k
//   becomes element k as a non-negative number (no sign extension).
//
// Boolean arrays ("|b1") carry one bit per element whatever the width.
// The view keys ("<V1" or "|V1", "<f2", "<f4") are handled as the unsigned type
// of the same size: the port value is the element's bit pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvel {

enum class ElemType : std::uint8_t { Bool, U8, U16, U32, U64, I8, I16, I32, I64, V8, F16, F32 };

struct ElemInfo {
    ElemType type;
    std::uint8_t bits;      // W: width of the element type (1 for Bool)
    bool is_signed;
    const char* view;       // dtype name to view the array as first, or nullptr
};

// The conversion of an element type key; nullopt for every unsupported key.
std::optional<ElemInfo> elem_info(std::string_view key);

// Elements in index order: element k lives at data + k * stride, and is
// `itemsize` bytes long in the host's (little-endian) byte order.
struct StridedArray {
    std::byte* data;
    std::size_t len;
    std::ptrdiff_t stride;
    std::size_t itemsize;
};

// Appends len * width bits (len bits for Bool) to `out`.
void array_to_bits(const ElemInfo& info, const StridedArray& a, std::size_t width, std::vector<std::uint8_t>& out);

// The index of the first element whose value needs more than `width` bits:
// above 2^width - 1, or, for a signed type, below -2^(width-1) (so -1 still
// means all ones).  The view keys' bit patterns count as unsigned; Bool
// elements and widths at or above the element type's own always fit, and so
// does everything on a zero-width port.  nullopt when every element fits.
std::optional<std::size_t> first_unfit(const ElemInfo& info, const StridedArray& a, std::size_t width);

// Writes element k from group k of `bits` while both exist; other elements
// keep their values.  The caller makes sure `width` is not above the element
// type's own width (Bool ignores `width`); a zero width writes nothing.
void bits_into_array(const ElemInfo& info, const StridedArray& a, std::size_t width,
                     std::span<const std::uint8_t> bits);

}  // namespace korvel
