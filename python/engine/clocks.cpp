// Several clocks in real time: the C++ side of `korvel.Clocks`
// (src/korvel/clocks.py).
//
// `run_clocks` makes the instants of periodic clocks between two times (the
// times at which some clock changes, and every clock's level after each) and
// runs them without going back to Python, so an edge costs what it costs in
// `eval_clocked`; `run_instants` runs a schedule Python made (when it looks at
// every instant).
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binding/args.h"
#include "engine/clock_schedule.h"
#include "engine/engine_module.h"

namespace korvel::py {

std::vector<std::uint64_t> u64_buffer(PyObject* o, const char* what) {
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) != 0) throw PyErrSet{};
    std::vector<std::uint64_t> out(static_cast<std::size_t>(view.len) / 8);
    const bool whole = view.len % 8 == 0;
    if (whole) std::memcpy(out.data(), view.buf, out.size() * 8);
    PyBuffer_Release(&view);
    if (!whole) raise(PyExc_ValueError, std::string(what) + " must hold whole 64-bit words");
    return out;
}

std::vector<NetId> clock_nets(PyObject* names, const char* what,
                              const std::function<const std::vector<NetId>*(const std::string&)>& nets_of) {
    std::vector<NetId> out;
    Ref it = arg(what, [&] { return check(PyObject_GetIter(names)); });
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
        const std::string name = arg(what, [&] { return to_str(item.get()); });
        const std::vector<NetId>* nets = nets_of(name);
        if (!nets || nets->size() != 1) raise(PyExc_ValueError, "clock `" + name + "` is not a one-bit input port");
        out.push_back(nets->front());
    }
    if (PyErr_Occurred()) throw PyErrSet{};
    if (out.size() > 64) raise(PyExc_ValueError, "at most 64 clocks run together");
    return out;
}

ClockWaves::ClockWaves(const std::vector<std::uint64_t>& spec) {
    if (spec.size() % 4 || spec.size() / 4 > 64) raise(PyExc_ValueError, "a clock spec is four words per clock, at most 64 clocks");
    for (std::size_t i = 0; i < spec.size(); i += 4) {
        const Wave w{spec[i], spec[i + 1], spec[i + 2], spec[i + 3]};
        if (w.period == 0 || w.high == 0 || w.high >= w.period) raise(PyExc_ValueError, "a clock needs 0 < high < period");
        waves_.push_back(w);
    }
}

PyObject* clock_run_result(std::optional<std::uint64_t> last, bool interrupted) {
    // A Ctrl-C during the last instant (too soon for the run's own check) is
    // taken here too: raised by the interpreter after the return, it would
    // come before the caller took note of the time reached.
    if (!interrupted && PyErr_CheckSignals() < 0) interrupted = true;
    Ref exc = Ref::borrow(Py_None);
    if (interrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        Ref t = Ref::steal(type), trace = Ref::steal(tb);
        exc = Ref::steal(value);
        if (trace && PyException_SetTraceback(exc.get(), trace.get()) < 0) throw PyErrSet{};
    }
    Ref time = last ? check(PyLong_FromUnsignedLongLong(*last)) : Ref::borrow(Py_None);
    return check(PyTuple_Pack(2, time.get(), exc.get())).release();
}

