// Waveform tracing (VCD) and switching activity (SAIF) of a design.
//
// The Python-facing API is `korvel.trace` and `korvel.write_saif`
// (src/korvel/activity.py), which check and convert the user's arguments and
// call the functions here.
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/args.h"
#include "engine/engine_module.h"
#include "observe/saif.h"
#include "observe/vcd.h"

namespace korvel::py {
namespace {

// Name checked by PyCapsule_GetPointer on every handle: a capsule made elsewhere, or under another
// name, fails the lookup with an exception set.
constexpr const char* kTraceCapsule = "korvel._engine.trace";

// A core failure of a file operation as OSError (FileNotFoundError, ...)
// naming the file; any other failure as usual.
[[noreturn]] void raise_file_failure(Failure f, PyObject* path) {
    // Only a failure that carries a nonzero errno becomes OSError. Setting errno lets CPython
    // choose the subclass from it (ENOENT gives FileNotFoundError) and attach `path` as the
    // filename. Any other failure, including an IoError whose errnum is 0, goes through
    // raise_failure as a RuntimeError.
    if (const auto* io = std::get_if<IoError>(&f.value()); io && io->errnum) {
        errno = io->errnum;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        throw PyErrSet{};
    }
    raise_failure(std::move(f));
}

// Accepts any iterable of str. A non-iterable object, or an item that is not a str, raises
// TypeError prefixed with "argument '<what>': ".
std::vector<std::string> str_list(PyObject* o, const char* what) {
    std::vector<std::string> out;
    Ref it = arg(what, [&] { return check(PyObject_GetIter(o)); });
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) out.push_back(arg(what, [&] { return to_str(item.get()); }));
    if (PyErr_Occurred()) throw PyErrSet{};
    return out;
}

// The signals to trace (indices into `view.signals()`): all, or those named
// and those in (or below) the scopes named.
std::vector<std::size_t> select_signals(const NetlistView& view, PyObject* names, PyObject* scopes) {
    const auto& signals = view.signals();
    std::vector<std::size_t> out;
    // A null entry (omitted) and None both mean "not given". Only when both lists are absent is
    // every signal traced, in index order.
    const bool all = (!names || names == Py_None) && (!scopes || scopes == Py_None);
    if (all) {
        for (std::size_t i = 0; i < signals.size(); ++i) out.push_back(i);
        return out;
    }
    if (names && names != Py_None) {
        std::unordered_map<std::string, std::size_t> by_text;
        // On duplicate signal texts, emplace keeps the first index, so a name always resolves to
        // the lowest one.
        for (std::size_t i = 0; i < signals.size(); ++i) by_text.emplace(signals[i].name->text(), i);
        for (const std::string& n : str_list(names, "signals")) {
            auto it = by_text.find(n);
            if (it == by_text.end()) raise(PyExc_ValueError, "no signal named `" + n + "`");
            out.push_back(it->second);
        }
    }
    if (scopes && scopes != Py_None) {
        std::unordered_set<std::string> wanted;
        for (const std::string& s : str_list(scopes, "scopes")) wanted.insert(s);
        std::unordered_set<std::string> met;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Each prefix of the signal's scope is tried from the outermost in. For scope {"top",
            // "cpu"} they are the empty prefix, "top" and "top.cpu", so a wanted "top" takes the
            // signal at k = 1. The break adds each signal at most once in this pass.
            const ScopePath& scope = signals[i].name->scope;
            std::string prefix;
            for (std::size_t k = 0; k <= scope.size(); ++k) {
                if (k > 0) prefix += (k > 1 ? "." : "") + scope[k - 1];
                if (wanted.count(prefix)) {
                    met.insert(prefix);
                    out.push_back(i);
                    break;
                }
            }
        }
        // A wanted scope that matched no signal is still accepted if the view lists it as a scope,
        // for example a scope with no signals of its own. Only names unknown to the view raise.
        for (const std::string& s : wanted) {
            if (met.count(s)) continue;
            bool known = false;
            for (const ScopePath& p : view.scopes()) known = known || join_scope(p) == s;
            if (!known) raise(PyExc_ValueError, "no scope named `" + s + "`");
        }
    }
    return out;
}

// Owned by the capsule that trace_open returns and freed in destroy_handle. `trace` becomes null
// once trace_close has run.
struct TraceHandle {
    PyObject* design = nullptr;  // strong reference: the design outlives its trace
    std::unique_ptr<VcdTrace> trace;
    ~TraceHandle() { Py_XDECREF(design); }
};

// Valid only while `design` is set, which it is from trace_open until the handle is deleted.
Design& design_of_handle(TraceHandle& h) { return *reinterpret_cast<DesignObject*>(h.design)->design; }

