"""COMPAS meshes: planarize a `compas.datastructures.Mesh` and get a mesh of the same keys back.

>>> from compas.datastructures import Mesh                     # doctest: +SKIP
>>> from velquor.compas import planarize_mesh                  # doctest: +SKIP
>>> mesh = Mesh.from_meshgrid(dx=10, nx=10)                    # doctest: +SKIP
>>> mesh.vertices_attribute("is_fixed", True, keys=mesh.vertices_on_boundary())  # doctest: +SKIP
>>> flat = planarize_mesh(mesh)                                # doctest: +SKIP

The module also registers velquor with COMPAS's plugin system as the implementation of
`compas.geometry.quadmesh_planarize`, so code written against COMPAS finds it without naming
velquor (COMPAS discovers it through the small `compas_velquor` package installed alongside).
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

try:
    from compas.plugins import plugin
except ImportError:  # pragma: no cover - depends on the environment
    raise ImportError("velquor.compas needs COMPAS: pip install 'velquor[compas]'") from None

from .api import DEFAULT_METHOD, METHODS, planarize

#: The vertex attribute that marks fixed vertices when no keys are given.
FIXED_ATTRIBUTE = "is_fixed"


def planarize_mesh(mesh: Any, fixed: Optional[Iterable[Any]] = None,
                   method: str = DEFAULT_METHOD, *, fixed_attribute: str = FIXED_ATTRIBUTE,
                   report: bool = False, **options: Any) -> Union[Any, Tuple[Any, Dict[str, Any]]]:
    """Make the faces of a COMPAS mesh planar while moving the vertices as little as possible.

    Parameters
    ----------
    mesh : compas.datastructures.Mesh
        The mesh; not modified.
    fixed : iterable of vertex keys, optional
        Vertices that must not move. By default those whose attribute `fixed_attribute` is
        true.
    method : str, optional
        ``"robust"`` (the default) or ``"classic"``, as for `velquor.planarize`.
    fixed_attribute : str, optional
        Name of the vertex attribute read when `fixed` is not given; ``"is_fixed"`` by default.
    report : bool, optional
        Also return the report of `velquor.planarize`.
    **options
        Options of the method, as for `velquor.planarize`.

    Returns
    -------
    compas.datastructures.Mesh
        A copy of `mesh` with new vertex coordinates: the same vertex and face keys, face order
        and vertex, face, edge and mesh attributes.
    dict, only with ``report=True``
        The report of `velquor.planarize`.

    Raises
    ------
    TypeError
        If `mesh` is not a COMPAS mesh, or for unknown options.
    ValueError
        For a key in `fixed` that is not a vertex of the mesh, and for bad options or geometry
        (see `velquor.planarize`).
    """
    keys, points, faces = _arrays(mesh)
    position = {key: index for index, key in enumerate(keys)}
    if fixed is None:
        held = [index for index, key in enumerate(keys)
                if mesh.vertex_attribute(key, fixed_attribute)]
    else:
        held = []
        for key in fixed:
            if key not in position:
                raise ValueError(f"fixed vertex {key!r} is not a vertex of the mesh")
            held.append(position[key])
    options.setdefault("verbose", False)
    flat, details = planarize(points, faces, np.asarray(held, dtype=np.int64), method,
                              report=True, **options)
    result = mesh.copy()
    for key, point in zip(keys, flat.tolist()):
        result.vertex_attributes(key, "xyz", point)
    return (result, details) if report else result


def _arrays(mesh: Any) -> Tuple[List[Any], np.ndarray, List[List[int]]]:
    try:
        from compas.datastructures import Mesh
    except ImportError:  # pragma: no cover
        raise ImportError("velquor.compas needs COMPAS: pip install 'velquor[compas]'") from None
    if not isinstance(mesh, Mesh):
        raise TypeError(f"expected a compas.datastructures.Mesh, got {type(mesh).__name__}")
    keys = list(mesh.vertices())
    position = {key: index for index, key in enumerate(keys)}
    points = np.array([mesh.vertex_coordinates(key) for key in keys],
                      dtype=np.float64).reshape(-1, 3)
    faces = [[position[key] for key in mesh.face_vertices(face)] for face in mesh.faces()]
    return keys, points, faces


@plugin(category="quadmesh", requires=["velquor"])
def quadmesh_planarize(M: Sequence[Any], kmax: int = 500, maxdev: float = 0.005) -> List[List[float]]:
    """Planarize the faces of a mesh given as ``(vertices, faces)``; returns the new coordinates.

    COMPAS's extension point for quad-mesh planarization, served by velquor's robust method
    with no vertex fixed. `kmax` caps the Newton iterations of each round (never above the
    method's own limit); `maxdev` is accepted for compatibility: the method stops far below the
    usual deviations.
    """
    vertices, faces = M
    limit = max(1, min(int(kmax), METHODS["robust"].defaults()["max_iterations"]))
    flat = planarize(vertices, [list(face) for face in faces], None, verbose=False,
                     max_iterations=limit)
    result: List[List[float]] = flat.tolist()
    return result


__all__ = ["FIXED_ATTRIBUTE", "planarize_mesh", "quadmesh_planarize"]
