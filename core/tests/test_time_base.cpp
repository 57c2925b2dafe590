// Time at 1 kept at settle boundaries: the same answers whether the settle's
// candidates are listed or the whole store is compared.
#include <gtest/gtest.h>

#include <vector>

#include "observe/time_base.h"

namespace korvel {
namespace {

// One settle: the writes made before it ends, and whether it shares a step.
struct Settle {
    std::vector<std::pair<NetId, std::uint8_t>> writes;
    bool shares_step = false;
    bool stick = false;  // the writes are forcings (outside the write protocol)
    std::uint64_t at = 0;  // when not 0: stamped at this time (advance_to, then a shared step)
};

struct Case {
    const char* name;
    std::vector<Settle> settles;
    std::uint64_t now;
    std::vector<std::uint64_t> t1;  // nets 2, 3, 4
    std::vector<NetId> last_changes;
};

const Case kCases[] = {
    {"nothing changes", {{}, {}, {}}, 3, {0, 0, 0}, {}},
    {"high for two steps", {{{{2, 1}}}, {}, {{{2, 0}}}}, 3, {2, 0, 0}, {2}},
    {"still high at the end", {{{{2, 1}, {3, 1}}}, {{{3, 0}}}, {}}, 3, {2, 1, 0}, {}},
    {"shared step takes no time", {{{{2, 1}}}, {{{2, 0}}, true}, {}}, 2, {0, 0, 0}, {}},
    {"glitch inside a settle", {{{{4, 1}, {4, 0}}}, {}}, 2, {0, 0, 0}, {}},
    {"clock cycle of two steps", {{{}, true}, {{{2, 1}}}, {{{2, 0}}}, {{}, true}, {{{2, 1}}}, {{{2, 0}}}}, 4,
     {2, 0, 0}, {2}},
    {"forced net", {{}, {{{3, 1}}, false, true}, {}}, 3, {0, 1, 0}, {}},
    {"constant one", {{}, {}}, 2, {0, 0, 0}, {}},
    {"settles stamped at given times", {{{{2, 1}}, false, false, 3}, {{{3, 1}}, false, false, 3},
                                        {{{2, 0}}, false, false, 10}}, 10, {7, 7, 0}, {2}},
    {"a stamp before now keeps the time", {{{{2, 1}}, false, false, 5}, {{{2, 0}}, false, false, 2}}, 5,
     {0, 0, 0}, {2}},
};

class TimeBaseTest : public ::testing::TestWithParam<bool> {};

TEST_P(TimeBaseTest, TimeAtOne) {
    const bool listed = GetParam();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Store store(5);
        TimeBase a(store);
        for (const Settle& s : c.settles) {
            std::vector<NetId> candidates;
            for (auto [n, v] : s.writes) {
                if (s.stick) {
                    store.stick(n, v);
                    a.touch(n);
                } else {
                    store.set(n, v);
                    candidates.push_back(n);
                }
            }
            if (s.at) a.advance_to(s.at);
            a.end_settle(store, s.shares_step || s.at, listed ? &candidates : nullptr);
        }
        EXPECT_EQ(a.now(), c.now);
        for (NetId n = 2; n < 5; ++n) EXPECT_EQ(a.time_at_one(n), c.t1[n - 2]) << "net " << n;
        EXPECT_EQ(a.time_at_one(1), c.now);
        EXPECT_EQ(a.time_at_one(0), 0u);
        EXPECT_EQ(a.changes(), c.last_changes);

        store.clear();
        a.restart(store);
        EXPECT_EQ(a.now(), 0u);
        EXPECT_EQ(a.time_at_one(2), 0u);
        a.end_settle(store, false, listed ? &c.last_changes : nullptr);
        EXPECT_TRUE(a.changes().empty());
        EXPECT_EQ(a.time_at_one(1), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, TimeBaseTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "listed" : "whole_store"; });

}  // namespace
}  // namespace korvel
