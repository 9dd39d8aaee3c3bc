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
    rounds: int = 10,
    first_weight: float = 1.0,
    last_weight: float = 1e-09,
    max_iterations: int = 50,
    relative_tolerance: float = 1e-05,
    displacement_budget: Optional[float] = None,
    progress: Optional[Callable[[int, float, float, float], object]] = None,
) -> tuple[NDArray[numpy.float64], dict[str, Any]]:
    """
    Make the faces planar without collapsing edges; returns (positions, report).

    vertices: (n, 3) float64 array (converted when it is not C-contiguous float64); face_indices: the
    corners of all faces, concatenated; face_offsets: where each face starts in face_indices, plus
    len(face_indices) at the end; fixed: indices of vertices that must not move. The closeness weight
    decays from first_weight to last_weight over the rounds. displacement_budget: stop once the RMS
    vertex move over the bounding-box diagonal exceeds it and return the last round within it.
    progress(round, weight, energy, max_planarity) is called at the end of every round. The inputs are
    not modified. Ctrl-C raises KeyboardInterrupt between Newton iterations.
    """
