"""The fields of `VelquorSettings`: their types, meanings and conversions to and from dicts."""

from __future__ import annotations

import functools
import math
import numbers
from typing import Any, Dict, Mapping, NamedTuple, Tuple

import numpy as np
from velquormodule import VelquorSettings

from ._options import Option, OptionTable


class SettingField(NamedTuple):
    name: str
    kind: type  # int, float or bool
    meaning: str


# In the record's own field order; the meanings are shown by `velquor planarize --help` and in
# the README's table of settings.
SETTING_FIELDS: Tuple[SettingField, ...] = (
    SettingField("optimization_rounds", int,
                 "Rounds of the closeness-weight schedule; 0 runs none and returns the input."),
    SettingField("max_iterations", int, "Newton iterations per round at most."),
    SettingField("closeness_weight", float,
                 "Closeness weight of the first round: how strongly the vertices are held near "
                 "their input positions. Must be > 0 with two or more rounds."),
    SettingField("min_closeness_weight", float,
                 "Weight of the last round; the weight decays geometrically from "
                 "`closeness_weight` to it (never below 0.001), except that exactly 0 makes the "
                 "last round pure planarity. Smaller values give flatter faces and larger moves."),
    SettingField("verbose", bool,
                 "Print one progress line per round and the stop messages (to the process's "
                 "stdout)."),
    SettingField("projection_eps", float,
                 "Smallest eigenvalue kept when element Hessians are made positive definite."),
    SettingField("w_identity", float,
                 "Diagonal shift added to the Newton system, which keeps it solvable."),
    SettingField("convergence_eps", float,
                 "A round ends when the Newton decrement or the energy improvement drops below "
                 "this."),
)

SETTING_NAMES: Tuple[str, ...] = tuple(field.name for field in SETTING_FIELDS)
_KIND = {field.name: field.kind for field in SETTING_FIELDS}
_INT32 = (-(2**31), 2**31 - 1)


def classic_options() -> OptionTable:
    """The table of the classic method: the record's fields with the record's own defaults."""
    defaults = VelquorSettings()
    return OptionTable([
        Option(field.name, field.kind, getattr(defaults, field.name), field.meaning,
               flag=field.name != "verbose", noun="setting",
               validate=functools.partial(check_setting, field.name))
        for field in SETTING_FIELDS])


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

