// Toggle counts grouped by scope, as `HardwareDesign.toggle_count` returns
// them and `korvel._engine.Batch.toggle_count` too: one entry per scope
// (its dotted path, "" for the top level) holding either a dict of the
// scope's signals (by_net) or one value for the whole scope.  A signal's count
// is the sum over its nets, a scope's the sum over its signals.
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

#include "design.h"

namespace korvel::py {

enum class ToggleCategory { Rising, Falling, Total };

// "rising", "falling" or "total"; ValueError "Invalid toggle category `x`" otherwise.
inline ToggleCategory toggle_category(const std::string& category) {
    if (category == "rising") return ToggleCategory::Rising;
    if (category == "falling") return ToggleCategory::Falling;
    if (category == "total") return ToggleCategory::Total;
    raise(PyExc_ValueError, "Invalid toggle category `" + category + "`");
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

}  // namespace korvel::py
