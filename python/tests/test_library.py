"""Finding the library: the order of places, and what a failure says."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zorv
from zorv import _library
from zorv._library import LIBRARY_NAME, LibraryNotFoundError


def test_candidates_beside_the_package_then_environment_then_build_tree_then_system(tmp_path):
    (tmp_path / "include").mkdir()
    (tmp_path / "include" / "ZorvDLL.h").touch()
    package = tmp_path / "python" / "zorv"
    env = {"ZORV_LIBRARY": "/opt/zorv/lib/libZorvDLL.so", "ZORV_BUILD_DIR": "/src/build"}
    assert [where for _, where in _library.candidates(env, package)] == [
        str(package / "_lib" / LIBRARY_NAME),
        str(package / LIBRARY_NAME),
        "/opt/zorv/lib/libZorvDLL.so",
        str(Path("/src/build") / "bin" / LIBRARY_NAME),
        str(Path("/src/build") / LIBRARY_NAME),
        str(tmp_path / "build" / _library.BUILD_PRESET / "bin" / LIBRARY_NAME),
        *_library.SYSTEM_NAMES,
    ]


def test_outside_a_checkout_without_environment_only_the_package_and_the_system(tmp_path):
    package = tmp_path / "site-packages" / "zorv"
    assert [where for _, where in _library.candidates({}, package)] == [
        str(package / "_lib" / LIBRARY_NAME), str(package / LIBRARY_NAME), *_library.SYSTEM_NAMES]


def test_when_none_loads_the_error_says_what_was_tried_and_why(tmp_path):
    not_a_library = tmp_path / LIBRARY_NAME
    not_a_library.write_text("text")
    tried = [("beside the package", str(tmp_path / "none" / LIBRARY_NAME)),
             ("$ZORV_LIBRARY", str(not_a_library)),
             ("system search path", "libZorvDLL-none.so")]
    with pytest.raises(LibraryNotFoundError) as raised:
        _library.open_first(tried)
    reasons = [why for _, _, why in raised.value.tried]
    assert [(how, where) for how, where, _ in raised.value.tried] == tried
    assert reasons[0] == "no such file" and all(reasons)
    for how, where in tried:
        assert f"{how}: {where}: " in str(raised.value)


def test_the_first_candidate_that_loads_is_taken(tmp_path):
    loaded = zorv.library_path()
    _, where = _library.open_first([("a", str(tmp_path / LIBRARY_NAME)), ("b", loaded), ("c", "none")])
    assert where == loaded


@pytest.mark.skipif(sys.platform == "win32", reason="copies the Linux build")
def test_a_copy_beside_the_package_is_found_first(tmp_path):
    built = Path(zorv.library_path())
    package = tmp_path / "zorv"
    shutil.copytree(Path(zorv.__file__).parent, package, ignore=shutil.ignore_patterns("__pycache__", "_lib"))
    (package / "_lib").mkdir()
    for name in (LIBRARY_NAME, _library.BOARD_LIBRARY_NAME):
        shutil.copy2(built.parent / name, package / "_lib" / name)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZORV", "PYTHON"))}
    env["ZORV_LIBRARY"] = str(built)  # comes after the copy beside the package
    script = "import zorv; print(zorv.library_path()); print(zorv.list_boards(), zorv.simulated())"
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(package / "_lib" / LIBRARY_NAME), "['ZorvSim-0', 'ZorvSim-1'] True"]
