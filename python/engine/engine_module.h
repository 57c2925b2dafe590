// The internal module `korvel._engine`: features beyond the `korvel` module's
// three classes (evaluation modes, tracing, activity files, batch lanes).
//
// The `korvel` module and its classes stay exactly as they are; what works on
// a `HardwareDesign` here is a module-level function taking the design as its
// first argument.  Each feature file adds its functions with one static
// `EngineFunctions` object (and each class with one `EngineType`), so features
// never edit a shared table:
//
//     static const EngineFunctions tracing({
//         {"trace_open", KORVEL_FN(trace_open), METH_VARARGS | METH_KEYWORDS, "..."},
//     });
//
// This module is a separate extension binary built from the same core and
// binding sources; it reaches the `HardwareDesign` type through the `korvel`
// module, so a design built there is checked and used here.
#pragma once

#include <initializer_list>

#include "binding/access.h"
#include "hardware_module.h"

namespace korvel::py {

#define KORVEL_FN(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

struct EngineFunctions {
    EngineFunctions(std::initializer_list<PyMethodDef> defs);
};

// A class of the module, added as `name` when the module initialises:
//
//     static const EngineType batch_class("Batch", batch_type);
//
// `make` creates the type (once; null with an exception set on failure).
struct EngineType {
    EngineType(const char* name, PyTypeObject* (*make)());
};

// The `HardwareDesign` object behind `o`; TypeError naming `what` when `o` is
// not one.  The caller takes the design's access flag as its operation needs.
DesignObject& design_arg(PyObject* o, const char* what = "design");

}  // namespace korvel::py
