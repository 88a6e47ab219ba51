"""The example calibration plan with the tool on the simulated bench: the
four units calibrated, programmed and verified, a second run writing
nothing and passing, `zorvcap otp decode` giving back what the records
hold; a unit whose memory holds another's data failing unwritten; a power
loss in the middle of a page an ERROR whose record shows the page cut; the
golden reference made again from the golden modules, and refused by a
plan it was not made with."""
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

from records_check import arguments, check_records, records

SERIALS = ["ZM1080-000101", "ZM1080-000102", "ZM1080-000103", "ZM1080-000104"]


class Tool:
    def __init__(self, a, out):
        self.tool, self.plan, self.out = a.tool, pathlib.Path(a.plan), out
        self.sim = pathlib.Path(a.sim)
        self.settings = self.plan.parent.parent / "sensor-1920x1080.ini"
        self.plan_hash = hashlib.sha256(self.plan.read_bytes()).hexdigest()

    def config(self, name, **extra):
        """The bench configuration with a memory state file of its own."""
        c = json.loads((self.sim / "bench-module.json").read_text())
        c["otp_state_file"] = str(self.out / f"{name}-otp.json")
        c.update(extra)
        path = self.out / f"{name}.json"
        path.write_text(json.dumps(c))
        return path

    def run(self, config, args, expect):
        env = dict(os.environ, ZORVSIM_CONFIG=str(config), XDG_DATA_HOME=str(self.out / "data"))
        p = subprocess.run([self.tool] + args, env=env, capture_output=True, text=True, timeout=600)
        assert p.returncode == expect, f"{args}: exit {p.returncode}, wanted {expect}\n{p.stdout}\n{p.stderr}"
        return p

    def test(self, config, folder, boards, expect, plan=None):
        args = ["test", str(plan or self.plan), "-o", str(folder), "--results", str(self.out / "results.db")]
        for b in boards:
            args += ["-b", str(b)]
        return self.run(config, args, expect)


def phase(r, name):
    return next(p for p in r["phases"] if p["name"] == name)


def value(r, name):
    return next(m["value"] for p in r["phases"] for m in p["measurements"] if m["name"] == name)


def fields(otp):
    return {f["name"]: f["value"] for f in otp}


def check_programmed(t, schema):
    """Four units programmed, then tested again: nothing written, PASS;
    each memory decodes to the values its first record holds."""
    config = t.config("bench")
    first = t.out / "first"
    t.test(config, first, [0, 1, 2, 3], 0)
    found = records(first)
    check_records(found, schema, t.plan_hash)
    assert sorted(r["serial"] for r in found) == SERIALS
    for r in found:
        assert r["outcome"] == "PASS", r["serial"]
        (otp,) = r["otp"]
        assert otp["state"] == "programmed" and len(otp["pages_written"]) == 32, otp["detail"]
        assert all(c["stored"] == c["computed"] == c["image"] for c in otp["checksums"])
        assert otp["memory"] == otp["image"]
        assert r["golden"]["sha256"] == hashlib.sha256((t.plan.parent / "module-1080p-golden.json").read_bytes()).hexdigest()
        stored = fields(otp["fields"])
        # The record's measurements are the figures as stored.
        assert stored["wb_ratios"][:2] == [value(r, "wb_r_gr"), value(r, "wb_b_gr")], (stored["wb_ratios"], r["serial"])
        assert stored["oc_x"] == value(r, "optical_centre_x") and stored["focus_code"] == value(r, "focus_code")
        assert stored["defect_count"] == value(r, "defect_count") and stored["serial"] == r["serial"]
        assert value(r, "residual_shading.R") < 1 and value(r, "residual_wb.B") < 1
    # The four are four units: their white balance differs.
    assert len({tuple(fields(r["otp"][0]["fields"])["wb_ratios"]) for r in found}) == 4

    again = t.out / "again"
    t.test(config, again, [0, 1, 2, 3], 0)
    for r in records(again):
        (otp,) = r["otp"]
        assert r["outcome"] == "PASS" and otp["state"] == "unchanged" and otp["pages_written"] == [], otp["detail"]

    by_serial = {r["serial"]: r for r in found}
    for board in range(4):
        p = t.run(config, ["otp", "decode", str(t.settings), "--plan", str(t.plan), "-b", str(board), "--json"], 0)
        decoded = json.loads(p.stdout)
        assert decoded["ok"]
        got = {f["name"]: f["value"] for f in decoded["fields"]}
        want = fields(by_serial[got["serial"]]["otp"][0]["fields"])
        assert got == want, [k for k in want if got.get(k) != want[k]]
    return config


