"""One mesh file planarized: the steps every file goes through, in a single run or in a batch.

Read the file, keep the picked .3dm objects, expand the --fix ranges against its vertex count,
read the reference mesh, planarize (object by object, the boundary fixed when asked), write the
result and describe it. `velquor planarize IN -o OUT` and every worker of a batch call the same
`planarize_file`, so a file gives the same output whichever way it is run.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

import numpy as np

from .._faces import FaceTable
from .._parts import Announce, planarize_parts
from .._validate import bounding_box_diagonal, row_norms
from ..api import displacement_figures
from ..io import Mesh, check_writable, mesh_format, write_mesh_read_back
from ..io.rhino import rewrite_note
from ..planarity import face_errors, summarize
from .fix_ranges import expand_ranges
from .mesh_file import read_input, read_reference

#: The values of the ``reference`` option that name no file.
NO_REFERENCE_FILE = (None, "positions", "surface")


@dataclass(frozen=True)
class FileRun:
    """What the command line asks of each file; the same for every file of a batch.

    Attributes
    ----------
    method : str
        The planarization method.
    options : dict
        The method's options; a ``reference`` that is not "positions" or "surface" names a mesh
        file, read once per file.
    fix : sequence of (int, int)
        The --fix ranges, unexpanded: each file checks them against its own vertex count.
    fix_boundary : bool
        Fix the vertices on boundary edges as well.
    layers, objects : sequence of str
        The .3dm layers and object names to planarize (empty: all).
    tol : float, optional
        The tolerance the report counts faces above (None: the method's choice).
    """

    method: str
    options: Dict[str, Any] = field(default_factory=dict)
    fix: Sequence[Tuple[int, int]] = ()
    fix_boundary: bool = False
    layers: Sequence[str] = ()
    objects: Sequence[str] = ()
    tol: Optional[float] = None


@dataclass
class PlanarizedFile:
    """A file's input mesh, its validated faces, the new positions and the run's report."""

    mesh: Mesh
    table: FaceTable
    vertices: np.ndarray
    report: Dict[str, Any]


def planarize_file(source: str, target: str, run: FileRun, *,
                   on_read: Optional[Callable[[Mesh, FaceTable], None]] = None,
                   announce: Optional[Announce] = None) -> PlanarizedFile:
    """Read `source`, planarize it as `run` says and write the result to `target`.

    ``on_read(mesh, table)`` is called once the file is read and checked, before the work starts;
    ``announce`` before each object of a .3dm file with several (see `planarize_parts`).
    """
    mesh, table = read_input(source, run.layers, run.objects)
    check_writable(target, mesh)
    fixed = expand_ranges(run.fix, len(mesh.vertices))
    options = dict(run.options)
    reference_file = options.get("reference")
    if reference_file not in NO_REFERENCE_FILE:
        options["reference"] = read_reference(reference_file)
    if on_read is not None:
        on_read(mesh, table)
    try:
        vertices, report = planarize_parts(mesh, fixed, run.method, report_tol=run.tol,
                                           announce=announce, fix_boundary=run.fix_boundary,
                                           **options)
    except ValueError as error:
        # The core measures the reference against the mesh; its refusals name the file here.
        if reference_file in NO_REFERENCE_FILE or "the reference" not in str(error):
            raise
        raise ValueError(f"--reference {reference_file}: {error}") from None
    stored = write_mesh_read_back(target, mesh.with_vertices(vertices))
    if not np.array_equal(stored, vertices):
        _describe_stored(report, mesh, table, stored, vertices)
        vertices = stored
    note = rewrite_note(mesh) if mesh_format(target) == ".3dm" else None
    if note is not None:
        report["notes"] = [note]
    report["settings"].pop("progress", None)  # a callable, not part of the JSON report
    if reference_file not in NO_REFERENCE_FILE:
        report["settings"]["reference"] = reference_file  # the file, not its mesh
    return PlanarizedFile(mesh, table, vertices, report)


def _describe_stored(report: Dict[str, Any], mesh: Mesh, table: FaceTable, stored: np.ndarray,
                     computed: np.ndarray) -> None:
    """Make the report describe the positions the written file holds, not those computed."""
    report["planarity_after"] = summarize(face_errors(stored, table),
                                          report["planarity_after"]["tol"])
    report["displacement"] = displacement_figures(row_norms(stored - mesh.vertices),
                                                  bounding_box_diagonal(mesh.vertices))
    report["stored_rounding"] = float(np.abs(stored - computed).max())
