// The module `korvel` and its class `HardwareDesign`.
//
// A `HardwareDesign` object owns its core `Design` for its whole life and
// carries the access flag every method takes (exclusive for the methods that
// change the design, shared for those that read it).  Its instance dictionary
// holds the `Ports` object, which refers back to the design: the collector
// frees the pair once the caller drops the design.
#pragma once

#include "binding/access.h"

#include "design.h"

namespace korvel::py {

struct DesignObject {
    PyObject_HEAD
    PyObject* dict;
    PyObject* weaklist;
    AccessFlag flag;
    Design* design;  // owned
};

PyTypeObject* hardware_design_type();

}  // namespace korvel::py
