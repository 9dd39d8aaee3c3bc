"""The fields of `VelquorSettings`: their types, meanings and conversions to and from dicts."""

from __future__ import annotations

import math
import numbers
from typing import Any, Dict, Mapping, NamedTuple, Tuple

import numpy as np
from velquormodule import VelquorSettings


class SettingField(NamedTuple):
    name: str
    kind: type  # int, float or bool
    meaning: str


# In the record's own field order; the meanings are shown by `velquor planarize --help`.
SETTING_FIELDS: Tuple[SettingField, ...] = (
    SettingField("optimization_rounds", int,
                 "rounds of the closeness-weight schedule (0 runs none)"),
    SettingField("max_iterations", int, "Newton iterations per round at most"),
    SettingField("closeness_weight", float,
                 "closeness weight of the first round; larger keeps vertices nearer the input"),
    SettingField("min_closeness_weight", float,
                 "closeness weight of the last round (the schedule decays geometrically to it, "
                 "at least 0.001; exactly 0 makes the last round pure planarity)"),
    SettingField("verbose", bool, "print one progress line per round and the stop messages"),
    SettingField("projection_eps", float,
                 "smallest eigenvalue kept when element Hessians are made positive definite"),
    SettingField("w_identity", float, "diagonal shift added to the Newton system"),
    SettingField("convergence_eps", float,
                 "a round stops when the Newton decrement or the energy improvement falls "
                 "below this"),
)

SETTING_NAMES: Tuple[str, ...] = tuple(field.name for field in SETTING_FIELDS)
_KIND = {field.name: field.kind for field in SETTING_FIELDS}
_INT32 = (-(2**31), 2**31 - 1)


def settings_to_dict(settings: VelquorSettings) -> Dict[str, Any]:
    """Read the eight fields of a `VelquorSettings` record into a new dict."""
    return {name: getattr(settings, name) for name in SETTING_NAMES}


def default_settings() -> Dict[str, Any]:
    """The record's defaults as a dict."""
    return settings_to_dict(VelquorSettings())


def settings_from_dict(values: Mapping[str, Any]) -> VelquorSettings:
    """Build a new record from checked values (see `check_setting`); missing fields keep defaults."""
    settings = VelquorSettings()
    for name, value in values.items():
        setattr(settings, name, value)
    return settings


def check_setting(name: str, value: Any) -> Any:
    """Return `value` converted to the field's Python type, or raise a clear error.

    Raises
    ------
    TypeError
        If the value has the wrong type (a float for an int field, a string, ...).
    ValueError
        If an int is outside the 32-bit range or a float is NaN or infinite.
    """
    kind = _KIND[name]
    if kind is bool:
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"setting '{name}' must be True or False, got {value!r}")
        return bool(value)
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"setting '{name}' must be a number, got the boolean {value!r}")
    if kind is int:
        if not isinstance(value, numbers.Integral):
            raise TypeError(f"setting '{name}' must be an integer, got {value!r}")
        number = int(value)
        if not _INT32[0] <= number <= _INT32[1]:
            raise ValueError(f"setting '{name}' = {number} does not fit a 32-bit integer")
        return number
    if not isinstance(value, numbers.Real):
        raise TypeError(f"setting '{name}' must be a number, got {value!r}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"setting '{name}' must be finite, got {number!r}")
    return number


def check_schedule(values: Mapping[str, Any]) -> None:
    """Refuse a weight schedule that cannot be computed.

    With two or more rounds the schedule divides by the first round's closeness weight, so a
    weight of zero or below would turn every later weight into NaN or a negative number.
    """
    rounds = values.get("optimization_rounds", 0)
    weight = values.get("closeness_weight", 1.0)
    if rounds >= 2 and not weight > 0.0:
        raise ValueError(
            f"setting 'closeness_weight' must be > 0 when optimization_rounds >= 2 "
            f"(the weight decays geometrically from it), got {weight!r}"
        )

