// The Python extension module `velquormodule`: conversions only, the work is in the headers.

#include "VelquorFaces.hpp"
#include "VelquorSettings.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <iostream>

namespace py = pybind11;

namespace
{

void say_hello()
{
    std::cout << "Hello World" << std::endl;
}

// The work touches no Python object, so other Python threads run meanwhile; the lock is taken
// back only between Newton iterations to let Ctrl-C (or any pending signal handler) act.
std::vector<Eigen::Vector3d> velquor_faces(const std::vector<Eigen::Vector3d>& vertices,
                                           const std::vector<std::vector<int>>& faces,
                                           const std::vector<int>& fixed_vertices,
                                           const Velquor::VelquorSettings& settings)
{
    const Velquor::VelquorSettings record = settings; // no other thread can change it under the run
    const auto check_signals = [] {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    };
    py::gil_scoped_release release;
    return Velquor::velquor_faces(vertices, faces, fixed_vertices, record, check_signals);
}

void bind_settings(py::module_& m)
{
    using Velquor::VelquorSettings;
    py::class_<VelquorSettings>(m, "VelquorSettings")
        .def(py::init<>())
        .def_readwrite("optimization_rounds", &VelquorSettings::optimization_rounds)
        .def_readwrite("max_iterations", &VelquorSettings::max_iterations)
        .def_readwrite("closeness_weight", &VelquorSettings::closeness_weight)
        .def_readwrite("min_closeness_weight", &VelquorSettings::min_closeness_weight)
        .def_readwrite("verbose", &VelquorSettings::verbose)
        .def_readwrite("projection_eps", &VelquorSettings::projection_eps)
        .def_readwrite("w_identity", &VelquorSettings::w_identity)
        .def_readwrite("convergence_eps", &VelquorSettings::convergence_eps);
}

} // namespace

PYBIND11_MODULE(velquormodule, m)
{
    m.doc() = "This is a module created with pybind11";
    m.def("say_hello", &say_hello, "A function that prints Hello World");
    bind_settings(m);
    m.def("velquor_faces", &velquor_faces,
          "Continuous optimization that makes quad faces planar with minimal geometric loss.");
}
