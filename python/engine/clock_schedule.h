// Reading a clock schedule's arguments (engine/clocks.cpp, and the batch's
// `run_instants` in engine/batch.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binding/ref.h"
#include "signal.h"

namespace korvel::py {

// The 64-bit words of a bytes-like object (ValueError naming `what` when its
// length is not a whole number of words).
std::vector<std::uint64_t> u64_buffer(PyObject* o, const char* what);

// The net of each clock port named by the iterable `names`; ValueError for a
// name `nets_of` does not know or whose port is not one bit wide.
std::vector<NetId> clock_nets(PyObject* names, const char* what,
                              const std::function<const std::vector<NetId>*(const std::string&)>& nets_of);

}  // namespace korvel::py
