"""zorv.results's line figures: yields by unit against the store's own report
on the same database, and the gauge study's NumPy ANOVA against a designed
study with known components and against the store's C++ study."""
from __future__ import annotations

import json
import math
import subprocess

import numpy as np
import pytest

import zorv.results
from test_results import _driver, _run


@pytest.fixture(scope="module")
def line_db(tmp_path_factory):
    folder = tmp_path_factory.mktemp("line")
    db = folder / "results.db"
    _run("write", str(db), str(folder / "spool"), "300", "11")   # 50 serials, 6 runs each, 4 stations
    return db


@pytest.mark.parametrize("by, key", [("line", "line"), ("station", "by_station"), ("day", "by_day"),
                                     ("hour", "by_hour")])
def test_yields_are_the_reports(line_db, by, key):
    report = json.loads(_run("report", str(line_db), "json"))["unit_yield"][key]
    with zorv.results.open(line_db) as results:
        got = results.yields(by)
    assert list(got["key"]) == [r["key"] for r in report]
    for ours, theirs in (("units", "units"), ("first_passed", "first_passed"), ("final_passed", "final_passed"),
                         ("runs", "runs")):
        assert list(got[ours]) == [r[theirs] for r in report]
    for name in ("first_pass_yield", "final_yield", "retest_rate"):
        np.testing.assert_allclose(got[name], [r[name] for r in report], rtol=1e-12)


def test_six_runs_of_each_serial_are_five_retests(line_db):
    with zorv.results.open(line_db) as results:
        line = results.yields()
        one = results.yields("station", serial="SN-7")
    assert list(line["units"]) == [50] and list(line["runs"]) == [300]
    assert line["retest_rate"][0] == 5
    assert list(one["units"]) == [1] and list(one["key"]) == ["station-3"]   # SN-7 is first tested on station 3
    with pytest.raises(ValueError):
        zorv.results.open(line_db).yields("slot")


def designed(interaction: float = 0.0):
    """5 parts x 3 appraisers x 2 trials: part effects, appraiser effects, an
    optional interaction on one cell, and each cell's trials at mean -/+ 0.1."""
    parts, appraisers, values = [], [], []
    part_effect = [-2.0, -1.0, 0.0, 1.0, 2.0]
    appraiser_effect = [-0.3, 0.0, 0.3]
    for i, pe in enumerate(part_effect):
        for j, ae in enumerate(appraiser_effect):
            cell = 10 + pe + ae + (interaction if (i, j) == (0, 0) else 0) - (interaction / 15)
            for d in (-0.1, 0.1):
                parts.append(f"P{i}")
                appraisers.append(f"slot-{j}")
                values.append(cell + d)
    return parts, appraisers, values


def test_a_designed_study_gives_its_known_components():
    g = zorv.results.gauge_study(*designed(), low=5, high=15)
    p, o, r = 5, 3, 2
    ss_p, ss_o, ss_e = o * r * 10.0, p * r * 0.18, p * o * r * 0.01   # sum of squared effects: 10, 0.18
    assert g["anova"]["part"]["ss"] == pytest.approx(ss_p, rel=1e-12)
    assert g["anova"]["appraiser"]["ss"] == pytest.approx(ss_o, rel=1e-12)
    assert g["anova"]["interaction"]["ss"] == pytest.approx(0, abs=1e-20)
    assert g["anova"]["error"]["ss"] == pytest.approx(ss_e, rel=1e-12)
    assert g["pooled"] and g["interaction_p"] == pytest.approx(1)
    pooled = ss_e / (8 + 15)
    assert g["repeatability"] == pytest.approx(pooled, rel=1e-12)
    assert g["appraiser_variance"] == pytest.approx((ss_o / 2 - pooled) / (p * r), rel=1e-12)
    assert g["part_variance"] == pytest.approx((ss_p / 4 - pooled) / (o * r), rel=1e-12)
    grr = pooled + g["appraiser_variance"]
    assert g["grr"] == pytest.approx(grr, rel=1e-12)
    assert g["percent_of_tolerance"] == pytest.approx(100 * 6 * math.sqrt(grr) / 10, rel=1e-12)
    assert g["percent_of_total"] == pytest.approx(100 * math.sqrt(grr / (grr + g["part_variance"])), rel=1e-12)
    assert g["ndc"] == math.floor(1.41 * math.sqrt(g["part_variance"] / grr))
    assert g["percent_of_tolerance"] == pytest.approx(19.138, abs=1e-3)
    assert g["verdict"] == "conditional"


