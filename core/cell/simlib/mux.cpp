// Constructors of the selector kinds (no parameters read).
#include "cell/simlib/mux.h"

namespace korvel::word {

// `$mux`: A, B, Y lists, then S: its first net (an empty S fails).
CellInstance make_mux(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r = abY_record(c, b, false);
    r.pin[4] = b.bit(c, "S");
    return r;
}

// `$pmux`: A, B, Y, then the whole S list after Y in the pool.
CellInstance make_pmux(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r = abY_record(c, b, false);
    b.list(c, "S", r.pin[4]);
    return r;
}

// `$bmux`: the table A, Y, then S after Y in the pool.
CellInstance make_bmux(const Connections& c, const Parameters&, CellBuilder& b) {
    CellInstance r = abY_record(c, b, false);
    b.list(c, "S", r.pin[4]);
    return r;
}

}  // namespace korvel::word
