#include "cell/mod.h"

#include <mutex>
#include <unordered_map>

namespace korvel {

namespace {
const CellRegistration* g_registrations = nullptr;
}

void CellRegistration::link() {
    next = g_registrations;
    g_registrations = this;
}

const char* kind_name(Kind k) {
    switch (k) {
#define KORVEL_KIND_NAME(k) \
    case Kind::k: return #k;
        KORVEL_ALL_KINDS(KORVEL_KIND_NAME)
#undef KORVEL_KIND_NAME
    }
    return "?";
}

namespace {
using Registry = std::unordered_map<std::string_view, const CellRegistration*>;

const Registry& registry() {
    static const Registry table = [] {
        Registry t;
        for (auto* r = g_registrations; r; r = r->next)
            for (std::size_t i = 0; i < r->name_count; ++i) t.emplace(r->names[i], r);
        return t;
    }();
    return table;
}
}  // namespace

const CellRegistration* lookup_constructor(std::string_view type_name) {
    const auto& t = registry();
    auto it = t.find(type_name);
    return it == t.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string_view, const CellRegistration*>> registered_names() {
    const auto& t = registry();
    return {t.begin(), t.end()};
}

std::uint32_t CellBuilder::bit(const Connections& c, std::string_view pin) {
    auto it = c.find(pin);
    if (it == c.end()) no_entry_found();
    if (it->second.empty()) index_out_of_range(0, 0);
    note_net(it->second[0]);
    return it->second[0];
}

std::uint32_t CellBuilder::optional_bit(const Connections& c, std::string_view pin) {
    auto it = c.find(pin);
    if (it == c.end()) return 0;
    if (it->second.empty()) index_out_of_range(0, 0);
    note_net(it->second[0]);
    return it->second[0];
}

std::uint32_t CellBuilder::list(const Connections& c, std::string_view pin, std::uint32_t& len) {
    auto it = c.find(pin);
    if (it == c.end()) no_entry_found();
    len = static_cast<std::uint32_t>(it->second.size());
    return push(it->second, true);
}

std::uint32_t CellBuilder::push(std::span<const std::uint32_t> words, bool nets) {
    const auto offset = static_cast<std::uint32_t>(pool.size());
    pool.insert(pool.end(), words.begin(), words.end());
    if (nets)
        for (auto n : words) note_net(n);
    return offset;
}

std::uint32_t CellBuilder::param(const Parameters& p, std::string_view name) {
    auto it = p.find(name);
    if (it == p.end()) no_entry_found();
    return it->second;
}

bool CellBuilder::flag(const Parameters& p, std::string_view name) {
    auto it = p.find(name);
    return it != p.end() && it->second != 0;
}

std::uint32_t CellBuilder::level(std::uint8_t initial, std::uint8_t after_reset) {
    level_init.push_back(initial);
    level_reset.push_back(after_reset);
    return static_cast<std::uint32_t>(level_init.size() - 1);
}

}  // namespace korvel
