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
// This module lives in the same extension binary as `korvel` (one core, one
// binding layer, one `HardwareDesign` type): the initialisation of `korvel`
// creates it and registers it as sys.modules["korvel._engine"].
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

// Creates the module on first use and registers it as sys.modules["korvel._engine"]
// and, while the package `korvel` imports, as the package's attribute `_engine`.
// Called by the initialisation of `korvel`; throws with an exception set on failure.
void register_engine_module();

}  // namespace korvel::py
