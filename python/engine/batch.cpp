// `korvel._engine.Batch`: up to 64 lanes of one built design (core/design/batch.h).
//
// A Batch is made from a `HardwareDesign` and keeps a reference to it; it
// shares the design's structure but not its simulation state.  Ports move
// between NumPy arrays of shape (lanes, element count) and lane words with the
// element rules of the design's own ports (core/bit.h), in the element type of
// the design's port array.  Input ports keep the last array written, as the
// design's `Ports` does; output ports are read from the nets.  `korvel.BatchDesign`
// (src/korvel/batch.py) is the documented class over this one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "design/batch.h"
#include "binding/args.h"
#include "engine/clock_schedule.h"
#include "engine/engine_module.h"
#include "ports.h"
#include "toggle_groups.h"

namespace korvel::py {
namespace {

// The module is imported on first use and its reference is never dropped. An import failure leaves
// the pointer null, so a later call tries again. Each call hands back a fresh strong reference.
Ref numpy_module() {
    static PyObject* numpy = nullptr;  // kept for the life of the process
    if (!numpy) numpy = check(PyImport_ImportModule("numpy")).release();
    return Ref::borrow(numpy);
}

// What the batch knows of one port.
struct BatchPort {
    // Direction from the design's port table. Only inputs have `stored` set.
    bool input = true;
    std::size_t count = 1;  // elements per lane
    std::size_t width = 0;  // bits per element
    // Points into the design's own port nets. The batch keeps the design alive, so the pointer
    // stays valid as long as the batch.
    const std::vector<NetId>* nets = nullptr;
    Ref dtype;        // element type of the design's port array
    std::string key;  // its NumPy type string ("<u8")
    // Inputs get a zero array at construction and are replaced on each write_port.
    Ref stored;       // inputs: the array last written, shape (lanes, count)
};

// Layout of the Python object; the first member is the CPython object header. `ports` uses a
// transparent hash and equal_to<> so lookups by string_view need no temporary string.
struct BatchObject {
    PyObject_HEAD
    AccessFlag flag;
    PyObject* design;  // strong: the HardwareDesign whose structure the batch shares
    Batch* batch;      // owned
    std::unordered_map<std::string, BatchPort, StringHash, std::equal_to<>>* ports;  // owned
};

BatchObject* as_batch(PyObject* o) { return reinterpret_cast<BatchObject*>(o); }

// After batch_clear has run, `batch` is null, and any method then raises the internal error rather
// than dereferencing it.
Batch& batch_of(PyObject* self) {
    Batch* b = as_batch(self)->batch;
    if (!b) throw InternalFault("batch object without a batch");
    return *b;
}

Ref none() { return Ref::borrow(Py_None); }

// ---------------------------------------------------------------------------
// Arrays of shape (lanes, count)

Ref lane_array(const BatchPort& port, unsigned lanes, const char* fill) {
    // Calls numpy.<fill>((lanes, count), dtype=port.dtype). `fill` is "zeros" or "empty"; for 4
    // lanes of an 8-element port the shape is (4, 8).
    Ref numpy = numpy_module();
    Ref fn = check(PyObject_GetAttrString(numpy.get(), fill));
    Ref shape = check(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(lanes), static_cast<Py_ssize_t>(port.count)));
    Ref args = check(PyTuple_Pack(1, shape.get()));
    Ref kw = check(PyDict_New());
    check(PyDict_SetItemString(kw.get(), "dtype", port.dtype.get()));
    return check(PyObject_Call(fn.get(), args.get(), kw.get()));
}

// The port's NumPy type string must be one of the element types elem_info knows; otherwise this
// raises ValueError.
ElemInfo supported(const std::string& key) {
    auto info = elem_info(key);
    if (!info) raise(PyExc_ValueError, "Unsupported item type: " + key);
    return *info;
}

// Row-wise access to a two-dimensional array of (lanes, count) elements
// through the buffer protocol; the view element types through the array's
// `view` of the same-sized unsigned type.
class LaneRows {
public:
    // For element types that have a view type, the buffer is taken from the reinterpreted array
    // instead, so `target` is what the rows address.
    LaneRows(PyObject* array, const ElemInfo& info, bool writable) {
        PyObject* target = array;
        if (info.view) {
            view_ = check(PyObject_CallMethod(array, "view", "s", info.view));
            target = view_.get();
        }
        check(PyObject_GetBuffer(target, &buf_, PyBUF_STRIDES | (writable ? PyBUF_WRITABLE : 0)));
        // held_ records that buf_ holds a buffer the destructor must release.
        held_ = true;
        // The expected item size in bytes: 1 for Bool, otherwise bits / 8 (a 16-bit type gives 2).
        // The array must be two-dimensional and report its strides.
        const Py_ssize_t itemsize = info.type == ElemType::Bool ? 1 : info.bits / 8;
        if (buf_.ndim != 2 || buf_.itemsize != itemsize || !buf_.shape || !buf_.strides)
            throw InternalFault("lane array of an unexpected layout");
    }
    LaneRows(const LaneRows&) = delete;
    LaneRows& operator=(const LaneRows&) = delete;
    ~LaneRows() {
        if (held_) PyBuffer_Release(&buf_);
    }

