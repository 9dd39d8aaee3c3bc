"""Quality figures of one planarization result, and the peak memory of one call."""

from __future__ import annotations

from typing import Dict

import numpy as np

from meshes import edges


def quality(before: np.ndarray, after: np.ndarray, faces: np.ndarray, planarity) -> Dict[str, float]:
    """Planarity (max / mean / 95th percentile of the diagonal distance over mean diagonal
    length, as `velquor.planarity` measures it), shortest edge over its input length, and the RMS
    and max vertex displacement over the input's bounding-box diagonal."""
    errors = np.asarray(planarity(after, faces), dtype=np.float64)
    diagonal = float(np.linalg.norm(before.max(axis=0) - before.min(axis=0)))
    e = edges(faces)
    length_before = np.linalg.norm(before[e[:, 1]] - before[e[:, 0]], axis=1)
    length_after = np.linalg.norm(after[e[:, 1]] - after[e[:, 0]], axis=1)
    moves = np.linalg.norm(after - before, axis=1)
    finite = bool(np.isfinite(after).all())
    return {
        "finite": finite,
        "planarity_max": float(errors.max()),
        "planarity_mean": float(errors.mean()),
        "planarity_p95": float(np.percentile(errors, 95)),
        "shortest_edge_ratio": float((length_after / length_before).min()),
        "rms_displacement": float(np.sqrt(np.mean(moves**2)) / diagonal),
        "max_displacement": float(moves.max() / diagonal),
    }


def _status_kib(field: str) -> int:
    with open("/proc/self/status", encoding="ascii") as stream:
        for line in stream:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"/proc/self/status has no {field}")


class PeakMemory:
    """Peak resident memory that one block of code adds to the process, in bytes.

    Linux resets the process's high-water mark (VmHWM) to the current resident size when "5" is
    written to /proc/self/clear_refs, so the peak of the block is VmHWM afterwards minus VmRSS
    before. Run it in a fresh process: memory that an earlier call freed but the allocator kept
    would otherwise be reused without showing up.
    """

    def __enter__(self) -> "PeakMemory":
        with open("/proc/self/clear_refs", "w", encoding="ascii") as stream:
            stream.write("5")
        self.rss_before = _status_kib("VmRSS")
        self.peak_bytes = 0
        return self

    def __exit__(self, *exc) -> None:
        self.peak_bytes = max(0, _status_kib("VmHWM") - self.rss_before) * 1024
