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

// Sets an exception of `type` with `message`, its notes attached with the
// exception's own add_note (shown by tracebacks).  If building the exception
// fails, that failure is what is set.
static void set_with_notes(PyObject* type, const std::string& message, const std::vector<std::string>& notes) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return;
    Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
    if (!exc) return;
    for (const std::string& note : notes) {
        Ref n = Ref::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
        if (!n) return;
        Ref r = Ref::steal(PyObject_CallMethod(exc.get(), "add_note", "O", n.get()));
        if (!r) return;
    }
    PyErr_SetObject(type, exc.get());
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
            const std::string text = f.failure.message();
            if (f.failure.notes().empty()) {
                PyErr_SetString(PyExc_RuntimeError, text.c_str());
            } else {
                set_with_notes(PyExc_RuntimeError, text, f.failure.notes());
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
