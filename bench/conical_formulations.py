"""The two ways to write the conical condition, measured with one solver on the same meshes.

- angle: at every interior vertex of valence four one residual w0 - w1 + w2 - w3 of the face
  angles at the vertex; no variables besides the positions, five vertices per residual.
- axis: per such vertex an auxiliary unit axis a_v and scalar c_v (four more unknowns) and one
  residual n_f . a_v - c_v per face around it, with n_f the unit normal of the face's diagonals,
  plus |a_v|^2 - 1; every residual sees a face's four corners and the axis.

Both add to the same planarity residuals (diagonal distance over the input mean diagonal) and
closeness residuals (sqrt(w) times the move over the mean edge), with the closeness weight
falling from 1 to 1e-9 over 10 rounds, and are solved by the same dense Levenberg-Marquardt
iteration (Jacobian by central differences, so the comparison is of the formulations, not of
hand-written derivatives). Printed per mesh and formulation: unknowns, residuals, Jacobian
entries per conical residual block, iterations in all, time, and the final planarity, conical
defect (`velquor.node_axes`, radians) and largest move over the bounding-box diagonal.

Usage:  python bench/conical_formulations.py     (small meshes: the Jacobian is dense)
"""

from __future__ import annotations

import time

import numpy as np

import velquor
from velquor.grids import revolution_surface, saddle_translational, with_noise


def fans(faces, n):
    """Per interior vertex of valence four: the vertex, its neighbours in cyclic order and the
    four faces around it in the same order (face k between neighbours k and k + 1)."""
    corners = {}
    for f, face in enumerate(faces):
        k = len(face)
        for i, v in enumerate(face):
            corners.setdefault(v, []).append((face[(i + 1) % k], face[i - 1], f))
    result = []
    for v in range(n):
        around = corners.get(v, [])
        if len(around) != 4:
            continue
        step = {following: (previous, f) for following, previous, f in around}
        cycle, owners = [around[0][0]], []
        while len(cycle) <= 4 and cycle[-1] in step:
            previous, f = step[cycle[-1]]
            owners.append(f)
            if previous == cycle[0]:
                break
            cycle.append(previous)
        if len(cycle) == 4 and len(owners) == 4:
            result.append((v, cycle, owners))
    return result


def angle(e1, e2):
    return np.arctan2(np.linalg.norm(np.cross(e1, e2), axis=-1), np.einsum("...j,...j", e1, e2))


class Problem:
    def __init__(self, vertices, faces, formulation):
        self.x0 = vertices.copy()
        self.faces = np.asarray(faces)
        self.n = len(vertices)
        self.fans = fans(self.faces.tolist(), self.n)
        self.formulation = formulation
        corners = vertices[self.faces]
        self.diagonal = 0.5 * (np.linalg.norm(corners[:, 2] - corners[:, 0], axis=1)
                               + np.linalg.norm(corners[:, 3] - corners[:, 1], axis=1))
        edges = velquor.node_axes(vertices, faces).edges
        self.h = float(np.linalg.norm(vertices[edges[:, 1]] - vertices[edges[:, 0]], axis=1).mean())
        self.centre = np.array([v for v, _, _ in self.fans])
        self.ring = np.array([c for _, c, _ in self.fans])
        self.around = np.array([o for _, _, o in self.fans])
        self.weight = 1.0

    def start(self):
        if self.formulation == "angle":
            return self.x0.ravel().copy()
        normals = self.normals(self.x0)[self.around]  # (nodes, 4, 3)
        axes = normals.mean(axis=1)
        axes /= np.linalg.norm(axes, axis=1, keepdims=True)
        c = np.einsum("nkj,nj->nk", normals, axes).mean(axis=1)
        return np.concatenate([self.x0.ravel(), np.column_stack([axes, c]).ravel()])

    def normals(self, p):
        q = p[self.faces]
        m = np.cross(q[:, 2] - q[:, 0], q[:, 3] - q[:, 1])
        return m / np.linalg.norm(m, axis=1, keepdims=True)

    def residuals(self, x):
        p = x[: 3 * self.n].reshape(-1, 3)
        q = p[self.faces]
        m = np.cross(q[:, 2] - q[:, 0], q[:, 3] - q[:, 1])
        planarity = np.einsum("ij,ij->i", q[:, 1] - q[:, 0], m) / np.linalg.norm(m, axis=1) / self.diagonal
        closeness = np.sqrt(self.weight) * (p - self.x0).ravel() / self.h
        if self.formulation == "angle":
            v = p[self.centre][:, None, :]
            ring = p[self.ring]
            w = angle(ring - v, np.roll(ring, -1, axis=1) - v)
            conical = w[:, 0] - w[:, 1] + w[:, 2] - w[:, 3]
        else:
            aux = x[3 * self.n:].reshape(-1, 4)
            axes, c = aux[:, :3], aux[:, 3]
            normals = (m / np.linalg.norm(m, axis=1, keepdims=True))[self.around]
            conical = np.concatenate([(np.einsum("nkj,nj->nk", normals, axes) - c[:, None]).ravel(),
                                      np.einsum("nj,nj->n", axes, axes) - 1.0])
        return np.concatenate([planarity, conical, closeness])

    def block_entries(self):
        # Jacobian entries of the conical residuals of one node: 5 vertices x 3 for the angle
        # sum; per face 4 corners x 3 + 4 for the axis residuals, 4 faces, plus 3 for |a|^2.
        return 15 if self.formulation == "angle" else 4 * (12 + 4) + 3


