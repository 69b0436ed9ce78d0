#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every #include of a project header keeps the layering.

The layers are the folders of src/, each a library target with its public
headers in src/<layer>/include/<layer>/ and its private ones beside its
sources. A file may include:
  - a header of its own folder (private or public);
  - a public header of a layer that ALLOWED lists for its layer;
and nothing else: no header of a layer above its own, none of a layer at the
same height, no private header of another layer. Tests under tests/<layer>/
may also reach that layer's private headers (white-box tests); fuzz targets
and the test folders listed in WHITE_BOX may reach those listed there. Prints
one line per broken rule and exits 1 if there is any.

An include in angle brackets is held to the same rules when it names a
public header of a layer (<engine/engine.h>), so the brackets are no way
around them. The same table is held against the libraries each layer's
CMakeLists.txt links: a layer links no library of a layer it may not use.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What each layer may include besides itself: the layers below it.
ALLOWED = {
    "text": set(),
    "net": {"text"},
    "engine": {"text", "net"},
    "app": {"text", "net", "engine"},
    "resolve": {"text", "net", "engine", "app"},
    "download": {"text", "engine", "app"},
    "ui": {"text", "app"},
    "program": {"text", "net", "engine", "app", "resolve", "download", "ui", "resolver"},
    "resolver": {"text", "net"},
}
# Files of a layer held to less than their layer: the exit clean-up is built
# without Qt (and so for the sanitizer runs), so it may not use the window.
NARROWER = {
    "src/program/exit_cleanup.cpp": {"text", "engine", "app"},
    "src/program/include/program/exit_cleanup.h": {"text", "engine", "app"},
}
# The layer each project library belongs to, for the check of the links.
LIBRARY_LAYER = {
    "vumbrel_text": "text", "vumbrel_net": "net", "vumbrel_engine": "engine",
    "vumbrel_state": "app", "vumbrel_resolve": "resolve", "vumbrel_download": "download",
    "vumbrel_ui": "ui", "vumbrel_exit": "program", "vumbrel_wiring": "program",
    "vumbrel_resolver": "resolver",
}
# Code outside src/ whose private reach is wider than its own folder.
WHITE_BOX = {
    "fuzz": {"engine", "resolve", "resolver"},
    "tests/demo": {"engine"},  # checks the demo's playlists with the engine's parser
}
SOURCE_DIRS = ["src", "tests", "tools", "bench", "fuzz"]
# Test-side include folders (the targets' include directories).
HELPER_DIRS = ["tests/support", "tests/ui", "tests/engine", "tests/download", "tests/resolver",
               "tools/demo_site"]
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)')


def layer_of(rel):
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    return None


def private_reach(rel):
    parts = rel.split("/")
    if parts[0] == "tests" and len(parts) > 2 and parts[1] in ALLOWED:
        return {parts[1]}
    return WHITE_BOX.get(parts[0], set()) | WHITE_BOX.get("/".join(parts[:2]), set())


def find_header(name):
    """(layer, public?) of a header named as seen from another folder, or None."""
    first = name.split("/")[0]
    if first in ALLOWED and os.path.isfile(os.path.join(ROOT, "src", first, "include", name)):
        return first, True
    if "/" not in name:
        for layer in ALLOWED:
            if os.path.isfile(os.path.join(ROOT, "src", layer, name)):
                return layer, False
    return None


def check(rel, problems):
    mine = layer_of(rel)
    here = os.path.dirname(os.path.join(ROOT, rel))
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1) or m.group(2)
            bracketed = m.group(1) is None
            if bracketed and not (find_header(name) or (None, False))[1]:
                continue  # a system or library header
            where = f"{rel}:{number}: \"{name}\""
            local = os.path.normpath(os.path.join(here, name))
            if not bracketed and os.path.isfile(local):
                target = os.path.relpath(local, ROOT)
                owner = layer_of(target)
                if mine and owner != mine:
                    problems.append(f"{where} reaches into src/{owner} by a relative path")
                elif not mine and owner:
                    problems.append(f"{where} reaches into src/{owner} by a relative path; "
                                    "name its public header instead")
                continue
            found = find_header(name)
            if found is None:
                if mine or not any(os.path.isfile(os.path.join(ROOT, d, name)) for d in HELPER_DIRS):
                    problems.append(f"{where} names no header of the project")
                continue
            layer, public = found
            if mine:
                may = NARROWER.get(rel, ALLOWED[mine])
                who = f"the file {rel}" if rel in NARROWER else f"the layer '{mine}'"
                if layer != mine and layer not in may:
                    problems.append(f"{where} is a header of the layer '{layer}', which {who} "
                                    f"may not use (it may use: "
                                    f"{', '.join(sorted(may)) or 'nothing'})")
                elif not public and layer != mine:
                    problems.append(f"{where} is a private header of the layer '{layer}'")
            elif not public and layer not in private_reach(rel):
                problems.append(f"{where} is a private header of the layer '{layer}'")


LINK = re.compile(r"target_link_libraries\s*\(\s*(\S+)([^)]*)\)", re.S)


def check_links(problems):
    """Each layer's libraries link only libraries of the layers it may use."""
    for layer in ALLOWED:
        rel = os.path.join("src", layer, "CMakeLists.txt")
        path = os.path.join(ROOT, rel)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for m in LINK.finditer(text):
            for word in m.group(2).split():
                used = LIBRARY_LAYER.get(word)
                if used and used != layer and used not in ALLOWED[layer]:
                    problems.append(f"{rel}: {m.group(1)} links {word}, a library of the layer "
                                    f"'{used}', which the layer '{layer}' may not use")


def main():
    problems = []
    check_links(problems)
    for top in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    check(os.path.relpath(os.path.join(dirpath, name), ROOT), problems)
    for p in problems:
        print(p)
    print(f"include check: {len(problems)} broken rule(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
