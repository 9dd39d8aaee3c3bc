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
// RuntimeError "[ERROR] ...". Input that only fails on this particular mesh (see
// robust/options/InputError.hpp) arrives as std::invalid_argument, which pybind11 raises as ValueError.

#include "robust/options/RobustOptionTable.hpp"
#include "robust/RobustPlanarize.hpp"
#include "robust/report/FaceTargets.hpp"
#include "robust/report/RobustReportTable.hpp"

#include <Derivo/Utils/Report.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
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

// Gives the caller a ValueError. Being noreturn, it lets the checks below stand as plain
// statements, with the code after them relying on what was checked.
[[noreturn]] void fail(const std::string& message)
{
    throw py::value_error(message);
}

// Integer arrays only: a silent cast from floats would turn 1.7 into a vertex index.
IndexArray as_indices(const py::object& given, const char* what)
{
    // ensure clears the Python error and returns an empty handle when the object cannot become an
    // array, so the message here can name the argument.
    const py::array a = py::array::ensure(given);
    if (!a)
        fail(std::string(what) + " must be an array of integers");
    const char kind = a.dtype().kind();
    // NumPy gives an empty list the dtype float64, so the kind is tested only when there are
    // elements; otherwise fixed=[] would be refused. A boolean mask has kind 'b' and is refused
    // too, rather than read as the indices 0 and 1.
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
    // The result is C-contiguous int64 whatever integer type came in, so the readers below can
    // walk data() with a plain index.
    return IndexArray::ensure(a);
}

std::vector<Eigen::Vector3d> read_vertices(const DoubleArray& vertices)
{
    if (vertices.ndim() != 2 || vertices.shape(1) != 3)
    {
        std::string shape;
        for (py::ssize_t d = 0; d < vertices.ndim(); ++d)
            shape += (d > 0 ? ", " : "") + std::to_string(vertices.shape(d));
        // Spells the shape as Python does: a flat array of 12 numbers is reported as (12,), with
        // the comma of a one-element tuple.
        fail("vertices must have shape (n, 3), got (" + shape + (vertices.ndim() == 1 ? ",)" : ")"));
    }
    const py::ssize_t n = vertices.shape(0);
    // Coordinates are counted in int further on, three per vertex, so the limit is a third of the
    // largest int: 715827882 vertices.
    if (n > std::numeric_limits<int>::max() / 3)
        fail("too many vertices: " + std::to_string(n));
    const double* data = vertices.data();
    std::vector<Eigen::Vector3d> result(static_cast<std::size_t>(n));
    // Rows lie one after another in the C-contiguous buffer, so vertex 2 is read from entries 6, 7
    // and 8.
    for (py::ssize_t v = 0; v < n; ++v)
        result[static_cast<std::size_t>(v)] = Eigen::Vector3d(data[3 * v], data[3 * v + 1], data[3 * v + 2]);
    return result;
}

// An index the core reads as an int; a wider one must not wrap around into a valid vertex.
int narrow_index(const std::int64_t index, const char* what)
{
    // Without this test 4294967301, which is 2^32 + 5, would turn into vertex 5. A small negative
    // index passes, since only the fit into an int is decided here.
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
        fail(std::string(what) + " holds " + std::to_string(index) + ", too large for a vertex index");
    return static_cast<int>(index);
}

// Only what reading the arrays safely needs is checked here (Python has validated the input; the
// core checks its own contract): the offsets must describe faces inside face_indices.
Velquor::FlatFaces read_faces(const IndexArray& indices, const IndexArray& offsets)
{
    // Comes before the subtraction below, which would otherwise give -1 faces and an off[m] in
    // front of the array.
    if (offsets.size() == 0)
        fail("face_offsets must hold one entry more than there are faces (at least the 0)");
    const py::ssize_t m = offsets.size() - 1;
    const std::int64_t* off = offsets.data();
    // Two quads need the offsets 0, 4, 8 and eight corner indices. A mesh without faces has the
    // single offset 0 and no indices, and passes because off[0] and off[m] are then the same
    // entry.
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
    // Corners are only made to fit an int here; whether each one names an existing vertex is not
    // tested, as the vertex count is unknown to this function.
    for (py::ssize_t k = 0; k < indices.size(); ++k)
        faces.indices[static_cast<std::size_t>(k)] = narrow_index(idx[k], "face_indices");
    return faces;
}

