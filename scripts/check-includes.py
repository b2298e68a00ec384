#!/usr/bin/env python3
"""Fails when a source file includes a header of a library it does not depend on, or a header in a
`detail/` folder of another library.

The graph is the one src/CMakeLists.txt declares with quillmark_library(name dir DEPS ...): a file
belongs to the library whose folder holds it most closely, and may include headers of its own
library and of the libraries reachable through DEPS. Headers under a `detail/` folder are internal to
the library that holds them. Tests and benchmarks are not checked."""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
src = os.path.join(root, "src")

with open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8") as f:
    cmake = f.read()

libraries = {}  # name -> (folder, direct deps)
for m in re.finditer(r"quillmark_library\((\w+)\s+([\w/]+)([^)]*)\)", cmake):
    name, folder, rest = m.group(1), m.group(2), m.group(3)
    deps = []
    dm = re.search(r"\bDEPS\b(.*?)(?:\bPRIVATE_DEPS\b|$)", rest, re.S)
    if dm:
        deps = [d for d in dm.group(1).split() if d.startswith("qm_")]
    libraries[name] = (folder, deps)
for m in re.finditer(r"target_link_libraries\((qm_\w+)\s+(?:PUBLIC|PRIVATE|INTERFACE)\s+([^)]*)\)", cmake):
    if m.group(1) in libraries:
        libraries[m.group(1)][1].extend(d for d in m.group(2).split() if d.startswith("qm_"))

def reachable(name, seen=None):
    seen = set() if seen is None else seen
    for dep in libraries.get(name, ("", []))[1]:
        if dep not in seen:
            seen.add(dep)
            reachable(dep, seen)
    return seen

folders = sorted(((folder, name) for name, (folder, _) in libraries.items()), key=lambda p: -len(p[0]))

def owner(relative):
    for folder, name in folders:
        if relative == folder or relative.startswith(folder + "/"):
            return name
    return None

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
failures = []
for directory, _, files in os.walk(src):
    for file in files:
        if not file.endswith((".h", ".cpp")):
            continue
        path = os.path.join(directory, file)
        relative = os.path.relpath(path, src)
        library = owner(os.path.dirname(relative))
        if library is None:
            continue
        allowed = reachable(library) | {library}
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in include.finditer(text):
            target = owner(os.path.dirname(m.group(1)))
            if target is None:
                continue
            line = text.count("\n", 0, m.start(1)) + 1
            if target not in allowed:
                failures.append(f"src/{relative}:{line}: {library} includes {m.group(1)} of {target}")
            elif target != library and "detail" in m.group(1).split("/")[:-1]:
                failures.append(f"src/{relative}:{line}: {library} includes {m.group(1)}, internal to {target}")

for failure in failures:
    print(failure)
if failures:
    print(f"check-includes: {len(failures)} include(s) cross the library graph of src/CMakeLists.txt"
          " or reach into another library's detail/ folder", file=sys.stderr)
    sys.exit(1)
