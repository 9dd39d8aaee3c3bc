"""From a planar mesh to cut sheets: flat panels with their measures, panel families, the layout
of the panels on sheets and the drawings and schedules written from it."""

from .families import PanelFamilies, panel_families
from .panels import NonPlanarPanelError, Panel, PanelSet, face_labels, panels

__all__ = ["NonPlanarPanelError", "Panel", "PanelFamilies", "PanelSet", "face_labels",
           "panel_families", "panels"]
