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
// records it with its pin's role and tracks the largest one; the design sizes its store from it, so the
// evaluation pass never needs a bounds check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cell/kinds.h"
#include "failure.h"
#include "netlist/netlist.h"
#include "engine/signal.h"

namespace korvel {

struct CellInstance {
    Kind kind;
    std::uint8_t flags = 0;   // decoded parameter flags, meaning per kind
    std::uint16_t aux = 0;    // small per-kind field
    std::uint32_t pin[5] = {};
};
static_assert(sizeof(CellInstance) == 24, "cell records must stay small: the pass streams them");

// Pin name -> net ids (least significant first), ordered by name.
using Connections = std::map<std::string, std::vector<std::uint32_t>, std::less<>>;
// Parameter name -> unsigned 32-bit value, ordered by name.
using Parameters = std::map<std::string, std::uint32_t, std::less<>>;

// ---------------------------------------------------------------------------
// Kind descriptions.
//
// Each kind is described once, next to its evaluation rule: the type names it
// answers to, its pins (name, direction, single bit or list; inputs first,
// then outputs), the model that defines its meaning, and how its record is
// built.  Everything else derives from the description: the registry, the
// per-cell pin roles (the builder records the role of every net a
// constructor takes), the truth-table eligibility of the pass, and the
// registry tests.

enum class PinRole : std::uint8_t { Input, Output };
enum class PinWidth : std::uint8_t { Bit, List };

// `clock` marks an edge clock input: the clock of a flip-flop or of a
// memory port, or the clock a clock gate passes on (clock_network.h).
// `stored` marks an output that holds the cell's stored state (a flip-flop's
// or latch's Q): the cell order stops there, as a register boundary.
struct PinSpec {
    const char* name;
    PinRole role;
    PinWidth width;
    bool clock = false;
    bool stored = false;
};
constexpr PinSpec in(const char* name) { return {name, PinRole::Input, PinWidth::Bit}; }
constexpr PinSpec out(const char* name) { return {name, PinRole::Output, PinWidth::Bit}; }
constexpr PinSpec in_list(const char* name) { return {name, PinRole::Input, PinWidth::List}; }
constexpr PinSpec out_list(const char* name) { return {name, PinRole::Output, PinWidth::List}; }
constexpr PinSpec clk(const char* name) { return {name, PinRole::Input, PinWidth::Bit, true}; }
constexpr PinSpec clk_list(const char* name) { return {name, PinRole::Input, PinWidth::List, true}; }
constexpr PinSpec stored(const char* name) { return {name, PinRole::Output, PinWidth::Bit, false, true}; }
constexpr PinSpec stored_list(const char* name) { return {name, PinRole::Output, PinWidth::List, false, true}; }

// One net of one pin of a built cell, with the pin's role, and whether the
// pin is an edge clock input.
struct CellNet {
    std::uint32_t net;
    PinRole role;
    bool clock = false;
};

struct CellBuilder;
struct CellRegistration;

// A generated type name and the variant its constructor reads (polarities,
// reset values: whatever the family's table encodes).
struct CellName {
    std::string name;
    std::uint16_t variant = 0;
};
// Appends a family's names, generated from its table (and from the
// description's `names`, which are then the stems the table expands).
using NameTable = void (*)(const CellRegistration& kind, std::vector<CellName>& out);

using CellConstructor = CellInstance (*)(const Connections&, const Parameters&, CellBuilder&);
// Where a built single-bit record keeps its kept levels: the index of the
// first in `first`, the count returned.
using KeptLevels = std::uint32_t (*)(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first);

// The description of one kind.  `build` null means the standard single-bit
// record (see `build_bit_record`); `levels` is the number of kept levels of
// a clocked single-bit kind built that way; `keeps_state` marks a kind whose
// outputs depend on more than its current inputs (a latch keeps no level
// but holds its output); `clock_gate` marks a kind whose output is its clock
// input, gated: a change of the output is caused by a change of that clock
// (its enable is latched while the clock is at its passing level).
struct CellRegistration {
    Kind kind;
    const char* model;                   // what defines the kind's meaning
    std::span<const PinSpec> pins;       // inputs first, then outputs
    std::span<const char* const> names;  // fixed names (variant 0), or the family's stems
    NameTable family = nullptr;          // names generated from a table
    CellConstructor build = nullptr;
    std::uint8_t levels = 0;
    bool keeps_state = false;
    bool clock_gate = false;
    // Every input but the clock acts only at the clock's arrival (a flip-flop
    // without asynchronous pins): a change of one alone changes nothing.
    bool edge_inputs = false;
    // Where a record of this kind keeps its levels, for a kind whose record is
    // not the standard one (null: the standard record's last word).
    KeptLevels kept_levels_at = nullptr;

