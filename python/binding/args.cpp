/*
 * Binds Python call arguments to the slots of a fixed Signature and converts Python objects to C++
 * integers, bools and strings, with CPython-style TypeError and OverflowError messages. bind fills
 * out[] in three steps: positional tuple entries first, then keywords matched by name, then a
 * check of the required slots. Slots it leaves unset stay nullptr. Every slot holds a borrowed
 * reference. The converters report failure through raise, cast_error and throw_set and never
 * through their return values.
 */
#include "binding/args.h"

#include <climits>
#include <vector>

namespace korvel::py {

// Quotes each name and joins them with commas or "and": {"x"} gives 'x', {"x","y"} gives 'x' and
// 'y', and {"x","y","z"} gives 'x', 'y', and 'z'.
static std::string quoted_list(const std::vector<std::string>& names) {
    // CPython: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        s += "'" + names[i] + "'";
    }
    return s;
}

void bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    const std::string fn = std::string(sig.qualname) + "()";
    // Every slot starts as nullptr because the duplicate check and the missing-argument check
    // below both read nullptr as "not given".
    for (int i = 0; i < sig.count; ++i) out[i] = nullptr;

    const Py_ssize_t npos = args ? check(static_cast<int>(PyTuple_Size(args))) : 0;
    // For example, with required 1, count 2 and three positionals the message is "f() takes from 1
    // to 2 positional arguments but 3 were given".
    if (npos > sig.count) {
        std::string msg = fn + " takes ";
        if (sig.required == sig.count)
            msg += std::to_string(sig.count) + (sig.count == 1 ? " positional argument" : " positional arguments");
        else
            msg += "from " + std::to_string(sig.required) + " to " + std::to_string(sig.count) +
                   " positional arguments";
        msg += " but " + std::to_string(npos) + (npos == 1 ? " was given" : " were given");
        raise(PyExc_TypeError, msg);
    }
    // PyTuple_GetItem returns borrowed references, so out[] does not own what it holds.
    for (Py_ssize_t i = 0; i < npos; ++i) out[i] = PyTuple_GetItem(args, i);

    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "keywords must be strings");
            int found = -1;
            for (int i = 0; i < sig.count; ++i) {
                // The name is found by a linear scan of sig.names, compared as ASCII text.
                if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) {
                    found = i;
                    break;
                }
            }
            if (found < 0)
                raise(PyExc_TypeError, fn + " got an unexpected keyword argument '" + str_of(key) + "'");
            // Dict keys are unique, so a duplicate can only be a keyword naming a slot already
            // filled by a positional argument.
            if (out[found])
                raise(PyExc_TypeError, fn + " got multiple values for argument '" + sig.names[found] + "'");
            out[found] = value;
        }
    }

    std::vector<std::string> missing;
    // Only the first `required` slots are checked, so required parameters must come first in the
    // signature.
    for (int i = 0; i < sig.required; ++i)
        if (!out[i]) missing.emplace_back(sig.names[i]);
    if (!missing.empty()) {
        raise(PyExc_TypeError, fn + " missing " + std::to_string(missing.size()) + " required positional argument" +
                                   (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
    }
}

std::string type_name(PyObject* o) {
    // PyType_GetName returns a new reference, which Ref takes over; if it fails, "?" keeps the
    // message-building path from raising a second error.
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
    if (!name) {
        PyErr_Clear();
        return "?";
    }
    return std::string(str_view(name.get()));
}

void cast_error(PyObject* o, const char* expected) {
    raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be cast as '" + expected + "'");
}

void prefix_type_error(const char* name) {
    // Any error other than TypeError is left set and rethrown as it is. A TypeError is replaced by
    // one that names the argument, e.g. "argument 'width': 'str' object cannot be cast as 'int'".
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyErrSet{};
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
    raise(PyExc_TypeError, std::string("argument '") + name + "': " + (v ? str_of(v.get()) : std::string()));
}

static Ref as_index(PyObject* o) {
    // Exact ints and objects with __index__ pass through PyNumber_Index; anything else gets the
    // "cannot be cast as 'int'" message.
    if (!PyLong_Check(o) && !PyIndex_Check(o)) cast_error(o, "int");
    return check(PyNumber_Index(o));
}

std::size_t to_usize(PyObject* o) {
    Ref i = as_index(o);
    // (size_t)-1 is also the error sentinel, so PyErr_Occurred tells a real failure (negative or
    // too large) apart from that value.
    const std::size_t v = PyLong_AsSize_t(i.get());
    if (v == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw_set();
    return v;
}

std::uint8_t to_u8(PyObject* o) {
    Ref i = as_index(o);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw_set();
    // The overflow flag catches values beyond long long, and the explicit bounds catch the rest,
    // so 256 or -1 raise OverflowError.
    if (overflow != 0 || v < 0 || v > 255)
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint8_t>(v);
}

// Recognises numpy bools by the type's __module__ and name without importing numpy; both "bool_"
// and "bool" type names are accepted.
static bool is_numpy_bool(PyObject* o) {
    PyObject* t = reinterpret_cast<PyObject*>(Py_TYPE(o));
    Ref module = Ref::steal(PyObject_GetAttrString(t, "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        PyErr_Clear();
        return false;
    }
    if (str_view(module.get()) != "numpy") return false;
    const std::string name = type_name(o);
    return name == "bool_" || name == "bool";
}

bool to_bool(PyObject* o) {
    // Only the True and False singletons and numpy bools are accepted, so the ints 0 and 1 are
    // rejected as not bool.
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    if (is_numpy_bool(o)) return check(PyObject_IsTrue(o)) != 0;
    cast_error(o, "bool");
}

std::string_view str_view(PyObject* unicode) {
    Py_ssize_t n = 0;
    // The returned view points into the UTF-8 buffer cached on the str object and is valid only
    // while that object lives.
    const char* p = PyUnicode_AsUTF8AndSize(unicode, &n);
    if (!p) throw_set();
    return {p, static_cast<std::size_t>(n)};
}

std::string to_str(PyObject* o) {
    // Returns a copy, so the result outlives `o`, unlike str_view.
    if (!PyUnicode_Check(o)) cast_error(o, "str");
    return std::string(str_view(o));
}

}  // namespace korvel::py
