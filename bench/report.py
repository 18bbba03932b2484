#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the benchmark runs of several processes into one table.

Every figure is taken inside one process, between benchmarks that ran side
by side; the table gives the median across processes with the min and max,
and the goal each is read against. A forwarding call is stated as the time
it adds to its floor (the host operation called straight through its table),
in nanoseconds and in cycles, counted with the time a chain of dependent
additions takes per addition (one cycle each); the rest are ratios."""
import argparse
import json
import statistics
from collections import defaultdict

OPS = ["acquire", "release", "allocate", "free", "reallocate",
       "sub_allocate", "sub_free", "sub_reallocate"]
# Calling mode, its label, and the most cycles it may add to the floor: the
# one jump into the host; through the PLT, the PLT's own jump as well. The
# null path is called through the PLT.
MODES = [("dlsym", "dlsym pointer", 2), ("noplt", "-fno-plt", 2), ("plt", "PLT", 3),
         ("null", "null path, PLT", 3)]
LENGTHS = [0, 8, 32, 256, 4096, 65536]
# The plug-in layout's loops: through QorBasic, a minimal forwarding library,
# and the host's table called by the plug-in itself.
LAYOUT = ["qorbasic", "minimal", "table"]


def load(path):
    """(benchmark name -> median CPU time, name -> median ns per call or
    per item) for one process's file. A median's bytes asked per block go in
    the first as NAME:bytes_per_block."""
    with open(path) as f:
        data = json.load(f)
    times, per_call = {}, {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            times[b["run_name"]] = b["cpu_time"]
            if "bytes_per_block" in b:
                times[b["run_name"] + ":bytes_per_block"] = b["bytes_per_block"]
            if b.get("items_per_second"):
                per_call[b["run_name"]] = 1e9 / b["items_per_second"]
    return times, per_call


def rows(t, ns):
    """(label, goal text, goal test, value, added ns or None), one process."""
    out = []

    def add(label, goal, ok, value, added_ns=None):
        out.append((label, goal, ok, value, added_ns))

    cycle = ns.get("call/clock/add_chain")
    for op in OPS:
        floor = ns.get(f"call/floor/{op}")
        if floor is None or cycle is None:
            continue
        for mode, label, most in MODES:
            added = ns[f"call/{mode}/{op}"] - floor
            add(f"{op}: {label}, added per call", f"<= {most} cy",
                lambda r, most=most: r <= most, added / cycle, added)
    if "pair/floor/malloc" in t:
        add("allocate+free on a malloc host / floor", "<= 1.05", lambda r: r <= 1.05,
            t["pair/plt/malloc"] / t["pair/floor/malloc"],
            ns["pair/plt/malloc"] - ns["pair/floor/malloc"])
    if "pair/checked/malloc" in t:
        added = ns["pair/checked/malloc"] - ns["pair/plt/malloc"]
        add("checked table: allocate+free on a malloc host, added ns", "<= 30 ns",
            lambda r: r <= 30, added, added)
        add("checked table: allocate+free / unchecked pair", "-", lambda r: True,
            t["pair/checked/malloc"] / t["pair/plt/malloc"], added)
    for quarantine, label in [("default", "its defaults"), ("0", "no quarantine")]:
        name = f"pair/checked_library_quarantine_{quarantine}/malloc"
        if name in t:
            add(f"checked library, {label}: allocate+free / the library's", "-",
                lambda r: True, t[name] / t["pair/plt/malloc"], ns[name] - ns["pair/plt/malloc"])
    if "pair/checked_profile/malloc" in t:
        added = ns["pair/checked_profile/malloc"] - ns["pair/checked/malloc"]
        add("checked table with a profile: allocate+free, added over no profile, ns", "-",
            lambda r: True, added, added)
    for frames in (8, 16):
        name = f"pair/checked_stack{frames}/malloc"
        if name in t:
            added = ns[name] - ns["pair/plt/malloc"]
            add(f"checked table, {frames}-frame stacks: allocate+free, added ns", "-",
                lambda r: True, added, added)
    if "pair/checked_resource/malloc" in t and "pair/plt_resource/malloc" in t:
        added = ns["pair/checked_resource/malloc"] - ns["pair/plt_resource/malloc"]
        add("checked table through a memory resource (a walk to the caller's frame): "
            "allocate+free / unchecked", "-", lambda r: True,
            t["pair/checked_resource/malloc"] / t["pair/plt_resource/malloc"], added)
    # The one-block pair, the churn of many blocks with one free in four on
    # another thread, and producers and consumers, every free on another
    # thread. Efficiency is the ratio of ratios on 1 and n threads; for the
    # churns also the nanoseconds the checked table adds to each thread's
    # allocate+free on 1 thread over those it adds on n.
    for kind, label in [("malloc_pair", "checked table"), ("malloc_churn", "checked table, churn"),
                        ("malloc_handoff", "checked table, producers and consumers")]:
        base = t.get(f"threads/checked/{kind}/threads:1")
        base_unchecked = t.get(f"threads/plt/{kind}/threads:1")
        if not base or not base_unchecked:
            continue
        added_one = None
        if kind != "malloc_pair":
            added_one = ns[f"threads/checked/{kind}/threads:1"] - ns[f"threads/plt/{kind}/threads:1"]
            add(f"{label}: allocate+free on 1 thread / unchecked", "-", lambda r: True,
                base / base_unchecked, added_one)
        n = 2
        while f"threads/checked/{kind}/threads:{n}" in t:
            scaled = t[f"threads/checked/{kind}/threads:{n}"] / t[f"threads/plt/{kind}/threads:{n}"]
            goal = ">= 0.80" if kind == "malloc_handoff" else ">= 0.95"
            if kind != "malloc_handoff":
                add(f"{label}: efficiency at {n} threads", goal,
                    lambda r, goal=goal: r >= float(goal[3:]), (base / base_unchecked) / scaled)
            if added_one is not None:
                added = ns[f"threads/checked/{kind}/threads:{n}"] - ns[f"threads/plt/{kind}/threads:{n}"]
                add(f"{label}: added ns, efficiency at {n} threads", goal,
                    lambda r, goal=goal: r >= float(goal[3:]), added_one / added, added)
            n *= 2
    # What frees on other threads add beyond the checked table's cost on one
    # thread, counted in moves of a cache line between threads: the record of
    # a block freed on another thread is read there, wherever it lies.
    move = ns.get("machine/line_move")
    if move:
        add("a cache line moved between two threads, ns", "-", lambda r: True, move, move)
        base = "threads/{}/malloc_handoff/threads:{}"
        if base.format("checked", 1) in ns and base.format("plt", 1) in ns:
            added_one = ns[base.format("checked", 1)] - ns[base.format("plt", 1)]
            n = 2
            while base.format("checked", n) in ns:
                added = ns[base.format("checked", n)] - ns[base.format("plt", n)]
                add(f"checked table, producers and consumers: added beyond 1 thread's, "
                    f"in line moves a step, {n} threads", "-", lambda r: True,
                    (added - added_one) / move, added - added_one)
                n *= 2
    # The least sampling can cost: two changes of a page's protection for
    # each sampled block, over the checked churn's steps on one thread.
    protection = ns.get("machine/page_protection")
    checked_churn = ns.get("threads/checked/malloc_churn/threads:1")
    if protection and checked_churn:
        add("checked table, churn, 1 block in 1000 sampled: its protection changes' "
            "least cost / without", "-", lambda r: True,
            1 + 2 * protection / (1000 * checked_churn), 2 * protection / 1000)
    # Sampled pages and the quarantine over the checked churn: one block in
    # 1000 on a page of its own costs within 2%; every block, a test run's
    # price; the checked library's quarantine, its fill and check.
    for variant, label, goal in [("checked_sample1000", "1 block in 1000 sampled", "<= 1.02"),
                                 ("checked_sample1", "every block sampled", "-"),
                                 ("checked_quarantine", "16 MiB quarantine", "-")]:
        n = 1
        while f"threads/{variant}/malloc_churn/threads:{n}" in t:
            plain = f"threads/checked/malloc_churn/threads:{n}"
            ratio = t[f"threads/{variant}/malloc_churn/threads:{n}"] / t[plain]
            ok = (lambda r: r <= 1.02) if goal != "-" else (lambda r: True)
            add(f"checked table, churn, {label}, {n} threads / without", goal, ok, ratio,
                ns[f"threads/{variant}/malloc_churn/threads:{n}"] - ns[plain])
            n *= 2
    for op in ["acquire", "allocate"]:
        base = t.get(f"threads/plt/{op}/threads:1")
        base_floor = t.get(f"threads/floor/{op}/threads:1")
        if not base or not base_floor:
            continue
        n = 2
        while f"threads/plt/{op}/threads:{n}" in t:
            scaled = t[f"threads/plt/{op}/threads:{n}"] / t[f"threads/floor/{op}/threads:{n}"]
            add(f"{op}: efficiency at {n} threads", ">= 0.90", lambda r: r >= 0.90,
                (base / base_floor) / scaled)
            n *= 2

    def equal(name, label, goal, ok):
        if f"equal/client/{name}" in t:
            add(f"IsEqual / client's strcmp: {label}", goal, ok,
                t[f"equal/qorbasic/{name}"] / t[f"equal/client/{name}"])

    for length in LENGTHS:
        equal(f"equal{length}", f"equal, {length} B", "<= 1.05", lambda r: r <= 1.05)
        if length > 0:
            equal(f"last{length}", f"last byte differs, {length} B", "<= 1.05",
                  lambda r: r <= 1.05)
    for length in [256, 4096]:
        equal(f"first{length}", f"first byte differs, {length} B", "<= 0.60",
              lambda r: r <= 0.60)
    for length in [0, 65536]:
        equal(f"same{length}", f"same pointer, {length} B", "-", lambda r: True)
    if "equal/qorbasic/same0" in t:
        add("IsEqual same pointer: 65536 / 0 B", "<= 1.20", lambda r: r <= 1.20,
            t["equal/qorbasic/same65536"] / t["equal/qorbasic/same0"])
    for name in ["allocator", "block", "suite"]:
        if f"call/layer/{name}" in t:
            add(f"C++ {name} / the same C calls by hand", "<= 1.02", lambda r: r <= 1.02,
                t[f"call/layer/{name}"] / t[f"call/hand/{name}"])
    if "layout/table" in t:
        for name, label in [("qorbasic", "QorBasic"), ("minimal", "minimal forwarder")]:
            add(f"plug-in's allocate+free via {label} / host's table", "-", lambda r: True,
                t[f"layout/{name}"] / t["layout/table"], ns[f"layout/{name}"] - ns["layout/table"])
        add("plug-in's allocate+free: QorBasic / minimal forwarder", "<= 1.02",
            lambda r: r <= 1.02, t["layout/qorbasic"] / t["layout/minimal"],
            ns["layout/qorbasic"] - ns["layout/minimal"])
    if "churn/new_delete" in t:
        heap_bytes = t["churn/new_delete:bytes_per_block"]
        for name in ["padded", "unpadded"]:
            add(f"pmr map churn, {name} / new_delete_resource", "-", lambda r: True,
                t[f"churn/{name}"] / t["churn/new_delete"],
                ns[f"churn/{name}"] - ns["churn/new_delete"])
            add(f"bytes per block, {name} / new_delete_resource's {heap_bytes:.1f}", "-",
                lambda r: True, t[f"churn/{name}:bytes_per_block"] / heap_bytes)
        add("pmr map churn, unpadded / padded", "<= 1.00", lambda r: r <= 1.00,
            t["churn/unpadded"] / t["churn/padded"], ns["churn/unpadded"] - ns["churn/padded"])
    if "load/qorbasic" in t:
        add("load cycle: QorBasic / minimal library", "<= 1.20", lambda r: r <= 1.20,
            t["load/qorbasic"] / t["load/minimal"])
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpu", default="?")
    parser.add_argument("--strcmp", default="?")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    # Files of one process share its number: calls-3.json, threads-3.json...
    per_process = defaultdict(lambda: ({}, {}))
    for path in args.files:
        times, per_call = load(path)
        process = per_process[path.rsplit("-", 1)[-1]]
        process[0].update(times)
        process[1].update(per_call)

    collected = defaultdict(list)
    added_ns = defaultdict(list)
    goals = {}
    order = []
    clocks = []
    for times, per_call in per_process.values():
        if "call/clock/add_chain" in per_call:
            clocks.append(1000 / per_call["call/clock/add_chain"])
        for label, goal, ok, value, added in rows(times, per_call):
            if label not in goals:
                order.append(label)
                goals[label] = (goal, ok)
            collected[label].append(value)
            if added is not None:
                added_ns[label].append(added)

    # Load on the machine only ever adds time, so each benchmark's fastest
    # process (the least of its medians) is the figure least moved by it.
    fastest = ({}, {})
    for process in per_process.values():
        for kept, measured in zip(fastest, process):
            for name, value in measured.items():
                kept[name] = min(kept.get(name, value), value)
    fastest_value = {label: value for label, _, _, value, _ in rows(*fastest)}

    # What a call costs a plug-in, in the layout users have, comes first: it is
    # the figure users want, and the benchmarks page opens with it.
    pair = {name: fastest[1].get(f"layout/{name}") for name in LAYOUT}
    if None not in pair.values():
        print("What a call costs a plug-in, with the host's operations in its executable and "
              "the calling loop in a plug-in (each benchmark's fastest process): an "
              f"allocate+free pair costs {pair['qorbasic']:.2f} ns through QorBasic, "
              f"{pair['qorbasic'] / pair['table']:.2f} times the {pair['table']:.2f} ns of "
              "calling the host's table itself; a minimal forwarding library costs "
              f"{pair['minimal']:.2f} ns, {pair['minimal'] / pair['table']:.2f} times.")
        print()
    clock = f"{statistics.median(clocks):.0f} MHz" if clocks else "not measured"
    print(f"CPU: {args.cpu}; clock measured: {clock}; strcmp: {args.strcmp}; "
          f"{len(per_process)} processes, each figure taken within one process but "
          "'fastest', which takes each benchmark's fastest process; cy = cycles")
    print()
    width = max(len(label) for label in order)
    print(f"| {'comparison':<{width}} | goal     | median | min   | max   | fastest | added ns |"
          "      |")
    print(f"|{'-' * (width + 2)}|----------|--------|-------|-------|---------|----------|------|")
    for label in order:
        values = collected[label]
        goal, ok = goals[label]
        median = statistics.median(values)
        verdict = "" if goal == "-" else ("ok" if ok(median) else "MISS")
        ns = f"{statistics.median(added_ns[label]):8.2f}" if added_ns[label] else f"{'-':>8}"
        best = f"{fastest_value[label]:7.2f}" if label in fastest_value else f"{'-':>7}"
        print(f"| {label:<{width}} | {goal:<8} | {median:6.2f} | {min(values):5.2f} | "
              f"{max(values):5.2f} | {best} | {ns} | {verdict:<4} |")

if __name__ == "__main__":
    main()
