#!/usr/bin/env python3
"""Exposure sweep: mean level per Bayer channel against exposure, as a PNG.

The linearity check a module test starts with: step the sensor's exposure,
grab frames of a uniformly lit scene, and plot each colour channel's mean
level. The levels should rise in proportion to exposure from the black
level until they saturate at full scale.

    python3 examples/python/exposure_sweep.py -o sweep.png

Registers are those of the simulated sensor (sim/README.md); for another
sensor change the constants below and the settings file.
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Dict, List, Sequence, Tuple

import numpy as np

try:
    import zorv
except ImportError:  # run from a checkout, package not installed
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import zorv

HERE = Path(__file__).resolve().parent
SETTINGS = HERE.parent / "sensor-1920x1080.ini"

SLAVE = 106            # the sensor's I2C address (SlaveID)
EXPOSURE = 0x3000      # exposure in lines, 16 bits over 0x3000 (high) and 0x3001 ([Exposure_ParaList])
TEST_PATTERN = 0x4000  # 0: flat field, a uniformly lit scene
MODE_16_16 = 2         # 16-bit register address, 16-bit data
MODE_16_8 = 3          # 16-bit register address, 8-bit data
FULL_SCALE = 1023      # 10-bit samples
BLACK_LEVEL = 64
SETTLE_FRAMES = 2      # a real sensor applies a new exposure a frame or two later

CHANNELS = ("R", "Gr", "Gb", "B")  # RGGB: even rows R G, odd rows G B


def channel_means(frame: np.ndarray) -> Dict[str, float]:
    """Mean level of each Bayer channel. Rows 0 and 1 are left out: the
    simulated sensor stamps its frame counter into the first pixels."""
    cells = frame[2:]
    return {"R": float(cells[0::2, 0::2].mean()), "Gr": float(cells[0::2, 1::2].mean()),
            "Gb": float(cells[1::2, 0::2].mean()), "B": float(cells[1::2, 1::2].mean())}


def sweep(board: zorv.Board, exposures: Sequence[int], frames: int = 2) -> List[Tuple[int, Dict[str, float]]]:
    """For each exposure: write it, let it settle, average `frames` frames."""
    buffer = np.empty(board.settings.frame_shape, dtype=np.uint16)
    rows = []
    for exposure in exposures:
        board.write_register(SLAVE, EXPOSURE, exposure, MODE_16_16)
        for _ in range(SETTLE_FRAMES):
            board.grab(out=buffer)
        means = [channel_means(board.grab(out=buffer)) for _ in range(frames)]
        rows.append((exposure, {c: sum(m[c] for m in means) / frames for c in CHANNELS}))
    return rows


def plot(rows: List[Tuple[int, Dict[str, float]]], path: Path, title: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    exposures = [e for e, _ in rows]
    figure, axes = plt.subplots(figsize=(8, 5), dpi=100)
    styles = {"R": ("tab:red", "o", "-"), "Gr": ("tab:green", "^", "--"),
              "Gb": ("tab:olive", "v", ":"), "B": ("tab:blue", "s", "-.")}
    for channel in CHANNELS:
        colour, marker, line = styles[channel]
        axes.plot(exposures, [m[channel] for _, m in rows], color=colour, marker=marker,
                  linestyle=line, markersize=4, label=channel)
    axes.axhline(FULL_SCALE, color="grey", linewidth=0.8)
    axes.axhline(BLACK_LEVEL, color="grey", linewidth=0.8, linestyle=":")
    axes.text(exposures[-1], FULL_SCALE, "full scale ", va="bottom", ha="right", color="grey")
    axes.text(exposures[-1], BLACK_LEVEL, "black level ", va="bottom", ha="right", color="grey")
    axes.set_xlabel("exposure (lines)")
    axes.set_ylabel("mean level (DN, 10 bits)")
    axes.set_ylim(0, FULL_SCALE * 1.08)
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    spread = max(max(m.values()) - min(m.values()) for _, m in rows)
    axes.legend(title="channel" if spread >= 0.5 else "channel (all four coincide)", loc="center right")
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def main(argv: Sequence[str] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-s", "--settings", type=Path, default=SETTINGS, help="settings file")
    parser.add_argument("-b", "--board", default="0", help="board name or position (default 0)")
    parser.add_argument("-o", "--output", type=Path, default=Path("exposure_sweep.png"), help="PNG to write")
    parser.add_argument("--start", type=int, default=0, help="first exposure, lines")
    parser.add_argument("--stop", type=int, default=3000, help="last exposure, lines")
    parser.add_argument("--step", type=int, default=100, help="exposure step, lines")
    parser.add_argument("--frames", type=int, default=2, help="frames averaged per exposure")
    args = parser.parse_args(argv)
    if args.step <= 0 or not 0 <= args.start <= args.stop <= 0xFFFF or args.frames < 1:
        parser.error("need 0 <= start <= stop <= 65535, step > 0, frames >= 1")

    board_id = int(args.board) if args.board.isdigit() else args.board
    exposures = list(range(args.start, args.stop + 1, args.step))
    with zorv.open_board(board_id, settings=args.settings) as board:
        board.start()
        board.write_register(SLAVE, TEST_PATTERN, 0, MODE_16_8)
        rows = sweep(board, exposures, args.frames)
        name = board.name

    print("exposure " + " ".join(f"{c:>8}" for c in CHANNELS))
    for exposure, means in rows:
        print(f"{exposure:8d} " + " ".join(f"{means[c]:8.2f}" for c in CHANNELS))
    plot(rows, args.output, f"Exposure sweep, {name}, flat field")
    print(f"wrote {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
