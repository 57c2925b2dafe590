// Argument binding and conversions of the binding layer.
//
// `bind` maps a call's positional and keyword arguments onto a parameter list
// with CPython's rules and messages ("HardwareDesign.eval_clocked() got an
// unexpected keyword argument 'n'").  The conversions turn one Python value
// into a C++ value; a wrong type is reported as "'str' object cannot be cast
// as 'int'", and `arg` prefixes a TypeError raised while converting a named
// argument with "argument 'cycles': ".  OverflowError and ValueError keep
// their type and text.
#pragma once

#include "binding/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::py {

struct Signature {
    const char* qualname;       // "HardwareDesign.eval_clocked"
    const char* const* names;   // parameter names
    int count;                  // number of parameters
    int required;               // the first `required` have no default
};

// Fills out[0..count) with borrowed references; omitted optional parameters
// are left null.
void bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// The type name of `o` ("str", "ndarray").
std::string type_name(PyObject* o);
[[noreturn]] void cast_error(PyObject* o, const char* expected);

std::size_t to_usize(PyObject* o);
std::uint8_t to_u8(PyObject* o);
bool to_bool(PyObject* o);  // a Python bool or a NumPy boolean scalar
std::string to_str(PyObject* o);
std::string_view str_view(PyObject* unicode);  // of an object known to be a str

[[noreturn]] void prefix_type_error(const char* name);

// Runs `convert` and prefixes a TypeError it raises with "argument '<name>': ".
template <class F>
auto arg(const char* name, F&& convert) -> decltype(convert()) {
    try {
        return convert();
    } catch (const PyErrSet&) {
        prefix_type_error(name);
    }
}

}  // namespace korvel::py
