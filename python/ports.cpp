// PortConfig, Ports and the array conversions at the Python edge (see ports.h).
#include "ports.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <structmember.h>
#include <vector>

#include "hardware_module.h"

namespace korvel::py {

// PyImport_ImportModule returns the module already in sys.modules after the first import, so
// repeated calls are cheap; each call returns a new reference that the caller's Ref drops.
Ref import_numpy() { return check(PyImport_ImportModule("numpy")); }

// Python's own tp_alloc / tp_free of a heap type.
static PyObject* alloc_instance(PyTypeObject* type) {
    // The allocator comes from the type's own Py_tp_alloc slot, because heap types are reached
    // through PyType_GetSlot rather than struct fields; a failed allocation ends in throw_set.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc ? alloc(type, 0) : nullptr;
    if (!self) throw_set();
    return self;
}

static void free_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    // The memory is freed first and the type reference is dropped afterwards, so the type outlives
    // the free call of its last instance.
    free_fn(self);
    Ref::steal(reinterpret_cast<PyObject*>(type));  // instances of heap types own their type
}

// PyType_FromSpec returns a new reference, or null with a Python error set; of the two callers,
// only new_ports checks for null.
static PyTypeObject* make_type(PyType_Spec* spec) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(spec));
}

// ---------------------------------------------------------------------------
// PortConfig

static PortConfigObject* as_config(PyObject* o) { return reinterpret_cast<PortConfigObject*>(o); }

// Accepts only a tuple of exactly two items: (1, 8) gives rows 1 and cols 8, while a list raises
// through cast_error and (1, 2, 3) raises "expected tuple of length 2, but got tuple of length 3".
static std::pair<std::size_t, std::size_t> to_shape(PyObject* o) {
    if (!PyTuple_Check(o)) cast_error(o, "tuple");
    const Py_ssize_t n = PyTuple_Size(o);
    if (n != 2)
        raise(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(n));
    return {to_usize(PyTuple_GetItem(o, 0)), to_usize(PyTuple_GetItem(o, 1))};
}

// Every argument is parsed before anything is allocated, so a bad argument leaves no object
// behind. An omitted or None dtype becomes numpy.uint, and an omitted or None polarity leaves
// has_polarity false. dtype itself is stored unchecked.
static PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* const names[] = {"shape", "dtype", "clock", "reset", "polarity"};
        PyObject* a[5];
        bind({"PortConfig.__new__", names, 5, 0}, args, kwargs, a);
        std::pair<std::size_t, std::size_t> shape{1, 1};
        if (a[0]) shape = arg("shape", [&] { return to_shape(a[0]); });
        Ref dtype = Ref::borrow(a[1] == Py_None ? nullptr : a[1]);
        const bool clock = a[2] ? arg("clock", [&] { return to_bool(a[2]); }) : false;
        const bool reset = a[3] ? arg("reset", [&] { return to_bool(a[3]); }) : false;
        const bool has_polarity = a[4] && a[4] != Py_None;
        const std::uint8_t polarity = has_polarity ? arg("polarity", [&] { return to_u8(a[4]); }) : 0;
        if (!dtype) dtype = check(PyObject_GetAttrString(import_numpy().get(), "uint"));

        // The object stays in a Ref until it is returned, and every field is set explicitly,
        // including the access flag.
        Ref self = Ref::steal(alloc_instance(type));
        PortConfigObject* o = as_config(self.get());
        o->flag = {};
        o->rows = shape.first;
        o->cols = shape.second;
        // The reference held by the Ref passes to the object; config_clear drops it.
        o->dtype = dtype.release();
        o->clock = clock;
        o->reset = reset;
        o->has_polarity = has_polarity;
        o->polarity = polarity;
        return self.release();
    });
}

// Visiting the type is needed because instances of heap types own a reference to it. dtype may
// already be null after config_clear, and Py_VISIT skips null.
static int config_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_config(self)->dtype);
    return 0;
}

