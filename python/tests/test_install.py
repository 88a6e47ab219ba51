"""Installing the package with pip leaves its source folder as it was."""
from __future__ import annotations

import importlib.util
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[1]


def _listing(folder: Path) -> list:
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


@pytest.mark.skipif(importlib.util.find_spec("pip") is None or importlib.util.find_spec("setuptools") is None,
                    reason="needs pip and setuptools")
def test_pip_install_writes_nothing_into_the_source(tmp_path):
    # A copy, so that nothing running beside this test changes the listing.
    source = tmp_path / "python"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache", "build",
                                                                  "*.egg-info", "_lib"))
    before = _listing(source)
    target = tmp_path / "installed"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                           "--no-deps", "--target", str(target), str(source)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert _listing(source) == before
    assert (target / "zorv" / "__init__.py").is_file()
    assert (target / "zorv" / "py.typed").is_file()
