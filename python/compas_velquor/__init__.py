"""Points COMPAS's plugin discovery, which looks at packages named ``compas*``, to velquor.

Nothing to import here: COMPAS reads `__all_plugins__` and registers the plugins of
`velquor.compas` (the implementation of `compas.geometry.quadmesh_planarize`).
"""

__all_plugins__ = ["velquor.compas"]