    StridedArray row(unsigned lane) const {
        // Strides are in bytes, so rows of a non-contiguous array are addressed correctly. Lane L
        // starts at buf + L * strides[0] and holds shape[1] elements, strides[1] bytes apart.
        return {static_cast<std::byte*>(buf_.buf) + static_cast<std::ptrdiff_t>(lane) * buf_.strides[0],
                static_cast<std::size_t>(buf_.shape[1]), buf_.strides[1], static_cast<std::size_t>(buf_.itemsize)};
    }

private:
    Ref view_;
    Py_buffer buf_{};
    bool held_ = false;
};

BatchPort& port_named(PyObject* self, std::string_view name) {
    auto& ports = *as_batch(self)->ports;
    auto it = ports.find(name);
    // An unknown name raises AttributeError, the error attribute access gives for a missing port.
    if (it == ports.end()) raise(PyExc_AttributeError, "Port `" + std::string(name) + "` doesn't exist");
    return it->second;
}

// The output's net values, lane by lane, into a new array.
Ref read_output(const Batch& b, std::string_view name, const BatchPort& port) {
    const ElemInfo info = supported(port.key);
    const std::vector<NetId>& nets = *port.nets;
    // A non-Bool output wider than its element type cannot be represented and raises ValueError. A
    // Bool output is not checked.
    if (info.type != ElemType::Bool && port.width > info.bits)
        raise(PyExc_ValueError, wide_output_message(name, port.width, nets.size(), info, port.key));
    std::vector<LaneWord> words(nets.size());
    // Each net's lane word is read once. Bit L of a word is the net's value in lane L.
    for (std::size_t i = 0; i < nets.size(); ++i) words[i] = b.get(nets[i]);
    Ref array = lane_array(port, b.lanes(), "zeros");
    LaneRows rows(array.get(), info, true);
    std::vector<std::uint8_t> bits(nets.size());
    for (unsigned lane = 0; lane < b.lanes(); ++lane) {
        // Takes lane `lane`'s bit of every net. For a word 0b1000, lane 3 gives 1 and lanes 0 to 2
        // give 0.
        for (std::size_t i = 0; i < nets.size(); ++i) bits[i] = static_cast<std::uint8_t>((words[i] >> lane) & 1);
        bits_into_array(info, rows.row(lane), port.width, bits);
    }
    return array;
}

// The port write of every lane: `values` (anything numpy.copyto takes into
// an array of the port's shape and element type) onto the port's nets through
// the write protocol; the array becomes the port's stored value.
void write_input(Batch& b, BatchPort& port, PyObject* values) {
    // An array of the port's exact shape and dtype. numpy.copyto broadcasts or casts `values` into
    // it and raises on incompatible input, which leaves the nets unchanged.
    Ref array = lane_array(port, b.lanes(), "empty");
    Ref numpy = numpy_module();
    check(PyObject_CallMethod(numpy.get(), "copyto", "OO", array.get(), values));
    // The fresh copy, not the caller's object, is stored, so later changes to `values` do not
    // reach the port.
    port.stored = array.clone();
    const ElemInfo info = supported(port.key);
    std::vector<LaneWord> words;
    std::vector<std::uint8_t> bits;
    {
        // The inner block releases the buffer before the nets are written.
        LaneRows rows(array.get(), info, false);
        for (unsigned lane = 0; lane < b.lanes(); ++lane) {
            bits.clear();
            array_to_bits(info, rows.row(lane), port.width, bits);
            if (words.size() < bits.size()) words.resize(bits.size(), 0);
            // Lane `lane`'s bit i goes to bit `lane` of word i. Bit 0 set in lanes 0 and 2 gives
            // words[0] = 0b101.
            for (std::size_t i = 0; i < bits.size(); ++i) words[i] |= static_cast<LaneWord>(bits[i] & 1) << lane;
        }
    }
    const std::vector<NetId>& nets = *port.nets;
    // Only as many nets as there are converted bits are written, and extra bits beyond the port's
    // nets are dropped.
    const std::size_t k = std::min(nets.size(), words.size());
    for (std::size_t i = 0; i < k; ++i) b.set(nets[i], words[i]);
}

// ---------------------------------------------------------------------------
// Arguments

unsigned lanes_value(PyObject* o) {
    // bool is rejected although it is an int subclass. Any other object must be an int or have
    // __index__.
    if (PyBool_Check(o) || (!PyLong_Check(o) && !PyIndex_Check(o))) cast_error(o, "int");
    Ref i = check(PyNumber_Index(o));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw_set();
    // An overflowing value and values outside 1..kMaxLanes all raise the same ValueError. The
    // message shows the full value, for example "..., not 0".
    if (overflow != 0 || v < 1 || v > static_cast<long long>(Batch::kMaxLanes)) {
        Ref text = check(PyObject_Str(i.get()));
        raise(PyExc_ValueError, "lanes must be between 1 and " + std::to_string(Batch::kMaxLanes) + ", not " +
                                    std::string(str_view(text.get())));
    }
    return static_cast<unsigned>(v);
}

// A lane mask: an int whose set bits are lanes of the batch.
LaneWord mask_value(const Batch& b, PyObject* o) {
    // Same type rules as lanes_value: bool is refused, int or __index__ is accepted.
    if (PyBool_Check(o) || (!PyLong_Check(o) && !PyIndex_Check(o))) cast_error(o, "int");
    Ref i = check(PyNumber_Index(o));
    const unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
    // A negative int, or one too large for 64 bits, raises OverflowError here. That error is
    // cleared and reported as the ValueError below. Other errors pass through unchanged.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw_set();
        PyErr_Clear();
    } else if ((v & ~b.lane_mask()) == 0) {
        return v;
    }
    raise(PyExc_ValueError, "lane mask " + std::string(str_of(i.get())) + " names lanes outside the batch's " +
                                std::to_string(b.lanes()) + " lanes");
}

