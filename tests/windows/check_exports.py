#!/usr/bin/env python3
"""Checks the export tables of a Windows build's modules with objdump -p: every export is
undecorated (no stdcall '@n' suffix, which 32-bit Windows adds unless told not to) and each
module exports the entry points its callers look up by name.

  check_exports.py --objdump OBJDUMP FILE:NAME[,NAME...] ...
"""
import argparse
import re
import subprocess
import sys


def exports(objdump, path):
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    table = out.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
        if not match:
            break
        names.append(match.group(1))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("modules", nargs="+", help="FILE:NAME,NAME...")
    args = parser.parse_args()
    failures = []
    for module in args.modules:
        path, _, expected = module.rpartition(":")
        names = exports(args.objdump, path)
        failures += [f"{path}: {name} is decorated" for name in names if "@" in name]
        failures += [f"{path}: {name} is not exported" for name in expected.split(",")
                     if name not in names]
        print(f"{path}: {len(names)} exports")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
