// The netlist facts of a built design that the writers read.
#include "netlist/netlist_view.h"

#include "design/design.h"

namespace korvel {

// The scopes are copied out of the record. Each signal's offset and direction come from the top
// module's net name whose key equals the signal's hierarchical text. A signal with no such net
// name keeps offset 0 and upto false.
NetlistView::NetlistView(const Design& design)
    : numbering_(&design.numbering()), flat_(design.netlist().structure()) {
    const NetlistRecord& record = design.netlist();
    scopes_.insert(record.scopes().begin(), record.scopes().end());
    const Module& top = flat_.top_module();
    names_.reserve(record.signal_count());  // `Signal::name` points into it
    signals_.reserve(record.signal_count());
    for (std::size_t i = 0; i < record.signal_count(); ++i) {
        const NetlistRecord::Signal sig = record.signal(i);
        names_.push_back(HierName{sig.scope, std::string(sig.name)});
        Signal s{&names_.back(), std::vector<NetId>(sig.nets.begin(), sig.nets.end())};
        if (const Netname* nn = top.netnames.find(names_.back().text())) {
            s.offset = nn->offset;
            s.upto = nn->upto != 0;
        }
        signals_.push_back(std::move(s));
    }
}

const std::string& NetlistView::top_of(const Design& design) { return design.netlist().top(); }

// `bit_to_net` runs first; it turns the constants Zero and One into ids 0 and 1 and refuses x and
// z. The result is then renumbered through the design's dense numbering. On either failure `out`
// is left unchanged.
bool NetlistView::store_net(const BitVal& bit, NetId& out) const {
    auto r = bit_to_net(bit);
    if (!r) return false;
    const NetId n = numbering_->dense(*r);
    if (n == NetNumbering::npos) return false;
    out = n;
    return true;
}

}  // namespace korvel
