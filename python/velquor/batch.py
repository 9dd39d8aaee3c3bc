"""Many planarizations at once, for design studies: one job per mesh, run on any executor.

`planarize_many` takes any `concurrent.futures.Executor`: by default a process pool of this
machine's cores, or e.g. ``client.get_executor()`` of a Dask cluster to spread the jobs over
machines. A failing job does not stop the others; its exception is in its result.
"""

from __future__ import annotations

import os
import time
from concurrent.futures import FIRST_COMPLETED, Executor, Future, wait
from dataclasses import dataclass
from typing import (Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple,
                    TypeVar)

import numpy as np

from ._faces import FacesLike
from ._validate import ArrayLike3, FixedLike
from .api import DEFAULT_METHOD, METHODS, planarize

#: One job of `planarize_many`: vertices, faces, fixed vertices and the keyword arguments of
#: `velquor.planarize` (``method``, ``settings``, ``report_tol`` and the method's options).
Job = Tuple[ArrayLike3, FacesLike, FixedLike, Optional[Mapping[str, Any]]]

T = TypeVar("T")


@dataclass
class BatchResult:
    """The outcome of one job, in the order the jobs were given.

    Attributes
    ----------
    index : int
        Position of the job in the input.
    vertices : numpy.ndarray or None
        The planarized (n, 3) positions; None when the job failed.
    report : dict or None
        The report of ``velquor.planarize(..., report=True)``; None when the job failed.
    error : BaseException or None
        Why the job failed (the exception it raised); None when it succeeded.
    seconds : float
        Wall time of the job where it ran.
    """

    index: int
    vertices: Optional[np.ndarray]
    report: Optional[Dict[str, Any]]
    error: Optional[BaseException]
    seconds: float

    @property
    def ok(self) -> bool:
        """Whether the job succeeded."""
        return self.error is None


def default_workers() -> int:
    """The number of cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover - platforms without affinity masks
        return os.cpu_count() or 1


def planarize_many(
    jobs: Iterable[Job],
    executor: Optional[Executor] = None,
    *,
    on_result: Optional[Callable[[BatchResult], None]] = None,
) -> List[BatchResult]:
    """Planarize many meshes in parallel.

    Parameters
    ----------
    jobs : iterable of (vertices, faces, fixed, options)
        One tuple per mesh: the first three arguments of `velquor.planarize` and a mapping of
        its keyword arguments (or None). ``verbose`` defaults to False, since the progress lines
        of parallel runs would interleave; ``threads`` (robust method) defaults to 1, since the
        jobs run side by side; ``report`` is always on.
    executor : concurrent.futures.Executor, optional
        Where the jobs run: any executor, e.g. a ``ProcessPoolExecutor`` or the executor of a
        Dask client (``client.get_executor()``). It is not shut down. By default a process
        pool with one worker per core (at most one per job) is created and shut down.
    on_result : callable, optional
        Called with each `BatchResult` in this process as soon as its job is finished (in the
        order of completion), e.g. to draw progress.

    Returns
    -------
    list of BatchResult
        One per job, in the order of `jobs`. A job that raised has ``error`` set and
        ``vertices`` None; the other jobs are not affected.

    Raises
    ------
    TypeError
        If a job is not a 4-tuple or its options are not a mapping; nothing is run then.
    """
    arguments = [_job_arguments(number, job) for number, job in enumerate(jobs)]

    def finished(index: int, outcome: Any, error: Optional[BaseException]) -> BatchResult:
        if error is None:
            vertices, report, seconds = outcome
            result = BatchResult(index, vertices, report, None, seconds)
        else:
            result = BatchResult(index, None, None, error, float("nan"))
        if on_result is not None:
            on_result(result)
        return result

    arguments = [(v, f, x, one_thread(o, o.get("method"))) for v, f, x, o in arguments]
    return run_jobs(_planarize_job, arguments, executor, finished)


def one_thread(options: Dict[str, Any], method: Optional[str]) -> Dict[str, Any]:
    """`options` with the method's ``threads`` set to 1 unless the caller chose it (or the method
    has no such option). A batch runs its jobs side by side already; jobs that each start a
    thread per core only make one another wait (on a busy machine, several times slower)."""
    chosen = METHODS.get(method or DEFAULT_METHOD)
    if "threads" in options or chosen is None or "threads" not in chosen.defaults():
        return options
    return {**options, "threads": 1}


def run_jobs(
    function: Callable[..., Any],
    arguments: Sequence[Tuple[Any, ...]],
    executor: Optional[Executor],
    finished: Callable[[int, Any, Optional[BaseException]], T],
    in_flight: Optional[int] = None,
) -> List[T]:
    """Run ``function(*args)`` for every tuple of `arguments` on `executor`.

    ``finished(index, value, error)`` is called in this process as each call ends (`error` is
    the exception it raised, or None) and its return values are returned in input order. At
    most `in_flight` calls are submitted at a time (None: all at once). With no executor a
    process pool of the machine's cores (at most one per call) is used, fed one call per
    worker: a process pool starts queued calls even after they are cancelled, so this keeps
    Ctrl-C from running the rest of the batch.
    """
    if not arguments:
        return []
    own = executor is None
    if executor is None:
        # Imported here: the process pool brings in multiprocessing, a tenth of the package's
        # import time, which a call without a batch does not need.
        from concurrent.futures import ProcessPoolExecutor

        workers = min(default_workers(), len(arguments))
        executor, in_flight = ProcessPoolExecutor(workers), workers
    limit = len(arguments) if in_flight is None else max(1, in_flight)
    results: List[Optional[T]] = [None] * len(arguments)
    waiting = list(reversed(range(len(arguments))))
    running: Dict[Future[Any], int] = {}
    try:
        while waiting or running:
            while waiting and len(running) < limit:
                index = waiting.pop()
                running[executor.submit(function, *arguments[index])] = index
            done, _ = wait(running, return_when=FIRST_COMPLETED)
            for future in done:
                index = running.pop(future)
                try:
                    value, error = future.result(), None
                except Exception as raised:  # a failed call, or a worker that died running it
                    value, error = None, raised
                results[index] = finished(index, value, error)
    except BaseException:
        for future in running:
            future.cancel()
        if own:
            executor.shutdown(wait=False, cancel_futures=True)
            own = False
        raise
    finally:
        if own:
            executor.shutdown()
    return [result for result in results if result is not None]


def _job_arguments(number: int, job: Any) -> Tuple[Any, Any, Any, Dict[str, Any]]:
    if not isinstance(job, tuple) or len(job) != 4:
        raise TypeError(f"job {number} must be a tuple (vertices, faces, fixed, options), "
                        f"got {type(job).__name__}"
                        + (f" of length {len(job)}" if isinstance(job, tuple) else ""))
    vertices, faces, fixed, options = job
    if options is None:
        options = {}
    if not isinstance(options, Mapping):
        raise TypeError(f"job {number}: options must be a mapping of planarize's keyword "
                        f"arguments or None, got {type(options).__name__}")
    if "report" in options:
        raise TypeError(f"job {number}: options may not set 'report'; planarize_many always "
                        "returns the report")
    return vertices, faces, fixed, {"verbose": False, **options}


def _planarize_job(vertices: Any, faces: Any, fixed: Any, options: Dict[str, Any]
                   ) -> Tuple[np.ndarray, Dict[str, Any], float]:
    """One job, where the executor runs it."""
    started = time.perf_counter()
    new_vertices, report = planarize(vertices, faces, fixed, report=True, **options)
    return new_vertices, report, time.perf_counter() - started
