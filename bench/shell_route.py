#!/usr/bin/env python3
"""Writes the SQL by which a user would load an inventory by hand with the
sqlite3 shell into the object database's schema: the checksum extension
loaded first, .import --csv into a scratch table, then INSERT ... SELECT,
each boolean field's ids packed 500 to a part with group_concat, and the
names and statuses of each part beside it; an IP Address column (written
as the loader keeps addresses) goes to object_addresses.  The copy is left unmarked: the
mark is the file's change counter and schema cookie as the load leaves
them, which SQL cannot read, so listings of this file read the object rows
(and print the same).  VERSION is the schema version SCHEMA.sql makes.

    shell_route.py EXTENSION SCHEMA.sql VERSION INVENTORY.csv DATABASE [rows] > route.sql

With "rows", the boolean values go one row each into boolean_values(field_id,
object_id) instead (SCHEMA.sql must make that table): the layout that the
hand-written listing queries read.
"""
import csv
import sys

STATUSES = ["Unknown", "Normal", "Marginal", "Critical", "Unmanaged", "Testing", "Restricted",
            "Disabled"]


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def text(value):
    return "'" + value.replace("'", "''") + "'"


def main():
    extension, schema, version, inventory, database = sys.argv[1:6]
    rows = sys.argv[6:] == ["rows"]
    with open(inventory, newline="") as f:
        header = next(csv.reader(f))
    print(f".load {extension}")
    print(f".open {database}")
    print(".filectrl reserve_bytes 8")
    print("PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;")
    print(open(schema).read())
    print(f"PRAGMA application_id = 1314148932; PRAGMA user_version = {int(version)};")
    print(f".import --csv {inventory} scratch")
    print("BEGIN;")
    status = "CASE lower({0}) {1} END".format(
        quoted("IP Status"),
        " ".join(f"WHEN {text(s.lower())} THEN {n}" for n, s in enumerate(STATUSES)))
    field = 0
    for column in header:
        if column == "Selection Name":
            continue
        if column == "IP Address":
            print(f"INSERT INTO object_addresses SELECT rowid, {quoted(column)} FROM scratch"
                  f" WHERE {quoted(column)} <> '';")
            continue
        field += 1
        if column == "IP Status":
            print(f"INSERT INTO fields VALUES ({field}, 'IP Status', 4);")
            for n, s in enumerate(STATUSES):
                print(f"INSERT INTO enum_names VALUES ({field}, {n}, {text(s)});")
            continue
        print(f"INSERT INTO fields VALUES ({field}, {text(column)}, 2);")
        true = f"lower({quoted(column)}) IN ('true', 'yes', '1')"
        if rows:
            print(f"INSERT INTO boolean_values SELECT {field}, rowid FROM scratch WHERE {true};")
            continue
        print(f"INSERT INTO boolean_lists SELECT {field}, part, group_concat(printf('%08x', id), '')"
              f" FROM (SELECT rowid AS id, (row_number() OVER (ORDER BY rowid) - 1) / 500 AS part"
              f" FROM scratch WHERE {true} ORDER BY rowid) GROUP BY part ORDER BY part;")
        print(f"INSERT INTO boolean_lists SELECT {field}, count(*), '' FROM boolean_lists"
              f" WHERE field_id = {field};")
        print(f"INSERT INTO listed_objects SELECT {field} * 8388608 + part, {field}, part,"
              " group_concat(name || char(10), ''),"
              " group_concat(CASE WHEN status IS NULL THEN '--------'"
              " ELSE printf('%08x', status & 4294967295) END, '')"
              f" FROM (SELECT {quoted('Selection Name')} AS name, {status} AS status,"
              " (row_number() OVER (ORDER BY rowid) - 1) / 500 AS part"
              f" FROM scratch WHERE {true} ORDER BY rowid) GROUP BY part ORDER BY part;")
    print(f"INSERT INTO objects SELECT rowid, {quoted('Selection Name')}, {status}"
          " FROM scratch;")
    print("DROP TABLE scratch;")
    print("COMMIT;")


if __name__ == "__main__":
    main()
