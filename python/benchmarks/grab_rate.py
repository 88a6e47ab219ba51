#!/usr/bin/env python3
"""Frames per second of Board.grab(out=...) from Python against CV_GrabFrame
called in a C loop (bench/grab_loop.c), on the same simulated board, in
this one process and into the same buffers. Each Python measurement sits
between two C ones, and its ratio is to their mean, so a machine whose speed
drifts meanwhile weighs on both sides alike; prints the median ratio as one
line.

Where a buffer sits against the board library's own frame changes the
copy's speed severalfold on some machines, so each round measures both
sides at several offsets from a page boundary.

    python3 python/benchmarks/grab_rate.py build/linux/bin [--rounds 9] [--seconds 0.2]
"""
from __future__ import annotations

import argparse
import ctypes
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import zorv  # noqa: E402

SETTINGS = Path(__file__).resolve().parents[2] / "examples" / "sensor-1920x1080.ini"
OFFSETS = (0, 64, 256, 1024, 2048)
GOAL = 0.90


def python_rate(board: zorv.Board, out: np.ndarray, seconds: float) -> float:
    grab = board.grab
    frames = 0
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(64):
            grab(out=out)
        frames += 64
        now = time.perf_counter()
        if now >= deadline:
            return frames / (now - start)


def frame_at(block: np.ndarray, offset: int, shape) -> np.ndarray:
    """A frame array inside `block`, starting `offset` bytes past a page boundary."""
    start = (-block.ctypes.data) % 4096 + offset
    return block[start:start + shape[0] * shape[1] * 2].view(np.uint16).reshape(shape)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=Path, help="the build's bin folder (libzorv_grab_loop.so)")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=0.1, help="per measurement")
    args = parser.parse_args()

    library = zorv.library()  # before the loop library, which links it
    if library.simulated:  # a long run would otherwise grow the trace
        library.dll.ZorvSim_SetTracing(0)
    loop = ctypes.CDLL(str(args.bin / "libzorv_grab_loop.so")).zorvbench_grab_loop
    loop.restype = ctypes.c_double
    loop.argtypes = (ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_double)

    ratios, c_rates, py_rates = [], [], []
    with zorv.open_board(0, settings=SETTINGS) as board:
        board.start()
        shape = board.settings.frame_shape
        block = np.empty(shape[0] * shape[1] * 2 + 2 * 4096, dtype=np.uint8)
        frames = [frame_at(block, offset, shape) for offset in OFFSETS]
        for _ in range(args.rounds):
            for out in frames:
                board.grab(out=out)
                before = loop(out.ctypes.data, out.nbytes, board.slot, args.seconds)
                py_rates.append(python_rate(board, out, args.seconds))
                after = loop(out.ctypes.data, out.nbytes, board.slot, args.seconds)
                if before < 0 or after < 0:
                    raise RuntimeError("CV_GrabFrame failed in the C loop")
                c_rates += [before, after]
                ratios.append(py_rates[-1] / ((before + after) / 2))
    ratio = statistics.median(ratios)
    print(f"ratio {'python':<9} {ratio:6.3f}  grab(out=) from Python / CV_GrabFrame from C, frames a second "
          f"({statistics.median(py_rates):.0f} / {statistics.median(c_rates):.0f}) (goal >= {GOAL:.2f}) "
          f"{'met' if ratio >= GOAL else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
