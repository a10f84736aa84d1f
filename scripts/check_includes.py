#!/usr/bin/env python3
"""Parses the units of a build that were compiled with the precompiled header again without it,
so that each file must include what it uses: a unit that compiles only because the header
brought something in fails here (the units the build compiled without it have passed already).
Syntax only (-fsyntax-only), with each unit's own flags from the build's compile_commands.json;
the build's generated sources and headers must exist (run it after the build).

    python3 scripts/check_includes.py BUILD_DIR [--jobs N] [--all]

--all parses every unit, with the header or not.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def syntax_only(arguments):
    """The unit's command with the precompiled header, the object and the dependency file
    taken out, parsing only."""
    out = []
    skip = 0
    for i, arg in enumerate(arguments):
        if skip:
            skip -= 1
            continue
        if arg == "-include" and i + 1 < len(arguments) and "cmake_pch" in arguments[i + 1]:
            skip = 1
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
        elif arg in ("-Winvalid-pch", "-MD", "-MMD", "-c"):
            pass
        elif arg == "-Xclang" and i + 1 < len(arguments) and arguments[i + 1] in (
                "-include-pch", "-include"):
            skip = 3  # -Xclang -include(-pch) -Xclang <file>
        else:
            out.append(arg)
    # A compiler launcher (ccache) is not needed to parse.
    if out and os.path.basename(out[0]) == "ccache":
        out = out[1:]
    return out + ["-fsyntax-only"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--all", action="store_true")
    options = parser.parse_args()
    with open(os.path.join(options.build, "compile_commands.json")) as f:
        entries = json.load(f)
    units = []
    for entry in entries:
        source = entry["file"]
        # The precompiled header's own source, and the assembler files.
        if "cmake_pch" in source or not source.endswith((".cpp", ".cc", ".cxx")):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        if not options.all and not any("cmake_pch" in arg for arg in arguments):
            continue
        units.append((source, entry["directory"], syntax_only(arguments)))

    def check(unit):
        source, directory, arguments = unit
        result = subprocess.run(arguments, cwd=directory, capture_output=True, text=True)
        return source, result.returncode, result.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for source, code, errors in pool.map(check, units):
            if code != 0:
                failed += 1
                print(f"!! {source}\n{errors}", flush=True)
    if failed:
        print(f"check_includes: {failed} of {len(units)} units do not compile on their own "
              "includes", file=sys.stderr)
        return 1
    print(f"check_includes: {len(units)} units compile on their own includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
