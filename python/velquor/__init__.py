"""Velquor: make the faces of polygon meshes planar while moving the vertices as little as possible."""

__version__ = "0.1.0"
