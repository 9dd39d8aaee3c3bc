"""One line each for the ways a run of the robust method can end short of its schedule."""

from __future__ import annotations

from typing import Any, Dict, List, Mapping, Optional


def budget_stop(budget: Optional[float], exceeded: bool,
                rms_per_round: List[float]) -> Optional[Dict[str, Any]]:
    """The report entry of a run that the displacement budget ended early, or None.

    The round that broke the budget is the last one run; the result is the round before it.
    """
    if not exceeded or budget is None or not rms_per_round:
        return None
    stopped = len(rms_per_round) - 1
    return {"round": stopped, "rms_displacement_relative": rms_per_round[stopped],
            "budget": budget, "result_of_round": stopped - 1 if stopped > 0 else None}


def stop_lines(report: Mapping[str, Any]) -> List[str]:
    """Lines for the summary: why the run stopped early and whether it gave up somewhere."""
    lines = []
    stop = report.get("budget_stop")
    if stop:
        kept = ("kept the input" if stop["result_of_round"] is None
                else f"kept the result of round {stop['result_of_round']}")
        lines.append(
            f"budget: stopped after round {stop['round']}, whose RMS vertex move of "
            f"{100 * stop['rms_displacement_relative']:.3g}% of the bounding-box diagonal exceeds "
            f"the budget of {100 * stop['budget']:.3g}%; {kept}")
    rounds = report.get("gave_up_rounds") or []
    if report.get("gave_up"):
        which = ", ".join(str(r) for r in rounds)
        lines.append(
            f"gave up: in round{'s' if len(rounds) > 1 else ''} {which} no step was acceptable "
            f"even with the largest Newton shift; the result is the best point found")
    return lines
