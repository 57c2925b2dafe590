// What a design and the cell registry look like from outside: the registered
// cell type names (the synthesis flows keep exactly these) and the port table
// (the command line sizes its stimulus from it).
#include "engine/engine_module.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::py {
namespace {

// cell_types(): sorted list of every cell type name the registry answers to.
PyObject* cell_types(PyObject*, PyObject*) {
    return guard([] {
        std::vector<std::string_view> names;
        for (const auto& entry : registered_names()) names.push_back(entry.first);
        std::sort(names.begin(), names.end());
        Ref list = check(PyList_New(0));
        for (std::string_view n : names) {
            Ref s = check(PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size())));
            check(PyList_Append(list.get(), s.get()));
        }
        return list.release();
    });
}

// port_table(design): {name: (direction, element count, bits per element)}.
PyObject* port_table(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        Ref dict = check(PyDict_New());
        for (const auto& [name, entry] : d.design->port_table()) {
            Ref value = check(Py_BuildValue("(snn)", direction_name(entry.direction),
                                            static_cast<Py_ssize_t>(entry.count),
                                            static_cast<Py_ssize_t>(entry.width)));
            check(PyDict_SetItemString(dict.get(), name.c_str(), value.get()));
        }
        return dict.release();
    });
}

// clock_and_reset(design): the names of the clock and reset ports, None where
// the configuration gives none.
PyObject* clock_and_reset(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        const Design& design = *d.design;
        auto name_of = [&](const std::optional<ClockConfig>& c) -> Ref {
            if (c)
                for (const auto& [name, entry] : design.port_table()) {
                    const std::vector<NetId>* nets = design.port_nets(name);
                    if (nets && nets->size() == 1 && nets->front() == c->net)
                        return check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
                }
            return Ref::borrow(Py_None);
        };
        Ref clock = name_of(design.clock), reset = name_of(design.reset_net);
        return check(PyTuple_Pack(2, clock.get(), reset.get())).release();
    });
}

const EngineFunctions introspection({
    {"clock_and_reset", clock_and_reset, METH_O,
     "clock_and_reset(design, /)\n--\n\nThe names of the design's clock and reset ports (None where none is configured)."},
    {"cell_types", cell_types, METH_NOARGS,
     "cell_types()\n--\n\nSorted list of the cell type names korvel simulates."},
    {"port_table", port_table, METH_O,
     "port_table(design, /)\n--\n\nThe design's ports: {name: (direction, element count, bits per element)}."},
});

}  // namespace
}  // namespace korvel::py
