"""`velquor planarize A.obj B.obj ... --out-dir DIR -j N`: many files in parallel processes.

Each file is read, planarized and written in a worker process, so no mesh travels between
processes. One bar on stderr counts the finished files; one table on stdout sums them up. A
file that fails is reported in its row and does not stop the others.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import replace
from typing import Any, Dict, List, Optional, Sequence, TextIO

from ..batch import default_workers, one_thread, run_jobs
from ..io import mesh_format
from ..io.mesh import write_atomically
from ..planarity import DEFAULT_TOLERANCE
from .errors import EXIT_ERROR, EXIT_OK, EXIT_TERMINATED, describe, one_line
from .outputs import check_outputs
from .pipeline import FileRun, planarize_file
from .termination import Terminated, start_worker

COLUMNS = ("file", "faces", "planarity after", "displacement", "time", "status")


def batch_command(args: argparse.Namespace, run: FileRun) -> int:
    """Run the batch described by the parsed command line; returns the exit status.

    Every file is planarized as `run` says, exactly as a single run would do it.
    """
    inputs: List[str] = [args.input, *args.more_inputs]
    if args.out_dir is None or args.output is not None:
        raise ValueError("a batch writes into --out-dir DIR; -o names the output of one input")
    for flag, value in (("--plot", args.plot), ("--html", getattr(args, "html", None))):
        if value:
            raise ValueError(f"{flag} draws one mesh; it cannot be combined with --out-dir")
    if args.jobs is not None and args.jobs < 1:
        raise ValueError(f"-j must be at least 1, got {args.jobs}")
    outputs = output_paths(inputs, args.out_dir)
    os.makedirs(args.out_dir, exist_ok=True)
    check_outputs(inputs, None, [("--report", args.report)])

    workers = min(args.jobs or default_workers(), len(inputs))
    if run.tol is None:
        run = replace(run, tol=run.options.get("target_planarity") or DEFAULT_TOLERANCE)
    # The bar replaces the per-round output; the files run side by side, one thread each.
    run = replace(run, options=one_thread({**run.options, "verbose": False}, run.method))
    bar = None if args.quiet else BatchProgress(len(inputs))
    arguments = [(source, target, run) for source, target in zip(inputs, outputs)]

    def finished(index: int, row: Optional[Dict[str, Any]],
                 error: Optional[BaseException]) -> Dict[str, Any]:
        if row is None:  # the worker itself died (e.g. killed): its file failed
            row = _row(inputs[index], outputs[index], error=_message(error), seconds=None)
        if bar is not None:
            bar.advance(row["status"] != "ok")
        return row

    with ProcessPoolExecutor(workers, initializer=start_worker) as pool:
        try:
            rows = run_jobs(planarize_row, arguments, pool, finished, in_flight=workers)
        except BaseException:  # Ctrl-C or SIGTERM: the files being planarized are not awaited
            for worker in multiprocessing.active_children():
                worker.terminate()
            raise
        finally:
            if bar is not None:
                bar.close()
    print(format_table(rows))
    failed = sum(row["status"] != "ok" for row in rows)
    print(f"{len(rows) - failed} of {len(rows)} files planarized into {args.out_dir}"
          + (f"; {failed} failed" if failed else ""))
    if args.report:
        document = {"method": run.method, "tol": run.tol, "files": rows}
        write_atomically(args.report, (json.dumps(document, indent=2) + "\n").encode("utf-8"))
        print(f"wrote {args.report}")
    return EXIT_ERROR if failed else EXIT_OK


def output_paths(inputs: Sequence[str], out_dir: str) -> List[str]:
    """DIR/<name of the input> for every input; refuses clashes before anything runs."""
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise ValueError(f"--out-dir {out_dir}: not a directory")
    outputs: List[str] = []
    taken: Dict[str, str] = {}
    for source in inputs:
        mesh_format(source)
        target = os.path.join(out_dir, os.path.basename(source))
        key = os.path.normcase(os.path.abspath(target))
        if key in taken:
            raise ValueError(f"{taken[key]} and {source} would both be written to {target}")
        if os.path.exists(source) and os.path.exists(target) and os.path.samefile(source, target):
            raise ValueError(f"{source} would be overwritten: choose an --out-dir other than "
                             "the input's directory")
        taken[key] = source
        outputs.append(target)
    return outputs


def planarize_row(source: str, target: str, run: FileRun) -> Dict[str, Any]:
    """Planarize one file in a worker; a failure becomes the row's status."""
    started = time.perf_counter()
    try:
        report = planarize_file(source, target, run).report
    except Terminated:  # the file being written is removed by now: leave, take no other file
        os._exit(EXIT_TERMINATED)
    except Exception as error:
        return _row(source, target, error=_message(error), seconds=time.perf_counter() - started)
    return _row(source, target, seconds=time.perf_counter() - started,
                faces=report["mesh"]["faces"], planarity=report["planarity_after"]["max"],
                above_tol=report["planarity_after"]["above_tol"],
                displacement=report["displacement"]["max_relative"])


def _row(source: str, target: str, *, seconds: Optional[float], error: Optional[str] = None,
         faces: Optional[int] = None, planarity: Optional[float] = None,
         above_tol: Optional[int] = None, displacement: Optional[float] = None
         ) -> Dict[str, Any]:
    return {"file": source, "output": None if error else target, "faces": faces,
            "planarity_after": planarity, "faces_above_tol": above_tol,
            "max_displacement_relative": displacement, "seconds": seconds,
            "status": "ok" if error is None else f"error: {error}"}


def _message(error: Optional[BaseException]) -> str:
    return one_line(describe(error)) if error is not None else "unknown failure"


def format_table(rows: Sequence[Dict[str, Any]]) -> str:
    """The summary: one aligned line per file, numbers right-aligned."""
    def cells(row: Dict[str, Any]) -> List[str]:
        def shown(value: Any, form: str) -> str:
            return "-" if value is None else form.format(value)

        return [row["file"], shown(row["faces"], "{}"), shown(row["planarity_after"], "{:.3g}"),
                shown(None if row["max_displacement_relative"] is None
                      else 100 * row["max_displacement_relative"], "{:.3g}%"),
                shown(row["seconds"], "{:.2f} s"), row["status"]]

    table = [list(COLUMNS)] + [cells(row) for row in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(COLUMNS) - 1)]
    lines = []
    for line in table:
        padded = [line[0].ljust(widths[0])]
        padded += [cell.rjust(width) for cell, width in zip(line[1:-1], widths[1:])]
        lines.append("  ".join(padded + [line[-1]]))
    return "\n".join(lines)


class BatchProgress:
    """One bar on stderr for the whole batch: finished files out of all, and failures so far."""

    def __init__(self, total: int, stream: Optional[TextIO] = None, width: int = 20) -> None:
        self.total = total
        self.done = 0
        self.failed = 0
        self.stream = sys.stderr if stream is None else stream
        self.width = width
        self.in_place = bool(getattr(self.stream, "isatty", lambda: False)())
        self.draw()

    def advance(self, failed: bool) -> None:
        self.done += 1
        self.failed += failed
        self.draw()

    def draw(self) -> None:
        filled = round(self.width * self.done / self.total)
        line = (f"[{'#' * filled}{'.' * (self.width - filled)}] {self.done}/{self.total} files"
                + (f", {self.failed} failed" if self.failed else ""))
        self.stream.write(("\r" + line + "\033[K") if self.in_place else line + "\n")
        self.stream.flush()

    def close(self) -> None:
        if self.in_place:
            self.stream.write("\n")
            self.stream.flush()