def jacobian(f, x, step=1e-7):
    r = f(x)
    J = np.empty((r.size, x.size))
    for k in range(x.size):
        up, down = x.copy(), x.copy()
        up[k] += step
        down[k] -= step
        J[:, k] = (f(up) - f(down)) / (2 * step)
    return r, J


def solve(problem, rounds=10, iterations=30):
    x = problem.start()
    total = 0
    for weight in np.geomspace(1.0, 1e-9, rounds):
        problem.weight = weight
        mu = 1e-4
        for _ in range(iterations):
            r, J = jacobian(problem.residuals, x)
            cost = r @ r
            A = J.T @ J
            g = J.T @ r
            while True:
                step = np.linalg.solve(A + mu * np.diag(np.diag(A) + 1e-12), -g)
                trial = x + step
                if problem.residuals(trial) @ problem.residuals(trial) < cost:
                    x, mu = trial, max(mu / 3, 1e-12)
                    break
                mu *= 4
                if mu > 1e8:
                    break
            total += 1
            if mu > 1e8 or abs(g @ step) < 1e-14 * max(cost, 1e-300) or np.abs(step).max() < 1e-15:
                break
    return x[: 3 * problem.n].reshape(-1, 3), total


def main():
    meshes = {}
    vertices, faces = revolution_surface(12, 5)
    meshes["revolution 12 x 5 + noise"] = (with_noise(vertices, faces, 0.02, along="any"), faces)
    meshes["translational saddle 6 x 6"] = saddle_translational(6)
    print("| mesh | formulation | unknowns | residuals | Jacobian entries per node | iterations | time s | "
          "planarity | conical defect | move max / diagonal |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, (vertices, faces) in meshes.items():
        diagonal = float(np.linalg.norm(vertices.max(axis=0) - vertices.min(axis=0)))
        for formulation in ("angle", "axis"):
            problem = Problem(vertices, faces, formulation)
            x = problem.start()
            started = time.perf_counter()
            out, iterations = solve(problem)
            elapsed = time.perf_counter() - started
            defect = velquor.node_axes(out, faces).summary()["defect_max"]
            moves = np.linalg.norm(out - vertices, axis=1).max() / diagonal
            print(f"| {name} | {formulation} | {x.size} | {problem.residuals(x).size} | "
                  f"{problem.block_entries()} | {iterations} | {elapsed:.2f} | "
                  f"{velquor.planarity(out, faces).max():.1e} | {defect:.1e} | {moves:.3g} |", flush=True)


if __name__ == "__main__":
    main()
