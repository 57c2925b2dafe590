// Power of a design from its activity and Liberty power data: the functions
// behind `korvel.power` and `korvel.power_trace` (src/korvel/power.py).
//
// Arrays go to Python as bytes (float64, uint32, uint64, uint8) that the
// Python side views with NumPy; names as lists of str.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/args.h"
#include "design/design.h"
#include "engine/engine_module.h"
#include "hardware_module.h"
#include "liberty/power.h"
#include "netlist/netlist_view.h"
#include "observe/power.h"

namespace korvel::py {
namespace {

// Copies a vector's raw element bytes, in host byte order, into a bytes object. The size is
// `v.size() * sizeof(T)`, so three doubles give 24 bytes.
template <class T>
Ref bytes_of(const std::vector<T>& v) {
    return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                           static_cast<Py_ssize_t>(v.size() * sizeof(T))));
}

// The length is passed explicitly because a string_view need not end in a NUL.
Ref str_of(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The list is made at full length, and `PyList_SetItem` takes over each string. If a step throws,
// the `Ref` frees the list along with the items already set.
Ref list_of(const std::vector<std::string>& names) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(names.size())));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), str_of(names[i]).release()) != 0) throw_set();
    return list;
}

// `PyDict_SetItemString` adds its own reference, so the `value` passed in is dropped when `set`
// returns. A failed `check` on the value throws before `set` is ever reached.
void set(PyObject* dict, const char* key, Ref value) { check(PyDict_SetItemString(dict, key, value.get())); }

// `PyCapsule_GetPointer` compares this name, so `power` refuses any capsule that `power_library`
// did not make.
constexpr const char* kCapsule = "korvel.PowerLibrary";

// Runs when the capsule is destroyed. It deletes the heap-allocated shared_ptr, which releases
// only this capsule's share of the library; the cache may still hold another share.
void drop_library(PyObject* capsule) {
    delete static_cast<std::shared_ptr<const PowerLibrary>*>(PyCapsule_GetPointer(capsule, kCapsule));
}

// power_library(paths): the power data of Liberty files, read once per
// process while the files stay unchanged (path, size, modification time).
PyObject* power_library(PyObject*, PyObject* arg_list) {
    return guard([&] {
        std::vector<std::string> paths;
        // A negative size means the argument is not a sequence, and the error is already set.
        const Py_ssize_t n = PySequence_Size(arg_list);
        if (n < 0) throw_set();
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = check(PySequence_GetItem(arg_list, i));
            paths.push_back(to_str(item.get()));
        }
        // An empty path list is refused before any cache lookup.
        if (paths.empty()) raise(PyExc_ValueError, "no Liberty file given: pass liberty=");
        // A changed file gives a new key and misses the cache. The stale entry is not removed; it
        // stays until the cache is cleared below.
        const std::string key = file_identities(paths);
        static std::unordered_map<std::string, std::shared_ptr<const PowerLibrary>> cache;
        std::shared_ptr<const PowerLibrary> library;
        if (auto it = cache.find(key); it != cache.end()) {
            library = it->second;
        } else {
            auto built = std::make_shared<PowerLibrary>();
            // If any file fails, `unwrap` raises. The half-built library is then dropped and
            // nothing is cached.
            for (const std::string& path : paths) unwrap(built->add_file(path));
            // Once the cache holds 8 entries it is emptied completely rather than trimmed.
            // Libraries still held by live capsules survive this through their shared_ptr.
            if (cache.size() >= 8) cache.clear();
            cache.emplace(key, built);
            library = built;
        }
        // The capsule owns its own heap-allocated shared_ptr, so its library outlives any clearing
        // of the cache. If `PyCapsule_New` fails, no destructor will run, so the pointer is
        // deleted by hand.
        auto* owned = new std::shared_ptr<const PowerLibrary>(library);
        PyObject* capsule = PyCapsule_New(owned, kCapsule, drop_library);
        if (!capsule) {
            delete owned;
            throw_set();
        }
        return capsule;
    });
}

// liberty_files(design): the Liberty files the design's cells were read from.
PyObject* liberty_files(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        // A design without a Liberty library gives an empty list instead of an error.
        if (!d.library) return check(PyList_New(0)).release();
        return list_of((*d.library)->files()).release();
    });
}

