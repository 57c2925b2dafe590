// Creation of the internal module `korvel._engine` (by the initialisation of
// `korvel`, in the same binary) and the design argument check.
#include "engine/engine_module.h"

#include <vector>

namespace korvel::py {

namespace {

std::vector<PyMethodDef>& functions() {
    static std::vector<PyMethodDef> table;
    return table;
}

std::vector<std::pair<const char*, PyTypeObject* (*)()>>& types() {
    static std::vector<std::pair<const char*, PyTypeObject* (*)()>> table;
    return table;
}

}  // namespace

EngineFunctions::EngineFunctions(std::initializer_list<PyMethodDef> defs) {
    functions().insert(functions().end(), defs.begin(), defs.end());
}

EngineType::EngineType(const char* name, PyTypeObject* (*make)()) { types().emplace_back(name, make); }

DesignObject& design_arg(PyObject* o, const char* what) {
    PyTypeObject* design_type = hardware_design_type();
    if (!design_type) throw_set();
    if (!PyObject_TypeCheck(o, design_type)) {
        Ref name = check(PyType_GetName(Py_TYPE(o)));
        raise(PyExc_TypeError, std::string("argument '") + what + "': '" + str_of(name.get()) +
                                   "' object is not a korvel.HardwareDesign");
    }
    auto* d = reinterpret_cast<DesignObject*>(o);
    if (!d->design) throw InternalFault("design object without a design");
    return *d;
}

namespace {

PyModuleDef engine_module_def = {
    PyModuleDef_HEAD_INIT, "korvel._engine", "korvel's internal engine functions.", 0, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

// The module, created once per process (the classes it holds are process-wide,
// like those of `korvel`).
PyObject* engine_module() {
    static PyObject* module = nullptr;
    if (module) return module;
    std::vector<PyMethodDef>& table = functions();
    if (table.empty() || table.back().ml_name) table.push_back({nullptr, nullptr, 0, nullptr});
    engine_module_def.m_methods = table.data();
    Ref m = check(PyModule_Create(&engine_module_def));
    for (const auto& [name, make] : types()) {
        PyTypeObject* t = make();
        if (!t) throw_set();
        check(PyModule_AddObjectRef(m.get(), name, reinterpret_cast<PyObject*>(t)));
    }
    module = m.release();  // kept for the life of the process
    return module;
}

}  // namespace

void register_engine_module() {
    PyObject* engine = engine_module();
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    check(PyDict_SetItemString(modules, "korvel._engine", engine));
    // While the package imports its compiled module, it is in sys.modules as
    // "korvel": give it the attribute a submodule import would have set.
    Ref name = check(PyUnicode_FromString("korvel"));
    PyObject* package = PyDict_GetItemWithError(modules, name.get());  // borrowed
    if (!package) {
        if (PyErr_Occurred()) throw_set();
        return;
    }
    if (!PyObject_HasAttrString(package, "__path__")) return;  // not the package
    check(PyObject_SetAttrString(package, "_engine", engine));
}

}  // namespace korvel::py