namespace {

// run_clocks(design, clocks, spec, lo, hi, base, origin, tick): every instant
// of the clocks in [lo, hi) (femtoseconds), stamped base + (t - origin) / tick,
// made a stretch at a time; returns (the time of the last one run, or None;
// the exception of a Ctrl-C that stopped the run between two instants, or None).
PyObject* run_clocks(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"design", "clocks", "spec", "lo", "hi", "base", "origin", "tick"};
        PyObject* a[8];
        bind({"run_clocks", names, 8, 8}, args, kwargs, a);
        DesignObject& obj = design_arg(a[0]);
        const ClockWaves waves(u64_buffer(a[2], "spec"));
        std::uint64_t v[5];
        for (int i = 0; i < 5; ++i) v[i] = arg(names[3 + i], [&] { return to_usize(a[3 + i]); });
        const auto [lo, hi, base, origin, tick] = v;
        if (tick == 0 || lo < origin) raise(PyExc_ValueError, "run_clocks needs a tick and lo >= origin");
        Exclusive busy(obj.flag);
        Design& design = *obj.design;
        const std::vector<NetId> nets =
            clock_nets(a[1], "clocks", [&](const std::string& n) { return design.port_nets(n); });
        if (nets.size() != waves.size()) raise(PyExc_ValueError, "one spec per clock");
        ClockFeed feed(waves, lo, hi, [&](std::uint64_t t) { return base + (t - origin) / tick; });
        std::optional<std::size_t> stopped;
        unwrap(without_interpreter_lock([&]() -> Result<void> {
            Result<void> r = design.run_instants(nets, std::ref(feed), signal_check());
            if (!r && r.error().interrupted()) {
                stopped = std::get<Interrupted>(r.error().value()).cycles;
                return {};
            }
            return r;
        }));
        return clock_run_result(stopped ? feed.time_after(*stopped) : feed.last(), stopped.has_value());
    });
}

// run_instants(design, clocks, times, levels): one settle per instant.
PyObject* run_instants(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"design", "clocks", "times", "levels"};
        PyObject* a[4];
        bind({"run_instants", names, 4, 4}, args, kwargs, a);
        DesignObject& obj = design_arg(a[0]);
        const std::vector<std::uint64_t> times = u64_buffer(a[2], "times");
        const std::vector<std::uint64_t> levels = u64_buffer(a[3], "levels");
        if (times.size() != levels.size()) raise(PyExc_ValueError, "times and levels differ in length");
        Exclusive busy(obj.flag);
        Design& design = *obj.design;
        const std::vector<NetId> nets =
            clock_nets(a[1], "clocks", [&](const std::string& n) { return design.port_nets(n); });
        unwrap(without_interpreter_lock([&] { return design.run_instants(nets, times, levels); }));
        Py_RETURN_NONE;
    });
}

// settle_at(design, time): one settle stamped at `time`.
PyObject* settle_at(PyObject*, PyObject* args) {
    return guard([&] {
        PyObject *d = nullptr, *t = nullptr;
        if (!PyArg_ParseTuple(args, "OO:settle_at", &d, &t)) throw PyErrSet{};
        DesignObject& obj = design_arg(d);
        const std::uint64_t time = arg("time", [&] { return to_usize(t); });
        Exclusive busy(obj.flag);
        Design& design = *obj.design;
        unwrap(without_interpreter_lock([&] { return design.settle_at(time); }));
        Py_RETURN_NONE;
    });
}

// advance_time(design, time): moves the time base on without a settle.
PyObject* advance_time(PyObject*, PyObject* args) {
    return guard([&] {
        PyObject *d = nullptr, *t = nullptr;
        if (!PyArg_ParseTuple(args, "OO:advance_time", &d, &t)) throw PyErrSet{};
        DesignObject& obj = design_arg(d);
        const std::uint64_t time = arg("time", [&] { return to_usize(t); });
        Exclusive busy(obj.flag);
        obj.design->advance_time(time);
        Py_RETURN_NONE;
    });
}

const EngineFunctions clocks({
    {"run_clocks", KORVEL_FN(run_clocks), METH_VARARGS | METH_KEYWORDS,
     "run_clocks(design, clocks, spec, lo, hi, base, origin, tick)\n--\n\n"
     "Runs every instant of periodic clocks in [lo, hi) fs (spec: period, phase, high, active per clock), "
     "each settle stamped base + (t - origin) // tick; returns (time of the last instant or None, "
     "the exception that interrupted the run or None)."},
    {"run_instants", KORVEL_FN(run_instants), METH_VARARGS | METH_KEYWORDS,
     "run_instants(design, clocks, times, levels)\n--\n\n"
     "Drives the clock ports to each instant's levels (bit j: clocks[j]) and settles, stamped at its time."},
    {"settle_at", settle_at, METH_VARARGS, "settle_at(design, time, /)\n--\n\nA settle stamped at `time`."},
    {"advance_time", advance_time, METH_VARARGS,
     "advance_time(design, time, /)\n--\n\nMoves the design's time base on to `time` without a settle."},
});

}  // namespace
}  // namespace korvel::py