static int config_clear(PyObject* self) {
    // The field is nulled before the old dtype is released, so any code run by that release sees
    // no dangling pointer.
    Ref::steal(std::exchange(as_config(self)->dtype, nullptr));
    return 0;
}

static void config_dealloc(PyObject* self) {
    // Untracking comes first so the collector never traverses the object while it is half torn
    // down.
    PyObject_GC_UnTrack(self);
    config_clear(self);
    free_instance(self);
}

// Property accessors: reads take shared access, writes exclusive; a failed
// write leaves the field as it was.
template <class Get>
static PyObject* config_get(PyObject* self, Get&& get) {
    // The getter runs under shared access to the config's flag. It returns a Ref, whose release
    // hands Python the new reference.
    return guard([&]() -> PyObject* {
        Shared s(as_config(self)->flag);
        return get(as_config(self)).release();
    });
}

template <class Set>
static int config_set(PyObject* self, PyObject* value, Set&& set) {
    // Python passes a null value for `del config.x`, which is refused before the exclusive access
    // is taken.
    return guard_int([&] {
        if (!value) raise(PyExc_AttributeError, "can't delete attribute");
        Exclusive e(as_config(self)->flag);
        set(as_config(self), value);
        return 0;
    });
}

// PyTuple_Pack takes its own references, so the two Refs drop theirs when they go out of scope.
static Ref size_tuple(std::size_t a, std::size_t b) {
    Ref x = check(PyLong_FromSize_t(a));
    Ref y = check(PyLong_FromSize_t(b));
    return check(PyTuple_Pack(2, x.get(), y.get()));
}

static PyObject* get_shape(PyObject* self, void*) {
    return config_get(self, [](PortConfigObject* o) { return size_tuple(o->rows, o->cols); });
}
// Both numbers are parsed before either field changes, so (1, 2, 3) leaves rows and cols as they
// were.
static int set_shape(PyObject* self, PyObject* value, void*) {
    return config_set(self, value, [](PortConfigObject* o, PyObject* v) {
        auto s = arg("shape", [&] { return to_shape(v); });
        o->rows = s.first;
        o->cols = s.second;
    });
}
static PyObject* get_dtype(PyObject* self, void*) {
    return config_get(self, [](PortConfigObject* o) { return Ref::borrow(o->dtype); });
}
// Any object is accepted. The new dtype is stored before the old one's reference is dropped, when
// `old` goes out of scope.
static int set_dtype(PyObject* self, PyObject* value, void*) {
    return config_set(self, value, [](PortConfigObject* o, PyObject* v) {
        Ref old = Ref::steal(std::exchange(o->dtype, Ref::borrow(v).release()));
    });
}
static PyObject* get_clock(PyObject* self, void*) {
    return config_get(self, [](PortConfigObject* o) { return Ref::borrow(o->clock ? Py_True : Py_False); });
}
// A value to_bool rejects raises before clock is assigned.
static int set_clock(PyObject* self, PyObject* value, void*) {
    return config_set(self, value,
                      [](PortConfigObject* o, PyObject* v) { o->clock = arg("clock", [&] { return to_bool(v); }); });
}
static PyObject* get_reset(PyObject* self, void*) {
    return config_get(self, [](PortConfigObject* o) { return Ref::borrow(o->reset ? Py_True : Py_False); });
}
static int set_reset(PyObject* self, PyObject* value, void*) {
    return config_set(self, value,
                      [](PortConfigObject* o, PyObject* v) { o->reset = arg("reset", [&] { return to_bool(v); }); });
}
// has_polarity, not the stored number, decides between None and an int, because clearing leaves
// the old number in place.
static PyObject* get_polarity(PyObject* self, void*) {
    return config_get(self, [](PortConfigObject* o) {
        return o->has_polarity ? check(PyLong_FromLong(o->polarity)) : Ref::borrow(Py_None);
    });
}
// None only clears has_polarity. Otherwise the number is parsed first and the flag is set only
// after, so a rejected value keeps the old state.
static int set_polarity(PyObject* self, PyObject* value, void*) {
    return config_set(self, value, [](PortConfigObject* o, PyObject* v) {
        if (v == Py_None) {
            o->has_polarity = false;
            return;
        }
        o->polarity = arg("polarity", [&] { return to_u8(v); });
        o->has_polarity = true;
    });
}

