// The registry of cell kinds, derived from the kinds' descriptions.
//
// `kind_descriptions` gathers every kind's description in `Kind` order from
// the kind lists (a kind without a description does not compile).  The name
// table is built once, on first lookup, from the descriptions' fixed names
// and family tables; a name registered twice is an internal fault.
#include <deque>
#include <mutex>
#include <unordered_map>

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

std::vector<std::pair<std::string_view, const CellRegistration*>> registered_names() {
    std::vector<std::pair<std::string_view, const CellRegistration*>> out;
    for (const CellType& t : registry().types) out.emplace_back(t.name, t.kind);
    return out;
}

}  // namespace korvel