unsigned lane_value(const Batch& b, PyObject* o) {
    const std::size_t lane = to_usize(o);
    // Range errors are IndexError, as for sequence indexing. The type and sign checks come from
    // to_usize.
    if (lane >= b.lanes())
        raise(PyExc_IndexError, "lane " + std::to_string(lane) + " out of range for " + std::to_string(b.lanes()) +
                                    " lanes");
    return static_cast<unsigned>(lane);
}

std::size_t cycles_value(PyObject* o) {
    // Omitted or None means one cycle.
    if (!o || o == Py_None) return 1;
    return arg("cycles", [&] { return to_usize(o); });
}

Ref lane_list(LaneWord lanes) {
    Ref list = check(PyList_New(0));
    // Walks all 64 bit positions, so the list is in ascending order. 0b101 gives [0, 2].
    for (unsigned lane = 0; lane < 64; ++lane) {
        if (!((lanes >> lane) & 1)) continue;
        Ref i = check(PyLong_FromUnsignedLong(lane));
        check(PyList_Append(list.get(), i.get()));
    }
    return list;
}

// ---------------------------------------------------------------------------
// Construction

PyObject* batch_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* const names[] = {"design", "lanes", "functional"};
        PyObject* a[3];
        // `design` and `lanes` are required; `functional` is optional and false when omitted.
        bind({"Batch.__new__", names, 3, 2}, args, kwargs, a);
        DesignObject& d = design_arg(a[0]);
        const unsigned lanes = arg("lanes", [&] { return lanes_value(a[1]); });
        const bool functional = a[2] ? arg("functional", [&] { return to_bool(a[2]); }) : false;

        Shared reading(d.flag);
        const Design& design = *d.design;
        auto ports = std::make_unique<std::unordered_map<std::string, BatchPort, StringHash, std::equal_to<>>>();
        // The element types come from the design's own port arrays.
        Ref design_ports = check(PyObject_GetAttrString(a[0], "ports"));
        Ref arrays = check(PyObject_GetAttrString(design_ports.get(), "__dict__"));
        for (const auto& [name, entry] : design.port_table()) {
            BatchPort port;
            port.input = entry.direction == PortDirection::Input;
            port.count = entry.count;
            port.width = entry.width;
            port.nets = design.port_nets(name);
            if (!port.nets) throw InternalFault("port `" + name + "` without nets");
            // A port in the design's table with no array of that name in the dict raises the
            // internal error.
            PyObject* array = PyDict_GetItemString(arrays.get(), name.c_str());  // borrowed
            if (!array) throw InternalFault("port `" + name + "` without an array");
            port.dtype = check(PyObject_GetAttrString(array, "dtype"));
            Ref key = check(PyObject_GetAttrString(port.dtype.get(), "str"));
            port.key = to_str(key.get());
            ports->emplace(name, std::move(port));
        }
        // The Batch is built under shared access to the design, while its structure is read.
        auto batch = std::make_unique<Batch>(design, lanes);
        batch->set_functional(functional);  // off unless asked for: it costs lanes more than a design
        for (auto& [name, port] : *ports)
            if (port.input) port.stored = lane_array(port, lanes, "zeros");

        // The object is allocated only after everything else is built. If allocation fails, the
        // unique_ptrs free the batch and the port map.
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        Ref self = check(alloc(type, 0));
        BatchObject* o = as_batch(self.get());
        o->flag = {};
        // The batch's own strong reference to the HardwareDesign, released in batch_clear or
        // batch_dealloc.
        o->design = Ref::borrow(a[0]).release();
        o->batch = batch.release();
        o->ports = ports.release();
        return self.release();
    });
}

