"""`zorvcap test` with the example plan on the simulated physical module:
the bench module passes, alone and on four boards (serials read from the
modules), the defective one fails naming its defects, one focused past the
sweep fails its focus peak as not bracketed, a board that does not
answer fails its slot only, and every record is in the results database as
well as in its JSON (valid against the schema) and JUnit files. A database
that cannot take the record spools it (exit 7)."""
import hashlib
import json
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import time

from records_check import arguments, check_records, records, suites


class Tool:
    def __init__(self, a, out):
        self.tool, self.plan, self.out = a.tool, a.plan, out
        self.sim = pathlib.Path(a.sim)
        self.db = out / "results.db"
        self.env = dict(os.environ, XDG_DATA_HOME=str(out / "data"))
        self.plan_hash = hashlib.sha256(pathlib.Path(a.plan).read_bytes()).hexdigest()

    def test(self, config, folder, extra, expect, results=None):
        args = [self.tool, "test", self.plan, "-o", str(folder), "--junit", str(folder / "j.xml"),
                "--results", str(results or self.db)] + extra
        env = dict(self.env, ZORVSIM_CONFIG=str(config))
        p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
        assert p.returncode == expect, f"{args}: exit {p.returncode}, wanted {expect}\n{p.stdout}\n{p.stderr}"
        return p


def stored(db, run_id):
    with sqlite3.connect(db) as c:
        row = c.execute("SELECT serial, outcome FROM runs WHERE id = ?", (run_id,)).fetchone()
        n = c.execute("SELECT count(*) FROM measurements WHERE run_id = ?", (run_id,)).fetchone()[0]
    return row, n


def sources(db, run_id):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT board, slot, tool, library, board_library, settings_hash FROM runs WHERE id = ?",
                         (run_id,)).fetchone()


def software(s):
    return s["name"] + (" " + s["version"] if s["version"] else "")


def check_records_stored(t, found):
    for r in found:
        row, n = stored(t.db, r["id"])
        assert row == (r["serial"], r["outcome"]), (row, r["outcome"])
        # The simulated board says its name and version; the store keeps what made the run.
        assert r["board"]["name"].startswith("Bench-") and r["software"]["board_library"]["name"] == "ZorvSim"
        assert r["software"]["board_library"]["version"]
        sw = r["software"]
        assert sources(t.db, r["id"]) == (r["board"]["name"], r["board"]["slot"], software(sw["tool"]),
                                          software(sw["library"]), software(sw["board_library"]),
                                          r["settings"]["sha256"])
        assert n == sum(len(p["measurements"]) for p in r["phases"])
        assert n > 0 or r["outcome"] == "ERROR"


def check_defect_list(r):
    """The record's defect list counts what the defect measurements count, each pixel once."""
    values = {m["name"]: m["value"] for ph in r["phases"] for m in ph["measurements"]}
    counted = sum(values.get(k, 0) for k in ("defects_hot", "defects_dead", "defects_stuck"))
    listed = r["defects"]["listed"]
    assert r["defects"]["found"] == counted, (r["defects"]["found"], counted)
    assert len(listed) == min(counted, 1000)
    assert len({(d["x"], d["y"], d["phase"]) for d in listed}) == len(listed)


def check_good(t, schema):
    folder = t.out / "good"
    p = t.test(t.sim / "bench-module.json", folder, [], 0)
    assert p.stdout.rstrip().splitlines()[-3] == "verdict: PASS", p.stdout
    (r,) = records(folder)
    assert r["serial"] == "ZM1080-000101" and r["outcome"] == "PASS"
    check_records([r], schema, t.plan_hash)
    check_records_stored(t, [r])
    check_defect_list(r)
    (suite,) = suites(folder / "j.xml").values()
    assert suite.get("failures") == "0" and suite.get("errors") == "0"
    check_focus_files(r, folder)


def check_focus_files(r, folder):
    """The record holds the through-focus curve, and the curve's SVG and the
    regions' overlay (a PNG) are among its attachments, as they hash."""
    (curve,) = r["focus_curves"]
    assert curve["phase"] == "focus" and len(curve["points"]) == 16, curve
    assert [p["code"] for p in curve["points"]] == list(range(32, 993, 64))
    names = {pathlib.Path(a["path"]).name.split("_", 2)[-1]: a for a in r["attachments"]}
    svg, png = names["focus_focus_curve.svg"], names["sharpness_overlay.png"]
    assert (folder / svg["path"]).read_text().startswith("<svg ")
    assert (folder / png["path"]).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    for a in (svg, png):
        assert hashlib.sha256((folder / a["path"]).read_bytes()).hexdigest() == a["sha256"]


