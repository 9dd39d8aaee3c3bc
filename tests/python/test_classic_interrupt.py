"""The classic method lets other Python threads run while it computes and stops on Ctrl-C
between Newton iterations, with its console output and results as before."""

import _thread
import threading
import time

import numpy as np
import pytest

import velquormodule as vm
from velquor.grids import quad_grid


def long_run():
    """A skew grid and settings that keep the classic method busy for many seconds."""
    points, faces = quad_grid(59, lambda x, y: x * y + 0.05 * np.sin(9 * x * y))
    settings = vm.VelquorSettings()
    settings.convergence_eps = 0.0
    settings.max_iterations = 100000
    return list(points), faces.tolist(), settings


def test_ctrl_c_stops_the_classic_method_and_other_threads_run_meanwhile(capfd):
    points, faces, settings = long_run()
    ticks = []
    stop = threading.Event()

    def other_thread():
        # Runs only while the classic method has released the interpreter lock.
        while len(ticks) < 20 and not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)
        _thread.interrupt_main()  # what Ctrl-C does: a pending SIGINT for the main thread

    helper = threading.Thread(target=other_thread)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            vm.velquor_faces(points, faces, [], settings)
    finally:
        stop.set()
        helper.join()
    assert len(ticks) == 20
    out = capfd.readouterr().out
    assert "Final energy" not in out  # stopped inside the run, not after it


def test_results_and_console_output_do_not_depend_on_the_lock(capfd):
    points, faces, settings = long_run()
    settings.optimization_rounds = 2
    settings.max_iterations = 3
    first = vm.velquor_faces(points, faces, [0], settings)
    first_out = capfd.readouterr().out
    results = []
    worker = threading.Thread(target=lambda: results.append(vm.velquor_faces(points, faces, [0], settings)))
    worker.start()
    worker.join()
    assert capfd.readouterr().out == first_out
    np.testing.assert_array_equal(np.array(results[0]), np.array(first))
    assert "Energy | Closeness Weight after round 1" in first_out
