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

// cell_kinds(): one dict per built-in kind that answers to type names:
// {"kind", "model", "names" (sorted), "pins": [(name, direction, "bit" or
// "list", clock, stored), ...] in description order, "keeps_state"}.
PyObject* cell_kinds(PyObject*, PyObject*) {
    return guard([] {
        std::vector<std::vector<std::string_view>> names(kind_descriptions().size());
        for (const auto& [name, kind] : registered_names()) names[static_cast<std::size_t>(kind->kind)].push_back(name);
        Ref list = check(PyList_New(0));
        for (const CellRegistration* k : kind_descriptions()) {
            std::vector<std::string_view>& own = names[static_cast<std::size_t>(k->kind)];
            if (own.empty()) continue;
            std::sort(own.begin(), own.end());
            Ref name_list = check(PyList_New(0));
            for (std::string_view n : own) {
                Ref s = check(PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size())));
                check(PyList_Append(name_list.get(), s.get()));
            }
            Ref pins = check(PyList_New(0));
            for (const PinSpec& pin : k->pins) {
                Ref entry = check(Py_BuildValue("(sssNN)", pin.name, pin.role == PinRole::Input ? "input" : "output",
                                                pin.width == PinWidth::List ? "list" : "bit",
                                                PyBool_FromLong(pin.clock), PyBool_FromLong(pin.stored)));
                check(PyList_Append(pins.get(), entry.get()));
            }
            Ref dict = check(Py_BuildValue("{sssssOsOsN}", "kind", kind_name(k->kind), "model", k->model, "names",
                                           name_list.get(), "pins", pins.get(), "keeps_state",
                                           PyBool_FromLong(k->keeps_state)));
            check(PyList_Append(list.get(), dict.get()));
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
    {"cell_kinds", cell_kinds, METH_NOARGS,
     "cell_kinds()\n--\n\nThe description of every built-in cell kind: its type names, pins (direction, bit or list, "
     "clock, stored state), model and whether it keeps state."},
    {"port_table", port_table, METH_O,
     "port_table(design, /)\n--\n\nThe design's ports: {name: (direction, element count, bits per element)}."},
});

}  // namespace
}  // namespace korvel::py
