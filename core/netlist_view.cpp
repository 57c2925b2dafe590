// The netlist facts of a built design that the writers read.
#include "netlist_view.h"

#include "design.h"

namespace korvel {

// Each flattened signal is copied with its nets; its declared offset and `upto` come from the top
// module's netname with the same text, and stay 0 and false when no netname matches.
NetlistView::NetlistView(const Design& design) : flat_(&design.flat()) {
    const Module& top = flat_->top_module();
    signals_.reserve(flat_->signals.size());
    for (const auto& [name, nets] : flat_->signals) {
        Signal s{&name, nets};
        if (const Netname* nn = top.netnames.find(name.text())) {
            s.offset = nn->offset;
            s.upto = nn->upto != 0;
        }
        signals_.push_back(std::move(s));
    }
}

const std::string& NetlistView::top_of(const Design& design) { return design.flat().top; }

// `out` is written only when `bit_to_net` yields an id, so callers must not read it after a false
// return.
bool NetlistView::store_net(const BitVal& bit, NetId& out) const {
    auto r = bit_to_net(bit);
    if (!r) return false;
    out = *r;
    return true;
}

}  // namespace korvel
