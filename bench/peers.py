"""Every planarizer the bench runs, behind one signature.

``run(vertices, faces, iterations) -> (new_vertices, extras)``: vertices (n, 3) float64, faces
(m, 4) int64; `iterations` is the iteration budget of the peers and is ignored by our modes,
which stop by their own tests. `extras` holds what a method reports about itself (our modes:
the number of Newton iterations, where it is known).

The peers are used strictly through their public Python API, as black boxes.
"""

from __future__ import annotations

import importlib.metadata
from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np

Result = Tuple[np.ndarray, Dict[str, Any]]

#: ShapeOp weights: each face has a plane constraint, each vertex a closeness constraint to its
#: input position. ShapeOp balances the two in a weighted least-squares sense, so the closeness
#: weight has to be small against the plane weight for the result to become planar.
SHAPEOP_PLANE_WEIGHT = 1.0
SHAPEOP_CLOSENESS_WEIGHT = 1e-3


def run_classic(vertices: np.ndarray, faces: np.ndarray, iterations: int) -> Result:
    import velquor

    return velquor.planarize(vertices, faces, method="classic", verbose=False), {}


def run_robust(vertices: np.ndarray, faces: np.ndarray, iterations: int) -> Result:
    import velquor

    result, report = velquor.planarize(vertices, faces, method="robust", verbose=False, report=True)
    count = robust_iterations(report)
    return result, {} if count is None else {"newton_iterations": count}


def robust_iterations(report: Dict[str, Any]) -> Optional[int]:
    """Total Newton iterations from the robust mode's report, if it says."""
    for key in ("newton_iterations", "iterations"):
        value = report.get(key)
        if isinstance(value, (int, np.integer)):
            return int(value)
        if isinstance(value, (list, tuple)) and all(isinstance(v, (int, np.integer)) for v in value):
            return int(sum(value))  # one count per round
    rounds = report.get("rounds")
    if isinstance(rounds, list) and rounds and all(isinstance(r, dict) and "iterations" in r for r in rounds):
        return int(sum(r["iterations"] for r in rounds))
    return None


# One Newton iteration of each mode: what one iteration costs in time and peak memory on sizes
# where a whole run would take too long.
def run_classic_one(vertices: np.ndarray, faces: np.ndarray, iterations: int) -> Result:
    import velquor

    return velquor.planarize(vertices, faces, method="classic", verbose=False, optimization_rounds=1,
                             max_iterations=1), {"newton_iterations": 1}


def run_robust_one(vertices: np.ndarray, faces: np.ndarray, iterations: int) -> Result:
    import velquor

    options = velquor.METHODS["robust"].defaults()
    rounds_key = "rounds" if "rounds" in options else "optimization_rounds"
    result = velquor.planarize(vertices, faces, method="robust", verbose=False,
                               **{rounds_key: 1, "max_iterations": 1})
    return result, {"newton_iterations": 1}


def run_libigl(vertices: np.ndarray, faces: np.ndarray, iterations: int) -> Result:
    import igl

    # Threshold 0: never stop early, so the run does exactly `iterations` local/global steps.
    result = igl.planarize_quad_mesh(np.ascontiguousarray(vertices), np.ascontiguousarray(faces, dtype=np.int64),
                                     iterations, 0.0)
    return np.asarray(result, dtype=np.float64), {}


def run_shapeop(vertices: np.ndarray, faces: np.ndarray, iterations: int) -> Result:
    from compas.datastructures import Mesh
    from compas_shapeop.meshsolver import MeshSolver

    mesh = Mesh.from_vertices_and_faces(vertices.tolist(), faces.tolist())
    solver = MeshSolver(mesh)
    for face in faces:
        solver.add_plane_constraint([int(v) for v in face], SHAPEOP_PLANE_WEIGHT)
    solver.add_closeness_constraints(list(range(len(vertices))), SHAPEOP_CLOSENESS_WEIGHT)
    solver.init()
    solver.solve(iterations)
    return np.array(solver.points, dtype=np.float64).reshape(len(vertices), 3), {}


#: Name -> (run, distribution whose version identifies it, takes an iteration budget).
METHODS: Dict[str, Tuple[Callable[[np.ndarray, np.ndarray, int], Result], str, bool]] = {
    "classic": (run_classic, "velquor", False),
    "robust": (run_robust, "velquor", False),
    "classic-1it": (run_classic_one, "velquor", False),
    "robust-1it": (run_robust_one, "velquor", False),
    "libigl": (run_libigl, "libigl", True),
    "shapeop": (run_shapeop, "compas_shapeop", True),
}


def version_of(distribution: str) -> Optional[str]:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return None


def availability(name: str) -> Optional[str]:
    """None when the method can run here, else the reason why not (e.g. the import error)."""
    try:
        if name.split("-")[0] in ("classic", "robust"):
            import velquor

            mode = name.split("-")[0]
            if mode not in velquor.METHODS:
                return f"velquor {version_of('velquor')} has no method {mode!r}"
        elif name == "libigl":
            import igl

            if not hasattr(igl, "planarize_quad_mesh"):
                return f"igl {version_of('libigl')} has no planarize_quad_mesh"
        elif name == "shapeop":
            import compas  # noqa: F401  (compas_shapeop needs it but does not declare it)
            import compas_shapeop.meshsolver  # noqa: F401
    except Exception as error:  # an import error is exactly what the table should say
        return f"{type(error).__name__}: {error}"
    return None
