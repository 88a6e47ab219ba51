"""The exposure sweep example: its table follows the simulated sensor, its PNG is written."""
from __future__ import annotations

import os
import subprocess
import sys

from conftest import REPO

EXAMPLE = REPO / "examples" / "python" / "exposure_sweep.py"


def test_exposure_sweep_rises_with_exposure_until_it_saturates(tmp_path):
    png = tmp_path / "sweep.png"
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    run = subprocess.run([sys.executable, str(EXAMPLE), "-o", str(png), "--step", "250"],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    header, *lines = run.stdout.splitlines()
    assert header.split() == ["exposure", "R", "Gr", "Gb", "B"]
    table = {int(line.split()[0]): [float(v) for v in line.split()[1:]] for line in lines}
    # Flat field: scene value 479 of 959; level = min(1023, 64 + 479 * exposure / 1000).
    expected = {e: min(1023, 64 + 479 * e // 1000) for e in range(0, 3001, 250)}
    assert table == {e: [level] * 4 for e, level in expected.items()}
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    import matplotlib.image
    assert matplotlib.image.imread(str(png)).shape[:2] == (500, 800)