// The class and its constructor keep their signature-only docstrings; the
// help text lives with the properties, which `help(korvel.PortConfig)` lists.
static PyGetSetDef config_getset[] = {
    {"shape", get_shape, set_shape,
     "(1, n): the port's bits split evenly over n array elements, element 0\n"
     "holding the least significant bits; (1, 1) by default. Rows other than 1\n"
     "are refused when a design is built.",
     nullptr},
    {"dtype", get_dtype, set_dtype,
     "NumPy element type of the port's array (numpy.uint by default);\n"
     "numpy.bool_ with shape (1, width) gives one bit per element. A value\n"
     "wider than the bits per element drives its low bits, with a\n"
     "korvel.PortValueWarning.",
     nullptr},
    {"clock", get_clock, set_clock,
     "True: the port is the design's clock (a single-bit port; needs\n"
     "polarity). eval_clocked drives it to the active level and back.",
     nullptr},
    {"reset", get_reset, set_reset,
     "True: the port is the design's reset (a single-bit port; needs\n"
     "polarity). eval_reset_clocked holds it active during its cycles.",
     nullptr},
    {"polarity", get_polarity, set_polarity,
     "Active level of a clock or reset port: 1 (active high) or 0 (active low,\n"
     "e.g. rst_n); None by default.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No tp_init is given, so all setup happens in config_new.
static PyType_Slot config_slots[] = {
    {Py_tp_doc, const_cast<char*>("PortConfig(shape=..., dtype=None, clock=False, reset=False, polarity=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(config_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(config_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(config_clear)},
    {Py_tp_getset, config_getset},
    {0, nullptr},
};

// BASETYPE allows Python subclasses, and HAVE_GC makes the traverse and clear slots above take
// effect.
static PyType_Spec config_spec = {
    "korvel.PortConfig", sizeof(PortConfigObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, config_slots,
};

// The type is made on first use and cached for the process; if making it fails, the cache stays
// null and the next call tries again.
PyTypeObject* port_config_type() {
    static PyTypeObject* type = nullptr;
    if (!type) type = make_type(&config_spec);
    return type;
}

// ---------------------------------------------------------------------------
// Array access

// Typed access to a one-dimensional array through the buffer protocol; for the
// view keys, through the array's `view` of the same-sized unsigned type.
class ArrayAccess {
public:
    // For element kinds with a view, the buffer is taken from the view object, which view_ keeps
    // alive as long as the buffer is held. PyBUF_STRIDES accepts non-contiguous one-dimensional
    // arrays.
    ArrayAccess(PyObject* array, const ElemInfo& info, std::string_view key, bool writable, std::string_view port) {
        PyObject* target = array;
        if (info.view) {
            view_ = check(PyObject_CallMethod(array, "view", "s", info.view));
            target = view_.get();
        }
        const int flags = PyBUF_STRIDES | (writable ? PyBUF_WRITABLE : 0);
        // When a writable request fails on an array that can still be read, the failure is a
        // read-only array and is reported with its own message; every other failure keeps the
        // original Python error.
        if (PyObject_GetBuffer(target, &buf_, flags) < 0) {
            if (writable && readable(target))
                raise(PyExc_ValueError, "Cannot refresh output port `" + std::string(port) +
                                            "`: its array is read-only; make it writeable again "
                                            "(array.flags.writeable = True) or copy values you want to keep");
            throw_set();
        }
        // Marks the buffer as acquired, so the destructor releases it only when it was obtained.
        held_ = true;
        // Bool elements are one byte each; other kinds take bits / 8, so a 32-bit kind needs
        // itemsize 4 and a mismatch raises cast_error.
        const Py_ssize_t itemsize = info.type == ElemType::Bool ? 1 : info.bits / 8;
        if (buf_.ndim != 1 || buf_.itemsize != itemsize || !buf_.shape || !buf_.strides)
            cast_error(target, ("one-dimensional array of " + std::string(key)).c_str());
    }
    ArrayAccess(const ArrayAccess&) = delete;
    ArrayAccess& operator=(const ArrayAccess&) = delete;
    ~ArrayAccess() {
        if (held_) PyBuffer_Release(&buf_);
    }

    // Gives the data pointer, the element count, the byte stride of dimension 0 (which need not
    // equal the itemsize) and the itemsize.
    StridedArray strided() const {
        return {static_cast<std::byte*>(buf_.buf), static_cast<std::size_t>(buf_.shape[0]), buf_.strides[0],
                static_cast<std::size_t>(buf_.itemsize)};
    }

private:
    // Whether read-only access works, the exception of the writable request
    // being cleared when it does.
    static bool readable(PyObject* target) {
        // The pending error from the writable request is set aside so the read-only probe starts
        // clean. On success the saved error is dropped, leaving the caller free to raise its own;
        // on failure the probe's error is cleared and the original is put back.
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        Py_buffer probe;
        if (PyObject_GetBuffer(target, &probe, PyBUF_STRIDES) == 0) {
            PyBuffer_Release(&probe);
            Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
            return true;
        }
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
        return false;
    }

    Ref view_;
    Py_buffer buf_{};
    bool held_ = false;
};

// Attaches `note` to the exception being raised (its add_note); a failure to
// attach leaves the exception as it was.
static void add_note_to_raised(const std::string& note) {
    // Normalizing turns a lazily set exception into an instance, which add_note needs. add_note
    // exists from Python 3.11, and where the call fails, its error is cleared and the original
    // exception is restored unchanged.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value) {
        Ref text = Ref::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
        Ref r = text ? Ref::steal(PyObject_CallMethod(value, "add_note", "O", text.get())) : Ref();
        if (!r) PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}

// The new reference is never released; the callers keep it in statics for the life of the process.
static PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw_set();
    return s;
}

// The element type key of `array` (NumPy's type string of its dtype).
static const std::string& element_key(PortSlot& slot, PyObject* array) {
    // The attribute names are interned once, so each lookup reuses the same string objects.
    static PyObject* const dtype_name = interned("dtype");
    static PyObject* const str_name = interned("str");
    Ref dtype = check(PyObject_GetAttr(array, dtype_name));
    // The slot caches the last dtype object and its key. When the array still has the identical
    // dtype object, the str lookup is skipped; any other object recomputes the key, such as "<u4"
    // for a little-endian uint32 array.
    if (dtype.get() != slot.dtype.get() || !slot.dtype) {
        Ref s = check(PyObject_GetAttr(dtype.get(), str_name));
        Ref text = check(PyObject_Str(s.get()));
        slot.key = std::string(str_view(text.get()));
        slot.dtype = std::move(dtype);
    }
    return slot.key;
}

// A missing port goes through raise_failure as a design error, not as an AttributeError.
static const PortEntry& port_entry(const Design& d, std::string_view name) {
    const PortEntry* e = d.port(name);
    if (!e) raise_failure(DesignError::missing_port(std::string(name)));
    return *e;
}

// The port must exist and have a net list; if either lookup fails, it raises AttributeError.
static const std::vector<NetId>& port_nets(const Design& d, std::string_view name) {
    const std::vector<NetId>* nets = d.port(name) ? d.port_nets(name) : nullptr;
    if (!nets) raise(PyExc_AttributeError, "Port `" + std::string(name) + "` doesn't exist");
    return *nets;
}

// elem_info gives no value for kinds it cannot handle, so a key such as an object dtype's raises
// "Unsupported item type: " followed by the key.
static ElemInfo supported(const std::string& key) {
    auto info = elem_info(key);
    if (!info) raise(PyExc_ValueError, "Unsupported item type: " + key);
    return *info;
}

// Warns (korvel.PortValueWarning) that element `k` of an input's array does
// not fit the port's `width` bits per element; the nets take its low bits.
static void warn_unfit(std::string_view name, PyObject* array, std::size_t k, std::size_t count, std::size_t width,
                       const ElemInfo& info) {
    // The offending element is read back through sequence indexing and passed with its index, the
    // count, the width and the signedness; diagnostics turns these into the warning.
    Ref item = check(PySequence_GetItem(array, static_cast<Py_ssize_t>(k)));
    Ref port = check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    Ref call = check(Py_BuildValue("(OOnnnO)", port.get(), item.get(), static_cast<Py_ssize_t>(k),
                                   static_cast<Py_ssize_t>(count), static_cast<Py_ssize_t>(width),
                                   info.is_signed ? Py_True : Py_False));
    diagnostics("warn_unfit_port_value", call.get());
}

// The port write: the stored array's elements onto the port's nets, through
// the write protocol (forced nets keep their values, changes are counted).
// A value that needs more bits than the port's elements carry loses its high
// bits, with a warning (`warn_unfit`).
static void drive_input(Design& d, std::string_view name, PortSlot& slot, PyObject* array) {
    // The key, entry and element kind are all settled before any buffer is taken.
    const std::string& key = element_key(slot, array);
    const PortEntry& entry = port_entry(d, name);
    const std::size_t width = entry.width;
    const ElemInfo info = supported(key);
    static std::vector<std::uint8_t> bits;  // reused: runs under the interpreter lock, never re-entered
    bits.clear();
    std::optional<std::size_t> unfit;
    {
        ArrayAccess access(array, info, key, false, name);
        unfit = first_unfit(info, access.strided(), width);
        array_to_bits(info, access.strided(), width, bits);
    }
    if (unfit) warn_unfit(name, array, *unfit, entry.count, width, info);
    d.store().set_bits(port_nets(d, name), bits);
}

// The output refresh: the port's net values into the stored array, in place.
static void refresh_output(const Design& d, std::string_view name, PortSlot& slot, PyObject* array) {
    // The width check comes before the writable buffer is taken, so a refused refresh leaves the
    // array untouched. For example, a 40-bit port read into a 32-bit array raises. Bool arrays are
    // exempt because they carry one bit per element.
    const std::string& key = element_key(slot, array);
    const std::size_t width = port_entry(d, name).width;
    const std::vector<std::uint8_t> bits = d.store().get_bits(port_nets(d, name));
    const ElemInfo info = supported(key);
    if (info.type != ElemType::Bool && width > info.bits)
        raise(PyExc_ValueError, wide_output_message(name, width, bits.size(), info, key));
    ArrayAccess access(array, info, key, true, name);
    bits_into_array(info, access.strided(), width, bits);
}

// ---------------------------------------------------------------------------
// Ports

static PortsObject* as_ports(PyObject* o) { return reinterpret_cast<PortsObject*>(o); }

// Visiting design lets the collector see the cycle between the design, whose dictionary holds this
// object, and this object's reference back to it.
static int ports_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_ports(self)->dict);
    Py_VISIT(as_ports(self)->design);
    return 0;
}

// Only the Python references are dropped here; state is deleted in ports_dealloc.
static int ports_clear(PyObject* self) {
    Ref::steal(std::exchange(as_ports(self)->dict, nullptr));
    Ref::steal(std::exchange(as_ports(self)->design, nullptr));
    return 0;
}

static void ports_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    ports_clear(self);
    delete std::exchange(as_ports(self)->state, nullptr);
    free_instance(self);
}

// A cleared object has no design, which becomes an InternalFault rather than a null dereference.
static Design& design_of(PortsObject* o) {
    if (!o->design) throw InternalFault("ports object without a design");
    return *reinterpret_cast<DesignObject*>(o->design)->design;
}
static AccessFlag& design_flag(PortsObject* o) { return reinterpret_cast<DesignObject*>(o->design)->flag; }

// The note beside an unknown port name: close matches and the ports there
// are.  Empty when it cannot be made: the error it goes with matters more.
static std::string unknown_port_note(PortsObject* o, PyObject* name) {
    if (!o->state) return {};
    try {
        Ref names = check(PyList_New(0));
        for (const auto& [port, slot] : o->state->ports) {
            Ref s = check(PyUnicode_FromStringAndSize(port.data(), static_cast<Py_ssize_t>(port.size())));
            check(PyList_Append(names.get(), s.get()));
        }
        Ref kind = check(PyUnicode_FromString("port"));
        Ref call = check(PyTuple_Pack(3, kind.get(), name, names.get()));
        Ref note = diagnostics("unknown_name_note", call.get());
        return std::string(str_view(note.get()));
    } catch (const PyErrSet&) {
        PyErr_Clear();
        return {};
    }
}

// Every lookup runs under shared access to the ports flag. For an output port, the array found is
// refreshed from the nets under exclusive access to the design before it is returned, so each read
// sees the current values. Input arrays and names that are not ports are returned as found.
static PyObject* ports_getattro(PyObject* self, PyObject* name) {
    return guard([&]() -> PyObject* {
        try {
            PortsObject* o = as_ports(self);
            Shared hold(o->flag);
            Ref found = check(PyObject_GenericGetAttr(self, name));
            if (o->state && PyUnicode_Check(name)) {
                const std::string_view n = str_view(name);
                auto it = o->state->ports.find(n);
                if (it != o->state->ports.end() && !it->second.input) {
                    Exclusive busy(design_flag(o));
                    refresh_output(design_of(o), n, it->second, found.get());
                }
            }
            return found.release();
        } catch (const PyErrSet&) {
            // Every AttributeError is replaced by one whose argument is the name itself, with a
            // note added only for names not starting with '_'. Other errors propagate unchanged.
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                // No note for the private and special names that Python and
                // libraries probe for (hasattr(ports, "__array__")).
                const std::string note = PyUnicode_Check(name) && !str_view(name).starts_with('_')
                                             ? unknown_port_note(as_ports(self), name)
                                             : std::string();
                PyErr_SetObject(PyExc_AttributeError, name);
                if (!note.empty()) add_note_to_raised(note);
            }
            // Rethrows with the error now set in Python, either the replacement or the original.
            throw;
        }
    });
}