int batch_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of a heap type hold a reference to the type, so the type is visited along with the
    // design.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_batch(self)->design);
    return 0;
}

int batch_clear(PyObject* self) {
    // The batch refers into the design: it goes first.
    BatchObject* o = as_batch(self);
    // Returning 0 without clearing while the flag is held keeps the Batch and the design it reads
    // valid for the thread running it.
    if (o->flag.state != 0) return 0;  // running in another thread: keep both
    delete std::exchange(o->batch, nullptr);
    delete std::exchange(o->ports, nullptr);
    // The temporary Ref takes over the pointer and drops the reference at the end of the
    // statement.
    Ref::steal(std::exchange(o->design, nullptr));
    return 0;
}

void batch_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The object is untracked before any member is freed, so the collector never visits a
    // half-destroyed object.
    PyObject_GC_UnTrack(self);
    BatchObject* o = as_batch(self);
    delete std::exchange(o->batch, nullptr);
    delete std::exchange(o->ports, nullptr);
    Ref::steal(std::exchange(o->design, nullptr));
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    // Drops the reference the instance held on its heap type, after the memory is freed.
    Ref::steal(reinterpret_cast<PyObject*>(type));
}

// ---------------------------------------------------------------------------
// Evaluation

// Runs a settling call without the interpreter lock.  When lanes fail, the
// RuntimeError carries the lowest failing lane's message and notes, a note
// naming every failing lane and the attribute `lanes` listing them.
template <class F>
void run_lanes(PyObject* self, F&& call) {
    // Exclusive access is held across the unlocked call, so no other thread can read or drive the
    // batch while lanes run without the interpreter lock.
    Exclusive busy(as_batch(self)->flag);
    Batch& b = batch_of(self);
    Result<void> r = without_interpreter_lock([&] { return call(b); });
    if (r) return;
    // An interrupted run skips the per-lane note and attribute and raises the signal handler's
    // exception.
    if (r.error().interrupted()) raise_failure(r.take_error());
    const LaneWord failed = b.failed_lanes();
    Failure f = r.take_error();
    std::string which;
    unsigned n = 0, lowest = 0;
    for (unsigned lane = 0; lane < b.lanes(); ++lane) {
        if (!((failed >> lane) & 1)) continue;
        if (n++ == 0) lowest = lane;
        // Failed lanes 1 and 3 of 4 give the note "lanes 1, 3 of 4 did not settle; the message is
        // lane 1's". With no failed lanes, no note is added.
        which += (which.empty() ? "" : ", ") + std::to_string(lane);
    }
    if (n) {
        f.add_note(std::string(n == 1 ? "lane " : "lanes ") + which + " of " + std::to_string(b.lanes()) +
                   " did not settle" + (n == 1 ? "" : "; the message is lane " + std::to_string(lowest) + "'s"));
    }
    // The failure is turned into its Python exception through the same path guard uses, so kinds
    // and notes match a single design's.
    try {
        raise_failure(std::move(f));
    } catch (...) {
        set_current_exception();
    }
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing makes `v` an exception instance, so the attribute can be set on it.
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), trace = Ref::steal(tb);
    // Only a RuntimeError gets `lanes`. Exceptions of other types, such as the internal error or
    // MemoryError, are restored as they are.
    if (v && PyErr_GivenExceptionMatches(v.get(), PyExc_RuntimeError)) {
        Ref list = lane_list(failed);
        check(PyObject_SetAttrString(v.get(), "lanes", list.get()));
    }
    PyErr_Restore(t.release(), v.release(), trace.release());
    throw PyErrSet{};
}

PyObject* m_reset(PyObject* self, PyObject*) {
    return guard([&] {
        // Exclusive access: reset rewrites every lane's state.
        Exclusive busy(as_batch(self)->flag);
        batch_of(self).reset();
        return none().release();
    });
}

