#!/usr/bin/env python3
"""The examples in the documentation, run as a reader would run them.

In each Markdown file given, every fenced block whose language is
``console`` holds commands, each on a line that starts with "$ ", and after
each command the lines it prints, standard output and standard error as they
arrive. Every command runs from a copy of the repository's samples/ folder,
kept for the whole file so that a later command sees what an earlier one
wrote, with `mkload` the build's own; what it prints must be exactly what the
block shows. Commands that install, cross-build or need Windows are exempt:
they start with one of EXEMPT.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

EXEMPT = ("sudo ", "apt-get ", "apt ", "cmake ", "cpack ", "ctest ", "make ", "wine ", "wine64 ",
          "dpkg ", "unzip ", "git ")


def blocks(text):
    """Yields (first line number, lines) of every ```console block."""
    lines = text.split("\n")
    inside = False
    start = 0
    body = []
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if not inside and stripped == "```console":
            inside, start, body = True, number + 1, []
        elif inside and stripped.startswith("```"):
            inside = False
            yield start, body
        elif inside:
            body.append(line)
    if inside:
        raise SystemExit(f"a ```console block from line {start} is never closed")


def examples(body, start):
    """Yields (line number, command, expected output) of a block."""
    command = None
    expected = []
    line_number = start
    for offset, line in enumerate(body):
        if line.startswith("$ "):
            if command is not None:
                yield line_number, command, expected
            command, expected, line_number = line[2:], [], start + offset
        elif command is None:
            raise SystemExit(f"line {start + offset}: output before any command")
        else:
            expected.append(line)
    if command is not None:
        yield line_number, command, expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mkload", required=True, help="the built program")
    parser.add_argument("--launcher", default="", help="words that start it (an emulator)")
    parser.add_argument("--samples", required=True, help="the repository's samples folder")
    parser.add_argument("documents", nargs="+")
    arguments = parser.parse_args()

    bin_folder = tempfile.mkdtemp(prefix="mkload-examples-bin-")
    wrapper = os.path.join(bin_folder, "mkload")
    with open(wrapper, "w") as script:
        launch = " ".join(shlex.quote(word) for word in arguments.launcher.split())
        script.write(f'#!/bin/sh\nexec {launch} {shlex.quote(os.path.abspath(arguments.mkload))} "$@"\n')
    os.chmod(wrapper, 0o755)
    environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"], LC_ALL="C")

    failures = 0
    ran = 0
    for document in arguments.documents:
        with open(document, encoding="utf-8") as file:
            text = file.read()
        work = tempfile.mkdtemp(prefix="mkload-examples-")
        try:
            shutil.copytree(arguments.samples, os.path.join(work, "samples"))
            for start, body in blocks(text):
                for line_number, command, expected in examples(body, start):
                    if command.startswith(EXEMPT):
                        continue
                    ran += 1
                    done = subprocess.run(["bash", "-c", command], cwd=work, env=environment,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT)
                    printed = done.stdout.decode("utf-8", "backslashreplace")
                    wanted = "\n".join(expected) + ("\n" if expected else "")
                    if printed != wanted:
                        failures += 1
                        print(f"{document}:{line_number}: $ {command}", file=sys.stderr)
                        print("  shown:\n" + "".join("    " + l + "\n" for l in expected), file=sys.stderr)
                        print("  printed:\n" + "".join("    " + l + "\n" for l in printed.splitlines()),
                              file=sys.stderr)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(bin_folder, ignore_errors=True)
    print(f"{ran} examples run, {failures} differ from what the documentation shows")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
