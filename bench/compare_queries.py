#!/usr/bin/env python3
"""Compares the answers of lx's queries with cscope's on one code base.

   compare_queries.py LX TREE WORK [COUNT]

TREE is the top folder of the sources, WORK holds sources.opt (the project,
paths relative to TREE), obj/ with lx's object files and name index, and
cscope.out with cscope's database. COUNT names (default 200), spread evenly
over the sorted names of the functions defined in the project, are asked
as --callers, --callees and --uses of lx (met[1]: the object files are
fresh) and as cscope -L -3, -2 and -0. An answer is a path and a line (for
--callees and -2 also the called name); the table counts the answers both
give and those of one only, and sorts every difference into a cause by
looking at the source line.
"""
import collections
import concurrent.futures
import glob
import os
import re
import struct
import subprocess
import sys

LX, TREE, WORK = sys.argv[1:4]
COUNT = int(sys.argv[4]) if len(sys.argv) > 4 else 200
PAIRS = [("--callers", "-3"), ("--callees", "-2"), ("--uses", "-0")]


def defined_names():
    """The names of the index with a definition, in name order."""
    path = glob.glob(os.path.join(WORK, "obj", "*.lxi"))[0]
    data = open(path, "rb").read()
    names, directory = struct.unpack_from("<ii", data, 24)
    result = []
    for k in range(names):
        (offset,) = struct.unpack_from("<i", data, directory + 4 * k)
        end = data.index(b"\0", offset)
        (count,) = struct.unpack_from("<i", data, end + 1)
        kinds = 0
        for p in range(count):
            kinds |= data[end + 5 + 5 * p + 4]
        if kinds & 4:
            result.append(data[offset:end].decode("latin-1"))
    return result


def sample(names):
    step = len(names) / COUNT
    return [names[int(i * step)] for i in range(COUNT)]


def lx_answers(option, name):
    out = subprocess.run(
        [LX, "met[1]", "dtu[-]", "pof[%s/obj/]" % WORK, "ptf[%s/tmp/]" % WORK,
         "uof[%s/sources]" % WORK, "%s=%s" % (option, name)],
        cwd=TREE, capture_output=True, text=True, errors="replace").stdout
    answers = set()
    for line in out.splitlines():
        m = re.match(r"(.*?):(\d+): ([^:]*): ", line)
        if m:
            key = (m.group(1), int(m.group(2)))
            answers.add(key + (m.group(3),) if option == "--callees" else key)
    return answers


def cscope_answers(flag, name):
    out = subprocess.run(["cscope", "-d", "-L", flag, name, "-f", os.path.join(WORK, "cscope.out")],
                         cwd=TREE, capture_output=True, text=True, errors="replace").stdout
    answers = set()
    for line in out.splitlines():
        parts = line.split(" ", 3)
        if len(parts) >= 3 and parts[2].isdigit():
            key = (parts[0], int(parts[2]))
            answers.add(key + (parts[1],) if flag == "-2" else key)
    return answers


lines_cache = {}


def source_lines(path):
    if path not in lines_cache:
        try:
            with open(os.path.join(TREE, path), "rb") as f:
                lines_cache[path] = f.read().decode("latin-1").split("\n")
        except OSError:
            lines_cache[path] = []
    return lines_cache[path]


def in_macro(lines, n):
    """Whether line n is a preprocessor line or continues one."""
    k = n
    while k > 1 and lines[k - 2].rstrip().endswith("\\"):
        k -= 1
    return 0 < k <= len(lines) and lines[k - 1].lstrip().startswith("#")


def cause(answer, name, option, only_lx):
    lines = source_lines(answer[0])
    n = answer[1]
    text = lines[n - 1] if 0 < n <= len(lines) else ""
    called = re.escape(answer[2] if option == "--callees" else name)
    if in_macro(lines, n):
        return "in a macro definition or another preprocessor line"
    if only_lx:
        if option == "--callees":
            return "cscope -2 missed calls of the body (its parser lost the function)"
        if option == "--uses" and not re.search(r"\b%s\s*\(" % called, text):
            return "a use that is no call, which cscope -0 missed"
        return "lx only: other"
    if option == "--uses" and re.match(r"^\S.*\b%s\s*\(|^%s\s*\(" % (called, called), text):
        return "cscope -0 lists the definition and the declarations of the function"
    if option == "--callees":
        return "cscope -2 gave it calls of a later function (its parser lost the function's end)"
    if not re.search(r"\b%s\b" % called, text):
        return "cscope puts the answer on another line of a statement over several lines"
    if not re.search(r"\b%s\s*\(" % called, text):
        return "a name without a call on the line (a call split over lines, a function pointer)"
    return "cscope only: other"


def compare(name):
    result = []
    for option, flag in PAIRS:
        result.append((option, lx_answers(option, name), cscope_answers(flag, name)))
    return name, result


def main():
    names = sample(defined_names())
    totals = {option: collections.Counter() for option, _ in PAIRS}
    causes = {option: collections.Counter() for option, _ in PAIRS}
    examples = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, result in pool.map(compare, names):
            for option, mine, theirs in result:
                t = totals[option]
                t["lx"] += len(mine)
                t["cscope"] += len(theirs)
                t["both"] += len(mine & theirs)
                t["names agreeing"] += mine == theirs
                for answer, only_lx in [(a, True) for a in mine - theirs] + \
                                       [(a, False) for a in theirs - mine]:
                    c = cause(answer, name, option, only_lx)
                    causes[option][c] += 1
                    examples.setdefault((option, c), "%s %s:%d" % (name, answer[0], answer[1]))
    print("%d names, lx met[1] against cscope -d -L" % len(names))
    print("%-10s %-4s %8s %8s %8s %8s %8s %14s" %
          ("lx", "cs", "lx", "cscope", "both", "lx only", "cs only", "names agreeing"))
    for option, flag in PAIRS:
        t = totals[option]
        print("%-10s %-4s %8d %8d %8d %8d %8d %10d/%d" %
              (option, flag, t["lx"], t["cscope"], t["both"], t["lx"] - t["both"],
               t["cscope"] - t["both"], t["names agreeing"], len(names)))
    for option, _ in PAIRS:
        print()
        print("differences of %s, by cause (an example):" % option)
        for c, k in causes[option].most_common():
            print("  %6d  %s (%s)" % (k, c, examples[(option, c)]))


main()
