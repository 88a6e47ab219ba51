#!/usr/bin/env python3
"""A frame of the simulated bench module, as a PNG.

Grabs one flat-field frame of board 0 of examples/sim/bench-module.json
and one of the same module looking at its slanted-edge chart, and shows
both with their contrast stretched, so that the lens shading, the
particle shadows, the defect pixels and the blurred chart show:

    python3 examples/sim/module_frame.py -o frame.png
"""
from __future__ import annotations

import argparse
import ctypes
import json
import os
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
os.environ.setdefault("ZORVSIM_CONFIG", str(HERE / "bench-module.json"))

try:
    import zorv
except ImportError:  # run from a checkout, package not installed
    sys.path.insert(0, str(HERE.parents[1] / "python"))
    import zorv
from zorv import _library

SETTINGS = HERE.parent / "sensor-1920x1080.ini"
SLAVE, FRAME_STAMP, MODE_16_8 = 106, 0x4002, 3


def control(name: str, restype, *argtypes):
    """A function of the simulator's control API (sim/zorvsim.h)."""
    function = getattr(_library._board_library_handle(_library.load().dll), name)
    function.restype, function.argtypes = restype, argtypes
    return function


def grab_scene(board: zorv.Board, scene: str) -> np.ndarray:
    set_module = control("ZorvSim_SetModuleJson", ctypes.c_int, ctypes.c_int, ctypes.c_char_p)
    if set_module(0, json.dumps({"scene": scene}).encode()) != 0:
        raise RuntimeError(f"scene {scene} refused")
    board.stop()
    board.start()
    board.write_register(SLAVE, FRAME_STAMP, 0, MODE_16_8)
    return board.grab().astype(np.float64)


def green(frame: np.ndarray) -> np.ndarray:
    """The Gr samples: one colour, half the size."""
    return frame[0::2, 1::2]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", type=Path, default=Path("module_frame.png"), help="PNG to write")
    args = parser.parse_args()
    with zorv.open_board(0, settings=SETTINGS) as board:
        board.start()
        flat, chart = grab_scene(board, "flat"), grab_scene(board, "slanted_edge")
        truth = json.loads(control("ZorvSim_TruthJson", ctypes.c_char_p, ctypes.c_int)(0))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 3.9), dpi=100)
    g = green(flat)
    lo, hi = np.percentile(g, [0.5, 99.5])
    left.imshow(g, cmap="gray", vmin=lo, vmax=hi, extent=(0, flat.shape[1], flat.shape[0], 0))
    left.set_title(f"flat field, Gr samples, {lo:.0f} to {hi:.0f} DN: shading, blemishes, defects", fontsize=9)
    crop = chart[300:780, 720:1200]
    right.imshow(crop, cmap="gray", extent=(720, 1200, 780, 300))
    right.set_title("slanted-edge chart at the centre, raw Bayer samples", fontsize=9)
    figure.suptitle(f"Simulated bench module {truth['serial']}: K {truth['k_dn_per_e']} DN/e-, read noise "
                    f"{truth['read_noise_e']} e-, {len(truth['defects'])} defects", fontsize=10)
    figure.tight_layout()
    figure.savefig(args.output)
    print(f"wrote {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
