"""Ctrl-C (SIGINT) and SIGTERM to a running characterization, from outside:
exit 130, the camera closed, and neither the JSON file, the report nor the
stack (nor its hidden folder) left behind."""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zorvcap", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--workdir", required=True)
    a = p.parse_args()
    # Paced at the sensor's rate, so the run is still going when the signal comes.
    config = json.load(open(a.config))
    config["pacing"] = True
    paced = a.workdir + "-paced.json"
    with open(paced, "w") as f:
        json.dump(config, f)
    for sig in (signal.SIGINT, signal.SIGTERM):
        shutil.rmtree(a.workdir, ignore_errors=True)
        os.makedirs(a.workdir)
        out = os.path.join(a.workdir, "out")
        run = subprocess.Popen([a.zorvcap, "characterize", a.settings, "--json", out + ".json", "--report", out + ".html",
                                "--stack", out + "-stack"], env=dict(os.environ, ZORVSIM_CONFIG=paced),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        for line in run.stderr:  # one line per part of the run when not on a terminal
            lines.append(line)
            if "bright sweep" in line:
                run.send_signal(sig)
                break
        rest = run.stderr.read()
        status = run.wait(timeout=120)
        if status != 130 or "nothing written" not in rest:
            raise AssertionError("%s: status %d, %r" % (sig.name, status, "".join(lines) + rest))
        left = os.listdir(a.workdir)
        if left:
            raise AssertionError("%s left %r" % (sig.name, left))
    print("stopped cleanly by SIGINT and SIGTERM")


if __name__ == "__main__":
    sys.exit(main())
