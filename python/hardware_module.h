// The module `korvel` and its class `HardwareDesign`.
//
// A `HardwareDesign` object owns its core `Design` for its whole life and
// carries the access flag every method takes (exclusive for the methods that
// change the design, shared for those that read it).  Its instance dictionary
// holds the `Ports` object, which refers back to the design: the collector
// frees the pair once the caller drops the design.
#pragma once

#include "binding/access.h"

#include "design/design.h"

#include <memory>
#include <string>
#include <vector>

namespace korvel::py {

struct DesignObject {
    PyObject_HEAD
    PyObject* dict;
    PyObject* weaklist;
    AccessFlag flag;
    Design* design;  // owned
    // Configuration keys that named no port (sorted), for the notes of
    // "No clock configured" / "No reset configured"; owned, null when none.
    std::vector<std::string>* unmatched_keys;
    // The Liberty cells the design was built with (their descriptions give
    // the netlist graph its pin directions); owned, null when none.
    std::shared_ptr<const LibertyLibrary>* library;
    // The files the design was built from (netlist, order file, Liberty
    // files), absolute: no output of the design may replace them; owned.
    std::vector<std::string>* input_files;
};

PyTypeObject* hardware_design_type();

// The cell kinds of Liberty files, read once per process for the same files unchanged.
std::shared_ptr<const LibertyLibrary> liberty_library(const std::vector<std::string>& paths);

// What identifies the contents of files read once per process: each path with
// its size and modification time (raises when a file cannot be examined).
std::string file_identities(const std::vector<std::string>& paths);

// Calls `korvel._diagnostics.<fn>(*args)` and returns its result: the wording
// of warnings and of the notes beside fixed messages lives there, in Python.
Ref diagnostics(const char* fn, PyObject* args);
// Writes the `$print` and `$check` events of the design's recent settles to
// sys.stdout, where Icarus Verilog writes them (nothing when it has none).
void emit_effects(korvel::Design& design);

}  // namespace korvel::py
