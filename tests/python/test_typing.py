"""The shipped type information: stubs of the compiled modules match them, and mypy uses them."""

import ast
import importlib.metadata
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import velquor
import velquor._native

pytest.importorskip("mypy")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "typed_usage.py"


def mypy(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "mypy", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, timeout=300)


def test_stubs_match_the_compiled_modules(tmp_path):
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "velquormodule",
                             "velquor._native"], capture_output=True, text=True, cwd=tmp_path,
                            timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def _stub_parameters(stub_path, name):
    tree = ast.parse(Path(stub_path).read_text())
    function = next(node for node in tree.body
                    if isinstance(node, ast.FunctionDef) and node.name == name)
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    described = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    described += [(a.arg, "keyword", d) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return [(arg, kind, None if d is None else ast.literal_eval(d)) for arg, kind, d in described]


def _binding_parameters(function):
    """Names, kinds and defaults from the signature line the binding library writes."""
    first_line = function.__doc__.splitlines()[0]
    inside = first_line[first_line.index("(") + 1:first_line.rindex(")")]
    parameters, kind, depth, current = [], "positional", 0, ""
    for char in inside + ",":
        if char in "[(":
            depth += 1
        elif char in "])":
            depth -= 1
        if char == "," and depth == 0:
            part = current.strip()
            current = ""
            if part == "*":
                kind = "keyword"
                continue
            name = part.split(":")[0].strip()
            default = part.split("=", 1)[1].strip() if "=" in part else None
            parameters.append((name, kind, None if default in (None, "None")
                               else ast.literal_eval(default)))
        else:
            current += char
    return parameters


def test_native_stub_has_the_bindings_parameters():
    # The binding's signatures are not visible to stubtest; compare them with the docstring's.
    # The options arrive as **kwargs read through the compiled options list; the stub takes them
    # as **options of the types the list admits (int, float, bool, None), so that it does not
    # repeat the list.
    stub = Path(velquor._native.__file__).with_name("_native.pyi")
    named = [p for p in _binding_parameters(velquor._native.planarize) if p[0] != "**kwargs"]
    # reference_mesh=(vertices, face_indices, face_offsets) is read by the binding itself.
    extras = [("reference_mesh", "keyword", None)]
    assert _stub_parameters(stub, "planarize") == named + extras
    assert {e["type"] for e in velquor._native.options()} <= {"int", "float", "bool"}
    assert "**options: Optional[float]" in stub.read_text()


def test_strict_mypy_accepts_the_example_and_rejects_wrong_calls(tmp_path):
    wrong = {
        "keywords.py": """
            import velquormodule
            velquormodule.velquor_faces(vertices=[], faces=[], fixed_vertices=[],
                                        settings=velquormodule.VelquorSettings())
        """,
        "field.py": """
            import velquormodule
            velquormodule.VelquorSettings().max_iterations = 2.5
        """,
        "native.py": """
            import numpy as np
            from velquor import _native
            _native.planarize(np.zeros((4, 3)), [0, 1, 2, 3], [0, 4], [], rounds="3")
        """,
        "report.py": """
            import numpy as np
            import velquor
            flat: np.ndarray = velquor.planarize([[0, 0, 0]], [], report=True)
        """,
    }
    for name, source in wrong.items():
        (tmp_path / name).write_text(textwrap.dedent(source))
    result = mypy("--strict", "--cache-dir", tmp_path / "cache", "--no-error-summary", EXAMPLE,
                  *wrong, cwd=tmp_path)
    flagged = {match.group(1) for match in
               re.finditer(r"^(\S+?\.py):\d+: error", result.stdout, re.MULTILINE)}
    assert flagged == set(wrong), result.stdout + result.stderr


def test_version_comes_from_the_package_metadata():
    assert velquor.__version__ == importlib.metadata.version("velquor")
