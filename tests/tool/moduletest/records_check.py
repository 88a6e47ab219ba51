"""The records of `zorvcap test` as others read them: every JSON record
valid against the module's JSON Schema, the plan hash the plan file's
SHA-256, and the JUnit file parsed as XML with a suite per run, a failure
per failed measurement and an error per board fault. Runs the command with
fake boards (the fake worker), alone and four side by side."""
import argparse
import hashlib
import json
import pathlib
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

import jsonschema


def run(args, expect):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    assert p.returncode == expect, f"{args}: exit {p.returncode}, wanted {expect}\n{p.stdout}\n{p.stderr}"
    return p.stdout


_FILES = {}  # record id -> the record's file, for the paths it holds


def records(folder):
    found = []
    for f in sorted(folder.glob("*.json")):
        doc = json.loads(f.read_text())
        if "id" not in doc:
            continue  # an attachment: a calibration's figures
        found.append(doc)
        _FILES[found[-1]["id"]] = f
    return found


def sha256_of(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def check_paths(r):
    """Every path is relative to the record, with '/', and names the file whose hash it gives."""
    beside = _FILES[r["id"]].parent
    named = [(a["path"], a["sha256"]) for a in r["attachments"]]
    named += [(r["plan"]["path"], r["plan_hash"])]
    if r["settings"]["sha256"] is not None:
        named += [(r["settings"]["path"], r["settings"]["sha256"])]
    if "golden" in r:
        named += [(r["golden"]["path"], r["golden"]["sha256"])]
    for path, digest in named:
        assert "\\" not in path and not pathlib.PurePosixPath(path).is_absolute(), path
        assert sha256_of(beside / path) == digest, path
    assert r["plan"]["sha256"] == r["plan_hash"]


def check_times(r):
    """Phases in the plan's order of time, each attempt within the run; the skipped ones listed."""
    assert r["skipped_phases"] == [p["name"] for p in r["phases"] if p["outcome"] == "SKIPPED"]
    last = r["started_at"]
    for p in r["phases"]:
        if p["outcome"] == "SKIPPED":
            continue
        assert p["attempts"] == 1 + len(p["earlier_attempts"]), p["name"]
        for a in p["earlier_attempts"] + [p]:
            assert last <= a["started_at"] <= a["ended_at"] <= r["ended_at"], (p["name"], last, a)
            last = a["ended_at"]


def check_records(found, schema, plan_hash):
    validator = jsonschema.Draft7Validator(schema)
    for r in found:
        errors = sorted(validator.iter_errors(r), key=str)
        assert not errors, f"record of {r.get('serial')} invalid: {[e.message for e in errors]}"
        assert r["plan_hash"] == plan_hash
        check_paths(r)
        check_times(r)
        assert r["software"]["tool"]["name"] == "zorvcap"
        assert r["defects"]["found"] >= len(r["defects"]["listed"])


def suites(junit):
    root = ET.parse(junit).getroot()
    assert root.tag == "testsuites"
    return {s.get("name").split()[0]: s for s in root.findall("testsuite")}


def by_serial_props(junit):
    return {serial: suite.find("properties") for serial, suite in suites(junit).items()}


def check_alone(tool, plan, schema, out):
    folder = out / "alone"
    stdout = run([tool, "test", plan, "-b", "good", "-o", str(folder), "--junit", str(folder / "j.xml")], 0)
    assert "verdict: PASS" in stdout
    found = records(folder)
    assert len(found) == 1 and found[0]["outcome"] == "PASS"
    # 5 hot, 3 dead and 1 stuck pixel on the fake module, with the phase that found them.
    defects = found[0]["defects"]
    assert defects["found"] == 9 and [d["kind"] for d in defects["listed"]] == ["hot"] * 5 + ["dead"] * 3 + ["stuck"]
    assert {d["phase"] for d in defects["listed"]} <= {p["name"] for p in found[0]["phases"]}
    check_records(found, schema, hashlib.sha256(pathlib.Path(plan).read_bytes()).hexdigest())
    (suite,) = suites(folder / "j.xml").values()
    cases = suite.findall("testcase")
    assert int(suite.get("tests")) == len(cases) > 40
    assert suite.get("failures") == "0" and suite.get("errors") == "0"
    props = {p.get("name"): p.get("value") for p in suite.find("properties")}
    assert props["serial"] == "FAKE-good" and props["outcome"] == "PASS"


def check_side_by_side(tool, plan, schema, out):
    folder = out / "slots"
    boards = ["good", "defective", "fault", "marginal"]
    args = [tool, "test", plan, "-o", str(folder), "--junit", str(folder / "j.xml"), "--station", "line-1"]
    for b in boards:
        args += ["-b", b]
    stdout = run(args, 6)  # the fault is the worst outcome
    found = {r["serial"]: r for r in records(folder)}
    assert sorted(found) == sorted("FAKE-" + b for b in boards), stdout
    check_records(found.values(), schema, hashlib.sha256(pathlib.Path(plan).read_bytes()).hexdigest())
    assert [found["FAKE-" + b]["outcome"] for b in boards] == ["PASS", "FAIL", "ERROR", "PASS"]
    # Each in its slot, with the board's own name, at the station named.
    for slot, b in enumerate(boards):
        r = found["FAKE-" + b]
        assert r["board"] == {"name": "Fake-" + b, "slot": slot} and r["station"] == "line-1", r["board"]
        props = {p.get("name"): p.get("value") for p in by_serial_props(folder / "j.xml")["FAKE-" + b]}
        assert (props["board"], props["slot"]) == ("Fake-" + b, str(slot)), props
    by_serial = suites(folder / "j.xml")
    failures = by_serial["FAKE-defective"].findall("testcase/failure")
    assert len(failures) == 1 and "defects_hot" in failures[0].get("message")
    errors = by_serial["FAKE-fault"].findall("testcase/error")
    assert len(errors) == 1 and "board code -21" in errors[0].get("message")
    marginal = [c for c in by_serial["FAKE-marginal"].iter("system-out") if c.text.startswith("MARGINAL")]
    assert marginal


NO_EDGE_PLAN = """[plan]
name = "no-edge"
settings = "s.ini"
[region.centre]
x = 0.5
y = 0.5
size = 0.2
[region.blank]
x = 0.2
y = 0.2
size = 0.2
[[phase]]
name = "edge"
kind = "conditions"
scene = "slanted_edge"
light = 0.04
frames = 1
[[phase]]
name = "sharpness"
kind = "image"
on_fail = "%s"
  [[phase.measure]]
  name = "mtf50"
  units = "cy/px"
  regions = ["centre", "blank"]
  high = 1
[[phase]]
name = "power"
kind = "power"
  [[phase.measure]]
  name = "current_total"
  units = "mA"
  high = 1000
"""


def check_unmeasured(tool, schema, out):
    """A region with no edge: the measurement UNMEASURED with its reason, no
    board error, exit 8, every phase in the record (SKIPPED when the rule
    stops the run), and JUnit's error and skipped cases."""
    for rule, power in (("continue", "PASS"), ("stop", "SKIPPED")):
        folder = out / ("unmeasured-" + rule)
        folder.mkdir()
        plan = folder / "plan.toml"
        plan.write_text(NO_EDGE_PLAN % rule)
        stdout = run([tool, "test", str(plan), "-b", "good", "--serial", "SN-E", "-o", str(folder),
                      "--junit", str(folder / "j.xml")], 8)
        assert "verdict: UNMEASURED (mtf50.blank UNMEASURED)" in stdout, stdout
        (record,) = records(folder)
        check_records([record], schema, hashlib.sha256(plan.read_bytes()).hexdigest())
        assert record["outcome"] == "UNMEASURED"
        assert [p["name"] for p in record["phases"]] == ["edge", "sharpness", "power"]
        assert [p["outcome"] for p in record["phases"]] == ["PASS", "UNMEASURED", power]
        sharp = record["phases"][1]
        assert sharp["error_code"] is None and "no edge found across the region" in sharp["error_text"]
        blank = {m["name"]: m for m in sharp["measurements"]}["mtf50.blank"]
        assert blank["value"] is None and blank["outcome"] == "UNMEASURED"
        assert blank["reason"] == "no edge found across the region"
        if power == "SKIPPED":
            assert "sharpness ended UNMEASURED" in record["phases"][2]["error_text"]
        (suite,) = suites(folder / "j.xml").values()
        errors = suite.findall("testcase/error")
        assert [e.get("type") for e in errors] == ["UNMEASURED"] and "mtf50.blank" in errors[0].get("message")
        assert suite.get("errors") == "1" and suite.get("failures") == "0"
        assert suite.get("skipped") == ("1" if power == "SKIPPED" else "0")
        assert len(suite.findall("testcase/skipped")) == int(suite.get("skipped"))


def check_repeated(tool, schema, out):
    """A phase its rule runs again: every attempt in the record, each with its
    times and measurements, the last as the phase's own."""
    folder = out / "repeated"
    folder.mkdir()
    plan = folder / "plan.toml"
    plan.write_text((NO_EDGE_PLAN % "repeat").replace('on_fail = "repeat"', 'on_fail = "repeat"\nrepeat = 2'))
    run([tool, "test", str(plan), "-b", "good", "--serial", "SN-R", "-o", str(folder)], 8)
    (record,) = records(folder)
    check_records([record], schema, hashlib.sha256(plan.read_bytes()).hexdigest())
    sharp = record["phases"][1]
    assert sharp["attempts"] == 3 and len(sharp["earlier_attempts"]) == 2
    for a in sharp["earlier_attempts"]:
        assert a["outcome"] == "UNMEASURED"
        assert [m["name"] for m in a["measurements"]] == [m["name"] for m in sharp["measurements"]]
    # Its rule's default after the last attempt stops the run.
    assert record["skipped_phases"] == ["power"] and record["phases"][2]["attempts"] == 0


def check_refused_plan(tool, out):
    bad = out / "bad.toml"
    bad.write_text('[plan]\nname = "x"\nsettings = "s.ini"\n[[phase]]\nname = "p"\nkind = "bake"\n')
    p = subprocess.run([tool, "test", str(bad), "-b", "good", "-o", str(out / "bad")], capture_output=True, text=True)
    assert p.returncode == 2 and f"{bad}:6: unknown phase kind 'bake'" in p.stderr, p.stderr
    assert not (out / "bad").exists() or not list((out / "bad").glob("*.json"))


def arguments(*more):
    """--tool, --plan, --schema, --out and `more`; the output folder made empty, the schema checked."""
    ap = argparse.ArgumentParser()
    for name in ("--tool", "--plan", "--schema", "--out") + more:
        ap.add_argument(name, required=True)
    a = ap.parse_args()
    out = pathlib.Path(a.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    schema = json.loads(pathlib.Path(a.schema).read_text())
    jsonschema.Draft7Validator.check_schema(schema)
    return a, out, schema


def main():
    a, out, schema = arguments()
    check_alone(a.tool, a.plan, schema, out)
    check_side_by_side(a.tool, a.plan, schema, out)
    check_refused_plan(a.tool, out)
    check_unmeasured(a.tool, schema, out)
    check_repeated(a.tool, schema, out)
    print("records: JSON valid, JUnit parsed")


if __name__ == "__main__":
    sys.exit(main())
