// read_gate_netlist(sources, top, liberty): a gate-level netlist read
// without Yosys (design/gate_netlist.h), for the netlist flow of
// `korvel.synth`.
#include "engine/engine_module.h"

#include <string>
#include <vector>

#include "binding/args.h"
#include "design/gate_netlist.h"

namespace korvel::py {
namespace {

// `PySequence_Size` returns -1 with an exception set when it fails. This helper turns that -1 into
// a throw, so callers can use the count directly.
Py_ssize_t check_size(Py_ssize_t n) {
    if (n < 0) throw_set();
    return n;
}

// Reads every item of a sequence as a str. Running inside `arg` ties any conversion error to the
// name `what`, and an empty sequence gives an empty vector.
std::vector<std::string> str_sequence(PyObject* o, const char* what) {
    return arg(what, [&] {
        std::vector<std::string> out;
        const Py_ssize_t n = check_size(PySequence_Size(o));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = check(PySequence_GetItem(o, i));
            out.push_back(to_str(item.get()));
        }
        return out;
    });
}

// sources: a list of (name, bytes); liberty: a list of paths.  Returns
// (json, order, verilog, notes, cells).
PyObject* read_gate_netlist_fn(PyObject*, PyObject* args) {
    return guard([&]() -> PyObject* {
        PyObject *sources_arg, *top_arg, *liberty_arg;
        // The "U" format makes `top` a str object; sources and liberty are plain objects whose
        // contents are checked below.
        if (!PyArg_ParseTuple(args, "OUO:read_gate_netlist", &sources_arg, &top_arg, &liberty_arg)) throw_set();
        std::vector<VerilogSource> sources;
        const Py_ssize_t n = check_size(PySequence_Size(sources_arg));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = check(PySequence_GetItem(sources_arg, i));
            const char* name;
            const char* data;
            Py_ssize_t size;
            // Each source must be a (str, bytes) pair. The bytes are copied into a std::string
            // before `item` is dropped, because `data` points into the bytes object that `item`
            // keeps alive.
            if (!PyArg_ParseTuple(item.get(), "sy#", &name, &data, &size)) throw_set();
            sources.push_back({name, std::string(data, static_cast<std::size_t>(size))});
        }
        const std::string top = to_str(top_arg);
        const std::vector<std::string> paths = str_sequence(liberty_arg, "liberty");
        // The Liberty library is loaded while the interpreter lock is still held, since loading it
        // may raise a Python error.
        const std::shared_ptr<const LibertyLibrary> library = liberty_library(paths);
        // `Result` is given a placeholder failure here, and the read below overwrites it.
        Result<GateNetlist> read = Failure(std::string());
        // The interpreter lock is released only around the read. It works on C++ copies (sources,
        // top, library), so no Python object is touched without the lock.
        Py_BEGIN_ALLOW_THREADS
        read = read_gate_netlist(sources, top, *library);
        Py_END_ALLOW_THREADS
        GateNetlist g = unwrap(std::move(read));
        Ref notes = check(PyList_New(0));
        for (const std::string& line : g.notes) {
            Ref s = check(PyUnicode_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size())));
            check(PyList_Append(notes.get(), s.get()));
        }
        // Each string is passed with its explicit length ("s#"), so its size does not depend on a
        // terminating NUL. The cell count goes out as "n".
        return check(Py_BuildValue("(s#s#s#On)", g.json.data(), static_cast<Py_ssize_t>(g.json.size()), g.order.data(),
                                   static_cast<Py_ssize_t>(g.order.size()), g.verilog.data(),
                                   static_cast<Py_ssize_t>(g.verilog.size()), notes.get(),
                                   static_cast<Py_ssize_t>(g.cells)))
            .release();
    });
}

// Registers `read_gate_netlist` in the engine module's table when the program starts up.
const EngineFunctions netlist_reader({
    {"read_gate_netlist", read_gate_netlist_fn, METH_VARARGS,
     "read_gate_netlist(sources, top, liberty, /)\n--\n\n"
     "Reads a gate-level netlist over Liberty cells: sources are (name, bytes) pairs of structural Verilog, "
     "liberty the Liberty files.  Returns (json, order, verilog, notes, cells): the flattened top module as "
     "Yosys JSON, its cell order as torder prints it, the netlist as Verilog, what was left out, and the "
     "number of cells kept."},
});

}  // namespace
}  // namespace korvel::py
