"""
Robust planarization of polygon meshes on NumPy arrays.
"""

from typing import Any, Callable, Optional

import numpy
from numpy.typing import ArrayLike, NDArray

def planarize(
    vertices: ArrayLike,
    face_indices: ArrayLike,
    face_offsets: ArrayLike,
    fixed: ArrayLike,
    *,
    progress: Optional[Callable[[dict[str, Any], NDArray[numpy.float64]], object]] = None,
    reference_mesh: Optional[tuple[ArrayLike, ArrayLike, ArrayLike]] = None,
    **options: Optional[float],
) -> tuple[NDArray[numpy.float64], dict[str, Any]]:
    """
    Make the faces planar without collapsing edges; returns (positions, report).

    vertices: (n, 3) float64 array (converted when it is not C-contiguous float64); face_indices: the
    corners of all faces, concatenated; face_offsets: where each face starts in face_indices, plus
    len(face_indices) at the end; fixed: indices of vertices that must not move. The other keywords
    are the options listed by options(); unknown names raise TypeError. progress(info, positions) is
    called at the end of every round with a dict of the round's figures and a new (n, 3) array of the
    positions in the optimiser's scaled coordinates. The inputs are not modified. Ctrl-C raises
    KeyboardInterrupt between Newton iterations.
    """

def face_measures(
    vertices: ArrayLike, face_indices: ArrayLike, face_offsets: ArrayLike
) -> tuple[NDArray[numpy.float64], NDArray[numpy.float64]]:
    """
    The measure of every face, as the stop test of planarize takes it: (planarity, plane_distance),
    two float64 arrays with one entry per face (see velquor.planarity).
    """

def face_planarity(
    vertices: ArrayLike, face_indices: ArrayLike, face_offsets: ArrayLike
) -> NDArray[numpy.float64]:
    """
    The planarity of every face, the first array of face_measures, computed without the plane fit
    that a quad's plane distance needs (see velquor.planarity).
    """

def faces_missing_target(
    vertices: ArrayLike,
    face_indices: ArrayLike,
    face_offsets: ArrayLike,
    fixed: ArrayLike,
    *,
    planarity: Optional[float] = None,
    distance: Optional[float] = None,
) -> NDArray[numpy.bool_]:
    """
    The faces that keep planarize from stopping at the target: a boolean array, True for each face
    with a corner outside `fixed` that misses a bound given (planarity, or plane distance in the
    units of the vertices).
    """

def options() -> list[dict[str, Any]]:
    """
    The options of planarize, in order: a list of dicts with name, type ('int', 'float' or
    'bool'), default, meaning, the admitted range (low, low_open, high, high_open) and none_allowed.
    """
