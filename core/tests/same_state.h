// Every observable of two designs built from one netlist, compared net by
// net: the differential tests of the evaluation modes share it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "design/design.h"

namespace korvel::testing {

// Asserts that two designs agree on every net's value, forcing, and raw and functional rise and
// fall counts, then on kept levels, pass count, settle changes and state digest; `where` labels
// each failure message.
inline void expect_same_state(const Design& a, const Design& f, const std::string& where) {
    const Store& x = a.store();
    const Store& y = f.store();
    for (NetId n = 0; n < x.net_count(); ++n) {
        // ASSERT_EQ returns from this function at the first mismatch, so callers check
        // HasFatalFailure to stop.
        ASSERT_EQ(x.get(n), y.get(n)) << where << ": value of net " << n;
        ASSERT_EQ(x.is_stuck(n), y.is_stuck(n)) << where << ": forcing of net " << n;
        ASSERT_EQ(x.rising_count(n), y.rising_count(n)) << where << ": rises of net " << n;
        ASSERT_EQ(x.falling_count(n), y.falling_count(n)) << where << ": falls of net " << n;
        ASSERT_EQ(x.functional_rising(n), y.functional_rising(n)) << where << ": functional rises of net " << n;
        ASSERT_EQ(x.functional_falling(n), y.functional_falling(n)) << where << ": functional falls of net " << n;
    }
    // The design-wide results are compared only after every net has matched.
    ASSERT_EQ(a.levels(), f.levels()) << where << ": kept levels";
    ASSERT_EQ(a.last_settle_passes(), f.last_settle_passes()) << where << ": passes";
    ASSERT_EQ(a.settle_changes(), f.settle_changes()) << where << ": settle changes";
    ASSERT_EQ(a.state_digest(), f.state_digest()) << where;
}

}  // namespace korvel::testing
