// Module initialisation of `korvel._engine` and the design argument check.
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

// The `korvel.korvel.HardwareDesign` type, fetched once the module imports.
PyTypeObject* g_design_type = nullptr;

}  // namespace

EngineFunctions::EngineFunctions(std::initializer_list<PyMethodDef> defs) {
    functions().insert(functions().end(), defs.begin(), defs.end());
}

EngineType::EngineType(const char* name, PyTypeObject* (*make)()) { types().emplace_back(name, make); }

DesignObject& design_arg(PyObject* o, const char* what) {
    if (!g_design_type || !PyObject_TypeCheck(o, g_design_type)) {
        Ref name = check(PyType_GetName(Py_TYPE(o)));
        raise(PyExc_TypeError, std::string("argument '") + what + "': '" + str_of(name.get()) +
                                   "' object is not a korvel.HardwareDesign");
    }
    auto* d = reinterpret_cast<DesignObject*>(o);
    if (!d->design) throw InternalFault("design object without a design");
    return *d;
}

namespace {

PyModuleDef engine_module = {
    PyModuleDef_HEAD_INIT, "korvel._engine", "korvel's internal engine functions.", 0, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

PyObject* init_engine() {
    return guard([]() -> PyObject* {
        static PyObject* module = nullptr;
        if (module) return Ref::borrow(module).release();
        Ref korvel = check(PyImport_ImportModule("korvel.korvel"));
        Ref type = check(PyObject_GetAttrString(korvel.get(), "HardwareDesign"));
        if (!PyType_Check(type.get())) raise(PyExc_ImportError, "korvel.korvel.HardwareDesign is not a type");
        g_design_type = reinterpret_cast<PyTypeObject*>(type.release());  // kept for the life of the process

        std::vector<PyMethodDef>& table = functions();
        table.push_back({nullptr, nullptr, 0, nullptr});
        engine_module.m_methods = table.data();
        Ref m = check(PyModule_Create(&engine_module));
        for (const auto& [name, make] : types()) {
            PyTypeObject* t = make();
            if (!t) throw_set();
            check(PyModule_AddObjectRef(m.get(), name, reinterpret_cast<PyObject*>(t)));
        }
        module = m.clone().release();
        return m.release();
    });
}

}  // namespace

}  // namespace korvel::py

extern "C" PyMODINIT_FUNC PyInit__engine() { return korvel::py::init_engine(); }
