"""zorvcap results grr against a NumPy computation of the same crossed ANOVA.

A designed study: 10 parts, 3 trials, and appraisers with known part,
appraiser, interaction and repeatability spreads; one measurement with a
strong interaction, one with none at all (so it is pooled), one constant
(refused: no spread). Each case lays the appraisers out on stations and
slots and reports them by `--appraiser`: 3 stations; the 4 slots of 2
stations, slot 0 and 1 of each (slots of different stations are different
appraisers); and those same runs by station, 2 appraisers of 6 trials.
The records go in through the store's own writer (results_driver import);
the figures come out of the tool's JSON.

usage: grr_check.py ZORVCAP RESULTS_DRIVER WORKDIR [EMULATOR...]
"""
import json
import math
import os
import subprocess
import sys

import numpy as np

PARTS, TRIALS = 10, 3

# --appraiser, each designed appraiser's (station, slot), and the appraisers
# the tool must report: the design's own, or its stations' (their slots'
# trials together).
CASES = [
    ("station", [("st0", 0), ("st1", 0), ("st2", 0)], ["st0", "st1", "st2"]),
    ("slot", [("st0", 0), ("st0", 1), ("st1", 0), ("st1", 1)],
     ["st0/slot 0", "st0/slot 1", "st1/slot 0", "st1/slot 1"]),
    ("station", [("st0", 0), ("st0", 1), ("st1", 0), ("st1", 1)], ["st0", "st1"]),
]


def designed(appraisers, seed=7):
    rng = np.random.default_rng(seed)
    part = rng.normal(0, 2.0, PARTS)
    appraiser = np.array([-0.4, 0.1, 0.3, -0.2])[:appraisers]
    interaction = rng.normal(0, 0.8, (PARTS, appraisers))
    noise = rng.normal(0, 0.3, (PARTS, appraisers, TRIALS))
    strong = 50 + part[:, None, None] + appraiser[None, :, None] + interaction[:, :, None] + noise
    # No interaction at all, and trials whose cell means are exactly part + appraiser.
    within = noise - noise.mean(axis=2, keepdims=True)
    none = 20 + part[:, None, None] + appraiser[None, :, None] + within
    return {"level": strong, "offset": none}


def as_reported(x, places, names):
    """The designed [part, appraiser, trial] values as the tool's appraisers
    hold them: those of one reported appraiser side by side as its trials."""
    def name(place):
        return place[0] + "/slot %d" % place[1] if "/" in names[0] else place[0]
    return np.stack([np.concatenate([x[:, j, :] for j, place in enumerate(places) if name(place) == n], axis=1)
                     for n in names], axis=1)


def anova(x, low, high):
    p, o, r = x.shape
    grand = x.mean()
    pm, om, cm = x.mean(axis=(1, 2)), x.mean(axis=(0, 2)), x.mean(axis=2)
    ss_p = o * r * ((pm - grand) ** 2).sum()
    ss_o = p * r * ((om - grand) ** 2).sum()
    ss_po = r * ((cm - pm[:, None] - om[None, :] + grand) ** 2).sum()
    ss_t = ((x - grand) ** 2).sum()
    ss_e = ss_t - ss_p - ss_o - ss_po
    df_p, df_o, df_po, df_e = p - 1, o - 1, (p - 1) * (o - 1), p * o * (r - 1)
    ms_p, ms_o, ms_po, ms_e = ss_p / df_p, ss_o / df_o, ss_po / df_po, ss_e / df_e
    f = ms_po / ms_e
    return dict(ss_p=ss_p, ss_o=ss_o, ss_po=ss_po, ss_e=ss_e, ss_t=ss_t, ms_p=ms_p, ms_o=ms_o, ms_po=ms_po,
                ms_e=ms_e, f=f, df_po=df_po, df_e=df_e, p=p, o=o, r=r, low=low, high=high)


def components(a, pooled):
    p, o, r = a["p"], a["o"], a["r"]
    if pooled:
        ms = (a["ss_po"] + a["ss_e"]) / (a["df_po"] + a["df_e"])
        e, po, against = ms, 0.0, ms
    else:
        e, po, against = a["ms_e"], max(0.0, (a["ms_po"] - a["ms_e"]) / r), a["ms_po"]
    op = max(0.0, (a["ms_o"] - against) / (p * r))
    part = max(0.0, (a["ms_p"] - against) / (o * r))
    grr = e + op + po
    total = grr + part
    return dict(repeatability=e, appraiser=op, interaction=po, reproducibility=op + po, grr=grr, part=part,
                total=total, pct_total=100 * math.sqrt(grr / total),
                pct_tol=100 * 6 * math.sqrt(grr) / (a["high"] - a["low"]),
                ndc=math.floor(1.41 * math.sqrt(part) / math.sqrt(grr)))