    // Builds one cell: the kind's constructor under `b`, which records the
    // role of every net taken and rejects pins the description does not list.
    CellInstance construct(const Connections& c, const Parameters& p, CellBuilder& b,
                           std::uint16_t variant = 0) const;

    // The kept levels of a built single-bit record of this kind (count; the
    // first in `first`): the description is what knows its record layout.
    std::uint32_t kept_levels(const CellInstance& c, const std::uint32_t* pool, std::uint32_t& first) const;

    const PinSpec* pin(std::string_view name) const;
    int count(PinRole role) const;
    bool single_bit() const;
    // Single-bit, stateless, one output and at most four inputs, built as the
    // standard record (inputs in pin[0..n-1], output in pin[n]).
    bool truth_table_eligible() const;
};

// The standard single-bit record: the description's pins in order (an
// unconnected output is the constant net 0, see `CellBuilder::bit`), then the index of the first kept level when the kind
// keeps levels (each starts, and resets to, 0: "not seen active").  Up to
// five words stay in the record's slots; more go to the pool, slot 0 holding
// their offset.  `flags` holds the name's variant.
CellInstance build_bit_record(const Connections& c, const Parameters& p, CellBuilder& b);

// Where a single-bit record with `words` words keeps them.
inline const std::uint32_t* bit_words(const CellInstance& c, const std::uint32_t* pool, int words) {
    return words <= 5 ? c.pin : pool + c.pin[0];
}

// What a constructor uses to build its record: pin and parameter lookups with
// the contract's failures, the net-id pool and the level array.  Every pin
// lookup is checked against the kind's description (an unlisted pin, or a
// list read from a single-bit pin, is an internal fault) and records the
// nets it returns with their role.
struct CellBuilder {
    // A single-bit pin: the first net of its connection.  An unconnected
    // pin (absent, or an empty bit list) is legal for an output: it gets the
    // constant net 0, which no write changes, so the value goes nowhere.
    // For an input it is `unconnected_input`.
    std::uint32_t bit(const Connections& c, std::string_view pin);
    // A multi-bit pin, copied to the pool.  Returns the pool offset
    // and stores the length in `len`.
    std::uint32_t list(const Connections& c, std::string_view pin, std::uint32_t& len);
    // A multi-bit pin's nets, recorded but not copied.  An empty list is a
    // zero-width pin; an absent pin has no nets either, and an absent input
    // is `unconnected_input`.
    const std::vector<std::uint32_t>& nets(const Connections& c, std::string_view pin);
    // The net of an input bit with nothing connected: net 0 when
    // `unconnected_inputs_read_zero` (counted in `zeroed_inputs`); otherwise
    // also net 0, and the first such pin of the cell under construction is
    // kept in `unconnected` for the caller to report.
    std::uint32_t unconnected_input(std::string_view pin);
    // Appends raw words (net ids when `nets` is true) to the pool; returns the offset.
    std::uint32_t push(std::span<const std::uint32_t> words, bool nets = true);
    // A required parameter ("no entry found for key" when missing).
    static std::uint32_t param(const Parameters& p, std::string_view name);
    // An optional flag parameter: nonzero means true; missing means false.
    static bool flag(const Parameters& p, std::string_view name);
    // A new kept level: its value at construction and the value `reset` gives it.
    std::uint32_t level(std::uint8_t initial, std::uint8_t after_reset);

    // The kind being built and the variant of its type name.
    const CellRegistration& kind() const { return *current_; }
    std::uint16_t variant() const { return variant_; }

    std::vector<std::uint32_t>& pool;
    std::vector<std::uint8_t>& level_init;
    std::vector<std::uint8_t>& level_reset;
    // Per-cell pin roles, one group per built cell (see CellList); may be null.
    std::vector<std::uint32_t>* cell_net_offsets = nullptr;
    std::vector<CellNet>* cell_nets = nullptr;
    std::uint64_t max_net = 1;  // largest net id seen (the constants always exist)
    // Unconnected inputs: read as 0 (as undefined bits mapped to 0 are), or
    // reported.  `unconnected` is the first unreported pin; the caller clears it.
    bool unconnected_inputs_read_zero = false;
    std::size_t zeroed_inputs = 0;
    std::string unconnected;
    // The netlist cell's parameters as written, for the few kinds that need a
    // value wider than 32 bits (a register's reset value).  May be null.
    const Attributes* raw_parameters = nullptr;
    // Pool words shared by every cell of a kind (a Liberty kind's program),
    // by kind, for the build under way.
    std::unordered_map<const void*, std::uint32_t> shared_words;

    void note_net(std::uint32_t n) {
        if (n > max_net) max_net = n;
    }

