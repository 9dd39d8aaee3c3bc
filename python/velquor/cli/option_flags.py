"""Command-line flags for the options of every method, built from the methods' option tables.

Each option with a flag becomes ``--name-with-dashes``; the default method's flags come first in
``--help``. An option that several methods share (``max_iterations``) is one flag that applies
to whichever method runs. A flag of another method than the one chosen is an error that names
the method it belongs to.
"""

from __future__ import annotations

import argparse
import math
from typing import Any, Dict, List, Mapping, Optional

from .._options import Option, format_default

_DEST_PREFIX = "option:"


def _order(methods: Mapping[str, Any], default_method: str) -> List[str]:
    return [default_method] + sorted(name for name in methods if name != default_method)


def _owners(methods: Mapping[str, Any], order: List[str], name: str) -> List[str]:
    """The methods that have a flag for option `name`, in help order."""
    owners = []
    for method in order:
        table = methods[method].options
        if table is not None and name in table and table[name].flag:
            owners.append(method)
    return owners


def add_option_flags(parser: argparse.ArgumentParser, methods: Mapping[str, Any],
                     default_method: str) -> None:
    """Add one argument group per method with a flag for each of its options."""
    order = _order(methods, default_method)
    added = set()
    for method in order:
        table = methods[method].options
        if table is None:
            continue
        title = (f"options of the {method} method (the default)" if method == default_method
                 else f"settings of the {method} method (with --method {method})")
        group = parser.add_argument_group(title, "defaults in brackets")
        for option in table:
            if not option.flag or option.name in added:
                continue
            added.add(option.name)
            owners = _owners(methods, order, option.name)
            defaults = "; ".join(
                (f"{owner}: " if len(owners) > 1 else "")
                + format_default(methods[owner].options[option.name].default)
                for owner in owners)
            help_text = f"{option.meaning} [{defaults}]".replace("%", "%%")
            _add_flag(group, option, help_text)


def _add_flag(group: Any, option: Option, help_text: str) -> None:
    dest = _DEST_PREFIX + option.name
    if option.kind is bool:
        group.add_argument(option.flag_name, dest=dest, default=None,
                           action=argparse.BooleanOptionalAction, help=help_text)
    else:
        group.add_argument(option.flag_name, dest=dest, default=None, type=option.kind,
                           metavar="N" if option.kind is int else "X", help=help_text)


def options_from_flags(args: argparse.Namespace, methods: Mapping[str, Any],
                       default_method: str, method: str) -> Dict[str, Any]:
    """The option values given on the command line for `method`.

    Raises
    ------
    ValueError
        If a flag belongs to another method only.
    """
    order = _order(methods, default_method)
    given: Dict[str, Any] = {}
    for dest, value in vars(args).items():
        if not dest.startswith(_DEST_PREFIX) or value is None:
            continue
        name = dest[len(_DEST_PREFIX):]
        owners = _owners(methods, order, name)
        if method not in owners:
            flag = "--" + name.replace("_", "-")
            raise ValueError(
                f"{flag} applies to the {' and '.join(owners)} method only; it is not an "
                f"option of --method {method}")
        given[name] = value
    return given


def check_tol(tol: Optional[float]) -> None:
    """Refuse a --tol that is negative or not a finite number."""
    if tol is not None and (tol < 0 or not math.isfinite(tol)):
        raise ValueError(f"--tol must be a finite number >= 0, got {tol}")
