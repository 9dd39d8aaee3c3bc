"""The benchmark: time, quality and memory of our planarization modes against the peers.

    python bench/run.py [--quick] [--sizes 32 64 128 256] [--no-cpp] [--max-load 3]

Generates the meshes (fixed seeds), runs every method in a fresh process per configuration,
pinned to one core with one thread, builds and runs the C++ phase profile and micro-benchmark,
and writes bench/results/<date>.md, <date>.png and <date>.json. Prints the table as it goes.
`make bench` sets up the environment (peers included) and runs this script.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Dict, List, Optional

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
sys.path.insert(0, str(BENCH))

import numpy as np  # noqa: E402

from meshes import BenchMesh, grid_mesh, read_quad_obj, write_obj  # noqa: E402
from peers import METHODS, SHAPEOP_CLOSENESS_WEIGHT, SHAPEOP_PLANE_WEIGHT, availability, version_of  # noqa: E402

COSTA = REPO.parent / "shared" / "meshes" / "costa2k_quads.obj"
PEER_ITERATIONS = (10, 100, 500)
#: libigl is skipped on a mesh where one of its iterations takes longer than this.
LIBIGL_ITERATION_CAP_S = 3.0
#: A peer configuration whose one run is predicted to take longer than this is skipped.
RUN_CAP_S = 100.0
#: The same for our modes, whose whole run is one configuration.
OURS_RUN_CAP_S = 240.0
#: Twisted grids from this many quads per side on also get a one-iteration run of our modes.
ONE_ITERATION_FROM_N = 128
#: Repeats of one configuration stop once their total would pass this.
CONFIG_BUDGET_S = 100.0
#: Single-thread settings for every library that reads them.
ONE_THREAD = {name: "1" for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
                                      "NUMEXPR_NUM_THREADS", "VECLIB_MAXIMUM_THREADS")}


def log(message: str) -> None:
    print(message, flush=True)


class Pinned:
    """Runs child processes on one core, with the one-thread environment."""

    def __init__(self, core: int):
        self.core = core
        self.env = {**os.environ, **ONE_THREAD}

    def run(self, args: List[str], timeout: float) -> subprocess.CompletedProcess:
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout,
                              preexec_fn=lambda: os.sched_setaffinity(0, {self.core}))


# ----------------------------------------------------------------------------------------------
# Meshes


def build_meshes(sizes: List[int], workdir: Path, with_costa: bool) -> List[BenchMesh]:
    meshes = [grid_mesh(kind, n) for n in sizes for kind in ("twisted", "noisy")]
    if with_costa and COSTA.exists():
        meshes.append(read_quad_obj(COSTA, "costa2k"))
    for mesh in meshes:
        np.savez(workdir / f"{mesh.name}.npz", vertices=mesh.vertices, faces=mesh.faces)
        write_obj(mesh, workdir / f"{mesh.name}.obj")
    return meshes


# ----------------------------------------------------------------------------------------------
# Python-side runs


def run_worker(pinned: Pinned, mesh_file: Path, method: str, iterations: int, repeats: int,
               budget: float) -> Dict[str, Any]:
    args = [sys.executable, str(BENCH / "worker.py"), str(mesh_file), method, str(iterations), str(repeats),
            str(budget)]
    try:
        done = pinned.run(args, timeout=max(600.0, 4 * budget))
    except subprocess.TimeoutExpired:
        return {"error": "timed out"}
    if done.returncode != 0:
        tail = (done.stderr or done.stdout).strip().splitlines()[-3:]
        return {"error": " / ".join(tail) or f"exit code {done.returncode}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def input_quality(mesh: BenchMesh) -> Dict[str, Any]:
    import velquor
    from metrics import quality

    return quality(mesh.vertices, mesh.vertices, mesh.faces, velquor.planarity)


def plan_repeats(predicted_s: float, quick: bool) -> int:
    if quick:
        return 1
    return 5 if predicted_s < 2.0 else 3


def run_python_side(pinned: Pinned, meshes: List[BenchMesh], workdir: Path, methods: List[str],
                    quick: bool) -> List[Dict[str, Any]]:
    peer_iterations = (10,) if quick else PEER_ITERATIONS
    rows: List[Dict[str, Any]] = []

    def emit(row: Dict[str, Any]) -> None:
        rows.append(row)
        log(format_row(row))

    log(header_line())
    libigl_skip: Dict[str, str] = {}  # mesh kind -> why the sizes from here on are skipped
    previous_time: Dict[tuple, tuple] = {}  # (method, kind) -> (quads, seconds) of the last size run
    for mesh in meshes:
        npz = workdir / f"{mesh.name}.npz"
        emit({"mesh": mesh.name, "quads": mesh.quads, "method": "input", **input_quality(mesh)})
        for method in methods:
            if method.endswith("-1it") and (mesh.kind != "twisted" or mesh.n < ONE_ITERATION_FROM_N):
                continue
            takes_iterations = METHODS[method][2]
            budgets = peer_iterations if takes_iterations else (1 if method.endswith("-1it") else 0,)
            per_iteration = setup = None
            if method == "libigl":
                if mesh.kind in libigl_skip:
                    emit({"mesh": mesh.name, "quads": mesh.quads, "method": method, "skipped": libigl_skip[mesh.kind]})
                    continue
                # Probe with one iteration, then with two to tell the set-up from the iterations.
                one = run_worker(pinned, npz, method, 1, 1, CONFIG_BUDGET_S)
                if "error" in one:
                    emit({"mesh": mesh.name, "quads": mesh.quads, "method": method, "error": one["error"]})
                    continue
                per_iteration, setup = one["time_s"], 0.0
                if one["time_s"] <= LIBIGL_ITERATION_CAP_S:
                    two = run_worker(pinned, npz, method, 2, 1, CONFIG_BUDGET_S)
                    if "error" not in two:
                        per_iteration = max(two["time_s"] - one["time_s"], 1e-6)
                        setup = max(one["time_s"] - per_iteration, 0.0)
                if per_iteration > LIBIGL_ITERATION_CAP_S:
                    why = f"one iteration took {per_iteration:.1f} s (> {LIBIGL_ITERATION_CAP_S:g} s)"
                    if mesh.kind != "costa2k":
                        libigl_skip[mesh.kind] = f"skipped: a smaller size already {why}"
                    emit({"mesh": mesh.name, "quads": mesh.quads, "method": method, "skipped": f"skipped: {why}"})
                    continue
            for iterations in budgets:
                if per_iteration is not None:
                    predicted = setup + iterations * per_iteration
                elif (method, mesh.kind, iterations) in previous_time:
                    # Assume time grows like the quad count to the power 1.5 from the last size (the
                    # sparse factorisation of a grid grows so).
                    quads, seconds = previous_time[(method, mesh.kind, iterations)]
                    predicted = seconds * (mesh.quads / quads) ** 1.5
                else:
                    predicted = 0.0
                cap = RUN_CAP_S if takes_iterations else OURS_RUN_CAP_S
                base = {"mesh": mesh.name, "quads": mesh.quads, "method": method,
                        "iterations_given": iterations if takes_iterations else None}
                if predicted > cap:
                    emit({**base, "skipped": f"skipped: predicted {predicted:.0f} s per run (> {cap:g} s)"})
                    continue
                result = run_worker(pinned, npz, method, iterations, plan_repeats(predicted, quick), CONFIG_BUDGET_S)
                emit({**base, **result})
                if "error" not in result and mesh.kind != "costa2k":
                    previous_time[(method, mesh.kind, iterations)] = (mesh.quads, result["time_s"])
    return rows


# ----------------------------------------------------------------------------------------------
# C++ side


def build_cpp(build_dir: Path) -> Path:
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja", "-DVELQUOR_BUILD_PYTHON=OFF",
                    "-DVELQUOR_BUILD_TESTS=OFF", "-DVELQUOR_BUILD_BENCH=ON", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, capture_output=True, text=True)
    built = subprocess.run(["cmake", "--build", str(build_dir), "--target", "micro_framework", "phase_profile",
                            "-j", "4"], capture_output=True, text=True)
    if built.returncode != 0:
        raise RuntimeError("building the C++ benchmarks failed:\n" + built.stdout[-3000:] + built.stderr[-3000:])
    return build_dir / "bench"


def run_cpp(pinned: Pinned, args: List[str], tag: str, timeout: float = 1800.0) -> Dict[str, Any]:
    log("$ " + " ".join(Path(a).name if i == 0 else a for i, a in enumerate(args)))
    try:
        done = pinned.run(args, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": "timed out", "text": ""}
    text = tidy(done.stdout)
    log("\n".join(line for line in text.splitlines() if not line.startswith(tag + " ")))
    lines = [line for line in text.splitlines() if line.startswith(tag + " ")]
    if done.returncode not in (0, 1) or not lines:
        return {"error": f"exit code {done.returncode}: {done.stderr.strip()[-500:]}", "text": text}
    record = json.loads(lines[-1][len(tag) + 1:])
    record["text"] = "\n".join(line for line in text.splitlines() if not line.startswith(tag + " "))
    return record


def tidy(text: str) -> str:
    """Drops colour codes and folds the line-search warnings into one count line."""
    import re

    lines, warnings = [], 0
    for line in re.sub(r"\x1b\[[0-9;]*m", "", text).splitlines():
        if "[WARNING] Line search couldn't find improvement" in line:
            warnings += 1
        else:
            lines.append(line)
    if warnings:
        lines.insert(0, f"({warnings} line-search warnings \"Line search couldn't find improvement\" omitted)")
    return "\n".join(lines)


# ----------------------------------------------------------------------------------------------
# Report


#: The meshes of the headline comparison.
HEADLINE_MESHES = ("twisted-64", "twisted-128", "noisy-64", "noisy-128", "costa2k")

COLUMNS = [("mesh", "mesh", "{}"), ("method", "method", "{}"), ("iters", "iterations_given", "{}"),
           ("Newton", "newton_iterations", "{}"), ("runs", "runs", "{}"), ("time s", "time_s", "{:.3f}"),
           ("peak MiB", "peak_mib", "{:.1f}"), ("plan max", "planarity_max", "{:.2e}"),
           ("plan mean", "planarity_mean", "{:.2e}"), ("plan p95", "planarity_p95", "{:.2e}"),
           ("min edge", "shortest_edge_ratio", "{:.3f}"), ("RMS disp", "rms_displacement", "{:.2e}"),
           ("max disp", "max_displacement", "{:.2e}")]


def cell(row: Dict[str, Any], key: str, fmt: str) -> str:
    if key == "peak_mib" and "peak_bytes" in row:
        return fmt.format(row["peak_bytes"] / 2**20)
    value = row.get(key)
    if value is None:
        return "–"
    return fmt.format(value)


def header_line() -> str:
    return " ".join(f"{title:>10}" for title, _, _ in COLUMNS)


def format_row(row: Dict[str, Any]) -> str:
    if "skipped" in row or "error" in row:
        return f"{row['mesh']:>10} {row['method']:>10} {row.get('iterations_given') or '':>10}  " + \
            (row.get("skipped") or "error: " + row["error"])
    return " ".join(f"{cell(row, key, fmt):>10}" for _, key, fmt in COLUMNS)


def markdown_table(rows: List[Dict[str, Any]]) -> str:
    out = ["| " + " | ".join(title for title, _, _ in COLUMNS) + " |",
           "|" + "|".join("---" for _ in COLUMNS) + "|"]
    for row in rows:
        if "skipped" in row or "error" in row:
            note = row.get("skipped") or "error: " + row["error"].replace("|", "/")
            out.append(f"| {row['mesh']} | {row['method']} | {row.get('iterations_given') or '–'} | "
                       f"{note} |" + " |" * (len(COLUMNS) - 4))
        else:
            out.append("| " + " | ".join(cell(row, key, fmt) for _, key, fmt in COLUMNS) + " |")
    return "\n".join(out)


def machine_facts(core: int) -> Dict[str, Any]:
    model = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as stream:
            for line in stream:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()
    eigen = "unknown"
    macros = Path("/usr/include/eigen3/Eigen/src/Core/util/Macros.h")
    if macros.exists():
        parts = {}
        for line in macros.read_text().splitlines():
            for name in ("WORLD", "MAJOR", "MINOR"):
                if line.startswith(f"#define EIGEN_{name}_VERSION"):
                    parts[name] = line.split()[-1]
        eigen = ".".join(parts.get(n, "?") for n in ("WORLD", "MAJOR", "MINOR"))
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "pinned_core": core,
        "python": platform.python_version(),
        "platform": platform.platform(),
        "compiler": compiler[0] if compiler else "unknown",
        "eigen": eigen,
        "commit": commit + (" (with uncommitted changes)" if dirty else ""),
        "versions": {name: version_of(name) for name in ("velquor", "libigl", "compas_shapeop", "compas", "numpy",
                                                         "scipy")},
    }


def wait_for_load(max_load: Optional[float], patience_s: float = 1800.0) -> None:
    if max_load is None:
        return
    started = time.time()
    while os.getloadavg()[0] >= max_load and time.time() - started < patience_s:
        log(f"load average {os.getloadavg()[0]:.2f} >= {max_load}: waiting")
        time.sleep(30)


def plot(rows: List[Dict[str, Any]], path: Path, title: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    ok = [r for r in rows if r["method"] != "input" and "time_s" in r]
    styles = {"classic": ("C0", "o"), "robust": ("C1", "s"), "libigl": ("C2", "^"), "shapeop": ("C3", "D")}
    headline = {r["mesh"] for r in ok if r["mesh"] in HEADLINE_MESHES} or {r["mesh"] for r in ok}
    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 5.2))
    for method, (colour, marker) in styles.items():
        for kind, line in (("twisted", "-"), ("noisy", "--")):
            chosen = [r for r in ok if r["method"] == method and r["mesh"].startswith(kind + "-")
                      and r.get("iterations_given") in (None, 100)]
            chosen.sort(key=lambda r: r["quads"])
            if chosen:
                left.plot([r["quads"] for r in chosen], [r["time_s"] for r in chosen], line, color=colour,
                          marker=marker, label=f"{method} {kind}" + (" (100 it.)" if method in ("libigl", "shapeop")
                                                                     else ""))
        pts = [r for r in ok if r["method"] == method and r["mesh"] in headline]
        for r in pts:
            right.scatter(r["time_s"], max(r["planarity_max"], 1e-12), color=colour, marker=marker,
                          facecolors="none" if r["mesh"].startswith("noisy") else colour)
            label = r["mesh"] + (f" / {r['iterations_given']}" if r.get("iterations_given") else "")
            right.annotate(label, (r["time_s"], max(r["planarity_max"], 1e-12)), fontsize=6,
                           xytext=(3, 2), textcoords="offset points")
        right.scatter([], [], color=colour, marker=marker, label=method)
    left.set(xscale="log", yscale="log", xlabel="quads", ylabel="wall time of one run [s]",
             title="time against mesh size (one core)")
    left.legend(fontsize=7)
    left.grid(True, which="both", alpha=0.3)
    right.set(xscale="log", yscale="log", xlabel="wall time [s]", ylabel="max planarity after",
              title="planarity reached against time (hollow: noisy; label: mesh / iterations)")
    right.legend(fontsize=7)
    right.grid(True, which="both", alpha=0.3)
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=130)
    plt.close(fig)


#: Per-window figures the framework should reach on one core.
ELEMENT_TARGET_US = 3.0
PROJECTION_TARGET_US = 6.0


def memory_lines(rows: List[Dict[str, Any]]) -> List[str]:
    """Peak memory per quad of the one-iteration runs (the peak of a whole run is that of one
    iteration: every iteration allocates the same)."""
    out = []
    for r in rows:
        if r["method"].endswith("-1it") and "peak_bytes" in r:
            out.append(f"- {r['method'][:-4]} on {r['mesh']}: one Newton iteration takes {r['time_s']:.2f} s "
                       f"(set-up and conversion included) and peaks at {r['peak_bytes'] / 2**20:.0f} MiB, "
                       f"{r['peak_bytes'] / r['quads'] / 1024:.1f} KiB per quad.")
    return (["Memory and one iteration:", ""] + out + [""]) if out else []


def phase_summary(cpp: Dict[str, Any]) -> List[str]:
    """One table of the phase profiles: seconds per phase (all calls) and profile."""
    profiles = {name: rec for name, rec in cpp.items() if "phases" in rec}
    if not profiles:
        return []
    phases: List[str] = []
    for rec in profiles.values():
        phases += [p for p in rec["phases"] if p not in phases]
    names = list(profiles)
    out = ["## Phase profile of the robust method (seconds of all calls of each phase, one thread)", "",
           "| phase | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for p in phases:
        out.append(f"| {p} | " + " | ".join(
            f"{profiles[n]['phases'][p]['s']:.4f} ({profiles[n]['phases'][p]['calls']})" if p in profiles[n]["phases"]
            else "–" for n in names) + " |")
    out.append("| **total** | " + " | ".join(f"**{profiles[n]['total_s']:.4f}**" for n in names) + " |")
    return out + ["", "Calls in parentheses; the profile runs one round of three Newton iterations.", ""]


def micro_summary(cpp: Dict[str, Any]) -> List[str]:
    m = cpp.get("micro_framework")
    if not m or "second_order_us" not in m:
        return []
    return [
        "## Framework micro-benchmark (64 x 64 twisted grid, per window)", "",
        "| figure | measured | target | ratio |", "|---|---|---|---|",
        f"| second-order evaluation (12 variables) | {m['second_order_us']:.2f} us | {ELEMENT_TARGET_US:g} us | "
        f"{m['second_order_us'] / ELEMENT_TARGET_US:.1f} |",
        f"| Hessian projection | {m['projection_us']:.2f} us | {PROJECTION_TARGET_US:g} us | "
        f"{m['projection_us'] / PROJECTION_TARGET_US:.1f} |",
        f"| of the projection: 12x12 eigen-solver | {m['eigen_solver_us']:.2f} us | | |",
        f"| first-order evaluation | {m['first_order_us']:.2f} us | | |",
        f"| through ScalarObjectiveTerm, with projection and triplets | {m['term_projected_us']:.2f} us | | |",
        f"| eval_with_hessian_proj, whole grid | {m['eval_with_hessian_proj_ms']:.1f} ms | | |",
        f"| newton_direction_reduced_basis, first call | {m['newton_direction_first_ms']:.1f} ms | | |",
        "",
        f"{m['needs_eigen']} of {m['windows']} windows fail the cheap dominance test and {m['below_eps']} have an "
        "eigenvalue below eps, so every window pays for the eigen-solver.", "",
    ]


def write_report(path: Path, facts: Dict[str, Any], rows: List[Dict[str, Any]], cpp: Dict[str, Any],
                 notes: List[str], loads: Dict[str, Any], plot_name: str, elapsed_s: float) -> None:
    v = facts["versions"]
    lines = [
        f"# Benchmark results, {loads['date']}",
        "",
        f"- Machine: {facts['cpu']}, {facts['cores']} cores; every run pinned to core {facts['pinned_core']} "
        f"with one thread ({', '.join(sorted(ONE_THREAD))} = 1).",
        f"- Load average (1/5/15 min): {loads['start']} at the start, {loads['end']} at the end; other work "
        "shared the machine, so figures can carry some noise.",
        f"- Software: Python {facts['python']}, {facts['compiler']}, Eigen {facts['eigen']}, numpy {v['numpy']}; "
        f"velquor {v['velquor']} at commit {facts['commit']}.",
        f"- Peers: libigl {v['libigl']} (`igl.planarize_quad_mesh`, threshold 0 so that it runs every "
        f"iteration), compas_shapeop {v['compas_shapeop']} with compas {v['compas']} (one plane constraint of "
        f"weight {SHAPEOP_PLANE_WEIGHT:g} per face, one closeness constraint of weight "
        f"{SHAPEOP_CLOSENESS_WEIGHT:g} per vertex).",
        "- Our modes: `velquor.planarize(V, F, method=...)` with default settings, `verbose=False`; "
        "they stop by their own tests.",
        f"- Whole bench run: {elapsed_s / 60:.1f} min.",
        "",
        "Time is the median wall time of `runs` runs of one call (arrays in, arrays out, set-up included), each "
        "configuration in a fresh process (the method's modules imported before anything is timed). Peak MiB "
        "is the resident memory the first call of the process added at its peak. Planarity: distance between the diagonals over their mean length (`velquor.planarity`). "
        "min edge: shortest edge over its input length. Displacements are over the input's bounding-box "
        "diagonal. Newton: the accepted Newton steps the robust method's report lists per round. `-1it` rows are one Newton iteration of "
        "a mode (one round, one iteration), run where a whole run would take too long.",
        "",
        f"![plot]({plot_name})",
        "",
        "## Headline: both our modes against each peer",
        "",
        markdown_table([r for r in rows if r["mesh"] in HEADLINE_MESHES]),
        "",
        *memory_lines(rows),
        "## All runs",
        "",
        markdown_table(rows),
        "",
    ]
    lines += phase_summary(cpp) + micro_summary(cpp)
    if notes:
        lines += ["## Notes", ""] + [f"- {n}" for n in notes] + [""]
    if cpp:
        lines += ["## C++ phase profiles and micro-benchmark", ""]
        for name, record in cpp.items():
            lines += [f"### {name}", "", "```", record.get("text", "").strip() or record.get("error", ""), "```", ""]
    path.write_text("\n".join(lines), encoding="utf-8")


# ----------------------------------------------------------------------------------------------


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[32, 64, 128, 256])
    parser.add_argument("--methods", nargs="+", default=list(METHODS))
    parser.add_argument("--quick", action="store_true",
                        help="N = 16 only, no costa2k, 10 peer iterations, one run each: a smoke test")
    parser.add_argument("--no-cpp", action="store_true", help="skip the C++ phase profile and micro-benchmark")
    parser.add_argument("--profile-sizes", type=int, nargs="+", default=[128, 256])
    parser.add_argument("--core", type=int, default=None, help="core to pin to (default: the last allowed one)")
    parser.add_argument("--max-load", type=float, default=None, help="wait until the load average is below this")
    parser.add_argument("--load-patience", type=float, default=1800.0, help="longest wait for --max-load, seconds")
    parser.add_argument("--out", type=Path, default=BENCH / "results")
    parser.add_argument("--workdir", type=Path, default=REPO / "build" / "bench-work")
    args = parser.parse_args()
    if args.quick:
        args.sizes, args.profile_sizes = [16], [16]

    started = time.time()
    wait_for_load(args.max_load, args.load_patience)
    core = args.core if args.core is not None else max(os.sched_getaffinity(0))
    pinned = Pinned(core)
    date = datetime.date.today().isoformat()
    loads = {"date": date, "start": " / ".join(f"{x:.2f}" for x in os.getloadavg())}
    facts = machine_facts(core)
    log(f"velquor bench {date}: {facts['cpu']}, {facts['cores']} cores, pinned to core {core}, one thread")
    log("versions: " + ", ".join(f"{k} {v}" for k, v in facts["versions"].items()))

    args.workdir.mkdir(parents=True, exist_ok=True)
    meshes = build_meshes(args.sizes, args.workdir, with_costa=not args.quick)
    notes: List[str] = []
    methods = []
    for method in args.methods:
        why = availability(method)
        if why is None:
            methods.append(method)
        else:
            notes.append(f"{method} not run: {why}")
            log(f"{method} not run: {why}")
    install_errors = args.workdir / "peer-install-errors.txt"
    if install_errors.exists():
        notes += [f"peer did not install: {line}" for line in install_errors.read_text().splitlines() if line]
    if not COSTA.exists() and not args.quick:
        notes.append(f"costa2k not run: {COSTA} does not exist on this machine (the mesh is not redistributed).")

    rows = run_python_side(pinned, meshes, args.workdir, methods, args.quick)

    cpp: Dict[str, Any] = {}
    if not args.no_cpp:
        bin_dir = build_cpp(REPO / "build" / "bench-cpp")
        profile = str(bin_dir / "phase_profile")
        # The robust method's phases, timed in the product through its phase observer, one thread.
        for n in args.profile_sizes:
            mesh_obj = args.workdir / f"twisted-{n}.obj"
            if not mesh_obj.exists():
                write_obj(grid_mesh("twisted", n), mesh_obj)
            cpp[f"robust phases, twisted-{n}"] = run_cpp(pinned, [profile, str(mesh_obj), "--threads", "1",
                                                                  "--rounds", "1", "--max-iterations", "3"],
                                                         "PROFILE")
        cpp["micro_framework"] = run_cpp(pinned, [str(bin_dir / "micro_framework")], "MICRO")

    loads["end"] = " / ".join(f"{x:.2f}" for x in os.getloadavg())
    args.out.mkdir(parents=True, exist_ok=True)
    suffix = "-quick" if args.quick else ""
    stem = args.out / f"{date}{suffix}"
    title = f"velquor bench {date}: {facts['cpu']}, one core"
    plot(rows, stem.with_suffix(".png"), title)
    elapsed = time.time() - started
    write_report(stem.with_suffix(".md"), facts, rows, cpp, notes, loads, stem.with_suffix(".png").name, elapsed)
    stem.with_suffix(".json").write_text(json.dumps({"facts": facts, "loads": loads, "rows": rows, "cpp": cpp,
                                                     "notes": notes}, indent=1, default=str), encoding="utf-8")
    log(f"\nwrote {stem.with_suffix('.md')} and {stem.with_suffix('.png')} in {elapsed / 60:.1f} min")
    return 0


if __name__ == "__main__":
    sys.exit(main())