    // Set by CellRegistration::construct for the duration of one constructor.
    const CellRegistration* current_ = nullptr;
    std::uint16_t variant_ = 0;

private:
    const PinSpec& checked(std::string_view pin, PinWidth width) const;
    void record(std::uint32_t net, const PinSpec& pin);
};

// One registered type name: the kind's description and the name's variant.
struct CellType {
    std::string_view name;
    const CellRegistration* kind;
    std::uint16_t variant;

    CellInstance construct(const Connections& c, const Parameters& p, CellBuilder& b) const {
        return kind->construct(c, p, b, variant);
    }
};

// Every kind's description, in `Kind` order (cell/registry.cpp).
std::span<const CellRegistration* const> kind_descriptions();
const CellRegistration& describe(Kind k);

// Exact, case-sensitive lookup of a cell type name; nullptr when unknown.
const CellType* lookup_cell_type(std::string_view type_name);
// The kind's description of a type name; nullptr when unknown.
const CellRegistration* lookup_constructor(std::string_view type_name);
// A hint for a netlist cell whose type is not registered: the cell, the
// nearest supported type (and its family), and the Yosys pass that would
// convert the type into supported ones, where one exists.
std::string unsupported_cell_note(std::string_view cell, std::string_view type);
// Every registered name with its kind's description (for tests and tools).
std::vector<std::pair<std::string_view, const CellRegistration*>> registered_names();

// Declares a kind's description: `Describe<Kind::K>::spec`.  PINS and NAMES
// are parenthesised lists; the optional fields follow as designated
// initialisers (`.build = make_x`, `.levels = 1`).
template <Kind K>
struct Describe;

#define KORVEL_UNPAREN(...) __VA_ARGS__
#define KORVEL_DESCRIBE(K, MODEL, PINS, NAMES, ...)                                         \
    template <>                                                                             \
    struct Describe<Kind::K> {                                                              \
        static constexpr PinSpec pins[] = {KORVEL_UNPAREN PINS};                            \
        static constexpr const char* names[] = {KORVEL_UNPAREN NAMES};                      \
        static constexpr CellRegistration spec{                                             \
            .kind = Kind::K, .model = MODEL, .pins = pins, .names = names __VA_OPT__(, ) __VA_ARGS__}; \
    };
// The same for a family whose names come from a table (no fixed names).
#define KORVEL_DESCRIBE_FAMILY(K, MODEL, PINS, TABLE, ...)                                  \
    template <>                                                                             \
    struct Describe<Kind::K> {                                                              \
        static constexpr PinSpec pins[] = {KORVEL_UNPAREN PINS};                            \
        static constexpr CellRegistration spec{                                             \
            .kind = Kind::K, .model = MODEL, .pins = pins, .family = TABLE __VA_OPT__(, ) __VA_ARGS__}; \
    };
// A family whose table expands stems (ASAP7 drive strengths -> full names).
#define KORVEL_DESCRIBE_STEMS(K, MODEL, PINS, STEMS, TABLE, ...)                            \
    template <>                                                                             \
    struct Describe<Kind::K> {                                                              \
        static constexpr PinSpec pins[] = {KORVEL_UNPAREN PINS};                            \
        static constexpr const char* names[] = {KORVEL_UNPAREN STEMS};                      \
        static constexpr CellRegistration spec{                                             \
            .kind = Kind::K, .model = MODEL, .pins = pins, .names = names, .family = TABLE __VA_OPT__(, ) __VA_ARGS__}; \
    };

// The state one evaluation pass works on.  `get`, `set` and `sampled` are the
// store's hot accessors over raw pointers held in this object, with the
// `changed` flag kept locally until the pass ends; `s` is the store itself,
// for rules that use its multi-net helpers.  Over a lane store (V a word, one
// bit per lane), `changed` is the mask of lanes changed, and writes, net
// values and kept levels alike, reach only the lanes still settling: rules
// write kept levels through `keep`.
template <class V>
struct Eval {
    SignalStore<V>& s;
    const std::uint32_t* pool;
    V* levels;
    typename SignalStore<V>::Raw r = s.raw();
    std::conditional_t<SignalStore<V>::kLanes, V, bool> changed{};

    V get(NetId n) const { return r.values[n]; }

    // The write protocol of the store (SignalStore::Raw::write).
    void set(NetId n, V v) {
        if constexpr (SignalStore<V>::kLanes) changed |= r.write(n, v);
        else if (r.write(n, v)) changed = true;
    }

    V sampled(NetId n) const { return r.sampled(n); }

    // A kept level takes v (in the lanes still settling).
    void keep(V& level, V v) const {
        if constexpr (SignalStore<V>::kLanes) level = (level & ~r.live) | (v & r.live);
        else level = v;
    }
};

}  // namespace korvel
