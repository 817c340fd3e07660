#!/usr/bin/env python3
"""Min and median of every benchmark's per-frame (or per-design) figure over its repetitions, and
the ratio to its "Textbook/..." twin from the same run.

    build-rel/bench_dsp --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \\
        --benchmark_out=dsp.json --benchmark_out_format=json
    bench/dsp/ratios.py dsp.json
"""
import json
import statistics
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    figures = {}
    for run in runs:
        if run.get("run_type") != "iteration":
            continue
        value = run.get("ns/frame", run.get("ns/design"))
        if value is None:
            continue
        name = run["run_name"]
        for suffix in ("/1", "/2"):  # the chain benchmarks' channel argument
            if name.endswith(suffix) and ("mono" in name or "stereo" in name):
                name = name[: -len(suffix)]
        figures.setdefault(name, []).append(value * 1e9)
    print(f"{'benchmark':40s} {'min':>8s} {'median':>8s} {'textbook min':>13s} {'median':>8s} {'ratio min':>10s} {'median':>7s}")
    for name, values in figures.items():
        if name.startswith("Textbook/"):
            continue
        lo, mid = min(values), statistics.median(values)
        twin = figures.get("Textbook/" + name)
        line = f"{name:40s} {lo:8.2f} {mid:8.2f}"
        if twin:
            tlo, tmid = min(twin), statistics.median(twin)
            line += f" {tlo:13.2f} {tmid:8.2f} {lo / tlo:10.3f} {mid / tmid:7.3f}"
        print(line + f"   (n={len(values)})")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/dev/stdin")
