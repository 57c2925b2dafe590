// The cell builder, the standard single-bit record and what a kind's
// description tells about it.  The registry itself is built in registry.cpp,
// which sees every family's descriptions.
#include "cell/mod.h"

namespace korvel {

// Each kind tag is returned spelled as its identifier; "?" is returned for a value outside the
// enumeration.
const char* kind_name(Kind k) {
    switch (k) {
#define KORVEL_KIND_NAME(k) \
    case Kind::k: return #k;
        KORVEL_ALL_KINDS(KORVEL_KIND_NAME)
#undef KORVEL_KIND_NAME
    }
    return "?";
}

// ---------------------------------------------------------------------------
// Descriptions.

const PinSpec* CellRegistration::pin(std::string_view name) const {
    // Returns the first pin whose name matches, or nullptr when the description does not list the
    // name.
    for (const PinSpec& p : pins)
        if (name == p.name) return &p;
    return nullptr;
}

int CellRegistration::count(PinRole role) const {
    int n = 0;
    for (const PinSpec& p : pins) n += p.role == role;
    return n;
}

// An empty pin list counts as single-bit.
bool CellRegistration::single_bit() const {
    for (const PinSpec& p : pins)
        if (p.width != PinWidth::Bit) return false;
    return true;
}

// The checks run in order: the description's own locator first, then no levels means 0. A kind
// with its own constructor has an unknown record layout, so it is a fault. Otherwise the record is
// the standard one, where the first kept level is the word after the pins.
std::uint32_t CellRegistration::kept_levels(const CellInstance& c, const std::uint32_t* pool,
                                           std::uint32_t& first) const {
    if (kept_levels_at) return kept_levels_at(c, pool, first);
    if (!levels) return 0;
    if (build) throw InternalFault(std::string("unknown record layout of a clocked single-bit kind: ") + kind_name(kind));
    const int words = static_cast<int>(pins.size()) + 1;
    first = bit_words(c, pool, words)[words - 1];
    return levels;
}

// Only a stateless single-bit kind built as the standard record qualifies, and it must have one
// output and at most four inputs.
bool CellRegistration::truth_table_eligible() const {
    return single_bit() && build == nullptr && levels == 0 && !keeps_state && count(PinRole::Output) == 1 &&
           count(PinRole::Input) <= 4;
}

CellInstance CellRegistration::construct(const Connections& c, const Parameters& p, CellBuilder& b,
                                         std::uint16_t variant) const {
    // While `current_` is set, the builder checks every pin a constructor reads against this
    // description.
    b.current_ = this;
    b.variant_ = variant;
    // The offset list is seeded with 0, so entries i and i+1 bound cell i's nets in `cell_nets`
    // once each cell appends its end offset.
    if (b.cell_net_offsets && b.cell_net_offsets->empty()) b.cell_net_offsets->push_back(0);
    // A failing constructor throws; the design is then not built, so a
    // half-recorded group never reaches a cell list.
    CellInstance r = (build ? build : build_bit_record)(c, p, b);
    if (b.cell_net_offsets) b.cell_net_offsets->push_back(static_cast<std::uint32_t>(b.cell_nets->size()));
    b.current_ = nullptr;
    return r;
}

CellInstance build_bit_record(const Connections& c, const Parameters&, CellBuilder& b) {
    const CellRegistration& k = b.kind();
    // Variants from 0x80 up are refused, because the variant is stored in the record's one-byte
    // flags.
    if (b.variant() >= 0x80) throw InternalFault(std::string("variant out of range for ") + kind_name(k.kind));
    std::uint32_t words[24];
    std::size_t n = 0;
    if (k.pins.size() + (k.levels ? 1 : 0) > std::size(words))
        throw InternalFault(std::string("too many pins for a single-bit record: ") + kind_name(k.kind));
    // One net per pin, in the description's order, then one level index for a clocked kind.
    for (const PinSpec& pin : k.pins) words[n++] = b.bit(c, pin.name);
    if (k.levels) {
        words[n++] = b.level(0, 0);
        // The extra levels take consecutive indices after the first, so storing the first index
        // identifies them all.
        for (int i = 1; i < k.levels; ++i) b.level(0, 0);
    }
    CellInstance r{k.kind};
    r.flags = static_cast<std::uint8_t>(b.variant());
    // Five or fewer words are kept inline in `r.pin`. More words go to the pool, and `pin[0]`
    // holds their offset.
    if (n <= 5) {
        for (std::size_t i = 0; i < n; ++i) r.pin[i] = words[i];
    } else {
        r.pin[0] = b.push(std::span<const std::uint32_t>(words, n), false);
    }
    return r;
}

// ---------------------------------------------------------------------------
// The builder.

const PinSpec& CellBuilder::checked(std::string_view pin, PinWidth width) const {
    // Any pin read must be listed in the current kind's description with the same width, whether
    // single bit or list.
    if (!current_) throw InternalFault("a cell constructor ran outside CellRegistration::construct");
    const PinSpec* p = current_->pin(pin);
    if (!p)
        throw InternalFault(std::string(kind_name(current_->kind)) + " reads pin `" + std::string(pin) +
                            "`, which its description does not list");
    if (p->width != width)
        throw InternalFault(std::string(kind_name(current_->kind)) + " reads pin `" + std::string(pin) +
                            (width == PinWidth::Bit ? "` as a single bit; its description lists it as a list"
                                                    : "` as a list; its description lists it as a single bit"));
    return *p;
}

void CellBuilder::record(std::uint32_t net, const PinSpec& pin) {
    note_net(net);
    if (cell_nets) cell_nets->push_back({net, pin.role, pin.clock});
}

std::uint32_t CellBuilder::bit(const Connections& c, std::string_view pin) {
    const PinSpec& spec = checked(pin, PinWidth::Bit);
    auto it = c.find(pin);
    // A missing or empty connection gives net 0. For an input, the case is also passed to
    // unconnected_input. Only the first net of a connection is used.
    if (it == c.end() || it->second.empty()) return spec.role == PinRole::Output ? 0 : unconnected_input(pin);
    record(it->second[0], spec);
    return it->second[0];
}

std::uint32_t CellBuilder::unconnected_input(std::string_view pin) {
    // Depending on the builder's setting, a missing input is either counted as read-zero or, if it
    // is the first one, remembered by name.
    if (unconnected_inputs_read_zero) ++zeroed_inputs;
    else if (unconnected.empty()) unconnected = pin;
    return 0;
}

const std::vector<std::uint32_t>& CellBuilder::nets(const Connections& c, std::string_view pin) {
    // The static empty vector lets a missing pin return a reference that stays valid after the
    // call.
    static const std::vector<std::uint32_t> none;
    const PinSpec& spec = checked(pin, PinWidth::List);
    auto it = c.find(pin);
    if (it == c.end()) {
        // Only a wholly absent input list is reported; an absent output list, or an input list
        // that is present but empty, is not.
        if (spec.role == PinRole::Input) unconnected_input(pin);
        return none;
    }
    for (auto n : it->second) record(n, spec);
    return it->second;
}

std::uint32_t CellBuilder::list(const Connections& c, std::string_view pin, std::uint32_t& len) {
    const std::vector<std::uint32_t>& ids = nets(c, pin);
    len = static_cast<std::uint32_t>(ids.size());
    return push(ids, true);
}

std::uint32_t CellBuilder::push(std::span<const std::uint32_t> words, bool nets) {
    // The offset is the pool size before the append: pushing 3 words onto a 10-word pool returns
    // 10, and the words occupy 10 to 12.
    const auto offset = static_cast<std::uint32_t>(pool.size());
    pool.insert(pool.end(), words.begin(), words.end());
    if (nets)
        for (auto n : words) note_net(n);
    return offset;
}

std::uint32_t CellBuilder::param(const Parameters& p, std::string_view name) {
    auto it = p.find(name);
    // A missing parameter is passed to no_entry_found.
    if (it == p.end()) no_entry_found();
    return it->second;
}

bool CellBuilder::flag(const Parameters& p, std::string_view name) {
    auto it = p.find(name);
    // An absent flag reads as false, and any nonzero value reads as true.
    return it != p.end() && it->second != 0;
}

std::uint32_t CellBuilder::level(std::uint8_t initial, std::uint8_t after_reset) {
    // The initial and after-reset values are kept in parallel lists, so one returned index
    // addresses both.
    level_init.push_back(initial);
    level_reset.push_back(after_reset);
    return static_cast<std::uint32_t>(level_init.size() - 1);
}

}  // namespace korvel