def check_not_bracketed(t, schema):
    """A lens whose best focus lies past the example sweep's last code: the
    focus phase fails, its peak not bracketed, though the code is in limits."""
    folder = t.out / "not-bracketed"
    config = json.loads((t.sim / "bench-module.json").read_text())
    config["module"]["psf"]["focus_best_code"] = 1015
    path = t.out / "not-bracketed.json"
    path.write_text(json.dumps(config))
    p = t.test(path, folder, ["--serial", "SN-FOCUS"], 1)
    assert "peak not bracketed: the best code 992 is at the end of the sweep" in p.stdout, p.stdout
    (r,) = records(folder)
    check_records([r], schema, t.plan_hash)
    (focus,) = [ph for ph in r["phases"] if ph["name"] == "focus"]
    assert focus["outcome"] == "FAIL" and "peak not bracketed" in focus["error_text"], focus
    peak = next(m for m in focus["measurements"] if m["name"] == "focus_peak_code")
    assert peak["value"] == 992 and peak["outcome"] == "FAIL", peak


def check_defective(t, schema):
    folder = t.out / "defective"
    p = t.test(t.sim / "defective-module.json", folder, [], 1)
    verdict = next(l for l in p.stdout.splitlines() if l.startswith("verdict: "))
    assert verdict.startswith("verdict: FAIL (defects_"), verdict
    (r,) = records(folder)
    check_records([r], schema, t.plan_hash)
    check_records_stored(t, [r])
    check_defect_list(r)
    assert r["defects"]["found"] > 0
    failed = {m["name"] for ph in r["phases"] for m in ph["measurements"] if m["outcome"] == "FAIL"}
    assert failed and all(n.startswith("defect") for n in failed), failed
    failures = suites(folder / "j.xml")["ZM1080-000201"].findall("testcase/failure")
    assert {f.get("message").split()[0] for f in failures} == failed


def check_four_boards(t, schema, fault):
    folder = t.out / ("four-fault" if fault else "four")
    config = json.loads((t.sim / "bench-module.json").read_text())
    if fault:  # board 2's sensor answers at another slave address than the settings name
        config["boards"][2]["sensor"] = {"slave": 54}
    path = t.out / ("four-fault.json" if fault else "four.json")
    path.write_text(json.dumps(config))
    p = t.test(path, folder, ["-b", "0", "-b", "1", "-b", "2", "-b", "3"], 6 if fault else 0)
    found = {r["serial"]: r for r in records(folder)}
    serials = ["ZM1080-00010" + str(i) for i in range(1, 5)]
    outcomes = ["PASS", "PASS", "ERROR", "PASS"] if fault else ["PASS"] * 4
    if fault:  # no serial comes from a board that does not answer
        serials[2] = ""
    assert sorted(found) == sorted(serials), (sorted(found), p.stdout)
    assert [found[s]["outcome"] for s in serials] == outcomes, p.stdout
    check_records(found.values(), schema, t.plan_hash)
    check_records_stored(t, found.values())
    # The workers began their runs in the same database, none in the default one.
    assert not (t.out / "data" / "zorv" / "results.db").exists()
    for i, outcome in enumerate(outcomes):
        assert f"slot {i}  board {i}  serial {serials[i] or '?'}  {outcome}" in p.stdout, p.stdout


def check_spooled(t):
    folder = t.out / "spooled"
    not_db = t.out / "not-a-database"
    not_db.write_text("plain text\n")
    p = t.test(t.sim / "bench-module.json", folder, [], 7, results=not_db)
    (r,) = records(folder)
    spooled = t.out / "data" / "zorv" / "spool" / (r["id"] + ".json")
    assert spooled.is_file() and json.loads(spooled.read_text())["outcome"] == "PASS", p.stderr
    assert str(spooled) in p.stderr and not_db.read_text() == "plain text\n"


