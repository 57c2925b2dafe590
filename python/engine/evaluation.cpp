// Functions on a design's evaluation that the `korvel` classes do not offer.
#include "engine/engine_module.h"

namespace korvel::py {
namespace {

// settle_passes(design): passes run by the design's most recent settle.
PyObject* settle_passes(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        return check(PyLong_FromSize_t(d.design->last_settle_passes())).release();
    });
}

const EngineFunctions evaluation({
    {"settle_passes", settle_passes, METH_O,
     "settle_passes(design, /)\n--\n\nNumber of passes the design's most recent settle ran."},
});

}  // namespace
}  // namespace korvel::py
