"""
This is a module created with pybind11
"""

from typing import Sequence

import numpy
from numpy.typing import ArrayLike, NDArray

# The classes of the binding library share a metaclass of their own.
class _BindingType(type): ...

class VelquorSettings(metaclass=_BindingType):
    optimization_rounds: int
    max_iterations: int
    closeness_weight: float
    min_closeness_weight: float
    verbose: bool
    projection_eps: float
    w_identity: float
    convergence_eps: float
    def __init__(self) -> None: ...

def say_hello() -> None:
    """
    A function that prints Hello World
    """

# The binding declares no argument names: the four arguments are positional only. Each vertex is
# anything NumPy turns into three floats; each result is a new float64 array of shape (3,).
def velquor_faces(
    vertices: Sequence[ArrayLike],
    faces: Sequence[Sequence[int]],
    fixed_vertices: Sequence[int],
    settings: VelquorSettings,
    /,
) -> list[NDArray[numpy.float64]]:
    """
    Continuous optimization that makes quad faces planar with minimal geometric loss.
    """
