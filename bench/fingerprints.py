"""Fingerprints of the planarizers' results, to show that a change leaves them bit for bit.

    python bench/fingerprints.py [-o FILE] [--sizes 32 64 128 256] [--methods classic robust]
                                 [--no-costa]

Runs each method with its default options on the shipped examples (examples/*.obj), on the bench
grids (bench/meshes.py, both kinds at every size) and on costa2k (when /work/shared/meshes or
$VELQUOR_MESHES holds it), and prints one line per mesh and method: the SHA-256 of the output
vertex array's bytes (float64, C order) and the time taken. Run it before and after a change and
compare the two lists with `diff`; the times are for orientation only. The classic module writes
its warnings to the process's standard output, so `-o FILE` keeps the list apart from them.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import sys
import time
from pathlib import Path
from typing import Iterator, List, Tuple

import numpy as np
import velquor

sys.path.insert(0, str(Path(__file__).resolve().parent))
from meshes import grid_mesh, read_quad_obj  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
MESH_DIR = Path(os.environ.get("VELQUOR_MESHES", "/work/shared/meshes"))


def meshes(sizes: List[int], with_costa: bool) -> Iterator[Tuple[str, np.ndarray, object]]:
    """(name, vertices, faces) of every mesh the fingerprints cover, in a fixed order."""
    for path in sorted((ROOT / "examples").glob("*.obj")):
        mesh = velquor.read_mesh(str(path))
        yield path.name, mesh.vertices, mesh.faces
    for n in sizes:
        for kind in ("twisted", "noisy"):
            grid = grid_mesh(kind, n)
            yield grid.name, grid.vertices, grid.faces
    costa = MESH_DIR / "costa2k_quads.obj"
    if with_costa and costa.exists():
        mesh = read_quad_obj(costa, "costa2k")
        yield mesh.name, mesh.vertices, mesh.faces


def fingerprint(points: np.ndarray) -> str:
    return hashlib.sha256(np.ascontiguousarray(points, dtype=np.float64).tobytes()).hexdigest()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[32, 64, 128, 256])
    parser.add_argument("--methods", nargs="+", default=["classic", "robust"],
                        choices=sorted(velquor.METHODS))
    parser.add_argument("--no-costa", action="store_true", help="leave costa2k out")
    parser.add_argument("-o", "--output", type=Path, help="write the list here (default: stdout)")
    args = parser.parse_args()
    out = open(args.output, "w", encoding="utf-8") if args.output else sys.stdout
    for name, vertices, faces in meshes(args.sizes, not args.no_costa):
        for method in args.methods:
            started = time.perf_counter()
            result = velquor.planarize(vertices, faces, method=method, verbose=False)
            seconds = time.perf_counter() - started
            print(f"{name:16} {method:8} {fingerprint(result)}  ({seconds:.2f} s)", file=out, flush=True)
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
