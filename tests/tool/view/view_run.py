"""Starting and stopping `zorvcap view` for the tests: on the paced simulated
board, with a free port, natively or under an emulator (Wine)."""
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time


class ViewRun:
    def __init__(self, tool, settings, workdir, emulator=None, extra=(), env=None, launcher=(), sim=None):
        """emulator: a program that runs the tool (Wine); launcher: a command
        line put before both (taskset -c 0,1); sim: the simulator's
        configuration (pacing is on whatever it says)."""
        self.workdir = workdir
        # The tool runs in workdir: paths given relative to here must still hold.
        tool, settings = os.path.abspath(tool), os.path.abspath(settings)
        os.makedirs(workdir, exist_ok=True)
        config = os.path.join(workdir, "sim.json")
        with open(config, "w") as f:
            json.dump(dict(sim or {}, pacing=True), f)
        environment = dict(os.environ if env is None else env)
        environment["ZORVSIM_CONFIG"] = config
        self.prefix = os.path.join(workdir, "stored", "view_")
        command = list(launcher) + ([emulator] if emulator else []) + [
            tool, "view", settings, "--port", "0", "--no-browser", "-o", self.prefix, *extra]
        self.lines = []
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=environment, text=True, cwd=workdir)
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self._ready.wait(120):
            self.kill()
            raise RuntimeError("zorvcap view printed no address:\n" + "".join(self.lines))
        if not self.url:
            raise RuntimeError("zorvcap view ended:\n" + "".join(self.lines))
        m = re.match(r"http://([^/]+)/\?token=([0-9a-f]+)", self.url)
        self.hostport, self.token = m.group(1), m.group(2)
        self.host, self.port = self.hostport.rsplit(":", 1)
        self.port = int(self.port)

    url = None

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)
            m = re.search(r"(http://\S+)", line)
            if m and not self.url:
                self.url = m.group(1)
                self._ready.set()
        self._ready.set()

    def output(self):
        return "".join(self.lines)

    def interrupt(self, timeout=30):
        """SIGINT, as Ctrl-C sends it; the exit status."""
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
