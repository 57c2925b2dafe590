// The evaluation mode of a design (activity-driven or full sweep), and what
// the engine keeps about the last settle, for tests and tools.
#include "binding/args.h"
#include "engine/engine_module.h"

namespace korvel::py {
namespace {

// Maps each mode to the string `set_evaluation` accepts for it, so the result of `evaluation` can
// be passed back unchanged. Any value other than Full or Fields comes out as "activity".
const char* mode_name(Evaluation m) {
    switch (m) {
        case Evaluation::Full: return "full";
        case Evaluation::Fields: return "fields";
        default: return "activity";
    }
}

// set_evaluation(design, mode): "activity" (the default) or "full".
PyObject* set_evaluation(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    // With METH_FASTCALL the arguments arrive as a bare array and a count, with no argument
    // parsing done for us.
    return guard([&] {
        // The count is checked before `args[0]` or `args[1]` is read, because nothing else guards
        // the array's length.
        if (nargs != 2) raise(PyExc_TypeError, "set_evaluation() takes exactly 2 arguments");
        DesignObject& d = design_arg(args[0]);
        // The mode string is converted and matched before the design's flag is taken, so a wrong
        // type or an unknown name raises without the design being touched.
        const std::string mode = arg("mode", [&] { return to_str(args[1]); });
        Evaluation m;
        if (mode == "activity") m = Evaluation::Activity;
        else if (mode == "full") m = Evaluation::Full;
        else if (mode == "fields") m = Evaluation::Fields;
        else raise(PyExc_ValueError, "evaluation mode must be \"activity\", \"full\" or \"fields\", not \"" + mode + "\"");
        // Changing the mode takes the flag exclusively, while the read-only queries below take it
        // shared.
        Exclusive busy(d.flag);
        d.design->set_evaluation(m);
        // Hands back a new reference to None, like `Py_RETURN_NONE` in the other files.
        return Ref::borrow(Py_None).release();
    });
}

PyObject* evaluation(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        return check(PyUnicode_FromString(mode_name(d.design->evaluation()))).release();
    });
}

PyObject* state_digest(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        // The digest goes out as an unsigned 64-bit integer, so every bit of it survives in the
        // Python int.
        return check(PyLong_FromUnsignedLongLong(d.design->state_digest())).release();
    });
}

PyObject* cells_evaluated(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        return check(PyLong_FromUnsignedLongLong(d.design->cells_evaluated())).release();
    });
}

PyObject* settle_changes(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        // The store speaks dense ids; the caller gets the netlist's.
        const std::vector<NetId>& nets = d.design->settle_changes();
        // Gives the mapping back from the store's dense ids to the ids the netlist uses.
        const NetNumbering& numbering = d.design->numbering();
        // The list is created at full length and filled slot by slot. `PyList_SetItem` takes over
        // each int's reference, which is why each one is released into it.
        Ref list = check(PyList_New(static_cast<Py_ssize_t>(nets.size())));
        for (std::size_t i = 0; i < nets.size(); ++i)
            check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                                 check(PyLong_FromUnsignedLongLong(numbering.netlist_id(nets[i]))).release()));
        return list.release();
    });
}

// Building this object at static initialisation appends these entries to the module's shared
// function table. `set_evaluation` goes through `KORVEL_FN` because its fastcall signature is not
// a plain `PyCFunction`.
const EngineFunctions evaluation_mode({
    {"set_evaluation", KORVEL_FN(set_evaluation), METH_FASTCALL,
     "set_evaluation(design, mode, /)\n--\n\nEvaluates the design's passes activity-driven (\"activity\", the "
     "default), by sweeping every cell (\"full\"), or all passes of a settle at once on bit fields (\"fields\").  "
     "All give the same results."},
    {"evaluation", evaluation, METH_O,
     "evaluation(design, /)\n--\n\nThe design's evaluation mode, \"activity\", \"full\" or \"fields\"."},
    {"state_digest", state_digest, METH_O,
     "state_digest(design, /)\n--\n\nA 64-bit digest of every net's value, forcing and toggle counts and of "
     "every kept level."},
    {"cells_evaluated", cells_evaluated, METH_O,
     "cells_evaluated(design, /)\n--\n\nCell evaluations the design has run since it was built."},
    {"settle_changes", settle_changes, METH_O,
     "settle_changes(design, /)\n--\n\nThe netlist ids of the nets changed during the most recent settle (with clock, reset "
     "and port writes made since the settle before), each once, in the order of their first change."},
});

}  // namespace
}  // namespace korvel::py