TraceHandle& handle_arg(PyObject* o) {
    // A wrong object or capsule name leaves the exception PyCapsule_GetPointer set, and that
    // exception is what PyErrSet carries.
    auto* h = static_cast<TraceHandle*>(PyCapsule_GetPointer(o, kTraceCapsule));
    if (!h) throw PyErrSet{};
    return *h;
}

// Detaches the trace if it is still attached (a trace dropped without being
// closed) and closes its file, ignoring errors.
void destroy_handle(PyObject* capsule) {
    // Capsule destructors cannot raise, so a lookup failure is cleared rather than left set.
    auto* h = static_cast<TraceHandle*>(PyCapsule_GetPointer(capsule, kTraceCapsule));
    if (!h) {
        PyErr_Clear();
        return;
    }
    if (h->trace) {
        // A design evaluating in another thread (its methods release the
        // interpreter lock) still calls the trace: leave it attached, and keep
        // the design and the handle alive for the rest of the process.
        if (reinterpret_cast<DesignObject*>(h->design)->flag.state != 0) return;
        Design& d = design_of_handle(*h);
        // The trace is detached only if it is still the design's observer. A later trace on the
        // same design is left in place.
        if (d.observer() == h->trace.get()) d.set_observer(nullptr);
        (void)h->trace->close();
    }
    delete h;
}

// trace_open(design, path, signals, scopes, timescale, step_units, top_scope, version, comment=None)
PyObject* trace_open(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        // Nine parameters; the first eight are required, and only `comment` may be omitted (a[8]
        // null).
        static const char* const names[] = {"design",    "path",       "signals",   "scopes", "timescale",
                                            "step_units", "top_scope", "version", "comment"};
        PyObject* a[9];
        bind({"trace_open", names, 9, 8}, args, kwargs, a);
        DesignObject& obj = design_arg(a[0]);
        const std::string path = arg("path", [&] { return to_str(a[1]); });
        VcdOptions options;
        options.timescale = arg("timescale", [&] { return to_str(a[4]); });
        options.step_units = arg("step_units", [&] { return to_usize(a[5]); });
        options.top_scope = arg("top_scope", [&] { return to_str(a[6]); });
        options.version = arg("version", [&] { return to_str(a[7]); });
        if (a[8] && a[8] != Py_None) options.comment = arg("comment", [&] { return to_str(a[8]); });

        // Exclusive access for the whole attach, so no evaluation or other call on the design runs
        // while its observer is checked and set.
        Exclusive writing(obj.flag);
        Design& d = *obj.design;
        // A design has at most one observer, so a second trace_open raises before any file is
        // opened.
        if (d.observer()) raise(PyExc_RuntimeError, "the design is already being traced");
        const NetlistView view(d);
        const std::vector<std::size_t> selected = select_signals(view, a[2], a[3]);
        auto opened = VcdTrace::open(d, view, path, selected, options);
        if (!opened) raise_file_failure(opened.take_error(), a[1]);

        // The handle takes its own strong reference to the design. If capsule creation fails, the
        // unique_ptr frees the handle, which drops that reference and the open trace.
        auto h = std::make_unique<TraceHandle>();
        h->trace = std::move(*opened);
        h->design = Ref::borrow(a[0]).release();
        Ref capsule = check(PyCapsule_New(h.get(), kTraceCapsule, destroy_handle));
        // Attaching only after the capsule exists means a failure above never leaves the design
        // calling a trace that nothing owns.
        d.set_observer(h.release()->trace.get());  // the capsule owns the handle now
        return capsule.release();
    });
}

// trace_close(handle, path): writes the last step and closes the file.
PyObject* trace_close(PyObject*, PyObject* args) {
    return guard([&] {
        PyObject* capsule = nullptr;
        PyObject* path = nullptr;
        if (!PyArg_ParseTuple(args, "OO:trace_close", &capsule, &path)) throw PyErrSet{};
        TraceHandle& h = handle_arg(capsule);
        // A second close, or a close after the handle was emptied, does nothing and returns None.
        if (!h.trace) Py_RETURN_NONE;
        DesignObject& obj = *reinterpret_cast<DesignObject*>(h.design);
        Exclusive writing(obj.flag);
        if (obj.design->observer() == h.trace.get()) obj.design->set_observer(nullptr);
        // The trace is moved out before close. Even when close fails and raises, the handle no
        // longer holds it, and destroy_handle will not close it a second time.
        std::unique_ptr<VcdTrace> trace = std::move(h.trace);
        if (auto r = trace->close(); !r) raise_file_failure(r.take_error(), path);
        Py_RETURN_NONE;
    });
}

// trace_vars(handle): number of vars declared in the file.
PyObject* trace_vars(PyObject*, PyObject* capsule) {
    return guard([&] {
        TraceHandle& h = handle_arg(capsule);
        // 0 once the trace has been closed.
        return check(PyLong_FromSize_t(h.trace ? h.trace->var_count() : 0)).release();
    });
}

