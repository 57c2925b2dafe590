// Constructors of the reduction and logic kinds (no parameters read).
#include "cell/simlib/logic_reduce_ops.h"

namespace korvel {
namespace {

// Single-operand kinds: they pass false for both flags of abY_record, which is all that sets them
// apart from make_logic2.
template <Kind K>
CellInstance make_reduce(const Connections& c, const Parameters&, CellBuilder& b) {
    return word::abY_record(K, c, b, false, false);
}

template <Kind K>
CellInstance make_logic2(const Connections& c, const Parameters&, CellBuilder& b) {
    // Two-operand logic kinds pass true as abY_record's first flag. The second flag stays false,
    // as in make_reduce.
    return word::abY_record(K, c, b, true, false);
}

KORVEL_WORD_REGISTER(reduce_and, Kind::Word_reduce_and, make_reduce<Kind::Word_reduce_and>, "$reduce_and");
// $reduce_bool shares the reduce_or kind, since both give 1 exactly when some bit of A is 1.
KORVEL_WORD_REGISTER(reduce_or, Kind::Word_reduce_or, make_reduce<Kind::Word_reduce_or>, "$reduce_or",
                     "$reduce_bool");
KORVEL_WORD_REGISTER(logic_not, Kind::Word_logic_not, make_reduce<Kind::Word_logic_not>, "$logic_not");
KORVEL_WORD_REGISTER(logic_and, Kind::Word_logic_and, make_logic2<Kind::Word_logic_and>, "$logic_and");
KORVEL_WORD_REGISTER(logic_or, Kind::Word_logic_or, make_logic2<Kind::Word_logic_or>, "$logic_or");

}  // namespace
}  // namespace korvel
