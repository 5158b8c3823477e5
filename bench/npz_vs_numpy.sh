#!/usr/bin/env bash
# The .npz benchmark: wavspec-plot writing the magnitudes of the 100 MB
# 16-bit input (N = 1024, hop 256) as .npz, against numpy writing the same
# arrays (np.savez, already in memory) into the same folder, both synced to
# the disk; runs alternated, medians and ratios printed as a table row for
# bench/results.md.
#   bench/npz_vs_numpy.sh [BUILD_DIR] [WORKDIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
work=${2:-bench-work}
runs=${3:-7}
. "$here/picture_common.sh"
input=$(picture_input "$work")
python=/usr/bin/python3
"$python" -c "import numpy" 2>/dev/null || { echo "needs numpy (Debian: python3-numpy)" >&2; exit 1; }
exec "$python" - "$build/bin/wavspec-plot" "$input" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
import numpy as np

plot, source, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
out = os.path.join(work, "bench.npz")
ours = os.path.join(work, "ours.npz")

def fresh(path):
    if os.path.exists(path):
        os.remove(path)
    os.sync()
    time.sleep(0.5)

subprocess.run([plot, "--points", "1024", "--hop", "256", source, ours], check=True)
with np.load(ours, allow_pickle=False) as z:
    arrays = {k: z[k] for k in z.files}
size = os.path.getsize(ours)

def run_plot():
    fresh(ours)
    start = time.perf_counter()
    subprocess.run([plot, "--points", "1024", "--hop", "256", source, ours], check=True)
    return time.perf_counter() - start

def run_numpy(sync):
    fresh(out)
    start = time.perf_counter()
    np.savez(out, **arrays)
    if sync:
        fd = os.open(out, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    return time.perf_counter() - start

times = {"plot": [], "numpy": [], "numpy unsynced": []}
for _ in range(runs):
    times["plot"].append(run_plot())
    times["numpy"].append(run_numpy(True))
    times["numpy unsynced"].append(run_numpy(False))
median = {k: statistics.median(v) for k, v in times.items()}
same = os.path.getsize(out) == size
print(f"{size / 1e6:.0f} MB, shape {arrays['magnitudes'].shape}, numpy's file {'the same size' if same else 'of another size'}")
print("| wavspec-plot (analysis and .npz, synced) | np.savez, synced | ratio | np.savez, unsynced | ratio |")
print("|---|---|---|---|---|")
print(f"| {median['plot']:.3f} s | {median['numpy']:.3f} s | {median['plot'] / median['numpy']:.2f} "
      f"| {median['numpy unsynced']:.3f} s | {median['plot'] / median['numpy unsynced']:.2f} |")
for k, v in times.items():
    print(k, " ".join(f"{t:.3f}" for t in v), file=sys.stderr)
os.remove(out)
os.remove(ours)
PY