PyObject* m_eval(PyObject* self, PyObject*) {
    return guard([&] {
        // A plain settle is passed no signal check, so Ctrl-C is not polled during it.
        run_lanes(self, [](Batch& b) { return b.eval(); });
        return none().release();
    });
}

PyObject* m_eval_clocked(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"cycles"};
        PyObject* a[1];
        bind({"Batch.eval_clocked", names, 1, 0}, args, kwargs, a);
        // A negative `cycles` or one of a wrong type raises TypeError or OverflowError with the
        // "argument 'cycles': " prefix.
        const std::size_t cycles = cycles_value(a[0]);
        // The signal check lets Ctrl-C stop the run at a cycle boundary.
        run_lanes(self, [&](Batch& b) { return b.eval_clocked(cycles, signal_check()); });
        return none().release();
    });
}

PyObject* m_eval_reset_clocked(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"cycles"};
        PyObject* a[1];
        bind({"Batch.eval_reset_clocked", names, 1, 0}, args, kwargs, a);
        const std::size_t cycles = cycles_value(a[0]);
        run_lanes(self, [&](Batch& b) { return b.eval_reset_clocked(cycles, signal_check()); });
        return none().release();
    });
}

PyObject* m_run_instants(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"clocks", "levels"};
        PyObject* a[2];
        bind({"Batch.run_instants", names, 2, 2}, args, kwargs, a);
        // Both `clocks` and `levels` are required. Each level word is one instant, and bit j
        // drives clocks[j].
        const std::vector<std::uint64_t> levels = u64_buffer(a[1], "levels");
        std::vector<NetId> nets = clock_nets(a[0], "clocks", [&](const std::string& n) -> const std::vector<NetId>* {
            auto& ports = *as_batch(self)->ports;
            auto it = ports.find(n);
            // Only input ports resolve to nets. An output or unknown name gives null to
            // clock_nets.
            return it == ports.end() || !it->second.input ? nullptr : it->second.nets;
        });
        run_lanes(self, [&](Batch& b) { return b.run_instants(nets, levels); });
        return none().release();
    });
}

PyObject* m_run_clocks(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"clocks", "spec", "lo", "hi"};
        PyObject* a[4];
        bind({"Batch.run_clocks", names, 4, 4}, args, kwargs, a);
        const ClockWaves waves(u64_buffer(a[1], "spec"));
        const std::uint64_t lo = arg("lo", [&] { return to_usize(a[2]); });
        // Both bounds are non-negative ints converted with to_usize.
        const std::uint64_t hi = arg("hi", [&] { return to_usize(a[3]); });
        std::vector<NetId> nets = clock_nets(a[0], "clocks", [&](const std::string& n) -> const std::vector<NetId>* {
            auto& ports = *as_batch(self)->ports;
            auto it = ports.find(n);
            return it == ports.end() || !it->second.input ? nullptr : it->second.nets;
        });
        // The spec buffer must describe as many clocks as were named.
        if (nets.size() != waves.size()) raise(PyExc_ValueError, "one spec per clock");
        // One call over every instant, made a stretch at a time: a lane that
        // fails stops, the others run on.
        ClockFeed feed(waves, lo, hi);
        std::optional<std::size_t> stopped;
        run_lanes(self, [&](Batch& b) -> Result<void> {
            Result<void> r = b.run_instants(nets, std::ref(feed), signal_check());
            // An interrupt is turned into success here so run_lanes does not raise it. `stopped`
            // keeps how many cycles ran, and the signal's exception stays set for clock_run_result
            // to report.
            if (!r && r.error().interrupted()) {
                stopped = std::get<Interrupted>(r.error().value()).cycles;
                return {};
            }
            return r;
        });
        // The reported time is after the stopped instant when interrupted, and the feed's last
        // instant otherwise.
        return clock_run_result(stopped ? feed.time_after(*stopped) : feed.last(), stopped.has_value());
    });
}

PyObject* m_stick_signal(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"net", "val", "lanes"};
        PyObject* a[3];
        bind({"Batch.stick_signal", names, 3, 3}, args, kwargs, a);
        const std::size_t net = arg("net", [&] { return to_usize(a[0]); });
        // `val` must fit in 8 bits.
        const std::uint8_t val = arg("val", [&] { return to_u8(a[1]); });
        Exclusive busy(as_batch(self)->flag);
        Batch& b = batch_of(self);
        // The mask is parsed under the lock because its range check needs the lane count.
        const LaneWord lanes = arg("lanes", [&] { return mask_value(b, a[2]); });
        // A failure from the batch (for example an unknown net id) becomes the usual RuntimeError.
        unwrap(b.stick_signal(net, val, lanes));
        return none().release();
    });
}