def check_other_data(t, config):
    """A unit whose memory holds another unit's calibration (checksums good)
    fails without a write, naming the field, and the memory stays as it was."""
    state = json.loads(pathlib.Path(json.loads(config.read_text())["otp_state_file"]).read_text())
    swapped = t.config("swapped")
    state["otp"][SERIALS[0]] = state["otp"][SERIALS[1]]
    pathlib.Path(json.loads(swapped.read_text())["otp_state_file"]).write_text(json.dumps(state))
    before = pathlib.Path(json.loads(swapped.read_text())["otp_state_file"]).read_text()
    folder = t.out / "swapped-run"
    t.test(swapped, folder, [0], 1)
    (r,) = records(folder)
    (otp,) = r["otp"]
    assert r["outcome"] == "FAIL" and otp["state"] == "refused" and otp["pages_written"] == [], otp
    assert otp["differing_field"], otp
    assert phase(r, "verify")["outcome"] == "SKIPPED"
    assert json.loads(pathlib.Path(json.loads(swapped.read_text())["otp_state_file"]).read_text()) == json.loads(before)


def check_power_loss(t):
    """The supply lost in the fourth page's program: ERROR, the record
    keeping the memory with that page cut; never PASS."""
    cut = t.config("cut", faults=[{"function": "otp_program", "how": "from", "n": 4, "bytes": 20, "cut": "power"}])
    folder = t.out / "cut-run"
    t.test(cut, folder, [0], 6)
    (r,) = records(folder)
    (otp,) = r["otp"]
    assert r["outcome"] == "ERROR" and phase(r, "program")["outcome"] == "ERROR", otp
    assert otp["pages_written"] == [0, 1, 2, 3], otp["pages_written"]  # the fourth cut
    memory, image = bytes.fromhex(otp["memory"]), bytes.fromhex(otp["image"])
    assert memory[:3 * 64] == image[:3 * 64]
    page = memory[3 * 64:4 * 64]
    assert page != image[3 * 64:4 * 64] and page[:20] == image[3 * 64:3 * 64 + 20], page.hex()
    assert "page 3" in phase(r, "program")["error_text"], phase(r, "program")["error_text"]


def check_golden(t):
    """The reference made again from the golden modules: the example's plan
    and serials, ratios within their spread of the example's; a plan
    changed since, or a missing reference, is refused before any board."""
    golden = t.sim / "golden-modules.json"
    made = t.out / "golden.json"
    p = t.run(golden, ["golden", str(t.plan), "-b", "0", "-b", "1", "-b", "2", "-o", str(made)], 0)
    assert "golden: 3 modules" in p.stdout, p.stdout
    new, kept = json.loads(made.read_text()), json.loads((t.plan.parent / "module-1080p-golden.json").read_text())
    assert new["plan_hash"] == kept["plan_hash"] == t.plan_hash, "examples/plans/module-1080p-golden.json is stale"
    assert [m["serial"] for m in new["modules"]] == [m["serial"] for m in kept["modules"]]
    for k in ("wb_r_gr", "wb_b_gr", "wb_gb_gr"):
        assert abs(new["mean"][k] / kept["mean"][k] - 1) < 0.005, (k, new["mean"][k], kept["mean"][k])
    # A bench unit is no golden module: nothing written.
    t.run(t.config("nogolden"), ["golden", str(t.plan), "-o", str(t.out / "none.json")], 1)
    assert not (t.out / "none.json").exists()

    copy = t.out / "changed"
    copy.mkdir()
    shutil.copy(t.plan.parent / "module-1080p-golden.json", copy)
    text = t.plan.read_text().replace('settings = "../sensor-1920x1080.ini"', f'settings = "{t.settings}"')
    (copy / "plan.toml").write_text(text.replace("high = 150", "high = 140"))
    p = t.test(t.config("changed"), copy / "out", [0], 3, plan=copy / "plan.toml")
    assert "was made with another plan" in p.stderr and not (copy / "out").exists() or not list((copy / "out").glob("*.json")), p.stderr
    (copy / "module-1080p-golden.json").unlink()
    p = t.test(t.config("changed"), copy / "out", [0], 3, plan=copy / "plan.toml")
    assert "cannot be read (make it with zorvcap golden)" in p.stderr, p.stderr


def main():
    a, out, schema = arguments("--sim")  # --plan: the calibration example; --sim: examples/sim
    t = Tool(a, out)
    config = check_programmed(t, schema)
    check_other_data(t, config)
    check_power_loss(t)
    check_golden(t)
    print("zorvcap test calibrating on the simulated bench: programmed, unchanged, decoded, refused, cut, golden")


if __name__ == "__main__":
    sys.exit(main())
