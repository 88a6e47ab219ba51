"""Starting and stopping `zorvcap station` for the tests: four simulated
slots (a world from examples/sim with per-board changes), a free port, the
records and database in a folder of their own; natively or under Wine."""
import json
import os
import re
import signal
import subprocess
import threading
import urllib.request


class StationRun:
    def __init__(self, tool, plan, world, workdir, boards=4, emulator=None, env=None):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        config = os.path.join(workdir, "sim.json")
        with open(config, "w") as f:
            json.dump(world, f)
        environment = dict(os.environ if env is None else env)
        environment["ZORVSIM_CONFIG"] = config
        environment["XDG_DATA_HOME"] = os.path.join(workdir, "data")
        self.out = os.path.join(workdir, "records")
        self.db = os.path.join(workdir, "results.db")
        command = ([emulator] if emulator else []) + [
            os.path.abspath(tool), "station", os.path.abspath(plan), "--port", "0", "--no-browser",
            "-o", self.out, "--results", self.db, "--station", "line1-st1"]
        for b in range(boards):
            command += ["-b", str(b)]
        self.lines = []
        self.url = None
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=environment, text=True, cwd=workdir)
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                self.lines.append(line)
                m = re.search(r"(http://\S+)", line)
                if m and not self.url:
                    self.url = m.group(1)
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(120) or not self.url:
            self.kill()
            raise RuntimeError("zorvcap station printed no address:\n" + "".join(self.lines))
        m = re.match(r"http://([^/]+)/\?token=([0-9a-f]+)", self.url)
        self.hostport, self.token = m.group(1), m.group(2)

    def get(self, path):
        """A GET with the token in its cookie, as the page makes it."""
        request = urllib.request.Request(f"http://{self.hostport}{path}",
                                         headers={"Cookie": f"zorvview_{self.hostport.rsplit(':', 1)[1]}={self.token}"})
        with urllib.request.urlopen(request, timeout=30) as r:
            return r.read()

    def state(self):
        return json.loads(self.get("/api/state"))

    def output(self):
        return "".join(self.lines)

    def interrupt(self, timeout=60):
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def world(sim_folder, faulty=None):
    """The bench module world on four boards; board `faulty` gets the
    defective module's defects."""
    with open(os.path.join(sim_folder, "bench-module.json")) as f:
        w = json.load(f)
    if faulty is not None:
        with open(os.path.join(sim_folder, "defective-module.json")) as f:
            defects = json.load(f)["module"]["defect_counts"]
        w["boards"][faulty]["module"]["defect_counts"] = defects
    return w


def workers_of(parent_pid):
    """{board: pid} of the station's live workers, from /proc (Linux)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid != parent_pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except (OSError, ValueError):
            continue
        if b"--worker-record" in args and b"-b" in args:
            found[args[args.index(b"-b") + 1].decode()] = int(entry)
    return found
