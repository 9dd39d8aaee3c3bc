"""The edges of a face table: each undirected edge once, in order, with the sides that use it."""

from collections import Counter
from pathlib import Path

import numpy as np
import pytest

import velquor
from velquor import topology
from velquor._faces import FaceTable

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def reference_edges(faces):
    """The edges written out plainly: every side of every face as a sorted pair, counted."""
    counts = Counter(tuple(sorted((face[i], face[(i + 1) % len(face)])))
                     for face in faces for i in range(len(face)))
    pairs = sorted(counts)
    return np.array(pairs, dtype=np.int64).reshape(-1, 2), np.array([counts[p] for p in pairs])


def meshes():
    mixed = velquor.read_mesh(EXAMPLES / "mixed.obj")
    yield "mixed example", len(mixed.vertices), [list(f) for f in mixed.faces]
    # A quad used twice, a triangle on one of its sides and a pentagon far off in the numbering.
    yield "repeated face", 1000, [[0, 1, 2, 3], [3, 2, 1, 0], [1, 4, 2], [995, 996, 997, 998, 999]]


@pytest.mark.parametrize("name, n, faces", list(meshes()), ids=[m[0] for m in meshes()])
@pytest.mark.parametrize("keyed", [True, False], ids=["pairs as keys", "pairs as rows"])
def test_table_edges_are_the_counted_sorted_sides(monkeypatch, name, n, faces, keyed):
    if not keyed:  # the path of meshes whose indices are too large to combine into one key
        monkeypatch.setattr(topology, "_LARGEST_KEYED", 0)
    edges, counts = topology.table_edges(FaceTable.from_any(faces, n))
    expected_edges, expected_counts = reference_edges(faces)
    assert edges.dtype == np.int64 and edges.shape == expected_edges.shape
    np.testing.assert_array_equal(edges, expected_edges)
    np.testing.assert_array_equal(counts, expected_counts)