// power(design, library, step_seconds, functional, clocks, wire_cap, wire_load) -> dict
PyObject* power_fn(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"design", "library", "step_seconds", "functional", "clocks",
                                            "wire_cap", "wire_load", "extra"};
        PyObject* a[8];
        // The call takes at most 8 arguments, of which 5 are required. That is why `wire_cap`,
        // `wire_load` and `extra` are tested below against both null and None.
        bind({"power", names, 8, 5}, args, kwargs, a);
        DesignObject& obj = design_arg(a[0]);
        // This returns null with an exception set for any object that is not a capsule carrying
        // `kCapsule`'s name.
        auto* holder = static_cast<std::shared_ptr<const PowerLibrary>*>(PyCapsule_GetPointer(a[1], kCapsule));
        if (!holder) throw_set();
        const PowerLibrary& library = **holder;
        PowerOptions o;
        // `PyFloat_AsDouble` returns -1.0 on failure, so only `PyErr_Occurred` can tell a failure
        // from a real -1.0.
        o.step_seconds = PyFloat_AsDouble(a[2]);
        if (PyErr_Occurred()) throw_set();
        o.functional = arg("functional", [&] { return to_bool(a[3]); });
        // The shared flag is held until the function returns. That covers the port lookups,
        // `compute_power` and every read of the design below.
        Shared reading(obj.flag);
        const Design& d = *obj.design;
        // clocks: a list of (port name, period in seconds)
        const Py_ssize_t clock_count = PySequence_Size(a[4]);
        if (clock_count < 0) throw_set();
        for (Py_ssize_t i = 0; i < clock_count; ++i) {
            Ref item = check(PySequence_GetItem(a[4], i));
            const char* port = nullptr;
            double period = 0.0;
            if (!PyArg_ParseTuple(item.get(), "sd", &port, &period)) throw_set();
            const std::vector<NetId>* nets = d.port_nets(port);
            if (!nets) raise(PyExc_ValueError, std::string("Port `") + port + "` doesn't exist");
            // Every net of a multi-bit port gets the port's period, so a 4-bit port adds 4
            // entries.
            for (NetId n : *nets) o.clocks.emplace_back(n, period);
        }
        if (a[5] && a[5] != Py_None) {
            // (netlist ids as uint64 bytes, farads as float64 bytes)
            PyObject* ids_obj = nullptr;
            PyObject* caps_obj = nullptr;
            // "SS" requires both elements to be bytes objects.
            if (!PyArg_ParseTuple(a[5], "SS", &ids_obj, &caps_obj)) throw_set();
            char* ids_raw = PyBytes_AsString(ids_obj);
            char* caps_raw = PyBytes_AsString(caps_obj);
            if (!ids_raw || !caps_raw) throw_set();
            // The id count comes from whole 8-byte words, and the capacitances must match it
            // exactly. For example, 24 id bytes give 3 ids and need 24 capacitance bytes.
            const std::size_t count = static_cast<std::size_t>(PyBytes_Size(ids_obj)) / sizeof(std::uint64_t);
            if (static_cast<std::size_t>(PyBytes_Size(caps_obj)) != count * sizeof(double))
                raise(PyExc_ValueError, "wire_cap: as many capacitances as net ids");
            // One capacitance slot per dense net, starting at zero. An id given twice gets its
            // capacitances added together.
            o.wire_cap.assign(d.store().net_count(), 0.0);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint64_t id;
                double cap;
                // The values are read with `memcpy` because the bytes buffers promise no alignment
                // for uint64 or double.
                std::memcpy(&id, ids_raw + i * sizeof id, sizeof id);
                std::memcpy(&cap, caps_raw + i * sizeof cap, sizeof cap);
                // Ids the numbering does not know (npos), or ids beyond the net count, are passed
                // over without an error.
                const NetId n = d.numbering().dense(id);
                if (n != NetNumbering::npos && n < o.wire_cap.size()) o.wire_cap[n] += cap;
            }
        }
        if (a[6] && a[6] != Py_None) {
            const std::string name = arg("wire_load", [&] { return to_str(a[6]); });
            o.wire_load = library.wire_load(name);
            if (!o.wire_load) raise(PyExc_ValueError, "wire load model `" + name + "` is not in the Liberty files");
        }
        if (a[7] && a[7] != Py_None) {
            // [(name, type, [(pin, netlist id), ...]), ...]
            const Py_ssize_t count = PySequence_Size(a[7]);
            if (count < 0) throw_set();
            for (Py_ssize_t i = 0; i < count; ++i) {
                Ref item = check(PySequence_GetItem(a[7], i));
                const char* name = nullptr;
                const char* type = nullptr;
                PyObject* pins = nullptr;
                // Each extra cell is (name, type, pins). It is kept even when none of its pins
                // maps to a known net.
                if (!PyArg_ParseTuple(item.get(), "ssO", &name, &type, &pins)) throw_set();
                PowerOptions::ExtraCell x{name, type, {}};
                const Py_ssize_t np = PySequence_Size(pins);
                if (np < 0) throw_set();
                for (Py_ssize_t k = 0; k < np; ++k) {
                    Ref pin = check(PySequence_GetItem(pins, k));
                    const char* pin_name = nullptr;
                    unsigned long long id = 0;
                    if (!PyArg_ParseTuple(pin.get(), "sK", &pin_name, &id)) throw_set();
                    const NetId n = d.numbering().dense(id);
                    // Pins whose netlist id has no dense net are left out of the cell.
                    if (n != NetNumbering::npos) x.pins.emplace_back(pin_name, n);
                }
                o.extra.push_back(std::move(x));
            }
        }
        // `unwrap` raises the computation's failure as a Python exception.
        PowerResult r = unwrap(compute_power(d, library, o));

        // Cells: names, their scope by name and by driver.
        const NetlistRecord& rec = d.netlist();
        // This table is indexed by dense net id and used below to find the scope of an output
        // net's driver.
        const std::vector<const ScopePath*> drivers = d.driver_scopes();
        std::unordered_map<std::string, std::uint32_t> scope_ids;
        std::vector<std::string> scopes;
        // Interns scope strings. A joined scope seen for the first time is appended and takes the
        // next index, and a null path counts as the empty string. For example, scopes "", "u", "u"
        // get ids 0, 1, 1.
        auto scope_id = [&](const ScopePath* p) {
            std::string s = p ? join_scope(*p) : std::string();
            auto [it, fresh] = scope_ids.emplace(s, static_cast<std::uint32_t>(scopes.size()));
            if (fresh) scopes.push_back(std::move(s));
            return it->second;
        };
        // The length of `internal` sets the cell count. Cells from `simulated` onward are not in
        // the simulated netlist; they take their names from `file_names` and sit at the top scope.
        const std::size_t n = r.internal.size();
        std::vector<std::string> cell_names(n);
        std::vector<std::uint32_t> by_name(n), by_driver(n);
        // The empty top scope is static so that its address stays valid for every call of
        // `scope_id`.
        static const ScopePath top_scope;
        const std::size_t simulated = r.simulated;
        for (std::size_t c = 0; c < n; ++c) {
            if (c >= simulated) {  // cells outside the simulation: at the top level
                cell_names[c] = r.file_names[c];
                by_name[c] = by_driver[c] = scope_id(&top_scope);
                continue;
            }
            const ScopePath& sp = rec.cell_scope(c);
            // The name is the joined scope, a dot and the cell name. A cell at the top scope gets
            // its bare name.
            cell_names[c] = (sp.empty() ? std::string() : join_scope(sp) + ".") + std::string(rec.cell_name(c));
            by_name[c] = scope_id(&sp);
            const NetId out = r.output_net[c];
            // A cell is grouped under the scope of its output net's driver. Output nets numbered
            // below 2, or beyond the driver table, fall back to the cell's own scope.
            by_driver[c] = scope_id(out >= 2 && out < drivers.size() ? drivers[out] : &sp);
        }
        std::vector<std::uint8_t> group(n);
        for (std::size_t c = 0; c < n; ++c) group[c] = static_cast<std::uint8_t>(r.group[c]);
        // The coefficient records are split into four parallel arrays so that each can go out as
        // one bytes object. The net id is narrowed to uint32 on the way.
        const std::size_t k = r.coefficients.size();
        std::vector<std::uint32_t> coef_cell(k);
        std::vector<std::uint32_t> coef_net(k);
        std::vector<double> coef_joules(k);
        std::vector<std::uint8_t> coef_kind(k);
        for (std::size_t i = 0; i < k; ++i) {
            coef_cell[i] = r.coefficients[i].cell;
            coef_net[i] = static_cast<std::uint32_t>(r.coefficients[i].net);
            coef_joules[i] = r.coefficients[i].joules;
            coef_kind[i] = r.coefficients[i].kind;
        }
        // Every per-cell array here has n entries and every `coef_` array has k entries, so Python
        // can view them side by side.
        Ref out = check(PyDict_New());
        set(out.get(), "internal", bytes_of(r.internal));
        set(out.get(), "switching", bytes_of(r.switching));
        set(out.get(), "leakage", bytes_of(r.leakage));
        set(out.get(), "group", bytes_of(group));
        set(out.get(), "type", bytes_of(r.type));
        set(out.get(), "type_names", list_of(r.type_names));
        set(out.get(), "cells", list_of(cell_names));
        set(out.get(), "instances", list_of(r.file_names));
        set(out.get(), "scopes", list_of(scopes));
        set(out.get(), "scope_by_name", bytes_of(by_name));
        set(out.get(), "scope_by_driver", bytes_of(by_driver));
        set(out.get(), "coef_cell", bytes_of(coef_cell));
        set(out.get(), "coef_net", bytes_of(coef_net));
        set(out.get(), "coef_joules", bytes_of(coef_joules));
        set(out.get(), "coef_kind", bytes_of(coef_kind));
        set(out.get(), "without_internal", list_of(r.without_internal));
        std::vector<std::uint32_t> clock_nets;
        std::vector<double> clock_periods;
        // The (net, period) pairs are split into a uint32 array and a float64 array of the same
        // length.
        for (const auto& [net, period] : r.clock_nets) {
            clock_nets.push_back(static_cast<std::uint32_t>(net));
            clock_periods.push_back(period);
        }
        set(out.get(), "clock_nets", bytes_of(clock_nets));
        set(out.get(), "clock_periods", bytes_of(clock_periods));
        set(out.get(), "seconds", check(PyFloat_FromDouble(r.seconds)));
        set(out.get(), "net_count", check(PyLong_FromSize_t(d.store().net_count())));
        return out.release();
    });
}