PyObject* m_unstick_signal(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"net", "lanes"};
        PyObject* a[2];
        bind({"Batch.unstick_signal", names, 2, 2}, args, kwargs, a);
        const std::size_t net = arg("net", [&] { return to_usize(a[0]); });
        Exclusive busy(as_batch(self)->flag);
        Batch& b = batch_of(self);
        const LaneWord lanes = arg("lanes", [&] { return mask_value(b, a[1]); });
        // Lanes outside the mask keep their forced value.
        unwrap(b.unstick_signal(net, lanes));
        return none().release();
    });
}

// ---------------------------------------------------------------------------
// Ports

PyObject* m_read_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"name"};
        PyObject* a[1];
        bind({"Batch.read_port", names, 1, 1}, args, kwargs, a);
        const std::string name = arg("name", [&] { return to_str(a[0]); });
        Shared reading(as_batch(self)->flag);
        const BatchPort& port = port_named(self, name);
        // An input returns a copy of the stored array, so changes to the result do not alter the
        // port.
        if (port.input) return check(PyObject_CallMethod(port.stored.get(), "copy", nullptr)).release();
        return read_output(batch_of(self), name, port).release();
    });
}

PyObject* m_write_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"name", "values"};
        PyObject* a[2];
        bind({"Batch.write_port", names, 2, 2}, args, kwargs, a);
        const std::string name = arg("name", [&] { return to_str(a[0]); });
        Exclusive busy(as_batch(self)->flag);
        BatchPort& port = port_named(self, name);
        // Outputs are read from the nets and cannot be written.
        if (!port.input) raise(PyExc_AttributeError, "Cannot set output port `" + name + "`");
        write_input(batch_of(self), port, a[1]);
        return none().release();
    });
}

// ---------------------------------------------------------------------------
// Results

PyObject* m_toggle_count(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"category", "by_net", "per_lane", "kind", "group"};
        PyObject* a[5];
        // All five parameters are optional. The defaults are total, by_net, summed over lanes, all
        // changes, grouped by name.
        bind({"Batch.toggle_count", names, 5, 0}, args, kwargs, a);
        const std::string category = a[0] ? arg("category", [&] { return to_str(a[0]); }) : "total";
        const bool by_net = a[1] ? arg("by_net", [&] { return to_bool(a[1]); }) : true;
        const bool per_lane = a[2] ? arg("per_lane", [&] { return to_bool(a[2]); }) : false;
        const std::string kind_name = a[3] ? arg("kind", [&] { return to_str(a[3]); }) : "all";
        const std::string group = a[4] ? arg("group", [&] { return to_str(a[4]); }) : "name";
        const ToggleCategory which = toggle_category(category);
        const ToggleKind kind = toggle_kind(kind_name);
        const bool by_driver = toggle_by_driver(group);
        // Grouping by driver gives one count per scope, so it cannot be combined with per-net
        // counts.
        if (by_driver && by_net)
            raise(PyExc_ValueError, "group=\"driver\" gives one count per scope: pass by_net=False");

        Shared reading(as_batch(self)->flag);
        const Batch& b = batch_of(self);
        // Counts of a kind other than "all" exist only when the batch was built with functional
        // counting.
        if (kind != ToggleKind::All && !b.functional())
            raise(PyExc_ValueError, "this batch does not count functional changes (nor so glitches): "
                                    "build it with functional_counts=True");
        const unsigned lanes = b.lanes();
        // "rising" sets only `rising`, "falling" only `falling`, and any other category sets both.
        const bool rising = which != ToggleCategory::Falling, falling = which != ToggleCategory::Rising;
        const NetlistRecord& netlist = b.design().netlist();
        // `width` is the number of accumulator slots per group: 1 when summed, `lanes` when per
        // lane.
        auto groups = [&](std::size_t width, auto&& add, auto&& value) {
            return by_driver ? toggle_groups_by_driver(b.design(), width, add, value)
                             : toggle_groups(netlist, by_net, width, add, value);
        };
        if (!per_lane) {
            auto add = [&](NetId n, std::uint64_t* acc) {
                if (kind == ToggleKind::All) {
                    if (rising) *acc += b.rising_total(n);
                    if (falling) *acc += b.falling_total(n);
                    return;
                }
                *acc += toggle_select(which, kind, b.rising_total(n), b.falling_total(n), b.functional_rising_total(n),
                                      b.functional_falling_total(n));
            };
            auto value = [](const std::uint64_t* acc) { return check(PyLong_FromUnsignedLongLong(*acc)); };
            return groups(1, add, value).release();
        }
        auto add = [&](NetId n, std::uint64_t* acc) {
            for (unsigned lane = 0; lane < lanes; ++lane) {
                if (kind == ToggleKind::All) {
                    if (rising) acc[lane] += b.rising_count(n, lane);
                    if (falling) acc[lane] += b.falling_count(n, lane);
                    continue;
                }
                acc[lane] += toggle_select(which, kind, b.rising_count(n, lane), b.falling_count(n, lane),
                                           b.functional_rising(n, lane), b.functional_falling(n, lane));
            }
        };
        Ref numpy = numpy_module();
        Ref zeros = check(PyObject_GetAttrString(numpy.get(), "zeros"));
        Ref uint64 = check(PyObject_GetAttrString(numpy.get(), "uint64"));
        auto value = [&](const std::uint64_t* acc) {
            // One uint64 array of length `lanes` per group. The accumulator slots are copied
            // straight in, so slot i becomes lane i.
            Ref array = check(PyObject_CallFunction(zeros.get(), "nO", static_cast<Py_ssize_t>(lanes), uint64.get()));
            Py_buffer buf;
            check(PyObject_GetBuffer(array.get(), &buf, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE));
            std::memcpy(buf.buf, acc, lanes * sizeof(std::uint64_t));
            PyBuffer_Release(&buf);
            return array;
        };
        return groups(lanes, add, value).release();
    });
}

