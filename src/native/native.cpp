// The extension module `velquor._native`: the robust planarization on NumPy arrays.
//
// Vertices come in as one (n, 3) float64 array and go out as a new one; faces as flat corner
// indices plus offsets. No Python object is created per vertex or face. The work runs without the
// interpreter lock; it is taken back only to call the progress callback and to look for Ctrl-C
// between Newton iterations.
//
// velquor.planarize validates the input before it comes here. The binding itself checks only what
// reading the arrays safely needs (ValueError), and that progress can be called (TypeError); the
// core checks its own contract and reports a violation as every failure of the optimiser, as
// RuntimeError "[ERROR] ...".

#include "robust/RobustPlanarize.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace
{

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

[[noreturn]] void fail(const std::string& message)
{
    throw py::value_error(message);
}

// Integer arrays only: a silent cast from floats would turn 1.7 into a vertex index.
IndexArray as_indices(const py::object& given, const char* what)
{
    const py::array a = py::array::ensure(given);
    if (!a)
        fail(std::string(what) + " must be an array of integers");
    const char kind = a.dtype().kind();
    if (a.size() > 0 && kind != 'i' && kind != 'u')
        fail(std::string(what) + " must be an integer array, got dtype " + std::string(py::str(a.dtype())));
    if (a.ndim() != 1)
        fail(std::string(what) + " must be one-dimensional, got " + std::to_string(a.ndim()) + " dimensions");
    return IndexArray::ensure(a);
}

std::vector<Eigen::Vector3d> read_vertices(const DoubleArray& vertices)
{
    if (vertices.ndim() != 2 || vertices.shape(1) != 3)
    {
        std::string shape;
        for (py::ssize_t d = 0; d < vertices.ndim(); ++d)
            shape += (d > 0 ? ", " : "") + std::to_string(vertices.shape(d));
        fail("vertices must have shape (n, 3), got (" + shape + (vertices.ndim() == 1 ? ",)" : ")"));
    }
    const py::ssize_t n = vertices.shape(0);
    if (n > std::numeric_limits<int>::max() / 3)
        fail("too many vertices: " + std::to_string(n));
    const double* data = vertices.data();
    std::vector<Eigen::Vector3d> result(static_cast<std::size_t>(n));
    for (py::ssize_t v = 0; v < n; ++v)
        result[static_cast<std::size_t>(v)] = Eigen::Vector3d(data[3 * v], data[3 * v + 1], data[3 * v + 2]);
    return result;
}

// An index the core reads as an int; a wider one must not wrap around into a valid vertex.
int narrow_index(const std::int64_t index, const char* what)
{
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
        fail(std::string(what) + " holds " + std::to_string(index) + ", too large for a vertex index");
    return static_cast<int>(index);
}

// Only what reading the arrays safely needs is checked here (Python has validated the input; the
// core checks its own contract): the offsets must describe faces inside face_indices.
Velquor::FlatFaces read_faces(const IndexArray& indices, const IndexArray& offsets)
{
    if (offsets.size() == 0)
        fail("face_offsets must hold one entry more than there are faces (at least the 0)");
    const py::ssize_t m = offsets.size() - 1;
    const std::int64_t* off = offsets.data();
    if (off[0] != 0 || off[m] != indices.size())
        fail("face_offsets must start at 0 and end at len(face_indices) = " + std::to_string(indices.size()));
    // Every offset is checked before any corner is read: with offsets that decrease, a face
    // could reach past the end of face_indices.
    for (py::ssize_t f = 0; f < m; ++f)
    {
        const std::int64_t size = off[f + 1] - off[f];
        if (size < 3)
            fail("face " + std::to_string(f) + " has " + std::to_string(size) + " corners; a face needs at least 3");
    }
    Velquor::FlatFaces faces;
    faces.offsets.assign(off, off + offsets.size());
    faces.indices.resize(static_cast<std::size_t>(indices.size()));
    const std::int64_t* idx = indices.data();
    for (py::ssize_t k = 0; k < indices.size(); ++k)
        faces.indices[static_cast<std::size_t>(k)] = narrow_index(idx[k], "face_indices");
    return faces;
}

std::vector<int> read_fixed(const IndexArray& fixed)
{
    std::vector<int> result(static_cast<std::size_t>(fixed.size()));
    const std::int64_t* data = fixed.data();
    for (py::ssize_t i = 0; i < fixed.size(); ++i)
        result[static_cast<std::size_t>(i)] = narrow_index(data[i], "fixed");
    return result;
}

py::dict report_dict(const Velquor::RobustReport& report)
{
    py::list iterations, weights, energies, planarity, displacement;
    for (const Velquor::RoundInfo& r : report.rounds)
    {
        iterations.append(r.iterations);
        weights.append(r.weight);
        energies.append(r.energy);
        planarity.append(r.max_planarity);
        displacement.append(r.rms_displacement);
    }
    py::dict d;
    d["iterations"] = iterations;
    d["weights"] = weights;
    d["energies"] = energies;
    d["max_planarity_per_round"] = planarity;
    d["rms_displacement_per_round"] = displacement;
    d["rounds_kept"] = report.rounds_kept;
    d["budget_exceeded"] = report.budget_exceeded;
    d["gave_up"] = report.gave_up;
    d["max_planarity"] = report.max_planarity;
    d["rms_displacement"] = report.rms_displacement;
    d["max_displacement"] = report.max_displacement;
    d["shortest_edge_ratio"] = report.shortest_edge_ratio;
    return d;
}

py::tuple planarize(const DoubleArray& vertices, const py::object& face_indices, const py::object& face_offsets,
                    const py::object& fixed, const int rounds, const double first_weight, const double last_weight,
                    const int max_iterations, const double relative_tolerance,
                    const std::optional<double> displacement_budget, const py::object& progress)
{
    const std::vector<Eigen::Vector3d> points = read_vertices(vertices);
    const py::ssize_t n = static_cast<py::ssize_t>(points.size());
    const Velquor::FlatFaces faces =
        read_faces(as_indices(face_indices, "face_indices"), as_indices(face_offsets, "face_offsets"));
    const std::vector<int> fixed_vertices = read_fixed(as_indices(fixed, "fixed"));
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");

    Velquor::RobustOptions options;
    options.rounds = rounds;
    options.first_weight = first_weight;
    options.last_weight = last_weight;
    options.max_iterations = max_iterations;
    options.relative_tolerance = relative_tolerance;
    if (displacement_budget)
        options.displacement_budget = *displacement_budget;

    std::function<void(const Velquor::RoundInfo&)> on_round;
    if (!progress.is_none())
        on_round = [&progress](const Velquor::RoundInfo& info) {
            py::gil_scoped_acquire gil;
            progress(info.round, info.weight, info.energy, info.max_planarity);
        };
    const auto check_interrupt = [] {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    };

    Velquor::RobustResult result;
    {
        py::gil_scoped_release release;
        result = Velquor::robust_planarize(points, faces, fixed_vertices, options, on_round, check_interrupt);
    }

    DoubleArray out({n, py::ssize_t(3)});
    double* data = out.mutable_data();
    for (py::ssize_t v = 0; v < n; ++v)
        for (int k = 0; k < 3; ++k)
            data[3 * v + k] = result.vertices[static_cast<std::size_t>(v)][k];
    return py::make_tuple(out, report_dict(result.report));
}

} // namespace

PYBIND11_MODULE(_native, m)
{
    m.doc() = "Robust planarization of polygon meshes on NumPy arrays.";
    m.def("planarize", &planarize, py::arg("vertices"), py::arg("face_indices"), py::arg("face_offsets"),
          py::arg("fixed"), py::kw_only(), py::arg("rounds") = 10, py::arg("first_weight") = 1.0,
          py::arg("last_weight") = 1e-9, py::arg("max_iterations") = 50, py::arg("relative_tolerance") = 1e-5,
          py::arg("displacement_budget") = py::none(), py::arg("progress") = py::none(),
          R"doc(Make the faces planar without collapsing edges; returns (positions, report).

vertices: (n, 3) float64 array (converted when it is not C-contiguous float64); face_indices: the
corners of all faces, concatenated; face_offsets: where each face starts in face_indices, plus
len(face_indices) at the end; fixed: indices of vertices that must not move. The closeness weight
decays from first_weight to last_weight over the rounds. displacement_budget: stop once the RMS
vertex move over the bounding-box diagonal exceeds it and return the last round within it.
progress(round, weight, energy, max_planarity) is called at the end of every round. The inputs are
not modified. Ctrl-C raises KeyboardInterrupt between Newton iterations.)doc");
}
