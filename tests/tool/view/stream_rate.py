"""Frames a second the view's stream delivers from the paced simulated board
at 1920 x 1080 and 60 frames a second, with the view on the given cores, and
the sensor frames its grab loop missed meanwhile. Prints one ratio line for
bench/compare.sh: delivered frames a second / 30 (goal >= 1, 0 missed)."""
import argparse
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_run import ViewRun  # noqa: E402
from server_test import PartReader  # noqa: E402


def sixty_fps_settings(source, folder):
    """The settings with a frame length of 562 lines: 60 frames a second."""
    text = open(source).read()
    text, n = re.subn(r"^0x2206,0x04", "0x2206,0x02", text, flags=re.M)
    text, m = re.subn(r"^0x2207,0x65", "0x2207,0x32", text, flags=re.M)
    if n != 1 or m != 1:
        sys.exit("stream_rate: frame length lines not found in " + source)
    path = os.path.join(folder, "sensor-60fps.ini")
    open(path, "w").write(text)
    return path


def status(run):
    with socket.create_connection(("127.0.0.1", run.port), timeout=10) as s:
        s.sendall(("GET /api/status?token=%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                   % (run.token, run.hostport)).encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return json.loads(data.partition(b"\r\n\r\n")[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--cores", default="0,1")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="zorv-view-rate-")
    try:
        settings = sixty_fps_settings(args.settings, folder)
        taskset = shutil.which("taskset")
        launcher = [taskset, "-c", args.cores] if taskset and args.cores else []
        run = ViewRun(args.tool, settings, folder, launcher=launcher)
        try:
            sock = socket.create_connection(("127.0.0.1", run.port), timeout=30)
            sock.sendall(("GET /stream?token=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (run.token, run.hostport)).encode())
            reader = PartReader(sock)
            end_warmup = time.monotonic() + 1.0
            while time.monotonic() < end_warmup:
                reader.part()
            before = status(run)
            first, _ = reader.part()
            start = time.monotonic()
            parts = 0
            while time.monotonic() - start < args.seconds:
                last, _ = reader.part()
                parts += 1
            elapsed = time.monotonic() - start
            after = status(run)
            sock.close()
        finally:
            run.interrupt()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    delivered = parts / elapsed
    missed = after["missed"] - before["missed"]
    cores = len(args.cores.split(",")) if launcher else os.cpu_count()
    ratio = delivered / 30.0
    met = ratio >= 1.0 and missed == 0 and after["failedGrabs"] == 0
    print("ratio %-9s %6.3f  view frames delivered a second / 30: %.1f fps of the sensor's %.1f at 1920x1080 "
          "on %d cores, %d sensor frames missed by the grab loop (goal >= 1.00, 0 missed) %s"
          % ("view", ratio, delivered, after["sensorRate"], cores, missed, "met" if met else "MISSED"))


if __name__ == "__main__":
    main()