// write_saif(design, path, per_pin, top_instance, timescale, step_units,
//            design_name, version, date, functional_tc=False) -> (entries, skipped)
PyObject* write_saif_fn(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"design",     "path",        "per_pin", "top_instance", "timescale",
                                            "step_units", "design_name", "version", "date", "functional_tc"};
        PyObject* a[10];
        // Ten parameters, nine required; `functional_tc` alone may be omitted, leaving
        // SaifOptions' default.
        bind({"write_saif", names, 10, 9}, args, kwargs, a);
        DesignObject& obj = design_arg(a[0]);
        const std::string path = arg("path", [&] { return to_str(a[1]); });
        SaifOptions o;
        o.per_pin = arg("per_pin", [&] { return to_bool(a[2]); });
        // `top_instance` is an iterable of str, one per level. Its errors are prefixed with
        // "argument 'top_instance': ".
        o.top_instance = str_list(a[3], "top_instance");
        o.timescale = arg("timescale", [&] { return to_str(a[4]); });
        o.step_units = arg("step_units", [&] { return to_usize(a[5]); });
        o.design_name = arg("design_name", [&] { return to_str(a[6]); });
        o.version = arg("version", [&] { return to_str(a[7]); });
        o.date = arg("date", [&] { return to_str(a[8]); });
        if (a[9]) o.functional_tc = arg("functional_tc", [&] { return to_bool(a[9]); });

        // Shared access: writing the file only reads the design, so it runs alongside other
        // readers but not while the design is being evaluated.
        Shared reading(obj.flag);
        auto r = write_saif(*obj.design, path, o);
        if (!r) raise_file_failure(r.take_error(), a[1]);
        // Returns the two counts as Python ints in a tuple (entries, skipped).
        return check(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(r->entries),
                                   static_cast<Py_ssize_t>(r->skipped)))
            .release();
    });
}

// steps(design): steps of the design's time base since construction or reset.
PyObject* steps(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        // Reads the time base under shared access so a concurrent evaluation cannot move it
        // mid-read.
        return check(PyLong_FromUnsignedLongLong(d.design->time_base().now())).release();
    });
}

// top_module(design): the name of the design's top module.
PyObject* top_module(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        Shared reading(d.flag);
        const std::string& top = NetlistView::top_of(*d.design);
        return check(PyUnicode_FromStringAndSize(top.data(), static_cast<Py_ssize_t>(top.size()))).release();
    });
}

// input_files(design): the files the design was built from, absolute.
PyObject* input_files(PyObject*, PyObject* arg) {
    return guard([&] {
        DesignObject& d = design_arg(arg);
        // A design without recorded input files gives an empty list. The names are decoded with
        // the file-system encoding, so bytes that are not UTF-8 still round-trip.
        Ref list = check(PyList_New(0));
        if (d.input_files)
            for (const std::string& f : *d.input_files) {
                Ref item = check(PyUnicode_DecodeFSDefaultAndSize(f.data(), static_cast<Py_ssize_t>(f.size())));
                if (PyList_Append(list.get(), item.get()) < 0) throw PyErrSet{};
            }
        return list.release();
    });
}

// The text before "\n--\n\n" in each docstring is CPython's text-signature convention and becomes
// the function's __text_signature__.
const EngineFunctions activity({
    {"trace_open", KORVEL_FN(trace_open), METH_VARARGS | METH_KEYWORDS,
     "trace_open(design, path, signals, scopes, timescale, step_units, top_scope, version, comment=None)\n--\n\n"
     "Opens a VCD file and attaches it to the design; returns the trace handle."},
    {"trace_close", trace_close, METH_VARARGS,
     "trace_close(handle, path, /)\n--\n\nWrites the last step, detaches the trace and closes its file."},
    {"trace_vars", trace_vars, METH_O, "trace_vars(handle, /)\n--\n\nNumber of vars the trace declares."},
    {"write_saif", KORVEL_FN(write_saif_fn), METH_VARARGS | METH_KEYWORDS,
     "write_saif(design, path, per_pin, top_instance, timescale, step_units, design_name, version, date, "
     "functional_tc=False)\n--\n\n"
     "Writes the design's switching activity as SAIF; returns (entries, skipped)."},
    {"steps", steps, METH_O, "steps(design, /)\n--\n\nSteps of the design's time base since construction or reset."},
    {"top_module", top_module, METH_O, "top_module(design, /)\n--\n\nThe name of the design's top module."},
    {"input_files", input_files, METH_O,
     "input_files(design, /)\n--\n\nThe files the design was built from (netlist, order file, Liberty files), "
     "absolute."},
});

}  // namespace
}  // namespace korvel::py
