"""One table of options per method: names, defaults, meanings and admitted values.

Each method's table is built once from the method's own record of options (the compiled
options list of `velquor._native`, the fields of `velquormodule.VelquorSettings`), so the
keywords of `planarize`, their checks, the command-line flags and the tables of the README all
come from one place. ``scripts/option_tables.py`` prints the README tables.
"""

from __future__ import annotations

import math
import numbers
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, Mapping, Optional, Sequence, Tuple

import numpy as np

_INT32 = (-(2**31), 2**31 - 1)


@dataclass(frozen=True)
class Option:
    """One option of a method.

    Attributes
    ----------
    name : str
        Keyword of `velquor.planarize`; the command-line flag is ``--name`` with ``-`` for ``_``.
    kind : type
        ``int``, ``float`` or ``bool``; ``object`` for values checked by `validate` alone.
    default : Any
        Value used when the option is not given.
    meaning : str
        One sentence, shown by ``--help`` and in the README.
    low, high : float
        Bounds of the admitted values (inclusive unless `low_open` / `high_open`).
    none_allowed : bool
        None is admitted (e.g. "no budget").
    flag : bool
        Whether the command line has a flag for it (not for callables or output switches).
    noun : str
        How messages call it: "option", or "setting" for the fields of `VelquorSettings`.
    validate : callable, optional
        Replaces the type and range checks: ``validate(value) -> value``.
    """

    name: str
    kind: type
    default: Any
    meaning: str
    low: float = -math.inf
    low_open: bool = False
    high: float = math.inf
    high_open: bool = False
    none_allowed: bool = False
    flag: bool = True
    noun: str = "option"
    validate: Optional[Callable[[Any], Any]] = None

    @property
    def flag_name(self) -> str:
        return "--" + self.name.replace("_", "-")

    def check(self, value: Any) -> Any:
        """Return `value` converted to the option's type, or raise TypeError / ValueError."""
        if self.validate is not None:
            return self.validate(value)
        if value is None and self.none_allowed:
            return None
        label = f"{self.noun} '{self.name}'"
        if self.kind is bool:
            if not isinstance(value, (bool, np.bool_)):
                raise TypeError(f"{label} must be True or False, got {value!r}")
            return bool(value)
        if isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{label} must be a number, got the boolean {value!r}")
        if self.kind is int:
            if not isinstance(value, numbers.Integral):
                raise TypeError(f"{label} must be an integer, got {value!r}")
            number = int(value)
            low, high = self.integer_bounds()
            if not low <= number <= high:
                raise ValueError(f"{label} must be between {low} and {high}, got {value!r}")
            return number
        if not isinstance(value, numbers.Real):
            raise TypeError(f"{label} must be a number, got {value!r}")
        number = float(value)
        if not (math.isfinite(number) and self._admits(number)):
            raise ValueError(f"{label} must be a finite number{self.bound_text()}, got {value!r}")
        return number

    def integer_bounds(self) -> Tuple[int, int]:
        """The smallest and largest admitted integer (within 32 bits)."""
        low = _INT32[0] if math.isinf(self.low) else math.floor(self.low) + 1 if self.low_open \
            else math.ceil(self.low)
        high = _INT32[1] if math.isinf(self.high) else math.ceil(self.high) - 1 if self.high_open \
            else math.floor(self.high)
        return max(low, _INT32[0]), min(high, _INT32[1])

    def bound_text(self) -> str:
        """" > 0", " >= 0", " in (0, 1]" ... or "" when any finite number will do."""
        low, high = math.isfinite(self.low), math.isfinite(self.high)
        if low and high:
            return (f" in {'(' if self.low_open else '['}{self.low:g}, {self.high:g}"
                    f"{')' if self.high_open else ']'}")
        if low:
            return f" {'>' if self.low_open else '>='} {self.low:g}"
        if high:
            return f" {'<' if self.high_open else '<='} {self.high:g}"
        return ""

    def _admits(self, number: float) -> bool:
        above = number > self.low if self.low_open else number >= self.low
        below = number < self.high if self.high_open else number <= self.high
        return above and below


class OptionTable:
    """The options of one method, in the order of help texts and tables."""

    def __init__(self, options: Sequence[Option]) -> None:
        self.options: Tuple[Option, ...] = tuple(options)
        self._by_name = {option.name: option for option in self.options}

    def __iter__(self) -> Iterator[Option]:
        return iter(self.options)

    def __contains__(self, name: object) -> bool:
        return name in self._by_name

    def __getitem__(self, name: str) -> Option:
        return self._by_name[name]

    @property
    def names(self) -> Tuple[str, ...]:
        return tuple(self._by_name)

    def defaults(self) -> Dict[str, Any]:
        """A new dict of every option with its default."""
        return {option.name: option.default for option in self.options}

    def check(self, values: Mapping[str, Any]) -> Dict[str, Any]:
        """Check a complete dict of option values; returns the converted values."""
        return {name: self._by_name[name].check(value) for name, value in values.items()}

    def markdown(self, first_column: str = "Option") -> str:
        """The table as Markdown, as the README shows it."""
        rows = [f"| {first_column} | Default | Meaning |", "|---|---|---|"]
        rows += [f"| `{o.name}` | {format_default(o.default)} | {o.meaning} |" for o in self]
        return "\n".join(rows)


def format_default(value: Any) -> str:
    """A default as written in help texts and tables: 10, 1.0, 1e-9, True, None."""
    if isinstance(value, float):
        text = repr(value)
        mantissa, _, exponent = text.partition("e")
        return f"{mantissa}e{int(exponent)}" if exponent else text
    return str(value)


def native_options(entries: Sequence[Mapping[str, Any]]) -> Tuple[Option, ...]:
    """Options from the compiled list (`velquor._native.options()`)."""
    kinds = {"int": int, "float": float, "bool": bool}
    return tuple(
        Option(name=e["name"], kind=kinds[e["type"]], default=e["default"], meaning=e["meaning"],
               low=e["low"], low_open=e["low_open"], high=e["high"], high_open=e["high_open"],
               none_allowed=e["none_allowed"])
        for e in entries)

