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

// The ValueError text for an output port whose `width`-bit elements (of
// `total` bits in all) are wider than its array's element type: it suggests
// the smallest even split whose elements fit the element type.
inline std::string wide_output_message(std::string_view name, std::size_t width, std::size_t total,
                                       const ElemInfo& info, const std::string& key) {
    std::size_t cols = (total + info.bits - 1) / info.bits;
    while (total % cols != 0) ++cols;
    std::string message = "Output port `" + std::string(name) + "` has " + std::to_string(width) +
                          "-bit elements, wider than the " + std::to_string(info.bits) +
                          " bits of its array's element type `" + key + "`; configure the port with " +
                          "PortConfig(shape=(1, " + std::to_string(cols) + ")) to split it into " +
                          std::to_string(total / cols) + "-bit elements";
    if (width <= 64) message += ", or with a dtype of at least " + std::to_string(width) + " bits";
    return message;
}

}  // namespace korvel::py
