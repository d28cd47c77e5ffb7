#!/usr/bin/env python3
"""Writes a synthetic site inventory of N objects as CSV, the same for the
same N: about 20% routers, varied statuses, and some objects the listing
keeps out (names that begin with "-", "{" or ".", objects with no status).
Object n has the address 10.0.0.0 + n, so that a scan of a /16 of 10/8
(bench/generate_scan.py) covers 65,536 objects of a large inventory."""
import csv
import random
import sys

STATUSES = ["Normal"] * 14 + ["Marginal"] * 3 + ["Critical", "Unmanaged", "Testing", "Unknown"]
KINDS = [("rtr", 20), ("sw", 25), ("srv", 15), ("ws", 35), ("prn", 5)]


def main():
    count = int(sys.argv[1])
    rng = random.Random(count)
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["Selection Name", "IP Status", "IP Address", "isNode", "isIP", "isIPRouter",
                  "isBridge", "isServer", "isPrinter"])
    kinds = [kind for kind, weight in KINDS for _ in range(weight)]
    for number in range(count):
        kind = rng.choice(kinds)
        name = f"{kind}-{number:07d}.site{number % 97:02d}.example.net"
        roll = rng.random()
        if roll < 0.01:
            name = "-" + name
        elif roll < 0.015:
            name = "{" + name + "}"
        elif roll < 0.02:
            name = "." + name
        status = "" if rng.random() < 0.01 else rng.choice(STATUSES)
        flag = lambda condition: "true" if condition else "false"
        address = f"10.{number >> 16 & 255}.{number >> 8 & 255}.{number & 255}"
        out.writerow([name, status, address, flag(number % 50 != 0), "true", flag(kind == "rtr"),
                      flag(kind == "sw"), flag(kind == "srv"), flag(kind == "prn")])


if __name__ == "__main__":
    main()