// The note beside NumPy's error for a value an input's array cannot take: the
// port, the value and the values that fit.  Empty when it cannot be made.
static std::string port_value_note(const Design& d, std::string_view name, PyObject* array, PyObject* value) {
    // NumPy's error is set aside while diagnostics runs with no pending error, and it is restored
    // whether or not the note could be made.
    PyObject *type = nullptr, *exc = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &exc, &tb);  // kept aside while the note is made
    std::string note;
    try {
        const PortEntry& entry = port_entry(d, name);
        Ref port = check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        Ref call = check(Py_BuildValue("(OOOn)", port.get(), value, array, static_cast<Py_ssize_t>(entry.width)));
        note = std::string(str_view(diagnostics("port_value_note", call.get()).get()));
    } catch (const PyErrSet&) {
        PyErr_Clear();
    } catch (const FailureRaised&) {
    }
    PyErr_Restore(type, exc, tb);
    return note;
}

// The first call imports NumPy and keeps copyto; later calls reuse it.
static PyObject* copyto() {
    static PyObject* fn = nullptr;  // numpy.copyto, kept for the life of the process
    if (!fn) fn = check(PyObject_GetAttrString(import_numpy().get(), "copyto")).release();
    return fn;
}

// The checks run in order: deletion, output port, unknown name. Only input ports can be assigned,
// so a name outside the port map is refused even when it is not a port. The value goes into the
// stored array through numpy.copyto, which broadcasts, so `ports.a = 5` fills every element; the
// array then drives the nets.
static int ports_setattro(PyObject* self, PyObject* name, PyObject* value) {
    return guard_int([&] {
        if (!value) raise(PyExc_AttributeError, "can't delete attribute");
        PortsObject* o = as_ports(self);
        Shared hold(o->flag);
        if (!o->state) throw InternalFault("ports object without port names");
        const std::string_view n = str_view(name);
        auto it = o->state->ports.find(n);
        if (it != o->state->ports.end() && !it->second.input)
            raise(PyExc_AttributeError, "Cannot set output port `" + std::string(n) + "`");
        if (it == o->state->ports.end()) {
            const std::string note = unknown_port_note(o, name);
            PyErr_SetString(PyExc_AttributeError, ("Port `" + std::string(n) + "` doesn't exist").c_str());
            if (!note.empty()) add_note_to_raised(note);
            throw PyErrSet{};
        }
        // The design first: a conflicting access leaves the stored array as it was.
        Exclusive busy(design_flag(o));
        // The generic lookup reads the stored array directly, without the output refresh that
        // ports_getattro adds.
        Ref array = check(PyObject_GenericGetAttr(self, name));
        Ref copied = Ref::steal(PyObject_CallFunctionObjArgs(copyto(), array.get(), value, nullptr));
        if (!copied) {
            // NumPy's own exception stays; a note says which port and what fits it.
            if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
                PyErr_ExceptionMatches(PyExc_OverflowError)) {
                const std::string note = port_value_note(design_of(o), n, array.get(), value);
                if (!note.empty()) add_note_to_raised(note);
            }
            throw_set();
        }
        drive_input(design_of(o), n, it->second, array.get());
        return 0;
    });
}

