"""The results store across processes: eight writers at once lose nothing,
and a writer killed mid-way leaves runs that are incomplete or whole, never
half a measurement set shown as done.

Usage: processes_test.py DRIVER WORKDIR [EMULATOR...]
Exits 0 when every check passed, 1 on a failure, 77 when nothing could run."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

WRITERS = 8
RUNS_EACH = 100


def main():
    driver, work = sys.argv[1], sys.argv[2]
    prefix = [a for a in sys.argv[3:] if a]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []
    for check in (concurrent_writers, concurrent_writers_postgres, concurrent_syncs, killed_while_waiting,
                  killed_while_writing):
        if prefix and check in (killed_while_waiting, killed_while_writing):
            print(f"skipped {check.__name__}: a killed emulator says nothing of the store")
            continue
        try:
            check(prefix + [driver], work)
            print(f"ok {check.__name__}")
        except AssertionError as e:
            print(f"FAILED {check.__name__}: {e}")
            failures.append(check.__name__)
    return 1 if failures else 0


def counts(cmd, db):
    out = subprocess.run(cmd + ["count", db], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def concurrent_writers(cmd, work, db=None):
    db, spool = db or os.path.join(work, "many.db"), os.path.join(work, "many-spool")
    writers = [subprocess.Popen(cmd + ["write", db, spool, str(RUNS_EACH), str(seed)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
               for seed in range(WRITERS)]
    for w in writers:
        _, err = w.communicate(timeout=600)
        assert w.returncode == 0, f"a writer exited {w.returncode}: {err.strip()}"
        assert err == "", f"a writer complained: {err.strip()}"
    c = counts(cmd, db)
    assert c["runs"] == WRITERS * RUNS_EACH, c
    assert c["incomplete"] == 0 and c["partial"] == 0, c
    assert not os.path.exists(spool) or os.listdir(spool) == [], os.listdir(spool)


def concurrent_syncs(cmd, work):
    """Two syncs of one spool at once: each record stored once, neither complains."""
    db, spool = os.path.join(work, "synced.db"), os.path.join(work, "sync-spool")
    unusable = os.path.join(work, "a-folder")
    os.makedirs(unusable)
    subprocess.run(cmd + ["write", unusable, spool, "200"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)
    assert len(os.listdir(spool)) == 200, len(os.listdir(spool))
    counts(cmd, db)  # the schema made before the race, as a station's first run makes it
    syncs = [subprocess.Popen(cmd + ["sync", db, spool], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for _ in range(2)]
    synced = 0
    for s in syncs:
        out, err = s.communicate(timeout=600)
        assert s.returncode == 0, f"a sync exited {s.returncode}: {err.strip()}"
        assert err == "", f"a sync complained: {err.strip()}"
        synced += int(out.split()[1])
    # Windows renames an open file, not a name, so there both may count one record.
    windows = cmd[-1].endswith(".exe")
    assert synced == 200 or (windows and synced > 200), synced
    assert counts(cmd, db)["runs"] == 200
    assert os.listdir(spool) == [], os.listdir(spool)


def concurrent_writers_postgres(cmd, work):
    """The same against the test server, in a database of its own."""
    name = "zorv_many_" + str(os.getpid())
    made = subprocess.run(cmd + ["createdb", name], capture_output=True, text=True, timeout=60)
    if made.returncode == 77:
        print("  (no PostgreSQL test server, or no PostgreSQL support in this build)")
        return
    assert made.returncode == 0, made.stderr
    try:
        concurrent_writers(cmd, work, made.stdout.strip())
    finally:
        subprocess.run(cmd + ["dropdb", name], timeout=60)


def killed_while_waiting(cmd, work):
    db, spool = os.path.join(work, "hang.db"), os.path.join(work, "hang-spool")
    proc = subprocess.Popen(cmd + ["hang", db, spool], stdout=subprocess.PIPE, text=True)
    run_id = proc.stdout.readline().strip()
    proc.send_signal(signal.SIGKILL)
    proc.wait(timeout=30)
    out = subprocess.run(cmd + ["show", db, run_id], capture_output=True, text=True, timeout=60)
    run = json.loads(out.stdout)
    assert run is not None, f"run {run_id} missing"
    assert run["outcome"] == "INCOMPLETE" and run["phases"] == [], run
    report = subprocess.run(cmd + ["report", db, "json"], capture_output=True, text=True, timeout=60)
    rows = json.loads(report.stdout)["yield"]
    assert sum(r["incomplete"] for r in rows) == 1, rows
    assert all(r["yield"] is None for r in rows), rows


def killed_while_writing(cmd, work):
    db, spool = os.path.join(work, "kill.db"), os.path.join(work, "kill-spool")
    for attempt in range(5):
        proc = subprocess.Popen(cmd + ["write", db, spool, "1000000", str(attempt)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.2 + 0.1 * attempt)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=30)
    c = counts(cmd, db)
    assert c["runs"] > 0, c
    assert c["partial"] == 0 and c["incomplete_with_measurements"] == 0, c
    assert c["incomplete"] <= 5, c


if __name__ == "__main__":
    sys.exit(main())
