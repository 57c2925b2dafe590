// CellInstance records, the registry of cell kinds and the constructor contract.
//
// A design holds its cells as one contiguous array of fixed-size `CellInstance`
// records, dispatched by a switch on `CellInstance::kind`.  A record has five 32-bit
// slots whose meaning belongs to the kind:
//   * single-bit kinds with at most five pins keep their net ids in the slots,
//     inputs first, outputs last;
//   * single-bit kinds with more pins keep, in slot 0, the offset of their pins
//     in the design's net-id pool (same order);
//   * word-level kinds keep pool offsets, list lengths and single-bit nets.
// Kept levels of clocked kinds (the clock level seen at the previous
// evaluation, and so on) live in the design's level array, indexed by a slot;
// each level carries the value `reset` gives it.
//
// Every net id that reaches a record passes through `CellBuilder`, which
// tracks the largest one; the design sizes its store from it, so the
// evaluation pass never needs a bounds check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cell/kinds.h"
#include "failure.h"
#include "netlist.h"
#include "signal.h"

namespace korvel {

struct CellInstance {
    Kind kind;
    std::uint8_t flags = 0;   // decoded parameter flags, meaning per kind
    std::uint16_t aux = 0;    // small per-kind field
    std::uint32_t pin[5] = {};
};
static_assert(sizeof(CellInstance) == 24, "cell records must stay small: the pass streams them");

// How a cell uses one of its nets.
enum class PinRole : std::uint8_t { Input, Output };
struct CellNet {
    std::uint32_t net;
    PinRole role;
};

// Pin name -> net ids (least significant first), ordered by name.
using Connections = std::map<std::string, std::vector<std::uint32_t>, std::less<>>;
// Parameter name -> unsigned 32-bit value, ordered by name.
using Parameters = std::map<std::string, std::uint32_t, std::less<>>;

// What a constructor uses to build its record: pin and parameter lookups with
// the contract's failures, the net-id pool and the level array.
class CellBuilder {
public:
    // A required single-bit pin: the first net of its connection.
    // Missing: "no entry found for key"; empty: index out of range.
    std::uint32_t bit(const Connections& c, std::string_view pin);
    // The optional output `Y` of single-bit combinational kinds: net 0 when absent.
    std::uint32_t optional_bit(const Connections& c, std::string_view pin);
    // A required multi-bit pin, copied to the pool.  Returns the pool offset
    // and stores the length in `len`.
    std::uint32_t list(const Connections& c, std::string_view pin, std::uint32_t& len);
    // Appends raw words (net ids when `nets` is true) to the pool; returns the offset.
    std::uint32_t push(std::span<const std::uint32_t> words, bool nets = true);
    // A required parameter ("no entry found for key" when missing).
    static std::uint32_t param(const Parameters& p, std::string_view name);
    // An optional flag parameter: nonzero means true; missing means false.
    static bool flag(const Parameters& p, std::string_view name);
    // A new kept level: its value at construction and the value `reset` gives it.
    std::uint32_t level(std::uint8_t initial, std::uint8_t after_reset);

    std::vector<std::uint32_t>& pool;
    std::vector<std::uint8_t>& level_init;
    std::vector<std::uint8_t>& level_reset;
    std::uint64_t max_net = 1;  // largest net id seen (the constants always exist)
    // The netlist cell's parameters as written, for the few kinds that need a
    // value wider than 32 bits (a register's reset value).  May be null.
    const Attributes* raw_parameters = nullptr;

    void note_net(std::uint32_t n) {
        if (n > max_net) max_net = n;
    }
};

using CellConstructor = CellInstance (*)(const Connections&, const Parameters&, CellBuilder&);

// One kind's static registration: the names it answers to and its
// constructor.  Each kind's definition declares one; they link themselves
// into a list at load time, and the registry is built from that list on first
// lookup.
struct CellRegistration {
    template <std::size_t N>
    CellRegistration(const char* const (&names)[N], Kind kind, CellConstructor ctor)
        : names(names), name_count(N), kind(kind), construct(ctor) {
        link();
    }

    const char* const* names;
    std::size_t name_count;
    Kind kind;
    CellConstructor construct;
    const CellRegistration* next = nullptr;

private:
    void link();
};

// Exact, case-sensitive lookup of a cell type name; nullptr when unknown.
const CellRegistration* lookup_constructor(std::string_view type_name);
// Every registered name with its registration (for tests and tools).
std::vector<std::pair<std::string_view, const CellRegistration*>> registered_names();

// The state one evaluation pass works on.  `get`, `set` and `sampled` are the
// store's hot accessors over raw pointers held in this object, with the
// `changed` flag kept locally until the pass ends; `s` is the store itself,
// for rules that use its multi-net helpers.
template <class V>
struct Eval {
    SignalStore<V>& s;
    const std::uint32_t* pool;
    V* levels;
    typename SignalStore<V>::Raw r = s.raw();
    bool changed = false;

    V get(NetId n) const { return r.values[n]; }

    // The write protocol of the store (SignalStore::Raw::write).
    void set(NetId n, V v) {
        if (r.write(n, v)) changed = true;
    }

    V sampled(NetId n) const { return r.sampled(n); }
};

}  // namespace korvel
