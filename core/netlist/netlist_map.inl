// OrderedMap: linear search while small, then a lazily built open-addressing
// index of entry positions.  Included from netlist.h only.
#pragma once

#include <functional>

namespace korvel {

template <class V>
std::size_t OrderedMap<V>::position(std::string_view key) const {
    const std::size_t n = entries_.size();
    if (n <= kLinearLimit) {
        for (std::size_t i = 0; i < n; ++i)
            if (entries_[i].first == key) return i;
        return npos;
    }
    if (index_.size() < 2 * n) rebuild_index();
    const std::size_t mask = index_.size() - 1;
    for (std::size_t h = std::hash<std::string_view>{}(key) & mask;; h = (h + 1) & mask) {
        const std::uint32_t slot = index_[h];
        if (slot == 0) return npos;
        if (entries_[slot - 1].first == key) return slot - 1;
    }
}

template <class V>
void OrderedMap<V>::index_add(std::size_t i) const {
    if (entries_.size() <= kLinearLimit) return;
    if (index_.size() < 2 * entries_.size()) {
        rebuild_index();
        return;
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t h = std::hash<std::string_view>{}(entries_[i].first) & mask;
    while (index_[h] != 0) h = (h + 1) & mask;
    index_[h] = static_cast<std::uint32_t>(i + 1);
}

template <class V>
void OrderedMap<V>::rebuild_index() const {
    std::size_t cap = 64;
    while (cap < 4 * entries_.size()) cap <<= 1;
    index_.assign(cap, 0);
    const std::size_t mask = cap - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t h = std::hash<std::string_view>{}(entries_[i].first) & mask;
        while (index_[h] != 0) h = (h + 1) & mask;
        index_[h] = static_cast<std::uint32_t>(i + 1);
    }
}

}  // namespace korvel