PyObject* m_settle_passes(PyObject* self, PyObject*) {
    return guard([&] {
        Shared reading(as_batch(self)->flag);
        const Batch& b = batch_of(self);
        Ref list = check(PyList_New(0));
        for (unsigned lane = 0; lane < b.lanes(); ++lane) {
            // One entry per lane, in lane order.
            Ref n = check(PyLong_FromSize_t(b.last_settle_passes(lane)));
            check(PyList_Append(list.get(), n.get()));
        }
        return list.release();
    });
}

PyObject* m_state_digest(PyObject* self, PyObject* arg) {
    return guard([&] {
        Shared reading(as_batch(self)->flag);
        const Batch& b = batch_of(self);
        // A lane index out of range raises IndexError before the digest is computed.
        const unsigned lane = lane_value(b, arg);
        return check(PyLong_FromUnsignedLongLong(b.state_digest(lane))).release();
    });
}

PyObject* m_failed_lanes(PyObject* self, PyObject*) {
    return guard([&] {
        Shared reading(as_batch(self)->flag);
        // Reports the lanes from the most recent evaluation call, as a sorted list.
        return lane_list(batch_of(self).failed_lanes()).release();
    });
}

PyObject* m_set_evaluation(PyObject* self, PyObject* arg) {
    return guard([&] {
        // The mode is parsed before the lock is taken. Any text other than "activity" or "full"
        // raises ValueError.
        const std::string mode = korvel::py::arg("mode", [&] { return to_str(arg); });
        Evaluation m;
        if (mode == "activity") m = Evaluation::Activity;
        else if (mode == "full") m = Evaluation::Full;
        else raise(PyExc_ValueError, "evaluation mode must be \"activity\" or \"full\", not \"" + mode + "\"");
        Exclusive busy(as_batch(self)->flag);
        batch_of(self).set_evaluation(m);
        return none().release();
    });
}

PyObject* m_evaluation(PyObject* self, PyObject*) {
    return guard([&] {
        Shared reading(as_batch(self)->flag);
        const bool full = batch_of(self).evaluation() == Evaluation::Full;
        return check(PyUnicode_FromString(full ? "full" : "activity")).release();
    });
}

PyObject* get_lanes(PyObject* self, void*) {
    // The lane count is read without taking the flag.
    return guard([&] { return check(PyLong_FromUnsignedLong(batch_of(self).lanes())).release(); });
}

PyObject* get_design(PyObject* self, void*) {
    return guard([&] {
        // After batch_clear the design pointer is null, and that raises the internal error.
        if (!as_batch(self)->design) throw InternalFault("batch object without a design");
        return Ref::borrow(as_batch(self)->design).release();
    });
}

