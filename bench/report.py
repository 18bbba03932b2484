#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the benchmark runs of several processes into one table of ratios.

Each ratio is taken inside one process, between benchmarks that ran side by
side; the table gives the median of those ratios with their min and max
across processes, and the goal each is read against."""
import argparse
import json
import statistics
from collections import defaultdict

OPS = ["acquire", "release", "allocate", "free", "reallocate",
       "sub_allocate", "sub_free", "sub_reallocate"]
LENGTHS = [0, 8, 32, 256, 4096, 65536]


def medians(path):
    """Benchmark name -> median CPU time per iteration, in one process."""
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            times[b["run_name"]] = b["cpu_time"]
    return times


def ratios(t):
    """(row label, goal text, goal test) -> ratio, for one process."""
    rows = []

    def add(label, goal, ok, value):
        rows.append((label, goal, ok, value))

    for op in OPS:
        floor = t.get(f"call/floor/{op}")
        if not floor:
            continue
        add(f"{op}: dlsym pointer / floor", "<= 1.10", lambda r: r <= 1.10, t[f"call/dlsym/{op}"] / floor)
        add(f"{op}: -fno-plt / floor", "<= 1.10", lambda r: r <= 1.10, t[f"call/noplt/{op}"] / floor)
        add(f"{op}: PLT / floor", "<= 1.25", lambda r: r <= 1.25, t[f"call/plt/{op}"] / floor)
        add(f"{op}: null path / PLT forward", "<= 1.00", lambda r: r <= 1.0, t[f"call/null/{op}"] / t[f"call/plt/{op}"])
    for op in ["acquire", "allocate"]:
        base = t.get(f"threads/plt/{op}/threads:1")
        base_floor = t.get(f"threads/floor/{op}/threads:1")
        if not base or not base_floor:
            continue
        n = 2
        while f"threads/plt/{op}/threads:{n}" in t:
            scaled = t[f"threads/plt/{op}/threads:{n}"] / t[f"threads/floor/{op}/threads:{n}"]
            add(f"{op}: efficiency at {n} threads", ">= 0.90", lambda r: r >= 0.90, (base / base_floor) / scaled)
            n *= 2
    for length in LENGTHS:
        for kind, label in [("equal", "equal"), ("last", "differ in last byte")]:
            name = f"{kind}{length}"
            if f"equal/strcmp/{name}" not in t:
                continue
            goal, ok = ("<= 1.20", lambda r: r <= 1.20) if length < 256 else ("<= 1.10", lambda r: r <= 1.10)
            add(f"IsEqual / strcmp: {label}, {length} bytes", goal, ok,
                t[f"equal/qorbasic/{name}"] / t[f"equal/strcmp/{name}"])
    for name in ["first256", "first4096"]:
        add(f"IsEqual / strcmp: differ in first byte, {name[5:]} bytes", "<= 0.80", lambda r: r <= 0.80,
            t[f"equal/qorbasic/{name}"] / t[f"equal/strcmp/{name}"])
    for name in ["same0", "same65536"]:
        add(f"IsEqual / strcmp: same pointer, {name[4:]} bytes", "-", lambda r: True,
            t[f"equal/qorbasic/{name}"] / t[f"equal/strcmp/{name}"])
    add("IsEqual same pointer: 65536 / 0 bytes", "<= 1.20", lambda r: r <= 1.20,
        t["equal/qorbasic/same65536"] / t["equal/qorbasic/same0"])
    if "load/qorbasic" in t:
        add("load cycle: QorBasic / minimal library", "<= 1.20", lambda r: r <= 1.20,
            t["load/qorbasic"] / t["load/minimal"])
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpu", default="?")
    parser.add_argument("--strcmp", default="?")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    # Files of one process share its number: calls-3.json, threads-3.json...
    per_process = defaultdict(dict)
    for path in args.files:
        process = path.rsplit("-", 1)[-1]
        per_process[process].update(medians(path))

    collected = defaultdict(list)
    goals = {}
    order = []
    for times in per_process.values():
        for label, goal, ok, value in ratios(times):
            if label not in goals:
                order.append(label)
                goals[label] = (goal, ok)
            collected[label].append(value)

    print(f"CPU: {args.cpu}; strcmp: {args.strcmp}; {len(per_process)} processes, "
          "each ratio taken within one process")
    print()
    print(f"| {'comparison':<46} | goal    | median | min   | max   |      |")
    print(f"|{'-' * 48}|---------|--------|-------|-------|------|")
    for label in order:
        values = collected[label]
        goal, ok = goals[label]
        median = statistics.median(values)
        verdict = "ok" if ok(median) else "MISS"
        if goal == "-":
            verdict = ""
        print(f"| {label:<46} | {goal:<7} | {median:6.2f} | {min(values):5.2f} | {max(values):5.2f} | {verdict:<4} |")


if __name__ == "__main__":
    main()
