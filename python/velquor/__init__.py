"""Velquor: make the faces of polygon meshes planar while moving the vertices as little as possible.

>>> import velquor
>>> mesh = velquor.read_mesh("examples/saddle.obj")                     # doctest: +SKIP
>>> flat = velquor.planarize(mesh.vertices, mesh.faces, verbose=False)  # doctest: +SKIP
>>> velquor.planarity_summary(flat, mesh.faces)                         # doctest: +SKIP
"""

from typing import TYPE_CHECKING

from velquormodule import VelquorSettings

from ._faces import FaceTable
from .api import DEFAULT_METHOD, METHODS, Method, planarize
from .batch import BatchResult, planarize_many
from .conical import NodeAxes, beams, node_axes, offset_consistency, offset_mesh
from .fabrication import (NonPlanarPanelError, Panel, PanelFamilies, PanelSet, face_labels,
                          panel_families, panels)
from .io import MESH_EXTENSIONS, Mesh, MeshFormatError, read_mesh, write_mesh
from .layout import layout
from .planarity import DEFAULT_TOLERANCE, planarity, planarity_summary
from .topology import boundary_vertices

# The version is written once, in pyproject.toml; the installed metadata carries it. It is read
# when first asked for: importlib.metadata takes a fifth of the package's import time.
__version__: str

if not TYPE_CHECKING:  # to type checkers the module has no other attributes than it names

    def __getattr__(name: str) -> str:
        if name != "__version__":
            raise AttributeError(f"module 'velquor' has no attribute {name!r}")
        from importlib import metadata

        try:
            version = metadata.version("velquor")
        except metadata.PackageNotFoundError:  # pragma: no cover - imported from a source tree
            version = "unknown"
        globals()["__version__"] = version
        return version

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
    "NodeAxes",
    "NonPlanarPanelError",
    "Panel",
    "PanelFamilies",
    "PanelSet",
    "VelquorSettings",
    "beams",
    "boundary_vertices",
    "face_labels",
    "layout",
    "node_axes",
    "offset_consistency",
    "offset_mesh",
    "panel_families",
    "panels",
    "planarity",
    "planarity_summary",
    "planarize",
    "planarize_many",
    "read_mesh",
    "write_mesh",
]
