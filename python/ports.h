// The port side of the extension: `PortConfig`, the `Ports` class and the
// movement of values between a port's NumPy array and its nets.
//
// A design's `Ports` object keeps one stored NumPy array per port in its
// instance dictionary and knows which names are inputs and which outputs.
// Assigning an input copies the value into the stored array (numpy.copyto) and
// drives the port's nets from it; reading an output refreshes the stored array
// in place from the nets.  Arrays are read and written through the buffer
// protocol, so any stride works and no NumPy header is needed.
#pragma once

#include "binding/access.h"
#include "binding/args.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bit.h"

namespace korvel::py {

struct PortConfigObject {
    PyObject_HEAD
    AccessFlag flag;
    std::size_t rows;
    std::size_t cols;
    PyObject* dtype;  // strong
    bool clock;
    bool reset;
    bool has_polarity;
    std::uint8_t polarity;
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What a `Ports` object knows of one port.  The element type key of the stored
// array is cached against the identity of the array's dtype object.
struct PortSlot {
    bool input = true;
    Ref dtype;
    std::string key;
};

struct PortsState {
    std::unordered_map<std::string, PortSlot, StringHash, std::equal_to<>> ports;
};

struct PortsObject {
    PyObject_HEAD
    PyObject* dict;
    AccessFlag flag;
    PyObject* design;  // strong: the HardwareDesign object
    PortsState* state;
};

// The classes, created on first use and kept for the life of the process.
// Null with an exception set when creation fails.
PyTypeObject* port_config_type();
PyTypeObject* ports_type();

// A new `Ports` object for `design`, with no ports yet.
Ref new_ports(PyObject* design);
void ports_add(PortsObject* ports, const std::string& name, bool input);

// The numpy module, imported (once per call site) through the interpreter.
Ref import_numpy();

}  // namespace korvel::py
