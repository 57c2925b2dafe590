// Toggle counts grouped by scope, as `HardwareDesign.toggle_count` returns
// them and `korvel._engine.Batch.toggle_count` too: one entry per scope
// (its dotted path, "" for the top level) holding either a dict of the
// scope's signals (by_net) or one value for the whole scope.  A signal's count
// is the sum over its nets, a scope's the sum over its signals.
//
// Two groupings of a scope's activity: by name (a net counts in the scope of
// every named signal holding it, so a net with names in two scopes counts in
// both and a net without a name in none), and by driver (every net but the
// constants counts once, in the scope of the cell driving it, or at the top
// level when no cell drives it: the values add up to the design's total).
//
// What is counted: every change (`all`), the functional ones (the settled
// value differs from the one at the previous settle) or the glitches (the
// rest).
//
// Header only: it serves both extension binaries.  A count may be one number
// or several (one per lane); `Counts` says how many and how they become a
// Python value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/error.h"

#include "design/design.h"

namespace korvel::py {

enum class ToggleCategory { Rising, Falling, Total };

// "rising", "falling" or "total"; ValueError "Invalid toggle category `x`" otherwise.
inline ToggleCategory toggle_category(const std::string& category) {
    if (category == "rising") return ToggleCategory::Rising;
    if (category == "falling") return ToggleCategory::Falling;
    if (category == "total") return ToggleCategory::Total;
    raise(PyExc_ValueError, "Invalid toggle category `" + category + "`");
}

enum class ToggleKind { All, Functional, Glitch };

// "all", "functional" or "glitch"; ValueError "Invalid toggle kind `x`" otherwise.
inline ToggleKind toggle_kind(const std::string& kind) {
    if (kind == "all") return ToggleKind::All;
    if (kind == "functional") return ToggleKind::Functional;
    if (kind == "glitch") return ToggleKind::Glitch;
    raise(PyExc_ValueError, "Invalid toggle kind `" + kind + "`");
}

// "name" or "driver"; ValueError otherwise.
inline bool toggle_by_driver(const std::string& group) {
    if (group == "name") return false;
    if (group == "driver") return true;
    raise(PyExc_ValueError, "Invalid toggle grouping `" + group + "` (expected \"name\" or \"driver\")");
}

// The count of one net for a category and kind, from its rises and falls,
// all and functional.
inline std::uint64_t toggle_select(ToggleCategory category, ToggleKind kind, std::uint64_t rising,
                                   std::uint64_t falling, std::uint64_t functional_rising,
                                   std::uint64_t functional_falling) {
    std::uint64_t r = rising, f = falling;
    if (kind == ToggleKind::Functional) r = functional_rising, f = functional_falling;
    else if (kind == ToggleKind::Glitch) r -= functional_rising, f -= functional_falling;
    switch (category) {
        case ToggleCategory::Rising: return r;
        case ToggleCategory::Falling: return f;
        case ToggleCategory::Total: return r + f;
    }
    return 0;
}

inline Ref toggle_str(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// `width` counts per value; add(net, acc) adds the net's counts to acc[0..width);
// value(acc) is the Python object for acc[0..width).
template <class Add, class Value>
Ref toggle_groups(const NetlistRecord& netlist, bool by_net, std::size_t width, Add&& add, Value&& value) {
    struct Entry {
        std::string_view name;
        std::size_t at;  // offset of its counts in `sums`
    };
    std::vector<std::uint64_t> sums(netlist.signal_count() * width, 0);
    std::unordered_map<ScopePath, std::vector<Entry>, ScopePathHash> groups;
    for (std::size_t i = 0; i < netlist.signal_count(); ++i) {
        const NetlistRecord::Signal sig = netlist.signal(i);
        std::uint64_t* acc = sums.data() + i * width;
        for (NetId n : sig.nets) add(n, acc);
        groups[sig.scope].push_back({sig.name, i * width});
    }
    Ref result = check(PyDict_New());
    std::vector<std::uint64_t> scope_sum(width);
    for (const auto& [scope, signals] : groups) {
        Ref key = toggle_str(join_scope(scope));
        Ref entry;
        if (by_net) {
            entry = check(PyDict_New());
            for (const Entry& e : signals) {
                Ref k = toggle_str(e.name);
                Ref v = value(static_cast<const std::uint64_t*>(sums.data() + e.at));
                check(PyDict_SetItem(entry.get(), k.get(), v.get()));
            }
        } else {
            std::fill(scope_sum.begin(), scope_sum.end(), 0);
            for (const Entry& e : signals)
                for (std::size_t k = 0; k < width; ++k) scope_sum[k] += sums[e.at + k];
            entry = value(static_cast<const std::uint64_t*>(scope_sum.data()));
        }
        check(PyDict_SetItem(result.get(), key.get(), entry.get()));
    }
    return result;
}

// The by-driver grouping: one value per scope that drives a net (and the
// top level, always listed).
template <class Add, class Value>
Ref toggle_groups_by_driver(const Design& design, std::size_t width, Add&& add, Value&& value) {
    const std::vector<const ScopePath*> drivers = design.driver_scopes();
    static const ScopePath top;
    std::unordered_map<ScopePath, std::vector<std::uint64_t>, ScopePathHash> sums;
    sums[top].assign(width, 0);
    for (NetId n = 2; n < drivers.size(); ++n) {
        std::vector<std::uint64_t>& acc = sums[drivers[n] ? *drivers[n] : top];
        if (acc.empty()) acc.assign(width, 0);
        add(n, acc.data());
    }
    Ref result = check(PyDict_New());
    for (const auto& [scope, acc] : sums) {
        Ref key = toggle_str(join_scope(scope));
        Ref v = value(static_cast<const std::uint64_t*>(acc.data()));
        check(PyDict_SetItem(result.get(), key.get(), v.get()));
    }
    return result;
}

}  // namespace korvel::py
