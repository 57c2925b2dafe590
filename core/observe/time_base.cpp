// Time at 1 of every net, updated at settle boundaries.
#include "observe/time_base.h"

#include <algorithm>
#include <cstring>

namespace korvel {

TimeBase::TimeBase(const Store& store)
    : settled_(store.values(), store.values() + store.net_count()),
      t1_(store.net_count(), 0),
      last_(store.net_count(), 0) {}

// Duplicates among the candidates are harmless: record sets the settled value, so a second visit
// finds no difference.
void TimeBase::end_settle(const Store& store, bool shares_step, const std::vector<NetId>* candidates) {
    if (!shares_step) ++now_;
    changes_.clear();
    const std::uint8_t* v = store.values();
    if (candidates) {
        for (const std::vector<NetId>* list : {candidates, static_cast<const std::vector<NetId>*>(&touched_)})
            for (NetId n : *list)
                if (v[n] != settled_[n]) record(n, v[n]);
        // touched_ is cleared on both paths, because a full comparison covers forced nets as well.
        touched_.clear();
        return;
    }
    touched_.clear();
    // Whole store: blocks of 256 nets compared at once, then the differing ones.
    constexpr std::size_t kBlock = 256;
    const std::size_t count = settled_.size();
    std::uint8_t* s = settled_.data();
    for (std::size_t n = 0; n < count; n += kBlock) {
        const std::size_t end = std::min(count, n + kBlock);
        // Identical 256-byte blocks are skipped with one memcmp; only blocks that differ are
        // scanned byte by byte.
        if (std::memcmp(v + n, s + n, end - n) == 0) continue;
        for (std::size_t k = n; k < end; ++k)
            if (v[k] != s[k]) record(k, v[k]);
    }
}

void TimeBase::restart(const Store& store) {
    now_ = 0;
    changes_.clear();
    touched_.clear();
    // The current values become the new time-0 baseline.
    std::memcpy(settled_.data(), store.values(), settled_.size());
    std::fill(t1_.begin(), t1_.end(), 0);
    std::fill(last_.begin(), last_.end(), 0);
}

}  // namespace korvel