// Keeps order and repeats, and does not compare the indices with the vertex count; a caller that
// needs them in range has to check that itself, as faces_missing_target does.
std::vector<int> read_fixed(const IndexArray& fixed)
{
    std::vector<int> result(static_cast<std::size_t>(fixed.size()));
    const std::int64_t* data = fixed.data();
    for (py::ssize_t i = 0; i < fixed.size(); ++i)
        result[static_cast<std::size_t>(i)] = narrow_index(data[i], "fixed");
    return result;
}

// --- The options record: read from keywords, reported with names, defaults, meanings, ranges.

const char* type_name(int) { return "int"; }
const char* type_name(double) { return "float"; }
const char* type_name(bool) { return "bool"; }
// An optional number is still a 'float' to the Python side; that it may also be None is told
// separately, by none_allowed.
const char* type_name(const std::optional<double>&) { return "float"; }

py::object default_value(const Velquor::OptionInfo& info, const double value)
{
    // The reverse of assign for double fields: an infinite default is shown as None, so that a
    // default read from the table can be passed back as the option's value.
    if (info.range.infinity_is_none && value == std::numeric_limits<double>::infinity())
        return py::none();
    return py::float_(value);
}
py::object default_value(const Velquor::OptionInfo&, const int value) { return py::int_(value); }
py::object default_value(const Velquor::OptionInfo&, const bool value) { return py::bool_(value); }
py::object default_value(const Velquor::OptionInfo&, const std::optional<double>& value)
{
    // Both branches are wrapped in py::object because the two sides of the conditional need a
    // common type.
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

bool none_allowed(const Velquor::OptionInfo& info, const double) { return info.range.infinity_is_none; }
bool none_allowed(const Velquor::OptionInfo&, const std::optional<double>&) { return true; }
// Catches the remaining field types, int and bool. For double and optional fields the plain
// overloads above match equally well, and a non-template wins over a template.
template <typename T>
bool none_allowed(const Velquor::OptionInfo&, const T&)
{
    return false;
}

// Builds the message from the value's repr, which runs Python code, so the interpreter lock must
// be held. The options are therefore read before planarize releases it.
[[noreturn]] void wrong_type(const Velquor::OptionInfo& info, const char* wanted, const py::handle& value)
{
    throw py::type_error(std::string("option '") + info.name + "' must be " + wanted + ", got " +
                         std::string(py::repr(value)));
}

// Type conversion only: the ranges are checked by the Python package and by robust_planarize.
void assign(const Velquor::OptionInfo& info, int& field, const py::handle& value)
{
    // In Python bool is a subclass of int, so PyLong_Check accepts True; the bool test keeps True
    // from being stored as 1. NumPy integer scalars are no Python ints and are refused as well.
    if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
        wrong_type(info, "an integer", value);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // Two limits are at work: 2**70 does not fit a long long and sets overflow, while 2**40 is
    // converted but lies beyond a 32-bit int. Either is a ValueError, as the type was right.
    if (overflow != 0 || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        fail(std::string("option '") + info.name + "' does not fit a 32-bit integer: " + std::string(py::repr(value)));
    field = static_cast<int>(number);
}

void assign(const Velquor::OptionInfo& info, bool& field, const py::handle& value)
{
    // Strict on purpose of the type: 0 and 1 are refused, just as the integer overload refuses
    // True and False.
    if (!PyBool_Check(value.ptr()))
        wrong_type(info, "True or False", value);
    // True and False are singletons in Python, so comparing the pointers is enough.
    field = value.ptr() == Py_True;
}

double as_double(const Velquor::OptionInfo& info, const py::handle& value)
{
    // Integers count as numbers, so 1 is taken as 1.0, but True is not. None also fails here,
    // which gives options that do not admit it a TypeError.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())))
        wrong_type(info, "a number", value);
    return value.cast<double>();
}

void assign(const Velquor::OptionInfo& info, double& field, const py::handle& value)
{
    // None stands for "no limit" only where the option's range says so; elsewhere it falls through
    // to as_double and is refused there.
    if (value.is_none() && info.range.infinity_is_none)
        field = std::numeric_limits<double>::infinity();
    else
        field = as_double(info, value);
}

void assign(const Velquor::OptionInfo& info, std::optional<double>& field, const py::handle& value)
{
    // Here None leaves the field without a value, which is a different state from the infinity
    // that None means for a plain double.
    if (value.is_none())
        field.reset();
    else
        field = as_double(info, value);
}

py::list option_table()
{
    // The defaults shown are those of a freshly built record, the same starting point
    // options_from_keywords uses, so the table cannot disagree with a call that names no options.
    const Velquor::RobustOptions defaults;
    py::list table;
    // The lambda is generic, so the type of each field picks the overloads of type_name,
    // default_value and none_allowed. A field of a new type needs an overload of the first two
    // before this compiles, or a conversion that fits.
    Velquor::for_each_robust_option(defaults, [&table](const Velquor::OptionInfo& info, const auto& field) {
        py::dict entry;
        entry["name"] = info.name;
        entry["type"] = type_name(field);
        entry["default"] = default_value(info, field);
        entry["meaning"] = info.meaning;
        entry["low"] = info.range.low;
        entry["low_open"] = info.range.low_open;
        entry["high"] = info.range.high;
        entry["high_open"] = info.range.high_open;
        entry["none_allowed"] = none_allowed(info, field);
        table.append(entry);
    });
    return table;
}

Velquor::RobustOptions options_from_keywords(const py::dict& keywords)
{
    Velquor::RobustOptions options;
    std::vector<std::string> names;
    // Fields without a keyword keep their defaults. The names are gathered on the same walk, so
    // the check below knows exactly the options that could be assigned.
    Velquor::for_each_robust_option(options, [&](const Velquor::OptionInfo& info, auto& field) {
        names.emplace_back(info.name);
        if (keywords.contains(info.name))
            assign(info, field, keywords[info.name]);
    });
    // The walk above looks up known names only and would pass over a misspelled one in silence. As
    // this check runs second, a bad value for a known option is reported before an unknown name.
    for (const auto& item : keywords)
    {
        const std::string name = py::str(item.first);
        if (std::find(names.begin(), names.end(), name) == names.end())
        {
            std::string valid;
            for (const std::string& known : names)
                valid += (valid.empty() ? "" : ", ") + known;
            throw py::type_error("unknown option '" + name + "'; valid options: " + valid);
        }
    }
    return options;
}

// --- The report: the fields and names of RobustReportTable.hpp.

py::dict round_dict(const Velquor::RoundInfo& r)
{
    // Holds every visited field under its own name, flags included, whereas report_dict uses the
    // per_round names and turns some flags into lists of round numbers. Creates Python objects, so
    // the lock must be held.
    py::dict d;
    Velquor::for_each_round_field(r, [&d](const Velquor::RoundField& info, const auto& value) {
        d[info.name] = value;
    });
    return d;
}

template <typename T>
py::object report_value(const Velquor::ReportField&, const T& value)
{
    return py::cast(value);
}

// Chosen for int fields only; a bool matches the template above exactly and so stays a Python
// bool. A negative count becomes None where the field's entry asks for it, and is passed on as a
// number otherwise.
py::object report_value(const Velquor::ReportField& info, const int value)
{
    return info.negative_is_none && value < 0 ? py::none() : py::object(py::int_(value));
}

py::dict report_dict(const Velquor::RobustReport& report)
{
    py::dict d;
    // One list per figure of the rounds, in round order; empty when no round ran.
    const Velquor::RoundInfo none;
    // An empty round record is walked just for its field names. Creating the lists before the
    // rounds are read makes the keys exist even when there are no rounds, and the loop below
    // relies on finding them.
    Velquor::for_each_round_field(none, [&d](const Velquor::RoundField& info, const auto&) {
        if (info.per_round != nullptr)
            d[info.per_round] = py::list();
    });
    for (std::size_t i = 0; i < report.rounds.size(); ++i)
        Velquor::for_each_round_field(report.rounds[i], [&](const Velquor::RoundField& info, const auto& value) {
            // A field without a per_round name shows up in the progress dict only.
            if (info.per_round == nullptr)
                return;
            // This is a new reference to the list stored in d, not a copy, so appending here fills
            // the report.
            py::list values = d[info.per_round];
            // Ordinary figures give one entry per round. A field marked rounds_where_set gives the
            // indices of the rounds where it held: false, true, true becomes [1, 2].
            if (!info.rounds_where_set)
                values.append(value);
            else if (static_cast<bool>(value))
                values.append(static_cast<int>(i));
        });
    Velquor::for_each_report_field(report, [&d](const Velquor::ReportField& info, const auto& value) {
        if (info.section == nullptr)
        {
            d[info.name] = report_value(info, value);
            return;
        }
        // A section's dict is made when its first field arrives and reused after that, so fields
        // of one section need not be neighbours in the table.
        if (!d.contains(info.section))
            d[info.section] = py::dict();
        py::dict section = d[info.section];
        section[info.name] = report_value(info, value);
    });
    return d;
}

// The scaled positions of a round as a new (n, 3) array.
DoubleArray positions_array(const Eigen::VectorXd& x)
{
    // x holds three coordinates per vertex in a row, which is the layout of a C-contiguous (n, 3)
    // array, so one copy fills it. The copy also lets a callback keep the array after x has moved
    // on.
    const py::ssize_t n = static_cast<py::ssize_t>(x.size() / 3);
    DoubleArray out({n, py::ssize_t(3)});
    std::copy(x.data(), x.data() + x.size(), out.mutable_data());
    return out;
}

py::tuple planarize(const DoubleArray& vertices, const py::object& face_indices, const py::object& face_offsets,
                    const py::object& fixed, const py::object& progress, const py::kwargs& keywords)
{
    // Everything that touches Python objects is converted here, up front, into C++ containers,
    // because the run further down does not hold the interpreter lock.
    const std::vector<Eigen::Vector3d> points = read_vertices(vertices);
    const py::ssize_t n = static_cast<py::ssize_t>(points.size());
    const Velquor::FlatFaces faces =
        read_faces(as_indices(face_indices, "face_indices"), as_indices(face_offsets, "face_offsets"));
    const std::vector<int> fixed_vertices = read_fixed(as_indices(fixed, "fixed"));
    // Tested before the work starts, so that a wrong argument does not surface only when the first
    // round reports.
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
    // A reference surface given by the caller: (vertices, face_indices, face_offsets), not an option
    // of the record's table.
    py::dict named(keywords);
    py::object reference_mesh = py::none();
    // Has to be taken out before options_from_keywords sees the dict, which would reject the name
    // as an unknown option.
    if (named.contains("reference_mesh"))
        reference_mesh = named.attr("pop")("reference_mesh");
    Velquor::RobustOptions options = options_from_keywords(named);
    if (!reference_mesh.is_none())
    {
        const py::tuple parts = reference_mesh.cast<py::tuple>();
        if (parts.size() != 3)
            fail("reference_mesh must be (vertices, face_indices, face_offsets)");
        // The reference surface passes through the same readers as the mesh itself, so its shape,
        // offsets and index widths meet the same checks.
        options.reference_vertices = read_vertices(DoubleArray::ensure(parts[0]));
        options.reference_faces = read_faces(as_indices(parts[1], "reference face_indices"),
                                             as_indices(parts[2], "reference face_offsets"));
    }

    std::function<void(const Velquor::RoundInfo&)> on_round;
    // on_round stays empty when no progress was given. Capturing progress by reference is enough,
    // since the function object is used only while this call, and with it the argument, is alive.
    if (!progress.is_none())
        on_round = [&progress](const Velquor::RoundInfo& info) {
            // The callback runs in the middle of the unlocked work, so the lock is needed before
            // the dict and the array are built, and is given up again when the lambda returns.
            py::gil_scoped_acquire gil;
            progress(round_dict(info), positions_array(*info.positions));
        };
    // A non-zero result means that a signal handler has left a Python exception set; throwing
    // error_already_set carries that exception, such as KeyboardInterrupt, out of the C++ code.
    const auto check_interrupt = [] {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    };

    // Declared outside the block so that it survives it. The block's end takes the lock back,
    // which the arrays and the report built afterwards require.
    Velquor::RobustResult result;
    {
        py::gil_scoped_release release;
        // Failures reach the caller as exceptions only; a library user's stdout stays theirs.
        const Derivo::ConsoleSilence silence;
        result = Velquor::robust_planarize(points, faces, fixed_vertices, options, on_round, check_interrupt);
    }

    DoubleArray out({n, py::ssize_t(3)});
    double* data = out.mutable_data();
    // Relies on the result having one position per input vertex, in input order, as n was taken
    // from the input points.
    for (py::ssize_t v = 0; v < n; ++v)
        for (int k = 0; k < 3; ++k)
            data[3 * v + k] = result.vertices[static_cast<std::size_t>(v)][k];
    return py::make_tuple(out, report_dict(result.report));
}

// --- The face measure of the stop test, for velquor.planarity, the report and velquor check.

struct MeasuredMesh
{
    Velquor::FlatFaces faces;
    // Coordinates in the caller's units, vertex v at entries 3v to 3v + 2; nothing is scaled, so
    // distances measured on them are in those units too.
    Eigen::VectorXd x;
};

MeasuredMesh read_measured(const py::object& vertices, const py::object& face_indices,
                           const py::object& face_offsets)
{
    const std::vector<Eigen::Vector3d> points = read_vertices(DoubleArray::ensure(vertices));
    MeasuredMesh mesh{read_faces(as_indices(face_indices, "face_indices"), as_indices(face_offsets, "face_offsets")),
                      Eigen::VectorXd(3 * static_cast<Eigen::Index>(points.size()))};
    // Comes before any measuring, which looks up x by corner index; read_faces has only made the
    // corners fit an int.
    Velquor::check_faces(mesh.faces, static_cast<int>(points.size()));
    for (std::size_t v = 0; v < points.size(); ++v)
        mesh.x.segment<3>(3 * static_cast<Eigen::Index>(v)) = points[v];
    return mesh;
}

py::tuple face_measures(const py::object& vertices, const py::object& face_indices, const py::object& face_offsets)
{
    const MeasuredMesh mesh = read_measured(vertices, face_indices, face_offsets);
    const py::ssize_t m = static_cast<py::ssize_t>(mesh.faces.size());
    // The arrays are allocated while the lock is still held; the unlocked loop below then only
    // writes numbers into their buffers.
    DoubleArray planarity(m), distance(m);
    {
        py::gil_scoped_release release;
        // One buffer serves all faces in turn, so the loop must not be split over threads without
        // giving each its own.
        std::vector<Eigen::Vector3d> scratch;
        for (py::ssize_t f = 0; f < m; ++f)
        {
            const Velquor::FaceMeasure measure =
                Velquor::measure_face(mesh.faces, static_cast<std::size_t>(f), mesh.x, scratch);
            planarity.mutable_data()[f] = measure.planarity;
            distance.mutable_data()[f] = measure.plane_distance;
        }
    }
    return py::make_tuple(planarity, distance);
}

DoubleArray face_planarity(const py::object& vertices, const py::object& face_indices, const py::object& face_offsets)
{
    const MeasuredMesh mesh = read_measured(vertices, face_indices, face_offsets);
    // Same steps as face_measures, but it calls measure_planarity, so that no plane distance has
    // to be worked out for callers who do not want it.
    DoubleArray planarity(static_cast<py::ssize_t>(mesh.faces.size()));
    {
        py::gil_scoped_release release;
        std::vector<Eigen::Vector3d> scratch;
        for (std::size_t f = 0; f < mesh.faces.size(); ++f)
            planarity.mutable_data()[f] = Velquor::measure_planarity(mesh.faces, f, mesh.x, scratch);
    }
    return planarity;
}

py::array_t<bool> faces_missing_target(const py::object& vertices, const py::object& face_indices,
                                       const py::object& face_offsets, const py::object& fixed,
                                       const std::optional<double> planarity, const std::optional<double> distance)
{
    const MeasuredMesh mesh = read_measured(vertices, face_indices, face_offsets);
    const std::vector<int> fixed_vertices = read_fixed(as_indices(fixed, "fixed"));
    const int n = static_cast<int>(mesh.x.size() / 3);
    // read_fixed does not know the vertex count, so the range is checked here, before the indices
    // are used to find the faces with a free corner.
    for (const int v : fixed_vertices)
        if (v < 0 || v >= n)
            fail("fixed vertex " + std::to_string(v) + " is outside 0.." + std::to_string(n - 1));
    const Velquor::FaceTarget target{planarity, distance};
    py::array_t<bool> missing(static_cast<py::ssize_t>(mesh.faces.size()));
    // A new NumPy array starts with undefined contents, and the loop below writes only the faces
    // it visits. Faces whose corners are all fixed keep this false: no movement could improve
    // them, so they do not count as missing the target.
    std::fill(missing.mutable_data(), missing.mutable_data() + missing.size(), false);
    std::vector<Eigen::Vector3d> scratch;
    for (const int f : Velquor::faces_with_a_free_corner(mesh.faces, n, fixed_vertices))
        missing.mutable_data()[f] = !Velquor::meets_target(
            Velquor::measure_face(mesh.faces, static_cast<std::size_t>(f), mesh.x, scratch), 1.0, target);
    return missing;
}

} // namespace

PYBIND11_MODULE(_native, m)
{
    m.doc() = "Robust planarization of polygon meshes on NumPy arrays.";
    // vertices is declared as a double array, so pybind11 converts it on the way in. The index
    // arguments arrive as plain objects instead, because as_indices must see their original dtype
    // before a cast hides it. After kw_only, progress and the options can be given by name only.
    m.def("planarize", &planarize, py::arg("vertices"), py::arg("face_indices"), py::arg("face_offsets"),
          py::arg("fixed"), py::kw_only(), py::arg("progress") = py::none(),
          R"doc(Make the faces planar without collapsing edges; returns (positions, report).

vertices: (n, 3) float64 array (converted when it is not C-contiguous float64); face_indices: the
corners of all faces, concatenated; face_offsets: where each face starts in face_indices, plus
len(face_indices) at the end; fixed: indices of vertices that must not move. The other keywords
are the options listed by options(); unknown names raise TypeError. progress(info, positions) is
called at the end of every round with a dict of the round's figures and a new (n, 3) array of the
positions in the optimiser's scaled coordinates. The inputs are not modified. Ctrl-C raises
KeyboardInterrupt between Newton iterations.)doc");
    m.def("face_measures", &face_measures, py::arg("vertices"), py::arg("face_indices"), py::arg("face_offsets"),
          R"doc(The measure of every face, as the stop test of planarize takes it: (planarity, plane_distance),
two float64 arrays with one entry per face (see velquor.planarity).)doc");
    m.def("face_planarity", &face_planarity, py::arg("vertices"), py::arg("face_indices"), py::arg("face_offsets"),
          R"doc(The planarity of every face, the first array of face_measures, computed without the plane fit
that a quad's plane distance needs (see velquor.planarity).)doc");
    // Both bounds default to None and are handed on as empty optionals, so a caller can set one
    // without the other.
    m.def("faces_missing_target", &faces_missing_target, py::arg("vertices"), py::arg("face_indices"),
          py::arg("face_offsets"), py::arg("fixed"), py::kw_only(), py::arg("planarity") = py::none(),
          py::arg("distance") = py::none(),
          R"doc(The faces that keep planarize from stopping at the target: a boolean array, True for each face
with a corner outside `fixed` that misses a bound given (planarity, or plane distance in the
units of the vertices).)doc");
    // Built anew on each call, so a caller that edits the returned list or its dicts does not
    // affect later calls.
    m.def("options", &option_table,
          R"doc(The options of planarize, in order: a list of dicts with name, type ('int', 'float' or
'bool'), default, meaning, the admitted range (low, low_open, high, high_open) and none_allowed.)doc");
}
