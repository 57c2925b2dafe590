// The netlist model: the Yosys JSON netlist format read into plain records.
//
// Every map keeps its entries in the order their keys first appeared in the
// file; a key met again replaces the value in place.  The reader
// (`read_netlist`) is a single pass from bytes into these records, with no
// intermediate document tree; its errors carry the line and column of the
// offending input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure.h"

namespace korvel {

// An insertion-ordered map from text keys to values.  Small maps (the pins and
// parameters of a cell) are searched linearly; larger ones build a hash index
// of entry positions on demand, so no key is ever copied.
template <class V>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(const OrderedMap& other) : entries_(other.entries_) {}
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(const OrderedMap& other) {
        entries_ = other.entries_;
        index_.clear();
        return *this;
    }
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const value_type& at_index(std::size_t i) const { return entries_[i]; }
    void reserve(std::size_t n) { entries_.reserve(n); }

    V* find(std::string_view key) {
        std::size_t i = position(key);
        return i == npos ? nullptr : &entries_[i].second;
    }
    const V* find(std::string_view key) const {
        std::size_t i = position(key);
        return i == npos ? nullptr : &entries_[i].second;
    }
    bool contains(std::string_view key) const { return position(key) != npos; }

    // Inserts, or replaces the value of an existing key at its first position.
    V& insert_or_assign(std::string key, V value) {
        std::size_t i = position(key);
        if (i != npos) {
            entries_[i].second = std::move(value);
            return entries_[i].second;
        }
        entries_.emplace_back(std::move(key), std::move(value));
        index_add(entries_.size() - 1);
        return entries_.back().second;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t position(std::string_view key) const;

private:
    static constexpr std::size_t kLinearLimit = 16;
    void index_add(std::size_t i) const;
    void rebuild_index() const;

    std::vector<value_type> entries_;
    // Open-addressing table of entry positions + 1 (0 = empty slot); built
    // lazily once the map outgrows a linear search.
    mutable std::vector<std::uint32_t> index_;
};

enum class PortDirection : std::uint8_t { Input, Output, Inout };

const char* direction_name(PortDirection d);  // "input", "output", "inout"

// One element of a `bits` or `connections` array: a net number or a constant.
struct BitVal {
    enum class Kind : std::uint8_t { Net, Zero, One, X, Z };
    Kind kind = Kind::Net;
    std::uint64_t net = 0;  // only for Kind::Net

    static BitVal of_net(std::uint64_t n) { return {Kind::Net, n}; }
    static BitVal constant(Kind k) { return {k, 0}; }
    bool operator==(const BitVal&) const = default;
};

// The value of a parameter or attribute: a number (`N`) or a text (`S`).
struct AttributeVal {
    bool is_number = false;
    std::uint64_t number = 0;
    std::string text;

    static AttributeVal of_number(std::uint64_t n) { return {true, n, {}}; }
    static AttributeVal of_text(std::string s) { return {false, 0, std::move(s)}; }

    // The value as an unsigned 32-bit number; false when it is not one.
    bool as_u32(std::uint32_t& out) const;
    // The value as a textual name (one trailing blank removed); false when it
    // is not textual (a number, empty, or only the characters 0, 1, x and z).
    bool as_name(std::string_view& out) const;
    // The full bit string of a value of any width, least significant bit
    // first: a text of the digits 0 and 1 (most significant first, optional
    // leading "+"; empty text gives no bits), or the 64 bits of a number.
    // False, with `lsb_first` emptied, for any other text (x, z, names).
    bool as_bits(std::vector<std::uint8_t>& lsb_first) const;
    // The debug form used by diagnostics: N(5) or S("text") with escapes.
    std::string debug() const;
    bool operator==(const AttributeVal&) const = default;
};

using Attributes = OrderedMap<AttributeVal>;

struct Port {
    PortDirection direction = PortDirection::Input;
    std::vector<BitVal> bits;
    std::int64_t offset = 0;
    std::uint64_t upto = 0;
    std::uint64_t is_signed = 0;  // field "signed"
};

struct Cell {
    std::uint64_t hide_name = 0;
    std::string type;
    Attributes parameters;
    Attributes attributes;
    OrderedMap<PortDirection> port_directions;
    OrderedMap<std::vector<BitVal>> connections;
};

struct Memory {
    std::uint64_t hide_name = 0;
    Attributes attributes;
    std::uint64_t width = 0;
    std::uint64_t size = 0;
    std::int64_t start_offset = 0;  // the first word's index; negative for `[-2:1]`
};

struct Netname {
    std::uint64_t hide_name = 0;
    std::vector<BitVal> bits;
    std::int64_t offset = 0;
    std::uint64_t upto = 0;
    std::uint64_t is_signed = 0;  // field "signed"
    Attributes attributes;
};

struct Module {
    Attributes attributes;
    Attributes parameter_default_values;
    OrderedMap<Port> ports;
    OrderedMap<Cell> cells;
    OrderedMap<Memory> memories;
    OrderedMap<Netname> netnames;
};

struct Netlist {
    std::string creator;
    OrderedMap<Module> modules;
};

// `text` between double quotes with the escapes of the diagnostics' debug form
// (\" \\ \n \t \r \0, \u{..} for other control characters).
std::string debug_quoted(std::string_view text);

// Maps every undefined bit of every module to 0, as Yosys's `setundef -zero`
// does: "x" and "z" in the bits of ports, net names and cell connections, and
// the x and z digits of bit-string parameters (texts of only 0, 1, x and z;
// names are left alone).  Attributes are left alone.  Returns the number of
// bits mapped in ports, cell connections and parameters (a net name's bits
// repeat bits counted there and are not counted again).
std::size_t map_undefined_bits(Netlist& netlist);

// Reads the complete content of a netlist file.  Pure function of the bytes.
Result<Netlist> read_netlist(std::string_view bytes);

// Writes the model back as compact JSON text (keys in declaration order,
// every field written).  Used by the netlist export.
std::string write_netlist_json(const Netlist& netlist);
// The same text handed to `sink` in consecutive slices (about a megabyte each).
void write_netlist_json(const Netlist& netlist, const std::function<void(std::string_view)>& sink);

}  // namespace korvel

#include "netlist/netlist_map.inl"
