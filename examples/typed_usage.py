"""A small program using the typed API; `mypy --strict examples/typed_usage.py` checks it.

Run it as ``python examples/typed_usage.py [MESH]`` (default: the shipped saddle).
"""

from __future__ import annotations

import sys
from typing import Any, Dict, List

import numpy as np
import numpy.typing as npt
import velquormodule

import velquor


def planarize_file(path: str) -> Dict[str, Any]:
    mesh = velquor.read_mesh(path)
    fixed = velquor.boundary_vertices(mesh.faces, len(mesh.vertices))
    flat, report = velquor.planarize(mesh.vertices, mesh.faces, fixed, verbose=False, report=True)
    errors: npt.NDArray[np.float64] = velquor.planarity(flat, mesh.faces)
    assert errors.shape == (len(mesh.faces),)
    return report


def classic_module(vertices: List[List[float]], faces: List[List[int]]) -> List[float]:
    settings = velquormodule.VelquorSettings()
    settings.verbose = False
    settings.optimization_rounds = 2
    result = velquormodule.velquor_faces([np.asarray(v) for v in vertices], faces, [], settings)
    return [float(point[2]) for point in result]


def worst_of_batch(paths: List[str]) -> float:
    meshes = [velquor.read_mesh(path) for path in paths]
    jobs: List[velquor.batch.Job] = [(m.vertices, m.faces, None, {"rounds": 3}) for m in meshes]
    results = velquor.planarize_many(jobs)
    return max(r.report["planarity_after"]["max"] if r.report else np.inf for r in results)


if __name__ == "__main__":
    report = planarize_file(sys.argv[1] if len(sys.argv) > 1 else "examples/saddle.obj")
    print(f"velquor {velquor.__version__}: planarity after {report['planarity_after']['max']:.3g}")
    print(f"worst face of a batch: {worst_of_batch(['examples/torus.obj', 'examples/mixed.obj']):.3g}")
    print(classic_module([[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]], [[0, 1, 2, 3]]))
