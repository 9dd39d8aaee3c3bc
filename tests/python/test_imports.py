"""No module of the package imports another that imports it back, directly or around a loop."""

import ast
from pathlib import Path

import velquor

PACKAGE = Path(velquor.__file__).resolve().parent


def _modules():
    """Dotted name -> (source path, is a package), for the .py modules and the compiled ones."""
    found = {}
    for path in sorted(PACKAGE.rglob("*.py*")):
        if path.suffix not in (".py", ".pyi") or (path.suffix == ".pyi" and path.with_suffix(".py").exists()):
            continue
        parts = ("velquor",) + path.relative_to(PACKAGE).with_suffix("").parts
        is_package = parts[-1] == "__init__"
        found[".".join(parts[:-1] if is_package else parts)] = (path, is_package)
    return found


def _imports(name, path, is_package, modules):
    """The package's modules that `name` imports, at the top or inside a function."""
    here = name.split(".") if is_package else name.split(".")[:-1]
    targets = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            targets.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = ".".join(here[:len(here) - node.level + 1] + ([node.module] if node.module else [])) \
                if node.level else node.module
            submodules = {f"{base}.{alias.name}" for alias in node.names} & set(modules)
            # "from . import _native" imports the submodule; the package itself is already there.
            targets.update(submodules or {base})
    return (targets & set(modules)) - {name}


def test_the_package_has_no_import_cycles():
    modules = _modules()
    graph = {name: _imports(name, path, is_package, modules)
             for name, (path, is_package) in modules.items()}
    assert len(graph) > 30 and "velquor.cli" in graph and "velquor._native" in graph

    def reaches(start, goal):
        seen, todo = set(), [start]
        while todo:
            current = todo.pop()
            for target in graph[current] - seen:
                if target == goal:
                    return True
                seen.add(target)
                todo.append(target)
        return False

    cycles = sorted((a, b) for a in graph for b in graph[a] if reaches(b, a))
    assert cycles == []
