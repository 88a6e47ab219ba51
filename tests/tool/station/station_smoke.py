"""`zorvcap station` served and driven by plain requests, natively or the
Windows build under Wine: the page and its script come only with the
token, a change only from the page's own origin; one slot scanned and
started gives a verdict equal to its record; Ctrl-C ends the station."""
import argparse
import json
import os
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_run import StationRun, world  # noqa: E402


def fail(message):
    raise AssertionError(message)


def status_of(request):
    try:
        with urllib.request.urlopen(request, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def post(run, path, body, origin=True):
    headers = {"Content-Type": "application/json"}
    if origin:
        headers["Origin"] = f"http://{run.hostport}"
    request = urllib.request.Request(f"http://{run.hostport}{path}?token={run.token}", data=json.dumps(body).encode(),
                                     headers=headers, method="POST")
    return status_of(request)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--plan", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--workdir", required=True)
    a = parser.parse_args()
    run = StationRun(a.tool, a.plan, world(a.sim), a.workdir, 1, emulator=a.emulator or None)
    try:
        if b"station.js" not in run.get("/"):
            fail("the page does not load its script")
        if b"api/start-all" not in run.get("/station.js"):
            fail("the script is not the station's")
        code, _ = status_of(f"http://{run.hostport}/api/state")
        if code not in (401, 403):
            fail(f"the state without the token: {code}")
        code, _ = post(run, "/api/scan", {"slot": 0, "serial": "SMOKE-1"}, origin=False)
        if code != 403:
            fail(f"a scan without the page's origin: {code}")
        for path, body in (("/api/scan", {"slot": 0, "serial": "SMOKE-1"}), ("/api/start", {"slot": 0})):
            code, text = post(run, path, body)
            if code != 200:
                fail(f"{path}: {code} {text}")
        code, _ = post(run, "/api/scan", {"slot": 7, "serial": "X"})
        if code != 400:
            fail(f"a slot that is not there: {code}")
        end = time.monotonic() + 240
        while True:
            s = run.state()["slots"][0]
            if s["status"] == "idle" and s["verdict"]:
                break
            if time.monotonic() > end:
                fail("no verdict: " + json.dumps(s))
            time.sleep(0.2)
        verdict = s["verdict"]
        record = None
        for name in os.listdir(run.out):
            if name.endswith(".json"):
                with open(os.path.join(run.out, name)) as f:
                    r = json.load(f)
                if r["id"] == verdict["id"]:
                    record = r
        if record is None or record["outcome"] != verdict["outcome"] or record["serial"] != "SMOKE-1":
            fail(f"the verdict {verdict} is not the record's {record}")
        if verdict["outcome"] != "PASS":
            fail(f"the bench module did not pass: {verdict}")
    finally:
        status = run.interrupt(120)
        print(run.output())
    if status != 0:
        fail(f"the station ended with {status}")
    print("station smoke: ok")


if __name__ == "__main__":
    main()