// net_counts(design, functional): per dense net, its changes since
// construction or reset (the start-up settle's left out), as uint64 bytes.
PyObject* net_counts(PyObject*, PyObject* args) {
    return guard([&] {
        PyObject* design;
        int functional = 0, raw = 0;
        // `functional` is required and `raw` is optional, defaulting to false. Both are read as
        // truth values.
        if (!PyArg_ParseTuple(args, "Op|p", &design, &functional, &raw)) throw_set();
        DesignObject& obj = design_arg(design);
        Shared reading(obj.flag);
        const Store& store = obj.design->store();
        const std::size_t n = store.net_count();
        // The bytes object is created uninitialised and filled in place. This is allowed because
        // no other reference to it exists yet.
        Ref out = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n * sizeof(std::uint64_t))));
        auto* p = reinterpret_cast<std::uint64_t*>(PyBytes_AsString(out.get()));
        if (!p) throw_set();
        for (NetId i = 0; i < n; ++i) {
            p[i] = functional ? store.functional_count(i) : store.total_count(i);
            if (!raw) {
                const Store::Startup s = store.startup_counts(i);
                // Unless `raw` is set, the start-up settle's changes of the same kind are
                // subtracted. For example, a total of 10 with 3 at start-up gives 7.
                p[i] -= functional ? s.functional : s.all;
            }
        }
        return out.release();
    });
}

// Registers the four power functions in the engine module's table when the program starts up.
const EngineFunctions power_functions({
    {"power_library", power_library, METH_O,
     "power_library(paths, /)\n--\n\nThe power data of Liberty files (a capsule), read once while they are unchanged."},
    {"liberty_files", liberty_files, METH_O,
     "liberty_files(design, /)\n--\n\nThe Liberty files the design's cells were read from."},
    {"power", KORVEL_FN(power_fn), METH_VARARGS | METH_KEYWORDS,
     "power(design, library, step_seconds, functional, clocks, wire_cap=None, wire_load=None, extra=None)\n--\n\n"
     "Per cell internal, switching and leakage power, groups, scopes and energies per transition."},
    {"net_counts", net_counts, METH_VARARGS,
     "net_counts(design, functional, raw=False, /)\n--\n\nPer net, its changes since construction or reset (uint64 bytes); raw: the start-up settle's included."},
});

}  // namespace
}  // namespace korvel::py
