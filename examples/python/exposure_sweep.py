#!/usr/bin/env python3
"""Exposure sweep: mean level and temporal variance per Bayer channel, as a PNG.

The check a module test starts with: step the sensor's exposure, grab two
frames of a uniformly lit scene at each step, and plot each colour
channel's mean level against exposure (it rises in proportion from the
black level until it saturates) and its temporal variance against the
mean (the photon-transfer curve: a line of slope K, the system gain in DN
per electron, above the read-noise floor, collapsing at saturation).

    python3 examples/python/exposure_sweep.py -o sweep.png

On the simulated board the sweep runs on the physical bench module of
examples/sim/bench-module.json unless ZORVSIM_CONFIG names another
configuration, and the plot shows the module's true transfer line beside
the measurement. Registers are those of the simulated sensor
(sim/README.md); for another sensor change the constants below and the
settings file.
"""
from __future__ import annotations

import argparse
import ctypes
import json
import os
import sys
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

HERE = Path(__file__).resolve().parent
SETTINGS = HERE.parent / "sensor-1920x1080.ini"
BENCH_MODULE = HERE.parent / "sim" / "bench-module.json"
# Read by the simulated board library when it is first used.
os.environ.setdefault("ZORVSIM_CONFIG", str(BENCH_MODULE))

try:
    import zorv
except ImportError:  # run from a checkout, package not installed
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import zorv

SLAVE = 106            # the sensor's I2C address (SlaveID)
EXPOSURE = 0x3000      # exposure in lines, 16 bits over 0x3000 (high) and 0x3001 ([Exposure_ParaList])
TEST_PATTERN = 0x4000  # 0: flat field, a uniformly lit scene
MODE_16_16 = 2         # 16-bit register address, 16-bit data
MODE_16_8 = 3          # 16-bit register address, 8-bit data
FULL_SCALE = 1023      # 10-bit samples
BLACK_LEVEL = 64
SETTLE_FRAMES = 2      # a real sensor applies a new exposure a frame or two later

CHANNELS = ("R", "Gr", "Gb", "B")  # RGGB: even rows R G, odd rows G B
Row = Tuple[int, Dict[str, float], Dict[str, float]]  # exposure, means, variances


def channels(frame: np.ndarray) -> Dict[str, np.ndarray]:
    """Each Bayer channel's pixels. Rows 0 and 1 are left out: the
    simulated sensor stamps its frame counter into the first pixels."""
    cells = frame[2:].astype(np.float64)
    return {"R": cells[0::2, 0::2], "Gr": cells[0::2, 1::2], "Gb": cells[1::2, 0::2], "B": cells[1::2, 1::2]}


def mean_and_variance(a: np.ndarray, b: np.ndarray) -> Tuple[Dict[str, float], Dict[str, float]]:
    """Per channel: the mean of two frames, and their temporal variance as
    half the variance of their difference (fixed patterns cancel in it)."""
    ca, cb = channels(a), channels(b)
    means = {c: float((ca[c].mean() + cb[c].mean()) / 2) for c in CHANNELS}
    variances = {c: float((ca[c] - cb[c]).var() / 2) for c in CHANNELS}
    return means, variances


def sweep(board: zorv.Board, exposures: Sequence[int]) -> List[Row]:
    """For each exposure: write it, let it settle, measure two frames."""
    first = np.empty(board.settings.frame_shape, dtype=np.uint16)
    second = np.empty_like(first)
    rows = []
    for exposure in exposures:
        board.write_register(SLAVE, EXPOSURE, exposure, MODE_16_16)
        for _ in range(SETTLE_FRAMES):
            board.grab(out=first)
        board.grab(out=first)
        board.grab(out=second)
        rows.append((exposure, *mean_and_variance(first, second)))
    return rows


