#!/usr/bin/env python3
"""Reads the headers every compiled object included (the build tree's
dependency log) and fails on an arrow that runs the wrong way:
  - code under media/ includes nothing from gorvel/, kestrin/, tansoq/ or
    quomp/, not even their public headers: the media layer stands below them;
  - code of one deliverable includes of another only its public header
    (gorvel.h, kestrin.h, tansoq.h, quomp.h), never its internals.

    include_arrows.py <ninja> <build dir> <source dir>
"""
import os
import subprocess
import sys

DELIVERABLES = ("gorvel", "kestrin", "tansoq", "quomp")
PUBLIC = {d + ".h" for d in DELIVERABLES}


def owner(rel):
    """The top folder of a path relative to the source tree, or None."""
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def wrong_arrow(source_owner, header_rel):
    header_owner = owner(header_rel)
    if header_owner not in DELIVERABLES:
        return False
    if source_owner == "media":
        return True
    if source_owner in DELIVERABLES and header_owner != source_owner:
        return os.path.basename(header_rel) not in PUBLIC
    return False


def objects_and_deps(log, build):
    """(object, [dependency paths]) from `ninja -t deps`; a compiled object's
    first dependency is its source file."""
    entries = []
    resolved = {}
    for line in log.splitlines():
        if line and not line.startswith(" "):
            entries.append((line.split(":", 1)[0], []))
        elif line.strip() and entries:
            dep = line.strip()
            if dep not in resolved:
                resolved[dep] = os.path.realpath(dep if os.path.isabs(dep) else os.path.join(build, dep))
            entries[-1][1].append(resolved[dep])
    return [(obj, deps) for obj, deps in entries if obj.endswith(".o") and deps]


def main():
    ninja, build, source = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    log = subprocess.run([ninja, "-C", build, "-t", "deps"], check=True, capture_output=True, text=True).stdout

    known = {}

    def in_source(path):
        # Entries of files since removed may linger in the log.
        if path not in known:
            known[path] = (path.startswith(source + os.sep) and not path.startswith(build + os.sep)
                           and os.path.exists(path))
        return known[path]

    entries = objects_and_deps(log, build)
    found = set()
    for obj, deps in entries:
        if not in_source(deps[0]):
            continue
        source_owner = owner(os.path.relpath(deps[0], source))
        for dep in deps[1:]:
            if in_source(dep) and wrong_arrow(source_owner, os.path.relpath(dep, source)):
                found.add("%s -> %s" % (os.path.relpath(deps[0], source), os.path.relpath(dep, source)))
    if not entries:
        print("the dependency log lists no objects: build the tree first")
        return 1
    for f in sorted(found):
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
