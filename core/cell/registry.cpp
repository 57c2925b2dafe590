// The registry of cell kinds, derived from the kinds' descriptions.
//
// `kind_descriptions` gathers every kind's description in `Kind` order from
// the kind lists (a kind without a description does not compile).  The name
// table is built once, on first lookup, from the descriptions' fixed names
// and family tables; a name registered twice is an internal fault.
#include <algorithm>
#include <cctype>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "cell/liberty_rules.h"
#include "cell/simcells.h"
#include "cell/simlib/mod.h"

namespace korvel {

namespace {
constexpr const CellRegistration* kDescriptions[] = {
#define KORVEL_DESCRIPTION(K) &Describe<Kind::K>::spec,
    KORVEL_ALL_KINDS(KORVEL_DESCRIPTION)
#undef KORVEL_DESCRIPTION
};

constexpr bool descriptions_in_kind_order() {
    for (int k = 0; k < kKindCount; ++k)
        if (kDescriptions[k]->kind != static_cast<Kind>(k)) return false;
    return true;
}
static_assert(descriptions_in_kind_order(), "a description carries another kind's tag");

struct Registry {
    std::deque<std::string> generated;  // storage of generated names (stable addresses)
    std::deque<CellType> types;
    std::unordered_map<std::string_view, const CellType*> by_name;

    void add(std::string_view name, const CellRegistration* kind, std::uint16_t variant) {
        types.push_back({name, kind, variant});
        if (!by_name.emplace(name, &types.back()).second)
            throw InternalFault("cell type `" + std::string(name) + "` is registered twice");
    }
};

const Registry& registry() {
    static const Registry table = [] {
        Registry t;
        std::vector<CellName> names;
        for (const CellRegistration* k : kDescriptions) {
            if (!k->family) {
                for (const char* n : k->names) t.add(n, k, 0);
                continue;
            }
            names.clear();
            k->family(*k, names);
            for (CellName& n : names) t.add(t.generated.emplace_back(std::move(n.name)), k, n.variant);
        }
        return t;
    }();
    return table;
}
}  // namespace

std::span<const CellRegistration* const> kind_descriptions() { return kDescriptions; }

const CellRegistration& describe(Kind k) { return *kDescriptions[static_cast<int>(k)]; }

const CellType* lookup_cell_type(std::string_view type_name) {
    const auto& t = registry().by_name;
    auto it = t.find(type_name);
    return it == t.end() ? nullptr : it->second;
}

const CellRegistration* lookup_constructor(std::string_view type_name) {
    const CellType* t = lookup_cell_type(type_name);
    return t ? t->kind : nullptr;
}

namespace {

// Edit distance, case-insensitive: a type written in another case is near.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

bool one_of(std::string_view type, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (type == n) return true;
    return false;
}

// The Yosys pass that turns cells of this type into supported ones, as a
// sentence; empty when none applies.
std::string conversion_pass(std::string_view type) {
    if (type.starts_with("$mem")) return "Run `memory_map` to turn memories into flip-flops and logic.";
    if (one_of(type, {"$tribuf", "$_TBUF_"}))
        return "korvel simulates two values only: run `tribuf -logic` to turn tri-state buffers into logic.";
    if (one_of(type, {"$assert", "$assume", "$cover", "$live", "$fair", "$check"}))
        return "Run `chformal -remove` to drop formal properties.";
    if (type == "$fsm") return "Run `fsm_map` to turn the state machine into logic and flip-flops.";
    if (type.starts_with("$_")) return {};
    if (type.starts_with("$")) {
        const bool storage = type.find("dff") != std::string_view::npos || type.find("dlatch") != std::string_view::npos ||
                             one_of(type, {"$sr", "$ff"});
        if (storage)
            return "Run `techmap` (after `dfflegalize` to choose the flip-flop types, if wanted) to map it to "
                   "gate-level flip-flops and latches, which korvel simulates in every polarity.";
        return "Run `techmap` to map it to gate-level cells.";
    }
    return "Map the design onto supported cells (`abc -g ...`, or `dfflibmap`/`abc -liberty` with the ASAP7 "
           "library), or pass a `cell_mapping` to a supported type.";
}

// The standard-cell library a type name belongs to, by the naming of the
// open PDKs' libraries, or null: such cells come from their Liberty file,
// and the nearest built-in name would only mislead.
const char* liberty_library_of(std::string_view type) {
    static constexpr std::pair<std::string_view, const char*> prefixes[] = {
        {"sky130_fd_sc_", "SkyWater SKY130"}, {"sky130_ef_sc_", "SkyWater SKY130"},
        {"sky130_osu_sc_", "SkyWater SKY130 (OSU)"}, {"gf180mcu_", "GlobalFoundries GF180MCU"},
        {"sg13g2_", "IHP SG13G2"}, {"sg13cmos5l_", "IHP SG13CMOS5L"}, {"gscl45nm_", "GSCL 45 nm"},
    };
    for (const auto& [prefix, library] : prefixes)
        if (type.starts_with(prefix)) return library;
    // Nangate / FreePDK45 (`AND2_X1`, `DFFR_X2`): capitals and digits, then a drive strength.
    const std::size_t x = type.rfind("_X");
    if (x != std::string_view::npos && x > 0 && x + 2 < type.size() &&
        std::all_of(type.begin() + static_cast<std::ptrdiff_t>(x) + 2, type.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::all_of(type.begin(), type.begin() + static_cast<std::ptrdiff_t>(x), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return "Nangate / FreePDK45";
    return nullptr;
}

}  // namespace

std::string unsupported_cell_note(std::string_view cell, std::string_view type) {
    if (const char* library = liberty_library_of(type))
        return "Cell `" + std::string(cell) + "` has type `" + std::string(type) + "`, a cell of the " + library +
               " library, which korvel reads from its Liberty file: pass the file as `liberty=` (`--liberty` on the "
               "command line).";
    // Nearest by name among the types of the same kind of library: Yosys
    // word-level (`$x`), Yosys gate-level (`$_X_`), or a cell library.
    auto library = [](std::string_view n) { return n.starts_with("$_") ? 1 : n.starts_with("$") ? 0 : 2; };
    const bool memory = type.starts_with("$mem");
    const CellType* nearest = memory ? lookup_cell_type("$mem_v2") : nullptr;
    std::size_t best = ~std::size_t{0};
    for (const CellType& t : registry().types) {
        if (memory || library(t.name) != library(type)) continue;
        const std::size_t d = distance(type, t.name);
        if (d < best) best = d, nearest = &t;
    }
    std::string note = "Cell `" + std::string(cell) + "` has type `" + std::string(type) +
                       "`, which korvel does not simulate.";
    if (nearest) {
        note += " Nearest supported type: `" + std::string(nearest->name) + "`";
        if (nearest->kind->family == yosys_family_names)
            note += " (family `" + std::string(nearest->kind->names[0]) + "`)";
        note += ".";
    }
    if (std::string pass = conversion_pass(type); !pass.empty()) note += " " + pass;
    return note;
}

std::vector<std::pair<std::string_view, const CellRegistration*>> registered_names() {
    std::vector<std::pair<std::string_view, const CellRegistration*>> out;
    for (const CellType& t : registry().types) out.emplace_back(t.name, t.kind);
    return out;
}

}  // namespace korvel