def simulated_truth(board_index: int) -> Optional[dict]:
    """The simulated module's truth (sim/zorvsim.h), or None on a real board."""
    try:
        from zorv import _library
        handle = _library._board_library_handle(_library.load().dll)
        truth = handle.ZorvSim_TruthJson
    except (AttributeError, OSError):
        return None
    truth.restype = ctypes.c_char_p
    truth.argtypes = (ctypes.c_int,)
    text = truth(board_index)
    module = json.loads(text) if text else None
    return module if module and module.get("physics") else None


STYLES = {"R": ("tab:red", "o", "-"), "Gr": ("tab:green", "^", "--"),
          "Gb": ("tab:olive", "v", ":"), "B": ("tab:blue", "s", "-.")}


def plot_means(axes, rows: List[Row]) -> None:
    exposures = [e for e, _, _ in rows]
    for channel in CHANNELS:
        colour, marker, line = STYLES[channel]
        axes.plot(exposures, [m[channel] for _, m, _ in rows], color=colour, marker=marker,
                  linestyle=line, markersize=4, label=channel)
    axes.axhline(FULL_SCALE, color="grey", linewidth=0.8)
    axes.axhline(BLACK_LEVEL, color="grey", linewidth=0.8, linestyle=":")
    axes.text(exposures[-1], FULL_SCALE, "full scale ", va="bottom", ha="right", color="grey")
    axes.text(exposures[-1], BLACK_LEVEL, "black level ", va="bottom", ha="right", color="grey")
    axes.set_xlabel("exposure (lines)")
    axes.set_ylabel("mean level (DN, 10 bits)")
    axes.set_ylim(0, FULL_SCALE * 1.08)
    axes.set_title("Mean level")
    axes.grid(True, alpha=0.3)
    axes.legend(title="channel", loc="upper left")


def plot_transfer(axes, rows: List[Row], truth: Optional[dict]) -> None:
    for channel in CHANNELS:
        colour, marker, _ = STYLES[channel]
        axes.plot([m[channel] - BLACK_LEVEL for _, m, _ in rows], [v[channel] for _, _, v in rows],
                  color=colour, marker=marker, linestyle="none", markersize=4, label=channel)
    if truth:
        k = truth["k_dn_per_e"] * truth["analog_gain"]
        floor = (k * truth["read_noise_e"]) ** 2 + 1 / 12
        signal = np.linspace(0, FULL_SCALE - BLACK_LEVEL, 50)
        axes.plot(signal, k * signal + floor, color="black", linewidth=1, linestyle="--",
                  label=f"truth: K = {k:g} DN/e-, read noise {truth['read_noise_e']:g} e-")
    axes.set_xlabel("mean level above black (DN)")
    axes.set_ylabel("temporal variance (DN²)")
    axes.set_title("Photon transfer")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="upper left", fontsize="small")


def plot(rows: List[Row], path: Path, title: str, truth: Optional[dict]) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 5), dpi=100)
    plot_means(left, rows)
    plot_transfer(right, rows, truth)
    figure.suptitle(title)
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
    args = parser.parse_args(argv)
    if args.step <= 0 or not 0 <= args.start <= args.stop <= 0xFFFF:
        parser.error("need 0 <= start <= stop <= 65535, step > 0")

    board_id = int(args.board) if args.board.isdigit() else args.board
    exposures = list(range(args.start, args.stop + 1, args.step))
    with zorv.open_board(board_id, settings=args.settings) as board:
        board.start()
        board.write_register(SLAVE, TEST_PATTERN, 0, MODE_16_8)
        rows = sweep(board, exposures)
        name = board.name
        truth = simulated_truth(board_id) if isinstance(board_id, int) else None

    print("exposure " + " ".join(f"{c:>8}" for c in CHANNELS) + " " + " ".join(f"var {c:>4}" for c in CHANNELS))
    for exposure, means, variances in rows:
        print(f"{exposure:8d} " + " ".join(f"{means[c]:8.2f}" for c in CHANNELS) + " "
              + " ".join(f"{variances[c]:8.2f}" for c in CHANNELS))
    serial = f", module {truth['serial']}" if truth else ""
    plot(rows, args.output, f"Exposure sweep, {name}{serial}, flat field", truth)
    print(f"wrote {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
