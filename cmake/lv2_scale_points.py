#!/usr/bin/env python3
"""Rewrites the scale points of stepped parameters in an LV2 bundle's dsp.ttl into the
units of the parameter's range.

JUCE 7.0.5 writes each scale point's rdf:value as a normalised value (0 to 1) while the
parameter's lv2:minimum, lv2:maximum and lv2:default, and the values exchanged while
running, are in the parameter's own units. LV2 hosts then put the labels on the wrong
values: "Forward" (value 1 of 0..5) shows as "External". The n-th scale point is the
n-th step of the range, so it is written as minimum + n x (maximum - minimum) / (steps - 1).
Running it twice changes nothing more.

usage: lv2_scale_points.py <dsp.ttl>
"""
import re
import sys


def number(text):
    return float(text.strip())


def format_value(value):
    rounded = round(value)
    return str(int(rounded)) if abs(value - rounded) < 1e-6 else repr(value)


def fix_block(block):
    if "a lv2:Parameter" not in block or "lv2:scalePoint" not in block:
        return block

    minimum = re.search(r"lv2:minimum\s+([-+0-9.eE]+)", block)
    maximum = re.search(r"lv2:maximum\s+([-+0-9.eE]+)", block)
    steps = len(re.findall(r"rdf:value\s+[-+0-9.eE]+", block))

    if minimum is None or maximum is None or steps < 2:
        return block

    low, high = number(minimum.group(1)), number(maximum.group(1))
    index = iter(range(steps))

    def replace(_):
        value = low + next(index) * (high - low) / (steps - 1)
        return "rdf:value " + format_value(value)

    return re.sub(r"rdf:value\s+[-+0-9.eE]+", replace, block)


def main():
    path = sys.argv[1]

    with open(path, encoding="utf-8") as file:
        text = file.read()

    fixed = "\n\n".join(fix_block(block) for block in text.split("\n\n"))

    if fixed != text:
        with open(path, "w", encoding="utf-8") as file:
            file.write(fixed)


if __name__ == "__main__":
    main()
