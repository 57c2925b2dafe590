// The owning reference of the binding layer.
//
// A `Ref` holds one strong reference and releases it when it goes away.  It is
// created only by an explicit `steal` (take over a new reference returned by
// the C API) or `borrow` (add a reference to a borrowed pointer); a raw
// `PyObject*` anywhere else in the extension is a borrowed pointer.  No other
// code calls Py_DECREF.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace korvel::py {

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        Ref tmp(std::move(o));
        std::swap(p_, tmp.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    // Hands the reference to the caller (a C API slot returning a new reference).
    PyObject* release() { return std::exchange(p_, nullptr); }
    Ref clone() const { return borrow(p_); }
    void reset() { Py_CLEAR(p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace korvel::py
