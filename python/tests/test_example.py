"""The exposure sweep example: its table follows the simulated bench module, its PNG is written."""
from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import REPO

EXAMPLE = REPO / "examples" / "python" / "exposure_sweep.py"

# The bench module of examples/sim/bench-module.json, which the example uses by default.
K, READ_NOISE, BLACK = 0.25, 2.5, 64
FLOOR = (K * READ_NOISE) ** 2 + 1 / 12   # read noise and rounding, DN^2


def test_exposure_sweep_shows_linear_levels_and_the_photon_transfer_line(tmp_path):
    png = tmp_path / "sweep.png"
    env = {k: v for k, v in os.environ.items() if k not in ("MPLBACKEND", "ZORVSIM_CONFIG")}
    run = subprocess.run([sys.executable, str(EXAMPLE), "-o", str(png), "--step", "250"],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    header, *lines = run.stdout.splitlines()
    assert header.split() == ["exposure", "R", "Gr", "Gb", "B", "var", "R", "var", "Gr", "var", "Gb", "var", "B"]
    table = {int(line.split()[0]): [float(v) for v in line.split()[1:]] for line in lines}
    assert sorted(table) == list(range(0, 3001, 250))
    assert table[0][:4] == pytest.approx([BLACK] * 4, abs=0.05)
    assert table[0][4:] == pytest.approx([FLOOR] * 4, rel=0.05)
    per_line = [(m - BLACK) / 1000 for m in table[1000][:4]]
    for exposure in (250, 500, 750, 1250, 1500):   # below saturation in every channel
        means, variances = table[exposure][:4], table[exposure][4:]
        assert [(m - BLACK) / exposure for m in means] == pytest.approx(per_line, rel=0.01), exposure
        assert variances == pytest.approx([K * (m - BLACK) + FLOOR for m in means], rel=0.03), exposure
    # Green saturates first; at full scale its temporal variance collapses.
    assert table[3000][1] == pytest.approx(1023, abs=0.1)
    assert table[3000][5] < 0.1
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    import matplotlib.image
    assert matplotlib.image.imread(str(png)).shape[:2] == (500, 1200)
