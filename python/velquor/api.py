"""`planarize`: the NumPy-friendly entry to the optimiser, with a table of methods.

Each method is a function ``run(vertices, faces, fixed, options)`` that receives validated
input -- an (n, 3) float64 array, a `FaceTable` (flat indices and offsets), sorted unique fixed
indices and a dict of checked options -- and returns the new (n, 3) positions together with a dict of
method-specific report entries (empty when it has none). `planarize` does everything that is
the same for all methods: input checks, option checks, planarity and displacement statistics.
"""

from __future__ import annotations

import sys
import textwrap
import time
from dataclasses import dataclass
from typing import (Any, Callable, Dict, Literal, Mapping, Optional, Tuple, Union,
                    overload)

import numpy as np
import velquormodule
from velquormodule import VelquorSettings

from ._faces import FaceTable, FacesLike
from ._native_stdout import flush_native_stdout
from ._options import OptionTable, format_default
from ._robust import ROBUST_OPTIONS, check_robust, robust_defaults, run_robust
from ._robust_report import report_tolerance, robust_report_entries
from ._settings import (SETTING_NAMES, check_schedule, check_setting, classic_options,
                        default_settings, settings_from_dict, settings_to_dict)
from ._validate import (ArrayLike3, FixedLike, as_fixed, as_vertices, optional_float,
                        require_extent, row_norms)
from .layout import table_layout
from .planarity import DEFAULT_TOLERANCE, face_errors, summarize
from .topology import table_boundary_vertices

MethodRun = Callable[[np.ndarray, FaceTable, np.ndarray, Dict[str, Any]],
                     Tuple[np.ndarray, Dict[str, Any]]]


@dataclass(frozen=True)
class Method:
    """One way of planarizing.

    Attributes
    ----------
    run : callable
        ``run(vertices, faces, fixed, options) -> (new_vertices, report_entries)``; `faces` is a
        validated `FaceTable`: the corners of all faces in ``faces.flat``, face f being
        ``flat[offsets[f]:offsets[f + 1]]``, or as index lists through ``faces.as_lists()``.
    defaults : callable
        Returns a new dict of every option the method accepts with its default value.
    check : callable
        ``check(options) -> options``: converts and checks a complete option dict, raising
        TypeError or ValueError with a clear message.
    description : str
        One line for help texts.
    options : OptionTable, optional
        Names, defaults and meanings of the options, for command-line flags and documentation.
    report : callable, optional
        ``report(before, after, table, fixed, options, errors_after, tol) -> entries``: more
        report entries that need the result; None when the method has none.
    tolerance : callable, optional
        ``tolerance(options, report_tol) -> tol``: the tolerance the summaries count faces
        above when the caller gives none (None: 0.001).
    """

    run: MethodRun
    defaults: Callable[[], Dict[str, Any]]
    check: Callable[[Dict[str, Any]], Dict[str, Any]]
    description: str
    options: Optional[OptionTable] = None
    report: Optional[Callable[..., Dict[str, Any]]] = None
    tolerance: Optional[Callable[[Dict[str, Any], Optional[float]], Optional[float]]] = None


def _check_classic(options: Dict[str, Any]) -> Dict[str, Any]:
    checked = {name: check_setting(name, value) for name, value in options.items()}
    check_schedule(checked)
    return checked


def _run_classic(
    vertices: np.ndarray, faces: FaceTable, fixed: np.ndarray, options: Dict[str, Any]
) -> Tuple[np.ndarray, Dict[str, Any]]:
    settings = settings_from_dict(options)
    face_lists = faces.as_lists()  # the module's own form
    # The module prints to the process's own stdout; flush ours first so lines stay in order.
    sys.stdout.flush()
    try:
        result = velquormodule.velquor_faces(list(vertices), face_lists, fixed.tolist(), settings)
    finally:
        flush_native_stdout()
    return np.array(result, dtype=np.float64).reshape(len(vertices), 3), {}


#: The planarization methods by name.
METHODS: Dict[str, Method] = {
    "classic": Method(
        run=_run_classic,
        defaults=default_settings,
        check=_check_classic,
        description="rounds of projected Newton steps with a decaying closeness weight",
        options=classic_options(),
    ),
    "robust": Method(
        run=run_robust,
        defaults=robust_defaults,
        check=check_robust,
        description="planarity relative to the input diagonals, an edge barrier and an adaptive "
                    "Newton shift: no collapsed edges, small moves, also on real meshes",
        options=ROBUST_OPTIONS,
        report=robust_report_entries,
        tolerance=report_tolerance,
    ),
}

#: The method `planarize` uses when none is named.
DEFAULT_METHOD = "robust"


@overload
def planarize(vertices: ArrayLike3, faces: FacesLike, fixed: FixedLike = ...,
              method: str = ..., *, settings: Optional[Any] = ...,
              report: Literal[False] = ..., report_tol: Optional[float] = ...,
              fix_boundary: bool = ..., **options: Any) -> np.ndarray: ...


