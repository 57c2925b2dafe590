// The per-object access flag: free, shared by a count of readers, or
// exclusive.  It is never waited on; a conflicting request fails at once.
//
// `Shared` and `Exclusive` hold the flag for a scope.  A conflict raises
// RuntimeError ("Already mutably borrowed" for a shared request while
// exclusive access is held, "Already borrowed" for an exclusive request while
// any access is held).  Conflicts are ordinary: an evaluation runs without the
// interpreter lock, so another thread may reach the design meanwhile.
#pragma once

#include "binding/error.h"

namespace korvel::py {

struct AccessFlag {
    Py_ssize_t state = 0;  // 0 free, n > 0 readers, -1 exclusive
};

class Shared {
public:
    explicit Shared(AccessFlag& f) : f_(&f) {
        if (f.state < 0) conflict("Already mutably borrowed");
        ++f.state;
    }
    Shared(Shared&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
        if (f_) --f_->state;
    }

private:
    AccessFlag* f_;
    [[noreturn]] static void conflict(const char* text) { raise(PyExc_RuntimeError, text); }
    friend class Exclusive;
};

class Exclusive {
public:
    explicit Exclusive(AccessFlag& f) : f_(&f) {
        if (f.state != 0) Shared::conflict("Already borrowed");
        f.state = -1;
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    ~Exclusive() { f_->state = 0; }

private:
    AccessFlag* f_;
};

}  // namespace korvel::py
