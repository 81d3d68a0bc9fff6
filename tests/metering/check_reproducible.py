#!/usr/bin/env python3
"""Builds the fixture from two copies of its sources, in two differently named folders,
the way the project's build does (source folder mapped away, metering pass loaded), and
fails unless the objects come out byte for byte the same: the charges' costs and
constants must not depend on where the sources or the build live.

Usage: check_reproducible.py CXX PLUGIN SOURCE_ROOT
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ["metering", "qor-challenges", "include", os.path.join("tests", "metering")]
UNITS = [os.path.join("tests", "metering", "fixture.cpp"), os.path.join("metering", "runtime.cpp")]


def build(cxx, plugin, root, place):
    source = os.path.join(place, "src")
    for folder in FOLDERS:
        shutil.copytree(os.path.join(root, folder), os.path.join(source, folder))
    out = os.path.join(place, "build")
    os.makedirs(out)
    objects = []
    for unit in UNITS:
        obj = os.path.join(out, os.path.basename(unit) + ".o")
        subprocess.run([cxx, "-std=c++20", "-O3", "-fPIC", "-ffp-contract=off",
                        "-fvisibility=hidden", "-fno-semantic-interposition",
                        f"-ffile-prefix-map={source}/=", f"-I{source}",
                        f"-fpass-plugin={plugin}", "-c", os.path.join(source, unit), "-o", obj],
                       check=True, cwd=out)
        objects.append(obj)
    return objects


def main():
    cxx, plugin, root = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as scratch:
        first = build(cxx, plugin, root, os.path.join(scratch, "a"))
        second = build(cxx, plugin, root, os.path.join(scratch, "somewhere", "else", "b"))
        different = [a for a, b in zip(first, second) if not filecmp.cmp(a, b, shallow=False)]
    for name in different:
        print(f"{os.path.basename(name)} differs between the two builds")
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