@overload
def planarize(vertices: ArrayLike3, faces: FacesLike, fixed: FixedLike = ...,
              method: str = ..., *, settings: Optional[Any] = ...,
              report: Literal[True], report_tol: Optional[float] = ...,
              fix_boundary: bool = ..., **options: Any) -> Tuple[np.ndarray, Dict[str, Any]]: ...


def planarize(
    vertices: ArrayLike3,
    faces: FacesLike,
    fixed: FixedLike = None,
    method: str = DEFAULT_METHOD,
    *,
    settings: Optional[Union[VelquorSettings, Mapping[str, Any]]] = None,
    report: bool = False,
    report_tol: Optional[float] = None,
    fix_boundary: bool = False,
    **options: Any,
) -> Union[np.ndarray, Tuple[np.ndarray, Dict[str, Any]]]:
    """Make the faces of a polygon mesh planar while moving the vertices as little as possible.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
        Vertex positions; not modified.
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices (0-based) of each face in cyclic order; every face needs three or more
        corners. Triangles are kept but are planar already.
    fixed : sequence of int, or boolean array of shape (n,), optional
        Vertices that must not move, as indices or as a mask. Repeated indices are allowed.
    method : str, optional
        Name of the method, a key of `velquor.METHODS`: ``"robust"`` (the default) or
        ``"classic"``.
    settings : VelquorSettings or mapping, optional
        Starting values of the options, e.g. a `VelquorSettings` record; it is only read.
    report : bool, optional
        If True, also return a dict describing the run (see Returns).
    report_tol : float, optional
        Tolerance for the count of faces above tolerance in the report; by default the
        robust method's ``target_planarity`` when one is given, else 0.001.
    fix_boundary : bool, optional
        If True, the vertices on boundary edges (edges of one face) are fixed too, in addition
        to `fixed`.
    **options
        Option values that override `settings`, listed here with their defaults; their meanings
        are in ``velquor.METHODS[method].options`` (and the README's tables).
        CLASSIC_OPTIONS
        With ``verbose=True`` (the classic default) progress lines are written to the
        process's standard output.
        ROBUST_OPTIONS

    Returns
    -------
    numpy.ndarray, shape (n, 3)
        New float64 vertex positions in the input's order and units; fixed vertices keep their
        positions up to rounding.
    dict, only with ``report=True``
        ``method``, ``settings`` (all options used), ``mesh`` (counts of vertices, faces by
        size and fixed vertices), ``planarity_before`` and ``planarity_after`` (see
        `velquor.planarity_summary`), ``displacement`` (``max``, ``mean``, ``rms`` of the
        vertex moves, also divided by the bounding-box diagonal as ``*_relative``), ``layout``
        (corner angles, polyline kinks and edge-length ratios, see `velquor.layout`), and
        ``timings`` in seconds, plus any method-specific entries; ``"robust"`` adds
        ``iterations``, ``energies``, ``weights``, ``max_planarity_per_round`` and
        ``rms_displacement_per_round`` (one entry per round run; the planarity as
        `velquor.planarity` measures it), ``rounds_kept``, ``budget_exceeded``, ``budget_stop``
        (None, or the ``round`` that broke the budget with its ``rms_displacement_relative``,
        the ``budget`` and ``result_of_round``, the round returned), ``gave_up`` and
        ``gave_up_rounds`` (rounds in which no step was acceptable even with the largest Newton
        shift), ``shortest_edge_ratio`` (shortest edge over its input length),
        ``target_reached``, ``target_round``, ``target`` (with a target), ``conical`` (with
        ``conical=True``: the conical defect before and after, the beam torsion, the offset
        consistency and the vertices that could not be made conical, see
        `velquor.conical.conical_figures`) and ``diagnosis`` (the faces left above the
        tolerance with their causes).

    Raises
    ------
    TypeError
        Wrong argument types, or unknown option names (the message lists the valid ones).
    ValueError
        Malformed input: vertices not of shape (n, 3) or not finite, a face with fewer than
        three corners, an index out of range, a mask of the wrong length, an unknown method,
        or option values that cannot work (also those that only fail on this mesh, such as a
        weight whose products cannot be represented, or a face too small to measure).
    RuntimeError
        The optimiser itself failed (its message starts with ``[ERROR]``).

    Examples
    --------
    >>> import numpy as np, velquor
    >>> V = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]])
    >>> W = velquor.planarize(V, [[0, 1, 2, 3]], verbose=False)
    >>> bool(velquor.planarity(W, [[0, 1, 2, 3]])[0] < velquor.planarity(V, [[0, 1, 2, 3]])[0])
    True
    """
    started = time.perf_counter()
    chosen = _method(method)
    resolved = _resolve_options(method, chosen, settings, options)
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    fixed_indices = as_fixed(fixed, len(points))
    if not isinstance(fix_boundary, (bool, np.bool_)):
        raise TypeError(f"fix_boundary must be True or False, got {fix_boundary!r}")
    if fix_boundary:
        fixed_indices = np.union1d(fixed_indices, table_boundary_vertices(table))
    diagonal = require_extent(points)
    if chosen.tolerance is not None:
        report_tol = chosen.tolerance(resolved, report_tol)
    report_tol = optional_float(DEFAULT_TOLERANCE if report_tol is None else report_tol,
                                "report_tol")
    validated = time.perf_counter()

    new_points, extras = chosen.run(points, table, fixed_indices, resolved)
    optimized = time.perf_counter()
    if not report:
        return new_points

    before = summarize(face_errors(points, table), report_tol)
    errors_after = face_errors(new_points, table)
    after = summarize(errors_after, report_tol)
    moves = row_norms(new_points - points)
    finished = time.perf_counter()
    details: Dict[str, Any] = {
        "method": method,
        "settings": resolved,
        "mesh": {
            "vertices": int(len(points)),
            "faces": int(len(table)),
            "face_sizes": {str(size): count for size, count in table.size_counts().items()},
            "fixed_vertices": int(fixed_indices.size),
        },
        "planarity_before": before,
        "planarity_after": after,
        "displacement": displacement_figures(moves, diagonal),
        "layout": table_layout(points, new_points, table),
        "timings": {
            "validation_s": validated - started,
            "optimization_s": optimized - validated,
            "measurement_s": finished - optimized,
            "total_s": finished - started,
        },
    }
    details.update(extras)
    if chosen.report is not None:
        details.update(chosen.report(points, new_points, table, fixed_indices, resolved,
                                     errors_after, report_tol))
    finished = time.perf_counter()
    details["timings"]["measurement_s"] = finished - optimized
    details["timings"]["total_s"] = finished - started
    return new_points, details


