"""From a planar mesh to cut sheets: flat panels with their measures, panel families, the layout
of the panels on sheets and the drawings and schedules written from it."""

from .families import PanelFamilies, panel_families
from .panels import NonPlanarPanelError, Panel, PanelSet, face_labels, panels
from .structure import beam_panels, offset_panels

__all__ = ["NonPlanarPanelError", "Panel", "PanelFamilies", "PanelSet", "beam_panels",
           "face_labels", "offset_panels", "panel_families", "panels"]
