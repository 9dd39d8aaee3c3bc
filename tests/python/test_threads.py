"""The robust method's threads: the same result for every count, and safe in a forked process."""

import multiprocessing

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid

# Large enough that the element loops and the factorisation start threads.
VERTICES, FACES = quad_grid(64, lambda x, y: x * y)
VERTICES = VERTICES + np.random.default_rng(4).normal(scale=0.003, size=VERTICES.shape)


def run(threads):
    return velquor.planarize(VERTICES, FACES, rounds=2, threads=threads)


def test_one_thread_and_several_give_the_same_positions_bit_for_bit():
    one = run(1)
    assert np.array_equal(run(2), one) and np.array_equal(run(3), one)
    assert np.array_equal(run(0), one)  # up to every core, each task timed against one thread


@pytest.mark.skipif("fork" not in multiprocessing.get_all_start_methods(), reason="no fork here")
def test_a_process_forked_after_a_threaded_run_can_run_threaded_again():
    # Waiting threads of the parent would not exist in the child: its next loop must not wait for them.
    expected = run(2)
    with multiprocessing.get_context("fork").Pool(1) as pool:
        result = pool.apply_async(run, (2,)).get(timeout=120)
    assert np.array_equal(result, expected)