def _option_list(method: str) -> str:
    """The docstring's paragraph of a method's options, from its table, wrapped and indented."""
    names = [f"``{o.name}`` ({format_default(o.default)})" for o in METHODS[method].options]
    text = f'For ``"{method}"``: ' + ", ".join(names[:-1]) + " and " + names[-1] + "."
    return textwrap.fill(text, width=96, initial_indent=" " * 8, subsequent_indent=" " * 8).lstrip()


# One table per method holds its options; the docstring lists them from there.
assert planarize.__doc__ is not None
planarize.__doc__ = (planarize.__doc__.replace("CLASSIC_OPTIONS", _option_list("classic"))
                     .replace("ROBUST_OPTIONS", _option_list("robust")))


def _method(name: str) -> Method:
    if not isinstance(name, str) or name not in METHODS:
        raise ValueError(f"unknown method {name!r}; available: {', '.join(sorted(METHODS))}")
    return METHODS[name]


def _resolve_options(
    name: str,
    method: Method,
    settings: Optional[Union[VelquorSettings, Mapping[str, Any]]],
    options: Mapping[str, Any],
) -> Dict[str, Any]:
    values = method.defaults()
    if settings is not None:
        if isinstance(settings, VelquorSettings):
            given = settings_to_dict(settings)
        elif isinstance(settings, Mapping):
            given = dict(settings)
        else:
            raise TypeError(
                f"settings must be a VelquorSettings or a mapping, got {type(settings).__name__}"
            )
        _reject_unknown(name, values, given)
        values.update(given)
    _reject_unknown(name, values, options)
    values.update(options)
    return method.check(values)


def _reject_unknown(name: str, valid: Mapping[str, Any], given: Mapping[str, Any]) -> None:
    unknown = [key for key in given if key not in valid]
    if unknown:
        raise TypeError(
            f"unknown option{'s' if len(unknown) > 1 else ''} "
            f"{', '.join(repr(k) for k in unknown)} for method {name!r}; "
            f"valid options: {', '.join(valid)}"
        )


def displacement_figures(moves: np.ndarray, diagonal: float) -> Dict[str, float]:
    """Largest, mean and RMS vertex move, also divided by the bounding-box diagonal."""
    stats = {
        "max": float(moves.max()),
        "mean": float(moves.mean()),
        "rms": _root_mean_square(moves),
    }
    relative = {f"{key}_relative": value / diagonal for key, value in stats.items()}
    return {"bbox_diagonal": diagonal, **stats, **relative}


def _root_mean_square(values: np.ndarray) -> float:
    largest = float(values.max())
    return largest * float(np.sqrt(np.mean((values / largest) ** 2))) if largest > 0 else 0.0


__all__ = ["planarize", "METHODS", "DEFAULT_METHOD", "Method", "SETTING_NAMES"]
