#!/usr/bin/env python3
"""Listing run times while a writer commits beside them.

    beside_writer.py TOOL SHELL-EXTENSION DATABASE LISTINGS

DATABASE is left as it is: the runs use a copy of it in a scratch directory,
which goes with whatever a stopped writer leaves beside it.  The writer is the sqlite3
shell with the checksum extension loaded, setting every object's status to
a new value (those that have one) in one commit after another; each listing must succeed and
print as many lines as with no writer.  Prints one Markdown table row:
listings, commits made meanwhile, the median run time with no writer, and
the median, 99th percentile and longest beside the writer.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

tool, extension, source, listings = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])


def listing(database):
    started = time.perf_counter()
    run = subprocess.run([tool, "isNode", "status"], capture_output=True,
                         env=dict(os.environ, OBJECTDB_PATH=database))
    took = time.perf_counter() - started
    if run.returncode != 0:
        sys.exit(f"beside_writer: a listing failed: {run.stderr.decode(errors='replace')}")
    return took, run.stdout.count(b"\n")


with tempfile.TemporaryDirectory() as work:
    database = os.path.join(work, "objects.db")
    shutil.copyfile(source, database)
    quiet = sorted(listing(database)[0] for _ in range(listings))
    lines = listing(database)[1]
    script = os.path.join(work, "writer.sql")
    with open(script, "w") as out:
        out.write(f".load {extension}\n.open {database}\n.timeout 10000\n.bail on\n")
        for n in range(100000):
            out.write(f"UPDATE objects SET ip_status = {n % 8} WHERE ip_status >= 0;\nSELECT 'committed';\n")
    committed = os.path.join(work, "committed")
    with open(script) as into, open(committed, "w") as log:
        writer = subprocess.Popen(["sqlite3"], stdin=into, stdout=log)
        try:
            beside = []
            for _ in range(listings):
                took, count = listing(database)
                if count != lines:
                    sys.exit(f"beside_writer: a listing printed {count} lines, not {lines}")
                beside.append(took)
            if writer.poll() is not None:
                sys.exit("beside_writer: the writer stopped before the listings did")
        finally:
            writer.terminate()
            writer.wait()
    with open(committed) as log:
        commits = sum(1 for _ in log)

beside.sort()


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


print(f"| {listings:,} | {commits:,} | {ms(quiet[len(quiet) // 2])} | {ms(beside[len(beside) // 2])}"
      f" | {ms(beside[len(beside) * 99 // 100])} | {ms(beside[-1])} |")