// __dictoffset__ tells the heap type where the instance dictionary lives, so the generic attribute
// functions can find the per-port arrays.
static PyMemberDef ports_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(PortsObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

static PyGetSetDef ports_getset[] = {
    {"__dict__", PyObject_GenericGetDict, nullptr,
     "One NumPy array per port, read and assigned as attributes\n"
     "(design.ports.a = 5; design.ports.y). Reading an output refreshes its\n"
     "array from the nets; assigning an input copies the value into its array\n"
     "(numpy.copyto) and drives the nets; eval() settles. A value wider than\n"
     "the port drives its low bits, with a korvel.PortValueWarning; an unknown\n"
     "name raises AttributeError with a note listing the ports.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The generic __dict__ getter creates the dictionary on first use, and the custom
// getattro/setattro wrap the generic lookups.
static PyType_Slot ports_slots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_dealloc, reinterpret_cast<void*>(ports_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ports_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ports_clear)},
    {Py_tp_getattro, reinterpret_cast<void*>(ports_getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(ports_setattro)},
    {Py_tp_members, ports_members},
    {Py_tp_getset, ports_getset},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION keeps Python from calling korvel.Ports(), so every instance comes from
// new_ports.
static PyType_Spec ports_spec = {
    "korvel.Ports", sizeof(PortsObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, ports_slots,
};

// Made on first use and cached, like port_config_type; a null result is left to the caller, and
// new_ports checks it.
PyTypeObject* ports_type() {
    static PyTypeObject* type = nullptr;
    if (!type) type = make_type(&ports_spec);
    return type;
}

// The new object takes its own reference to the design and an empty port map. Names are added
// through ports_add, and each port's array is placed in the dictionary by the caller.
Ref new_ports(PyObject* design) {
    PyTypeObject* type = ports_type();
    if (!type) throw_set();
    Ref self = Ref::steal(alloc_instance(type));
    PortsObject* o = as_ports(self.get());
    o->flag = {};
    o->design = Ref::borrow(design).release();
    o->state = new PortsState();
    return self;
}

// operator[] creates a slot for a new name. A repeated name keeps its slot and only has its input
// flag overwritten. The object must come from new_ports, since state is dereferenced unchecked.
void ports_add(PortsObject* ports, const std::string& name, bool input) {
    ports->state->ports[name].input = input;
}

}  // namespace korvel::py
