#!/usr/bin/env python3
"""Spectrograms of a folder of sound files spread over a Dask cluster: one
.npz file per sound file, named after it, in the output folder.

    python3 dask_batch.py SOUNDS OUT                       # a cluster of local processes
    python3 dask_batch.py SOUNDS OUT --scheduler tcp://host:8786   # a cluster already running

Each .npz holds `magnitudes` (float64, channels × blocks × bins), `times`
(block centres, s), `frequencies` (Hz) and the analysis (`rate`, `points`,
`hop`, `window`, `gain`, `unit`, `part`), each an array of its own, so that
numpy.load(..., allow_pickle=False) reads it. A file that fails is named
with its reason on standard error; the exit status is the number of such
files (at most 100). The workers must reach the sound files and the output
folder under the same paths (one machine, or a shared file system).
"""
import argparse
import os
import sys
from pathlib import Path

import numpy as np

import wavspec


def analyse(path, out_dir, **options):
    """One file's spectrogram into OUT/NAME.npz (written under a temporary
    name first, so that a file that is there is whole); returns its path."""
    s = wavspec.spectrogram(path, **options)
    target = Path(out_dir) / (Path(path).stem + ".npz")
    partial = target.with_name(target.name + ".part")
    with open(partial, "wb") as f:
        np.savez(f, magnitudes=s.magnitudes, times=s.times, frequencies=s.frequencies, rate=np.float64(s.rate),
                 points=np.int64(s.points), hop=np.int64(s.hop), window=np.str_(s.window),
                 gain=np.float64(s.gain), unit=np.str_(s.unit), part=np.array(s.part, dtype=np.int64))
    os.replace(partial, target)
    return str(target)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sounds", type=Path, help="folder of sound files")
    parser.add_argument("out", type=Path, help="folder for the .npz files (made if missing)")
    parser.add_argument("--pattern", default="*.wav", help="which files of the folder (default *.wav)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=4, help="processes of the local cluster (default 4)")
    parser.add_argument("--points", type=int, default=1024)
    parser.add_argument("--hop", type=int)
    parser.add_argument("--window", default="blackman")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster, as_completed

    files = sorted(str(p) for p in args.sounds.glob(args.pattern))
    args.out.mkdir(parents=True, exist_ok=True)
    options = dict(points=args.points, hop=args.hop, window=args.window)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        # One thread per process, each spectrogram on its share of the cores.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
        options["threads"] = max(1, (os.cpu_count() or 1) // args.workers)
    failed = 0
    with client:
        futures = client.map(analyse, files, out_dir=str(args.out), **options)
        names = {f.key: name for f, name in zip(futures, files)}
        for future in as_completed(futures):
            error = future.exception()
            if error is None:
                print(future.result())
            else:
                failed += 1
                print(f"{names[future.key]}: {error}", file=sys.stderr)
        if not args.scheduler:
            cluster.close()
    return min(failed, 100)


if __name__ == "__main__":
    sys.exit(main())
