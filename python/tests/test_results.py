"""zorv.results against databases that zorvcap's own store wrote (through the
results test driver), and the store's analytics against NumPy on the same data."""
from __future__ import annotations

import json
import os
import subprocess
import uuid
from pathlib import Path

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import zorv.results

REPO = Path(__file__).resolve().parents[2]
RUNS = 300


def _driver() -> Path:
    dirs = []
    if os.environ.get("ZORV_BUILD_DIR"):
        dirs.append(Path(os.environ["ZORV_BUILD_DIR"]) / "bin")
    if os.environ.get("ZORV_LIBRARY"):
        dirs.append(Path(os.environ["ZORV_LIBRARY"]).parent)
    dirs.append(REPO / "build" / "linux" / "bin")
    for d in dirs:
        if (d / "results_driver").is_file():
            return d / "results_driver"
    pytest.skip("results_driver not built")


def _run(*args: str) -> str:
    out = subprocess.run([str(_driver()), *args], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return out.stdout


@pytest.fixture(scope="module")
def database(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("results")
    db = folder / "results.db"
    _run("write", str(db), str(folder / "spool"), str(RUNS), "7")
    return db


def _report(db, subgroup=1) -> dict:
    return json.loads(_run("report", str(db), "json", str(subgroup)))


def _close(a, b):
    np.testing.assert_allclose(a, b, rtol=1e-9, atol=1e-9)


def western_electric(p: np.ndarray, centre: float, sigma: float) -> set:
    """Rules 1-4, each flagged at the last point of its window."""
    d = p - centre
    flags = {(int(i), 1) for i in np.nonzero(np.abs(d) > 3 * sigma)[0]}
    for rule, window, needed, limit in ((2, 3, 2, 2 * sigma), (3, 5, 4, sigma)):
        if len(p) < window:
            continue
        for side in (1, -1):
            beyond = side * d > limit
            counts = sliding_window_view(beyond, window).sum(axis=1)
            last = np.arange(window - 1, len(p))
            hit = (counts >= needed) & beyond[window - 1:]
            flags |= {(int(i), rule) for i in last[hit]}
    if len(p) >= 8:
        for side in (1, -1):
            run = sliding_window_view(side * d > 0, 8).all(axis=1)
            flags |= {(int(i) + 7, 4) for i in np.nonzero(run)[0]}
    return flags


def test_runs_and_measurements_read_as_arrays(database):
    with zorv.results.open(database) as results:
        runs = results.runs()
        assert len(runs["id"]) == RUNS
        assert set(runs["outcome"]) <= {"PASS", "FAIL"}
        assert list(runs["started_at"]) == sorted(runs["started_at"])
        m0 = results.measurements(name="m0")
        assert m0["value"].dtype == np.float64 and len(m0["value"]) == RUNS
        assert np.all(m0["low"] == 0) and np.all(m0["high"] == 10)
        some = results.runs(station="station-1", plan="module-final")
        assert 0 < len(some["id"]) < RUNS
        assert set(some["station"]) == {"station-1"}
        assert len(results.measurements(serial="SN-3")["value"]) == 5 * len(results.runs(serial="SN-3")["id"])


def test_capability_equals_numpy(database):
    report = _report(database)
    with zorv.results.open(database) as results:
        for c in report["capability"]:
            m = results.measurements(name=c["measurement"])
            v = m["value"]
            s = np.std(v, ddof=1)
            low, high = np.max(m["low"]), np.min(m["high"])
            assert c["count"] == len(v)
            _close(c["mean"], np.mean(v))
            _close(c["stddev"], s)
            _close(c["cp"], (high - low) / (6 * s))
            _close(c["cpk"], min(high - np.mean(v), np.mean(v) - low) / (3 * s))


@pytest.mark.parametrize("subgroup", [1, 5])
def test_control_charts_equal_numpy(database, subgroup):
    report = _report(database, subgroup)
    flagged = 0
    with zorv.results.open(database) as results:
        for chart in report["charts"]:
            v = results.measurements(name=chart["measurement"])["value"]
            if subgroup == 1:
                points, ranges = v, np.abs(np.diff(v))
                sigma, d4 = np.mean(ranges) / 1.128, 3.267
            else:
                groups = v[: len(v) // subgroup * subgroup].reshape(-1, subgroup)
                points, ranges = groups.mean(axis=1), np.ptp(groups, axis=1)
                sigma, d4 = np.mean(ranges) / (2.326 * np.sqrt(subgroup)), 2.114
            _close(chart["ranges"], ranges)
            _close(chart["range_ucl"], d4 * np.mean(ranges))
            _close(chart["points"], points)
            _close(chart["centre"], np.mean(points))
            _close(chart["sigma"], sigma)
            _close(chart["ucl"], np.mean(points) + 3 * sigma)
            got = {(f["index"], f["rule"]) for f in chart["violations"]}
            assert got == western_electric(np.asarray(chart["points"]), chart["centre"], chart["sigma"])
            flagged += len(got)
    assert flagged > 0  # the shift of m0 in the last third breaks rules


def test_yield_and_pareto_equal_counting_the_rows(database):
    report = _report(database)
    with zorv.results.open(database) as results:
        runs = results.runs()
        measurements = results.measurements()
    for row in report["yield"]:
        pick = ((runs["plan_name"] == row["plan"]) & (runs["station"] == row["station"])
                & np.array([s[:10] == row["day"] for s in runs["started_at"]]))
        assert row["runs"] == pick.sum()
        assert row["passed"] == (pick & (runs["outcome"] == "PASS")).sum()
        _close(row["yield"], row["passed"] / row["runs"])
    assert sum(r["runs"] for r in report["yield"]) == RUNS
    fails = {p["measurement"]: p["failures"] for p in report["pareto"]}
    for name in set(measurements["name"]):
        expected = ((measurements["name"] == name) & (measurements["outcome"] == "FAIL")).sum()
        assert fails.get(name, 0) == expected
    assert [p["failures"] for p in report["pareto"]] == sorted(fails.values(), reverse=True)


def test_runs_say_what_made_them_where_the_store_keeps_it(database, tmp_path):
    sources = {"board", "slot", "tool", "library", "board_library", "settings_hash"}
    with zorv.results.open(database) as results:
        assert sources <= set(results.runs())
    # A store of an earlier schema, not yet opened by a newer zorvcap, reads without them.
    import sqlite3
    old = tmp_path / "old.db"
    with sqlite3.connect(old) as c:
        c.execute("CREATE TABLE runs (id TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT NULL, "
                  "plan_name TEXT NOT NULL, plan_hash TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT, "
                  "outcome TEXT NOT NULL)")
        c.execute("INSERT INTO runs VALUES ('r1', 'SN-1', 'vm', 'p', 'h', '2027-01-01T00:00:00.000Z', NULL, 'PASS')")
    c.close()
    with zorv.results.open(old) as results:
        runs = results.runs()
    assert list(runs["serial"]) == ["SN-1"] and not sources & set(runs)


def test_a_missing_file_is_an_error_not_a_new_database(tmp_path):
    with pytest.raises(FileNotFoundError):
        zorv.results.open(tmp_path / "none.db")
    assert not (tmp_path / "none.db").exists()


@pytest.mark.parametrize("name", ["a#b.db", "a?mode=rw.db", "%41.db", "a b%.db"])
def test_a_file_name_with_uri_characters_is_that_file(database, tmp_path, name):
    folder = tmp_path / "uri"
    folder.mkdir()
    target = folder / name
    target.write_bytes(database.read_bytes())
    decoy = folder / name.split("#")[0].split("?")[0]  # what an unquoted URI would name
    with zorv.results.open(target) as results:
        assert len(results.runs()["id"]) == RUNS
    assert {p.name for p in folder.iterdir()} <= {name, name + "-wal", name + "-shm"}
    assert decoy == target or not decoy.exists()


@pytest.mark.parametrize("url", ["mysql://u:pw@host/db", "postgresq://u:pw@host/db", "file:///tmp/r.db"])
def test_an_unknown_scheme_is_refused_not_taken_for_a_file(url):
    with pytest.raises(ValueError, match="unknown scheme"):
        zorv.results.open(url)


def test_the_default_file_follows_the_data_home(monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    if os.name != "nt":
        assert zorv.results.default_path() == tmp_path / "zorv" / "results.db"


def test_frames_where_pandas_is_installed(database):
    pandas = pytest.importorskip("pandas")
    with zorv.results.open(database) as results:
        frame = results.measurements(name="m1", frame=True)
    assert isinstance(frame, pandas.DataFrame) and len(frame) == RUNS


def test_postgres_reads_what_the_store_wrote(tmp_path):
    admin = os.environ.get("ZORV_TEST_POSTGRES_URL")
    if not admin:
        pytest.skip("ZORV_TEST_POSTGRES_URL not set")
    psycopg2 = pytest.importorskip("psycopg2")
    name = "zorv_py_" + uuid.uuid4().hex[:12]
    conn = psycopg2.connect(admin)
    conn.autocommit = True
    conn.cursor().execute(f"CREATE DATABASE {name}")
    url = admin.rsplit("/", 1)[0] + "/" + name
    try:
        _run("write", url, str(tmp_path / "spool"), "40", "3")
        report = _report(url)
        with zorv.results.open(url) as results:
            assert len(results.runs()["id"]) == 40
            v = results.measurements(name="m2")["value"]
        with zorv.results.open("POSTGRESQL" + url[url.index("://"):]) as results:
            assert len(results.runs()["id"]) == 40
        cap = next(c for c in report["capability"] if c["measurement"] == "m2")
        _close(cap["stddev"], np.std(v, ddof=1))
    finally:
        conn.cursor().execute(f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")
        conn.close()
