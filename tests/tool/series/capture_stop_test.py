#!/usr/bin/env python3
"""zorvcap capture stopped from outside, as a user stops it: SIGINT (Ctrl-C),
SIGTERM, SIGHUP, a second signal while closing, a closed output pipe and a
file-size limit; and a disk the frames fill. The tool runs with default signal dispositions (a command
started with & from a shell would ignore SIGINT), on the paced simulated
board, so frames come at the sensor's rate while the signal arrives.

Usage: capture_stop_test.py TOOL SETTINGS WORKDIR [EMULATOR...]
Under an emulator (Wine) only what it delivers is tested: see WINE_CASES."""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import unittest

TOOL, SETTINGS, WORK = sys.argv[1:4]
EMULATOR = [a for a in sys.argv[4:] if a]
FRAME_BYTES = 1920 * 1080 * 2
# Wine turns SIGINT into a console Ctrl-C event and a closed pipe into a failed
# write; these are the cases it delivers.
WINE_CASES = {"test_sigint", "test_second_sigint_while_closing", "test_closed_output", "test_full_disk"}


def manifest(prefix):
    with open(prefix + "manifest.json") as f:
        return json.load(f)


def defaults():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(s, signal.SIG_DFL)


class CaptureStop(unittest.TestCase):
    def setUp(self):
        if EMULATOR and self._testMethodName not in WINE_CASES:
            self.skipTest("not delivered under the emulator")
        self.dir = os.path.join(WORK, self._testMethodName)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.config = os.path.join(self.dir, "sim.json")
        with open(self.config, "w") as f:
            json.dump({"pacing": True}, f)
        self.prefix = os.path.join(self.dir, "out", "s_")

    def start(self, *args, limit=None):
        env = dict(os.environ, ZORVSIM_CONFIG=self.config)

        def child():
            defaults()
            if limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        return subprocess.Popen(EMULATOR + [TOOL, "capture", SETTINGS, "-o", self.prefix, "--trace", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                preexec_fn=child, restore_signals=True)

    def wait_for_frames(self, p, n):
        lines = []
        while len([l for l in lines if l.startswith(b"frame ")]) < n:
            line = p.stdout.readline()
            if not line:
                self.fail((b"".join(lines) + p.stderr.read()).decode())
            lines.append(line)
        return lines

    def wait_until_taken(self, p, sig):
        """Waits until `sig` is no longer pending for the process: it has
        been taken, so one sent now is another, not merged with it."""
        bit = 1 << (sig - 1)
        while True:
            with open("/proc/%d/status" % p.pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            if not (int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)) & bit:
                return
            os.sched_yield()

    def finish(self, p, lines=()):
        out, err = p.communicate(timeout=60)
        return b"".join(lines).decode() + out.decode(), err.decode()

    def check_stopped(self, out, err, status, by):
        self.assertEqual(status, 130, out + err)
        self.assertIn("stopped by %s after " % by, err)
        m = manifest(self.prefix)
        self.assertFalse(m["complete"])
        self.assertEqual(m["ending"], "stopped")
        stored = m["frames_stored"]
        self.assertGreaterEqual(stored, 1)
        self.assertEqual(len(m["frames"]), stored)
        self.assertIn("%d frames stored" % stored if stored != 1 else "1 frame stored", out)
        for n, f in enumerate(m["frames"]):
            self.assertEqual(f["file"], "s_%06d.raw" % n)
            self.assertEqual(os.path.getsize(os.path.join(self.dir, "out", f["file"])), FRAME_BYTES)
            if "preview" in f:
                with open(os.path.join(self.dir, "out", f["preview"]), "rb") as png:
                    data = png.read()
                self.assertTrue(data.startswith(b"\x89PNG") and data.endswith(b"IEND\xaeB`\x82"), f["preview"])
        self.assertFalse(os.path.exists(self.prefix + "%06d.raw" % stored))
        left = [n for n in os.listdir(os.path.join(self.dir, "out")) if n.startswith(".zorvcap-") or n.endswith(".lock")]
        self.assertEqual(left, [])
        # The camera was closed: the rails were switched off after the last grab.
        if not EMULATOR:
            last_grab = err.rfind("Zorv_GrabFrame")
            self.assertIn("Zorv_SetSensorPower(board0, [0,1,2,3,4], [0,0,0,0,0]", err[last_grab:])
        return m

    def stop_with(self, sig, by, *args):
        p = self.start("-n", "0", *args)
        lines = self.wait_for_frames(p, 3)
        p.send_signal(sig)
        out, err = self.finish(p, lines)
        return self.check_stopped(out, err, p.returncode, by)

    def test_sigint(self):
        self.stop_with(signal.SIGINT, "SIGINT")

    def test_sigterm_with_previews(self):
        m = self.stop_with(signal.SIGTERM, "SIGTERM", "--png")
        self.assertGreaterEqual(sum(1 for f in m["frames"] if "preview" in f) + m.get("previews_left_out", 0),
                                m["frames_stored"])

    def test_sighup(self):
        self.stop_with(signal.SIGHUP, "SIGHUP")

    def test_second_sigint_while_closing(self):
        p = self.start("--until-stopped", "--png")
        lines = self.wait_for_frames(p, 2)
        p.send_signal(signal.SIGINT)
        self.wait_until_taken(p, signal.SIGINT)
        p.send_signal(signal.SIGINT)
        out, err = self.finish(p, lines)
        self.check_stopped(out, err, p.returncode, "SIGINT")

    def test_closed_output(self):
        # As `zorvcap capture ... | head -3`.
        p = self.start("-n", "0")
        self.wait_for_frames(p, 3)
        p.stdout.close()
        err = p.stderr.read().decode()
        p.wait(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("stopped by a closed output after ", err)
        # That line says it all: no second one about standard output.
        self.assertNotIn("cannot write to standard output", err)
        self.assertEqual(err.count("zorvcap:"), 1, err)
        m = manifest(self.prefix)
        self.assertFalse(m["complete"])
        self.assertEqual(len(m["frames"]), m["frames_stored"])

    def test_file_size_limit(self):
        # The limit is per file and every frame the same size: the folder
        # check before the first grab writes a frame's worth and finds it.
        p = self.start("-n", "5", limit=FRAME_BYTES // 2)
        out, err = self.finish(p)
        self.assertEqual(p.returncode, 3, out + err)
        self.assertIn("cannot write into output folder", err)
        self.assertIn("File too large", err)
        self.assertEqual(err.count("zorvcap: error"), 1)
        self.assertNotIn("Zorv_GrabFrame", err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out")), "the folder made is removed again")

    def test_full_disk(self):
        # A 20 MB tmpfs takes four frames; the fifth stops the run with the
        # system's reason, under Wine as natively.
        disk = os.path.join(self.dir, "disk")
        os.makedirs(disk)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=20m", "tmpfs", disk],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here: needs root")
        try:
            self.prefix = os.path.join(disk, "s_")
            p = self.start("-n", "10")
            out, err = self.finish(p)
            self.assertEqual(p.returncode, 5, out + err)
            self.assertIn("could not be stored in full: No space left on device", err)
            self.assertEqual(len(manifest(self.prefix)["frames"]), 4)
        finally:
            subprocess.run(["umount", disk])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