def records(data, places):
    lines, n = [], 0
    for i in range(PARTS):
        for j, (station, slot) in enumerate(places):
            for k in range(TRIALS):
                n += 1
                when = "2026-12-%02dT%02d:%02d:00.000Z" % (1 + k, 8 + j, i)
                measures = [
                    {"name": "level", "value": float(data["level"][i, j, k]), "units": "DN", "low": 40.0,
                     "high": 60.0, "outcome": "PASS"},
                    {"name": "offset", "value": float(data["offset"][i, j, k]), "units": "DN", "low": 10.0,
                     "high": 30.0, "outcome": "PASS"},
                    {"name": "constant", "value": 3.0, "units": "DN", "low": 0.0, "high": 10.0, "outcome": "PASS"},
                ]
                lines.append(json.dumps({
                    "id": "00000000-0000-4000-8000-%012d" % n, "serial": "SN-%02d" % i, "station": station,
                    "plan_name": "module", "plan_hash": "abc", "started_at": when,
                    "ended_at": when, "outcome": "PASS", "study": "msa-1",
                    "board": {"name": "board-%d" % slot, "slot": slot},
                    "phases": [{"name": "optics", "outcome": "PASS", "measurements": measures}],
                    "attachments": []}))
    return "\n".join(lines) + "\n"


def close(a, b, what, rel=1e-9):
    assert math.isclose(a, b, rel_tol=rel, abs_tol=1e-12), f"{what}: tool {a} numpy {b}"


def check(zorvcap, driver, work, emulator, case):
    kind, places, names = CASES[case]
    db = os.path.join(work, "grr-%d.db" % case)
    if os.path.exists(db):
        os.remove(db)
    data = designed(len(places))
    path = os.path.join(work, "study-%d.jsonl" % case)
    with open(path, "w", encoding="utf-8") as f:
        f.write(records(data, places))
    subprocess.run(emulator + [driver, "import", db, path], check=True)
    out = subprocess.run(emulator + [zorvcap, "results", "grr", "--study", "msa-1", "--appraiser", kind, "--json",
                                     "--results", db], check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    assert (report["appraiser"], report["appraiser_names"]) == (kind, names), (case, report["appraiser_names"])
    by_name = {m["measurement"]: m for m in report["measurements"]}
    assert set(by_name) == {"level", "offset"}, by_name.keys()
    assert [r["measurement"] for r in report["refused"]] == ["constant"], report["refused"]
    for name, low, high, pooled in [("level", 40.0, 60.0, False), ("offset", 10.0, 30.0, True)]:
        got = by_name[name]
        x = as_reported(data[name], places, names)
        name = "case %d %s" % (case, name)
        assert (got["parts"], got["appraisers"], got["trials"]) == x.shape, (name, x.shape)
        a = anova(x, low, high)
        assert got["pooled"] == pooled, f"{name}: pooled {got['pooled']}, F {a['f']}"
        close(got["anova"]["part"]["ss"], a["ss_p"], name + " SS part")
        close(got["anova"]["appraiser"]["ss"], a["ss_o"], name + " SS appraiser")
        close(got["anova"]["interaction"]["ss"] + 1, a["ss_po"] + 1, name + " SS interaction")
        close(got["anova"]["error"]["ss"], a["ss_e"], name + " SS error", 1e-7)
        close(got["anova"]["total"]["ss"], a["ss_t"], name + " SS total")
        close(got["interaction_f"] + 1, a["f"] + 1, name + " F")
        c = components(a, pooled)
        v = got["variance"]
        for key in ["repeatability", "appraiser", "interaction", "reproducibility", "grr", "part", "total"]:
            close(v[key] + 1, c[key] + 1, f"{name} variance {key}", 1e-7)
        close(got["percent_grr_of_total"], c["pct_total"], name + " %GRR total", 1e-7)
        close(got["percent_grr_of_tolerance"], c["pct_tol"], name + " %GRR tolerance", 1e-7)
        assert got["ndc"] == c["ndc"], (name, got["ndc"], c["ndc"])
        band = "acceptable" if c["pct_tol"] < 10 else "conditional" if c["pct_tol"] <= 30 else "not acceptable"
        assert got["verdict"] == band, (name, got["verdict"], band)
    return {n: round(by_name[n]["percent_grr_of_tolerance"], 2) for n in by_name}


def main():
    zorvcap, driver, work = sys.argv[1:4]
    emulator = sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    for case, (kind, _, names) in enumerate(CASES):
        print("ok: gauge study by %s (%d appraisers) equals the NumPy ANOVA:" % (kind, len(names)),
              check(zorvcap, driver, work, emulator, case))
    return 0


if __name__ == "__main__":
    sys.exit(main())