def rows(db):
    if not db.exists():
        return []
    try:
        with sqlite3.connect(db) as c:
            return c.execute("SELECT id, serial, outcome FROM runs").fetchall()
    except sqlite3.OperationalError:  # the tables are still being made
        return []


def workers(parent_pid):
    """The tool's workers, by board: their command lines name it after -b."""
    found = {}
    for task in pathlib.Path(f"/proc/{parent_pid}/task").iterdir():
        for pid in (task / "children").read_text().split():
            try:
                argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except FileNotFoundError:
                continue
            if b"-b" in argv:
                found[argv[argv.index(b"-b") + 1].decode()] = int(pid)
    return found


def start_four(t, name, extra):
    folder, db = t.out / name, t.out / (name + ".db")
    args = [t.tool, "test", t.plan, "-o", str(folder), "--results", str(db), "-b", "0", "-b", "1", "-b", "2",
            "-b", "3"] + extra
    env = dict(t.env, ZORVSIM_CONFIG=str(t.sim / "bench-module.json"))
    return subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True), folder, db


def wait_for_row(db, serial, proc):
    """Until the run of `serial` is begun (INCOMPLETE) in the database."""
    for _ in range(6000):
        if any(r[1] == serial and r[2] == "INCOMPLETE" for r in rows(db)):
            return
        assert proc.poll() is None, "the test ended before the run began"
        time.sleep(0.002)
    raise AssertionError(f"no run of {serial} begun")


def check_lost_worker(t, sig, serials):
    """A worker stopped (SIGSTOP: the watchdog ends it) or killed once its
    run has begun: its slot's record completes that run, same id and
    serial; the other slots run to their end; no row is left INCOMPLETE,
    none is added."""
    name = "worker-" + signal.Signals(sig).name.lower()
    extra = ["--worker-timeout", "2"] + [a for s in serials for a in ("--serial", s)]
    proc, folder, db = start_four(t, name, extra)
    wait_for_row(db, serials[1] if serials else "ZM1080-000102", proc)
    os.kill(workers(proc.pid)["1"], sig)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == (6 if sig == signal.SIGSTOP else 130), (proc.returncode, out, err)
    found = records(folder)
    stored = rows(db)
    assert len(found) == 4 and len(stored) == 4, (found, stored)
    assert sorted((r["id"], r["serial"], r["outcome"]) for r in found) == sorted(stored), (found, stored)
    lost = next(r for r in found if r["serial"] == (serials[1] if serials else "ZM1080-000102"))
    assert lost["outcome"] == ("ERROR" if sig == signal.SIGSTOP else "ABORTED"), lost
    if sig == signal.SIGSTOP:
        assert "stopped answering" in lost["phases"][-1]["error_text"], lost


def check_parent_killed(t):
    """The tool killed mid-run: its workers see it gone, end their runs
    (ABORTED, the camera off, or finished), keep their records in the
    folder and complete their rows; no hand-over file is left."""
    proc, folder, db = start_four(t, "parent-killed", [])
    wait_for_row(db, "ZM1080-000101", proc)
    children = list(workers(proc.pid).values())
    proc.kill()
    proc.communicate(timeout=60)
    for _ in range(3000):
        if not any(pathlib.Path(f"/proc/{pid}").exists() for pid in children):
            break
        time.sleep(0.01)
    found = records(folder)
    stored = rows(db)
    assert stored and all(r[2] != "INCOMPLETE" for r in stored), stored
    assert sorted((r["id"], r["serial"], r["outcome"]) for r in found) == sorted(stored), (found, stored)
    assert not [p for p in folder.iterdir() if p.name.startswith(".") and p.suffix == ".json"]


def main():
    a, out, schema = arguments("--sim")  # --sim: examples/sim
    t = Tool(a, out)
    check_good(t, schema)
    check_defective(t, schema)
    check_not_bracketed(t, schema)
    check_four_boards(t, schema, fault=False)
    check_four_boards(t, schema, fault=True)
    check_spooled(t)
    check_lost_worker(t, signal.SIGSTOP, [])
    check_lost_worker(t, signal.SIGKILL, ["SN-A", "SN-B", "SN-C", "SN-D"])
    check_parent_killed(t)
    print("zorvcap test on the simulated module: pass, fail, a faulted slot, spool, lost workers and parent")


if __name__ == "__main__":
    sys.exit(main())