def _cpp_study(parts, appraisers, values, low=None, high=None):
    text = "".join(f"{p} {a} {v!r}\n" for p, a, v in zip(parts, appraisers, values))
    args = [str(_driver()), "grr"] + ([repr(low), repr(high)] if low is not None else [])
    out = subprocess.run(args, input=text, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


@pytest.mark.parametrize("case", ["designed", "interaction", "random"])
def test_numpy_anova_is_the_stores(case):
    if case == "random":
        rng = np.random.default_rng(3)
        parts = [f"P{i}" for i in range(10) for _ in range(3) for _ in range(3)]
        appraisers = [f"s{j}" for _ in range(10) for j in range(3) for _ in range(3)]
        values = list(rng.normal(0, 1, 90) + np.repeat(rng.normal(0, 3, 10), 9))
    else:
        parts, appraisers, values = designed(interaction=1.5 if case == "interaction" else 0.0)
    ours = zorv.results.gauge_study(parts, appraisers, values, low=-20, high=20)
    theirs = _cpp_study(parts, appraisers, values, -20, 20)
    if case == "interaction":
        assert not ours["pooled"] and ours["interaction_variance"] > 0
    for source in ("part", "appraiser", "interaction", "error", "total"):
        for k in ("ss", "df", "ms"):
            assert ours["anova"][source][k] == pytest.approx(theirs["anova"][source][k], rel=1e-9, abs=1e-12)
    for k in ("interaction_f", "interaction_p", "repeatability", "appraiser_variance", "interaction_variance",
              "reproducibility", "grr", "part_variance", "total_variance", "percent_of_total",
              "percent_of_tolerance"):
        assert ours[k] == pytest.approx(theirs[k], rel=1e-9, abs=1e-12), k
    assert (ours["pooled"], ours["ndc"], ours["verdict"]) == (theirs["pooled"], theirs["ndc"], theirs["verdict"])


def test_an_unbalanced_study_is_refused():
    parts, appraisers, values = designed()
    with pytest.raises(ValueError):
        zorv.results.gauge_study(parts[:-1], appraisers[:-1], values[:-1])


def _stored_study(tmp_path, places, moved=0):
    """The designed study (interaction 1.5) stored as runs of study msa-1:
    appraiser j of the design measures at ``places[j]``, (station, slot);
    the first run has other limits (the last value's hold); ``moved`` of
    part P0's trials on the last place go to the first."""
    parts, appraisers, values = designed(interaction=1.5)
    records = []
    for k, (part, appraiser, value) in enumerate(zip(parts, appraisers, values)):
        j = int(appraiser.split("-")[1])
        if part == "P0" and j == len(places) - 1 and moved > 0:
            j, moved = 0, moved - 1
        station, slot = places[j]
        at = f"2026-12-01T08:{k // 60:02d}:{k % 60:02d}.000Z"
        low, high = (0.0, 20.0) if k == 0 else (5.0, 15.0)
        records.append({"id": f"00000000-0000-7000-8000-{k:012d}", "serial": part, "station": station,
                        "plan_name": "msa", "plan_hash": "ab12", "started_at": at, "ended_at": at, "outcome": "PASS",
                        "study": "msa-1", "attachments": [], "board": {"name": f"board-{slot}", "slot": slot},
                        "phases": [{"name": "optics", "outcome": "PASS", "error_code": None, "error_text": "",
                                    "measurements": [{"name": "m0", "value": value, "units": "mV", "low": low,
                                                      "high": high, "outcome": "PASS"}]}]})
    db, lines = tmp_path / "study.db", tmp_path / "study.jsonl"
    lines.write_text("".join(json.dumps(r) + "\n" for r in records))
    _run("import", str(db), str(lines))
    return db, parts, values


def _zorvcap_grr(db, appraiser):
    zorvcap = _driver().parent / "zorvcap"
    if not zorvcap.is_file():
        pytest.skip("zorvcap not built")
    out = subprocess.run([str(zorvcap), "results", "grr", "--results", str(db), "--study", "msa-1", "--json",
                          "--appraiser", appraiser], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


# --appraiser, where the design's three appraisers measure, and their names.
# Slot 0 of two stations is two appraisers.
APPRAISER_CASES = [
    ("station", [("slot-0", 0), ("slot-1", 0), ("slot-2", 0)], ["slot-0", "slot-1", "slot-2"]),
    ("slot", [("st-A", 0), ("st-B", 0), ("st-A", 1)], ["st-A/slot 0", "st-A/slot 1", "st-B/slot 0"]),
]


@pytest.mark.parametrize("appraiser, places, names", APPRAISER_CASES)
def test_numpy_anova_is_zorvcap_results_grr(tmp_path, appraiser, places, names):
    """The designed study stored as runs of a study, stations or slots as
    appraisers, reported by the command a user runs."""
    db, parts, values = _stored_study(tmp_path, places)
    report = _zorvcap_grr(db, appraiser)
    assert (report["appraiser"], report["appraiser_names"]) == (appraiser, names)
    theirs = report["measurements"]
    assert [m["measurement"] for m in theirs] == ["m0"]
    theirs = theirs[0]
    with zorv.results.open(db) as results:
        stored = results.grr("m0", study="msa-1", appraiser=appraiser)
        assert len(results.measurements(study="other")["value"]) == 0
    where = [places[int(a.split("-")[1])] for a in designed()[1]]
    ours = zorv.results.gauge_study(parts, [s if appraiser == "station" else f"{s}/slot {n}" for s, n in where],
                                    values, low=5.0, high=15.0)
    for g in (ours, stored):
        assert g["appraiser_names"] == names
        assert (g["parts"], g["appraisers"], g["trials"]) == (theirs["parts"], theirs["appraisers"], theirs["trials"])
        for source in ("part", "appraiser", "interaction", "error", "total"):
            for k in ("ss", "df", "ms"):
                assert g["anova"][source][k] == pytest.approx(theirs["anova"][source][k], rel=1e-9, abs=1e-12)
        for k, v in (("repeatability", "repeatability"), ("appraiser_variance", "appraiser"),
                     ("interaction_variance", "interaction"), ("reproducibility", "reproducibility"),
                     ("grr", "grr"), ("part_variance", "part"), ("total_variance", "total")):
            assert g[k] == pytest.approx(theirs["variance"][v], rel=1e-9, abs=1e-12), k
        assert g["percent_of_total"] == pytest.approx(theirs["percent_grr_of_total"], rel=1e-9)
        assert g["percent_of_tolerance"] == pytest.approx(theirs["percent_grr_of_tolerance"], rel=1e-9)
        assert (g["pooled"], g["ndc"], g["verdict"]) == (theirs["pooled"], theirs["ndc"], theirs["verdict"])


def test_a_study_unbalanced_by_slot_is_refused(tmp_path):
    """Part P0 has three trials on slot 0 of st-A and one on its slot 1;
    every other cell two."""
    db, _, _ = _stored_study(tmp_path, [("st-A", 0), ("st-B", 0), ("st-A", 1)], moved=1)
    report = _zorvcap_grr(db, "slot")
    assert report["measurements"] == []
    assert report["refused"] == [{"measurement": "m0",
                                  "reason": "unbalanced: part P0 has 2 trials on st-B/slot 0, part P0 3 on st-A/slot 0"}]
    with zorv.results.open(db) as results:
        with pytest.raises(ValueError, match="part P0 has 1 on st-A/slot 1"):
            results.grr("m0", study="msa-1", appraiser="slot")
        with pytest.raises(ValueError, match="stations or slots"):
            results.grr("m0", study="msa-1", appraiser="board")
