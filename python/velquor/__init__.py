"""Velquor: make the faces of polygon meshes planar while moving the vertices as little as possible.

>>> import velquor
>>> mesh = velquor.read_mesh("examples/saddle.obj")                     # doctest: +SKIP
>>> flat = velquor.planarize(mesh.vertices, mesh.faces, verbose=False)  # doctest: +SKIP
>>> velquor.planarity_summary(flat, mesh.faces)                         # doctest: +SKIP
"""

from velquormodule import VelquorSettings

from ._faces import FaceTable
from .api import DEFAULT_METHOD, METHODS, Method, planarize
from .batch import BatchResult, planarize_many
from .io import MESH_EXTENSIONS, Mesh, MeshFormatError, read_mesh, write_mesh
from .planarity import DEFAULT_TOLERANCE, planarity, planarity_summary
from .topology import boundary_vertices

__version__ = "0.1.0"

__all__ = [
    "BatchResult",
    "DEFAULT_METHOD",
    "DEFAULT_TOLERANCE",
    "FaceTable",
    "MESH_EXTENSIONS",
    "METHODS",
    "Mesh",
    "MeshFormatError",
    "Method",
    "VelquorSettings",
    "boundary_vertices",
    "planarity",
    "planarity_summary",
    "planarize",
    "planarize_many",
    "read_mesh",
    "write_mesh",
]
