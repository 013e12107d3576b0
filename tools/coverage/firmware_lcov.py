#!/usr/bin/env python3
"""Line coverage of the firmware sources from the blocks the board executed.

    firmware_lcov.py ELF BLOCKS OUT.info SOURCE_ROOT

BLOCKS holds "0xADDRESS SIZE" lines: translated blocks the emulated board ran
(VXC5L_COVERAGE_FILE), from any number of runs. Every address of the ELF's
line table is placed in its source line (addr2line); a line counts as executed
when one of its addresses lies inside an executed block. Only sources under
SOURCE_ROOT/firmware are reported.
"""
import bisect
import os
import subprocess
import sys
from collections import defaultdict


def executed_ranges(path):
    ranges = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                start = int(parts[0], 16)
                ranges.append((start, start + int(parts[1])))
    ranges.sort()
    merged = []
    for start, end in ranges:
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], end)
        else:
            merged.append([start, end])
    return [m[0] for m in merged], [m[1] for m in merged]


def line_table_addresses(elf, objdump):
    out = subprocess.run([objdump, "--dwarf=decodedline", elf], check=True,
                         capture_output=True, text=True).stdout
    addresses = set()
    for row in out.splitlines():
        parts = row.split()
        if len(parts) >= 3 and parts[2].startswith("0x") and parts[1].isdigit():
            addresses.add(int(parts[2], 16))
    return sorted(addresses)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    elf, blocks, out_path, root = sys.argv[1:]
    prefix = os.environ.get("VXC5L_CROSS_PREFIX", "arm-none-eabi-")
    firmware = os.path.realpath(os.path.join(root, "firmware")) + os.sep
    starts, ends = executed_ranges(blocks)

    addresses = line_table_addresses(elf, prefix + "objdump")
    located = subprocess.run([prefix + "addr2line", "-e", elf],
                             input="\n".join("0x%x" % a for a in addresses), check=True,
                             capture_output=True, text=True).stdout.splitlines()
    lines = defaultdict(dict)  # file -> line -> executed
    for addr, where in zip(addresses, located):
        path, _, number = where.rpartition(":")
        number = number.split()[0] if number else ""
        if not number.isdigit() or number == "0":
            continue
        # The image names its sources relative to the repository.
        path = os.path.realpath(path if os.path.isabs(path) else os.path.join(root, path))
        if not path.startswith(firmware):
            continue
        i = bisect.bisect_right(starts, addr) - 1
        hit = i >= 0 and addr < ends[i]
        line = int(number)
        lines[path][line] = lines[path].get(line, False) or hit

    with open(out_path, "w") as out:
        out.write("TN:firmware\n")
        for path in sorted(lines):
            out.write("SF:%s\n" % path)
            for line in sorted(lines[path]):
                out.write("DA:%d,%d\n" % (line, 1 if lines[path][line] else 0))
            out.write("LF:%d\n" % len(lines[path]))
            out.write("LH:%d\n" % sum(lines[path].values()))
            out.write("end_of_record\n")
    total = sum(len(v) for v in lines.values())
    hit = sum(sum(v.values()) for v in lines.values())
    print("firmware lines executed: %d of %d in %d files" % (hit, total, len(lines)))


if __name__ == "__main__":
    main()
