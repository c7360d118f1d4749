#!/usr/bin/env python3
"""Times lx --callers against cscope -L -3 and global -rx for a few names.

   bench_queries.py LX TREE WORK RUNS [NAME...]

TREE is the top folder of the sources; WORK holds sources.opt (the project,
paths relative to TREE), obj/ with lx's object files and name index,
cscope.out with cscope's database and gtags/ with global's. Each name is
asked RUNS times of each program, after one run that is not counted (it
fills the system's file cache for that program); the table gives the median
wall time with the fastest and the slowest run, and the number of answer
lines of each program.
"""
import os
import statistics
import subprocess
import sys
import time

LX, TREE, WORK, RUNS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
NAMES = sys.argv[5:] or ["kmalloc", "mutex_lock", "of_property_read_u32", "ext4_fill_super",
                         "crc32_le"]


def commands(name):
    return [
        ("lx", [LX, "--callers=" + name, "met[2]", "dtu[-]", "pof[%s/obj/]" % WORK,
                "ptf[%s/tmp/]" % WORK, "uof[%s/sources.opt]" % WORK], {}),
        ("cscope -L -3", ["cscope", "-d", "-L", "-3", name, "-f", WORK + "/cscope.out"], {}),
        ("global -rx", ["global", "-rx", name],
         {"GTAGSROOT": TREE, "GTAGSDBPATH": WORK + "/gtags"}),
    ]


def timed(argv, extra):
    env = dict(os.environ, **extra)
    start = time.perf_counter()
    out = subprocess.run(argv, cwd=TREE, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return time.perf_counter() - start, out.count(b"\n")


def main():
    print("%d runs of each, seconds: median (fastest-slowest); answer lines" % RUNS)
    header = "%-22s" % "name" + "".join("%-28s" % label for label, _, _ in commands("x"))
    print(header)
    for name in NAMES:
        row = "%-22s" % name
        for _, argv, extra in commands(name):
            timed(argv, extra)
            runs = [timed(argv, extra) for _ in range(RUNS)]
            times = [t for t, _ in runs]
            row += "%-28s" % ("%.3f (%.3f-%.3f); %d" % (statistics.median(times), min(times),
                                                         max(times), runs[0][1]))
        print(row, flush=True)


main()
