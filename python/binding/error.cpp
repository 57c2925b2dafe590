#include "binding/error.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::py {

void throw_set() {
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    throw PyErrSet{};
}

void raise(PyObject* type, std::string_view message) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) throw_set();
    PyErr_SetObject(type, text.get());
    throw PyErrSet{};
}

PyObject* internal_error_type() {
    // Lives for the rest of the process, like the classes.
    static PyObject* type = nullptr;
    if (!type) {
        type = PyErr_NewExceptionWithDoc(
            "korvel.InternalError",
            "A violated internal invariant of korvel; please report it with the design that caused it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

// Messages are UTF-8; a stray byte from a file shows as an escape rather than
// failing the message.
static Ref text_of(std::string_view s) {
    return Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "backslashreplace"));
}

// Sets an exception of `type` with `message`, its notes attached with the
// exception's own add_note (shown by tracebacks) and the attributes `attrs`.
// If building the exception fails, that failure is what is set.
static void set_exception(PyObject* type, std::string_view message, const std::vector<std::string>& notes,
                          std::initializer_list<std::pair<const char*, PyObject*>> attrs) {
    Ref text = text_of(message);
    if (!text) return;
    Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
    if (!exc) return;
    for (const auto& [attr, value] : attrs)
        if (PyObject_SetAttrString(exc.get(), attr, value ? value : Py_None) < 0) return;
    for (const std::string& note : notes) {
        Ref n = text_of(note);
        if (!n) return;
        Ref r = Ref::steal(PyObject_CallMethod(exc.get(), "add_note", "O", n.get()));
        if (!r) return;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
}

void raise_with_attributes(PyObject* type, std::string_view message,
                           std::initializer_list<std::pair<const char*, PyObject*>> attrs) {
    set_exception(type, message, {}, attrs);
    throw PyErrSet{};
}

void raise_with_notes(PyObject* type, std::string_view message, const std::vector<std::string>& notes) {
    set_exception(type, message, notes, {});
    throw PyErrSet{};
}

namespace {

const char* design_kind_name(DesignError::Kind k) {
    switch (k) {
        case DesignError::Kind::TopModule: return "TopModule";
        case DesignError::Kind::MissingCell: return "MissingCell";
        case DesignError::Kind::Cell: return "Cell";
        case DesignError::Kind::Port: return "Port";
        case DesignError::Kind::MissingReset: return "MissingReset";
        case DesignError::Kind::MissingClock: return "MissingClock";
        case DesignError::Kind::MissingNet: return "MissingNet";
        case DesignError::Kind::MissingPort: return "MissingPort";
        case DesignError::Kind::Netlist: return "Netlist";
        case DesignError::Kind::DoubleAssign: return "DoubleAssign";
        case DesignError::Kind::MultipleDrivers: return "MultipleDrivers";
    }
    return "";
}

// The RuntimeError of `e`, with attributes: `kind` the kind's name, `reason` the kind of
// the payload error of `Cell` and `Port` ("Unsupported", "Direction",
// "Unconnected", "Shape", "UndefinedBit"), `name` the object named (a cell, port or type
// name, a direction or bit letter, a net id).
void set_design_error(const DesignError& e, const Failure& f) {
    Ref kind = text_of(design_kind_name(e.kind)), reason, name;
    if (!kind) return;
    if (auto* text = std::get_if<std::string>(&e.payload)) {
        name = text_of(*text);
    } else if (auto* net = std::get_if<std::size_t>(&e.payload)) {
        name = Ref::steal(PyLong_FromSize_t(*net));
    } else if (auto* cell = std::get_if<CellError>(&e.payload)) {
        reason = text_of(cell->kind == CellError::Kind::Unsupported   ? "Unsupported"
                         : cell->kind == CellError::Kind::Unconnected ? "Unconnected"
                                                                      : "Direction");
        name = text_of(cell->text);
    } else if (auto* port = std::get_if<PortError>(&e.payload)) {
        reason = text_of(port->kind == PortError::Kind::Shape ? "Shape"
                         : port->undefined_bit                ? "UndefinedBit"
                                                              : "Direction");
        if (port->kind == PortError::Kind::Direction) name = text_of(port->text);
    }
    if (PyErr_Occurred()) return;
    set_exception(PyExc_RuntimeError, f.message(), f.notes(),
                  {{"kind", kind.get()}, {"reason", reason.get()}, {"name", name.get()}});
}

// The RuntimeError of an error in a Liberty file, with attributes `kind`
// ("Liberty"), `filename`, `line` and `column` (None when not known).
void set_liberty_error(const LibertyError& e, const Failure& f) {
    Ref kind = text_of("Liberty"), file = text_of(e.file);
    Ref line = e.line ? Ref::steal(PyLong_FromSize_t(e.line)) : Ref();
    Ref column = e.column ? Ref::steal(PyLong_FromSize_t(e.column)) : Ref();
    if (PyErr_Occurred()) return;
    set_exception(PyExc_RuntimeError, f.message(), f.notes(),
                  {{"kind", kind.get()}, {"filename", file.get()}, {"line", line.get()}, {"column", column.get()}});
}

bool poll_signals(void*) {
    const PyGILState_STATE held = PyGILState_Ensure();
    const bool stop = PyErr_CheckSignals() < 0;
    PyGILState_Release(held);
    return stop;
}

}  // namespace

const InterruptCheck* signal_check() {
    static const InterruptCheck check{poll_signals, nullptr};
    return &check;
}

static void set_internal(const char* message) {
    if (PyObject* t = internal_error_type()) PyErr_SetString(t, message);
}

void set_current_exception() noexcept {
    try {
        throw;
    } catch (const PyErrSet&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    } catch (const FailureRaised& f) {
        try {
            if (f.failure.interrupted()) {
                // The signal handler's exception, set when the check stopped the run.
                if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
            } else if (auto* design = std::get_if<DesignError>(&f.failure.value())) {
                set_design_error(*design, f.failure);
            } else if (auto* liberty = std::get_if<LibertyError>(&f.failure.value())) {
                set_liberty_error(*liberty, f.failure);
            } else {
                set_exception(PyExc_RuntimeError, f.failure.message(), f.failure.notes(), {});
            }
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        }
    } catch (const InternalFault& e) {
        set_internal(e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_internal(e.what());
    } catch (...) {
        set_internal("unknown C++ exception");
    }
}

std::string str_of(PyObject* o) {
    Ref s = Ref::steal(PyObject_Str(o));
    if (s) {
        Py_ssize_t n = 0;
        if (const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n)) return std::string(p, static_cast<std::size_t>(n));
    }
    PyErr_Clear();
    return "<unprintable>";
}

}  // namespace korvel::py
