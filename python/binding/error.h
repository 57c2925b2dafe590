// Errors at the boundary between the core and Python.
//
// Inside an entry point, failures travel as C++ exceptions of three kinds:
//   * `PyErrSet`: a Python exception is already set (a failed C API call or a
//     Python call that raised); it passes through unchanged;
//   * `FailureRaised`: a core `Failure`; it becomes RuntimeError with the
//     failure's text (for a `DesignError`, with the error's kind as the
//     attributes `kind`, `reason` and `name`), or, for a run stopped by
//     `signal_check`, the exception the signal handler raised;
//   * `InternalFault` (from the core) and any other C++ exception: a violated
//     invariant; it becomes the internal error, a BaseException subclass.
// `guard` runs an entry point body and turns whatever escapes into the Python
// exception, so no C++ exception crosses the C API.
#pragma once

#include "binding/ref.h"

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure.h"
#include "interrupt.h"

namespace korvel::py {

struct PyErrSet {};

struct FailureRaised {
    Failure failure;
};

// Throws PyErrSet; the caller has just seen a C API call fail.
[[noreturn]] void throw_set();
// Sets `type` with `message` and throws PyErrSet.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_failure(Failure f) { throw FailureRaised{std::move(f)}; }

// A new reference returned by the C API: owned, or PyErrSet when null.
inline Ref check(PyObject* p) {
    if (!p) throw_set();
    return Ref::steal(p);
}
// A status code of the C API: negative means an exception is set.
inline int check(int status) {
    if (status < 0) throw_set();
    return status;
}

template <class T>
T unwrap(Result<T>&& r) {
    if (!r) raise_failure(r.take_error());
    return std::move(r).value();
}
inline void unwrap(Result<void>&& r) {
    if (!r) raise_failure(r.take_error());
}

// Raises `type` with `message` and the instance attributes `attrs` (borrowed
// values; null stands for None): the kind of a failure as data beside its text.
[[noreturn]] void raise_with_attributes(PyObject* type, std::string_view message,
                                        std::initializer_list<std::pair<const char*, PyObject*>> attrs);
// Raises `type` with `message` and the exception notes `notes` (add_note): a
// hint beside a message that stays as it is.
[[noreturn]] void raise_with_notes(PyObject* type, std::string_view message, const std::vector<std::string>& notes);

// The check a long engine call passes to the core's cycle loops: it takes the
// interpreter lock for a moment, about every 10 ms, and runs the signal
// handlers (`PyErr_CheckSignals`, which acts on the main thread only).  When a
// handler raises (Ctrl-C: KeyboardInterrupt), that exception stays set, the
// run stops at the next cycle boundary and the entry point raises it.
const InterruptCheck* signal_check();

// The internal-error class (korvel.InternalError, derived from BaseException),
// created on first use.  Null (with an exception set) if it cannot be created.
PyObject* internal_error_type();

// Sets the Python exception for the C++ exception being handled.  Call only
// from a catch block.
void set_current_exception() noexcept;

template <class F>
PyObject* guard(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_current_exception();
        return nullptr;
    }
}

// Runs `body` with the interpreter lock released and returns its result.  An
// exception thrown inside is rethrown once the lock is held again.  The body
// must not touch any Python object.
template <class F>
auto without_interpreter_lock(F&& body) -> decltype(body()) {
    std::optional<decltype(body())> result;
    std::exception_ptr fault;
    PyThreadState* state = PyEval_SaveThread();
    try {
        result.emplace(body());
    } catch (...) {
        fault = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (fault) std::rethrow_exception(fault);
    return std::move(*result);
}

template <class F>
int guard_int(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_current_exception();
        return -1;
    }
}

// The text of str(o), or "<unprintable>" when that fails.
std::string str_of(PyObject* o);

}  // namespace korvel::py
