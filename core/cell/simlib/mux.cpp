// Constructors of the selector kinds (no parameters read).
#include "cell/simlib/mux.h"

namespace korvel {
namespace {

// `$mux`: A, B, Y lists, then S: its first net (an empty S fails).
CellInstance make_mux(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r = word::abY_record(Kind::Word_mux, c, b, true, false);
    r.pin[4] = b.bit(c, "S");
    return r;
}

// `$pmux`: A, B, Y, then the whole S list after Y in the pool.
CellInstance make_pmux(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r = word::abY_record(Kind::Word_pmux, c, b, true, false);
    b.list(c, "S", r.pin[4]);
    return r;
}

// `$bmux`: the table A, Y, then S after Y in the pool.
CellInstance make_bmux(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r = word::abY_record(Kind::Word_bmux, c, b, false, false);
    b.list(c, "S", r.pin[4]);
    return r;
}

KORVEL_WORD_REGISTER(mux, Kind::Word_mux, make_mux, "$mux");
KORVEL_WORD_REGISTER(pmux, Kind::Word_pmux, make_pmux, "$pmux");
KORVEL_WORD_REGISTER(bmux, Kind::Word_bmux, make_bmux, "$bmux");

}  // namespace
}  // namespace korvel
