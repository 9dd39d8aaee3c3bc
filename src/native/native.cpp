// The extension module `velquor._native`: the robust planarization on NumPy arrays.
//
// Vertices come in as one (n, 3) float64 array and go out as a new one; faces as flat corner
// indices plus offsets. No Python object is created per vertex or face. The work runs without the
// interpreter lock; it is taken back only to call the progress callback and to look for Ctrl-C
// between Newton iterations.

#include "robust/RobustLimits.hpp"
#include "robust/RobustPlanarize.hpp"

#include <Derivo/Utils/Report.hpp>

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
    // The conversion to int64 would wrap the largest unsigned values around to negative ones.
    if (kind == 'u' && a.dtype().itemsize() == 8)
    {
        const auto wide = py::array_t<std::uint64_t, py::array::forcecast>::ensure(a);
        for (py::ssize_t i = 0; i < wide.size(); ++i)
            if (wide.data()[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(std::string(what) + " holds " + std::to_string(wide.data()[i]) + ", too large for an index");
    }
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
    {
        result[static_cast<std::size_t>(v)] = Eigen::Vector3d(data[3 * v], data[3 * v + 1], data[3 * v + 2]);
        if (!result[static_cast<std::size_t>(v)].allFinite())
            fail("vertex " + std::to_string(v) + " has a coordinate that is not finite");
    }
    return result;
}

std::vector<std::vector<int>> read_faces(const IndexArray& indices, const IndexArray& offsets, const py::ssize_t n)
{
    const py::ssize_t m = offsets.size() - 1;
    if (offsets.size() == 0)
        fail("face_offsets must hold one entry more than there are faces (at least the 0)");
    const std::int64_t* off = offsets.data();
    const std::int64_t* idx = indices.data();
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
    std::vector<std::vector<int>> faces(static_cast<std::size_t>(m));
    for (py::ssize_t f = 0; f < m; ++f)
    {
        const std::int64_t size = off[f + 1] - off[f];
        auto& face = faces[static_cast<std::size_t>(f)];
        face.reserve(static_cast<std::size_t>(size));
        for (std::int64_t k = off[f]; k < off[f + 1]; ++k)
        {
            if (idx[k] < 0 || idx[k] >= n)
                fail("face " + std::to_string(f) + " has corner index " + std::to_string(idx[k]) +
                     ", outside the vertex range 0.." + std::to_string(n - 1));
            face.push_back(static_cast<int>(idx[k]));
        }
    }
    return faces;
}

std::vector<int> read_fixed(const IndexArray& fixed, const py::ssize_t n)
{
    std::vector<int> result;
    result.reserve(static_cast<std::size_t>(fixed.size()));
    const std::int64_t* data = fixed.data();
    for (py::ssize_t i = 0; i < fixed.size(); ++i)
    {
        if (data[i] < 0 || data[i] >= n)
            fail("fixed vertex index " + std::to_string(data[i]) + " is outside the vertex range 0.." +
                 std::to_string(n - 1));
        result.push_back(static_cast<int>(data[i]));
    }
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
    const std::vector<std::vector<int>> faces =
        read_faces(as_indices(face_indices, "face_indices"), as_indices(face_offsets, "face_offsets"), n);
    const std::vector<int> fixed_vertices = read_fixed(as_indices(fixed, "fixed"), n);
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
        // Failures reach the caller as exceptions only; a library user's stdout stays theirs.
        const Derivo::ConsoleSilence silence;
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
    m.attr("max_rounds") = Velquor::max_rounds;
    m.attr("max_iterations") = Velquor::max_iterations_limit;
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
