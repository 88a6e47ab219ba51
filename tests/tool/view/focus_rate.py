"""The focus aid's live MTF50 readouts a second at 1920 x 1080 on the paced
simulated bench module (its slanted-edge chart, 60 frames a second, the
example plan's regions), with the view on the given cores and the stream
read as the page reads it; and what the stream delivered and the grab loop
missed meanwhile. Prints one ratio line for bench/compare.sh: readouts a
second / 10 (goal >= 1, the stream at the sensor's rate, 0 missed)."""
import argparse
import json
import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_run import ViewRun  # noqa: E402
from server_test import PartReader  # noqa: E402
from stream_rate import sixty_fps_settings  # noqa: E402


def get(run, path):
    with socket.create_connection(("127.0.0.1", run.port), timeout=10) as s:
        s.sendall(("GET %s?token=%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                   % (path, run.token, run.hostport)).encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return json.loads(data.partition(b"\r\n\r\n")[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--plan", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--cores", default="0,1")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="zorv-focus-rate-")
    try:
        settings = sixty_fps_settings(args.settings, folder)
        sim = json.load(open(args.module))
        sim["module"]["scene"] = "slanted_edge"
        taskset = shutil.which("taskset")
        launcher = [taskset, "-c", args.cores] if taskset and args.cores else []
        run = ViewRun(args.tool, settings, folder, launcher=launcher, sim=sim,
                      extra=["--plan", os.path.abspath(args.plan)])
        try:
            sock = socket.create_connection(("127.0.0.1", run.port), timeout=30)
            sock.sendall(("GET /stream?token=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (run.token, run.hostport)).encode())
            reader = PartReader(sock)
            end_warmup = time.monotonic() + 1.5
            while time.monotonic() < end_warmup:
                reader.part()
            before, focus_before = get(run, "/api/status"), get(run, "/api/focus")
            start = time.monotonic()
            parts = 0
            while time.monotonic() - start < args.seconds:
                reader.part()
                parts += 1
            elapsed = time.monotonic() - start
            after, focus_after = get(run, "/api/status"), get(run, "/api/focus")
            sock.close()
        finally:
            run.interrupt()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    readouts = (focus_after["readouts"] - focus_before["readouts"]) / elapsed
    measured = sum(r["mtf50"] is not None for r in focus_after["regions"])
    delivered = parts / elapsed
    missed = after["missed"] - before["missed"]
    cores = len(args.cores.split(",")) if launcher else os.cpu_count()
    ratio = readouts / 10.0
    met = ratio >= 1.0 and missed == 0 and after["failedGrabs"] == 0 and delivered >= 0.95 * after["sensorRate"]
    print("ratio %-9s %6.3f  live MTF50 readouts a second / 10: %.1f a second of %d regions (%d measured), "
          "%.1f ms each, at 1920x1080 on %d cores; the stream meanwhile %.1f fps of the sensor's %.1f, "
          "%d sensor frames missed (goal >= 1.00, the stream at the sensor's rate, 0 missed) %s"
          % ("focus-aid", ratio, readouts, len(focus_after["regions"]), measured, focus_after["busyMs"], cores,
             delivered, after["sensorRate"], missed, "met" if met else "MISSED"))


if __name__ == "__main__":
    main()