// Method table of Batch, ended by the null entry.
PyMethodDef batch_methods[] = {
    {"reset", m_reset, METH_NOARGS,
     "reset($self, /)\n--\n\nEvery lane back to the state of a freshly built design."},
    {"eval", m_eval, METH_NOARGS, "eval($self, /)\n--\n\nSettles every lane."},
    {"eval_clocked", KORVEL_FN(m_eval_clocked), METH_VARARGS | METH_KEYWORDS,
     "eval_clocked($self, /, cycles=1)\n--\n\nRuns clock cycles in every lane."},
    {"eval_reset_clocked", KORVEL_FN(m_eval_reset_clocked), METH_VARARGS | METH_KEYWORDS,
     "eval_reset_clocked($self, /, cycles=1)\n--\n\nRuns clock cycles with the reset active in every lane."},
    {"run_instants", KORVEL_FN(m_run_instants), METH_VARARGS | METH_KEYWORDS,
     "run_instants($self, /, clocks, levels)\n--\n\nDrives the clock ports to each instant's levels (bit j: "
     "clocks[j]) and settles every lane."},
    {"run_clocks", KORVEL_FN(m_run_clocks), METH_VARARGS | METH_KEYWORDS,
     "run_clocks($self, /, clocks, spec, lo, hi)\n--\n\nRuns every instant of periodic clocks in [lo, hi) fs "
     "(spec: period, phase, high, active per clock) in every lane; returns (the last instant's time or None, "
     "the exception that interrupted the run or None)."},
    {"stick_signal", KORVEL_FN(m_stick_signal), METH_VARARGS | METH_KEYWORDS,
     "stick_signal($self, /, net, val, lanes)\n--\n\nForces a net (netlist id) to `val` in the lanes of the bit "
     "mask `lanes`."},
    {"unstick_signal", KORVEL_FN(m_unstick_signal), METH_VARARGS | METH_KEYWORDS,
     "unstick_signal($self, /, net, lanes)\n--\n\nReleases a forced net in the lanes of the bit mask `lanes`."},
    {"read_port", KORVEL_FN(m_read_port), METH_VARARGS | METH_KEYWORDS,
     "read_port($self, /, name)\n--\n\nA port's values, an array of shape (lanes, count): an output's from the "
     "nets, an input's as last written."},
    {"write_port", KORVEL_FN(m_write_port), METH_VARARGS | METH_KEYWORDS,
     "write_port($self, /, name, values)\n--\n\nDrives an input port in every lane from `values` (copied with "
     "numpy.copyto into an array of shape (lanes, count))."},
    {"toggle_count", KORVEL_FN(m_toggle_count), METH_VARARGS | METH_KEYWORDS,
     "toggle_count($self, /, category='total', by_net=True, per_lane=False, kind='all', group='name')\n--\n\n"
     "Toggle counts per scope, summed over the lanes or (per_lane) as uint64 arrays of one count per lane."},
    {"settle_passes", m_settle_passes, METH_NOARGS,
     "settle_passes($self, /)\n--\n\nPasses of the most recent settle of each lane."},
    {"state_digest", m_state_digest, METH_O,
     "state_digest($self, lane, /)\n--\n\nThe digest an independent design in this lane's state gives."},
    {"failed_lanes", m_failed_lanes, METH_NOARGS,
     "failed_lanes($self, /)\n--\n\nThe lanes whose settle failed in the most recent evaluation call."},
    {"set_evaluation", m_set_evaluation, METH_O,
     "set_evaluation($self, mode, /)\n--\n\nEvaluates activity-driven (\"activity\") or by full sweeps (\"full\")."},
    {"evaluation", m_evaluation, METH_NOARGS,
     "evaluation($self, /)\n--\n\nThe evaluation mode, \"activity\" or \"full\"."},
    {nullptr, nullptr, 0, nullptr},
};

// Both attributes are read-only, since neither has a setter.
PyGetSetDef batch_getset[] = {
    {"lanes", get_lanes, nullptr, "The number of lanes.", nullptr},
    {"design", get_design, nullptr, "The HardwareDesign the batch was made from.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With tp_traverse and tp_clear, the Python garbage collector can break cycles through the design
// reference.
PyType_Slot batch_slots[] = {
    {Py_tp_doc, const_cast<char*>("Batch(design, lanes, functional=False)\n--\n\n"
                                  "Up to 64 independent copies (lanes) of a built design, simulated at once.")},
    {Py_tp_new, reinterpret_cast<void*>(batch_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(batch_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(batch_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(batch_clear)},
    {Py_tp_methods, batch_methods},
    {Py_tp_getset, batch_getset},
    {0, nullptr},
};

// Py_TPFLAGS_HAVE_GC is needed for the traverse and clear slots and for PyObject_GC_UnTrack in
// dealloc.
PyType_Spec batch_spec = {
    "korvel._engine.Batch", sizeof(BatchObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, batch_slots,
};

PyTypeObject* batch_type() {
    static PyTypeObject* type = nullptr;
    // The type is created on first use and kept for the process. A failure leaves it null with an
    // exception set, and the next call tries again.
    if (!type) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&batch_spec));
    return type;
}

// Registers the class with the engine module under the name "Batch".
const EngineType batch_class("Batch", batch_type);

}  // namespace
}  // namespace korvel::py
