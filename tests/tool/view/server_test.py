"""Crafted requests against a running `zorvcap view`, one for each rule of a
server that can write sensor registers: Host, token, Origin, methods, CORS,
request sizes, loopback only. Each refusal is checked, and that the board did
not act on it."""
import argparse
import json
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_run import ViewRun  # noqa: E402

ARGS = None
RUN = None


def request(raw):
    """Sends raw bytes, returns (status, headers dict lower-case, body)."""
    with socket.create_connection(("127.0.0.1", RUN.port), timeout=20) as s:
        s.sendall(raw)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin1").split("\r\n")
    if not lines or not lines[0].startswith("HTTP/1.1 "):
        return None, {}, data
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers.setdefault(k.strip().lower(), []).append(v.strip())
    return int(lines[0].split()[1]), headers, body


def http(method, path, host=None, token=True, cookie=None, origin=None, body=None, extra=()):
    target = path
    if token is True:
        target += ("&" if "?" in path else "?") + "token=" + RUN.token
    elif token:
        target += ("&" if "?" in path else "?") + "token=" + token
    lines = ["%s %s HTTP/1.1" % (method, target)]
    if host is not False:
        lines.append("Host: " + (RUN.hostport if host is None else host))
    if cookie:
        lines.append("Cookie: " + cookie)
    if origin:
        lines.append("Origin: " + origin)
    lines += list(extra)
    payload = b"" if body is None else body.encode() if isinstance(body, str) else body
    if body is not None:
        lines.append("Content-Type: application/json")
        lines.append("Content-Length: %d" % len(payload))
    lines.append("Connection: close")
    return request(("\r\n".join(lines) + "\r\n\r\n").encode() + payload)


def own_origin():
    return "http://" + RUN.hostport


def read_register(address):
    status, _, body = http("POST", "/api/register/read", origin=own_origin(),
                           body='{"address": "%s"}' % address)
    assert status == 200, (status, body)
    import json
    return json.loads(body)["value"]


class HostRule(unittest.TestCase):
    def test_hosts_that_are_not_this_server_are_refused(self):
        port = RUN.port
        for host in ("evil.example:%d" % port, "evil.example", "127.0.0.1:%d" % (port + 1),
                     "localhost.evil.example:%d" % port, "127.0.0.1", "127.0.0.1:%d.evil" % port, ""):
            with self.subTest(host=host):
                status, _, _ = http("GET", "/api/status", host=host)
                self.assertEqual(status, 421)

    def test_missing_host_is_refused(self):
        status, _, _ = http("GET", "/api/status", host=False)
        self.assertIn(status, (400, 421))

    def test_repeated_host_is_refused(self):
        for extra in ("Host: evil.example", "Host: " + RUN.hostport):
            with self.subTest(second=extra):
                status, _, _ = http("GET", "/api/status", extra=[extra])
                self.assertEqual(status, 400)

    def test_own_names_are_answered(self):
        for host in ("127.0.0.1:%d" % RUN.port, "localhost:%d" % RUN.port, "LOCALHOST:%d" % RUN.port):
            with self.subTest(host=host):
                status, _, _ = http("GET", "/api/status", host=host)
                self.assertEqual(status, 200)


class TokenRule(unittest.TestCase):
    def test_every_path_needs_the_token(self):
        for path in ("/", "/view.js", "/view.css", "/stream", "/frame.jpg", "/api/status", "/api/current",
                     "/api/focus", "/api/focus/crop.jpg?region=centre", "/no-such-page"):
            with self.subTest(path=path):
                status, _, body = http("GET", path, token=None)
                self.assertEqual(status, 401)
                self.assertNotIn(RUN.token.encode(), body)

    def test_wrong_tokens_are_refused(self):
        t = RUN.token
        flipped = t[:-1] + ("0" if t[-1] != "0" else "1")
        for wrong in (flipped, t[:-1], t + "0", t.upper() if t.upper() != t else "x" + t, "0" * len(t)):
            with self.subTest(token=wrong):
                status, _, _ = http("GET", "/api/status", token=wrong)
                self.assertEqual(status, 403)
                status, _, _ = http("GET", "/api/status", token=None, cookie="zorvview_%d=%s" % (RUN.port, wrong))
                self.assertEqual(status, 403)

    def test_cookie_of_another_run_is_no_token(self):
        status, _, _ = http("GET", "/api/status", token=None, cookie="zorvview_%d=%s" % (RUN.port + 1, RUN.token))
        self.assertEqual(status, 401)

    def test_first_load_sets_a_strict_http_only_cookie_and_leaves_the_address(self):
        status, headers, _ = http("GET", "/")
        self.assertEqual(status, 303)
        self.assertEqual(headers["location"], ["/"])
        cookie = headers["set-cookie"][0]
        self.assertTrue(cookie.startswith("zorvview_%d=%s;" % (RUN.port, RUN.token)), cookie)
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        status, _, body = http("GET", "/", token=None, cookie="zorvview_%d=%s" % (RUN.port, RUN.token))
        self.assertEqual(status, 200)
        self.assertIn(b"<title>zorvcap view</title>", body)


class OriginRule(unittest.TestCase):
    def test_posts_from_elsewhere_change_nothing(self):
        before = read_register("0x3010")
        for origin in (None, "http://evil.example", "null", "http://127.0.0.1:%d" % (RUN.port + 1),
                       "https://" + RUN.hostport, own_origin() + ".evil.example"):
            with self.subTest(origin=origin):
                status, headers, _ = http("POST", "/api/register/write", origin=origin,
                                          body='{"address": "0x3010", "value": "0x00"}')
                self.assertEqual(status, 403)
                self.assertNotIn("access-control-allow-origin", headers)
        self.assertEqual(read_register("0x3010"), before)

    def test_own_origin_writes(self):
        status, _, body = http("POST", "/api/register/write", origin=own_origin(),
                               body='{"address": "0x3011", "value": "0x41"}')
        self.assertEqual(status, 200, body)
        self.assertEqual(read_register("0x3011"), 0x41)
        http("POST", "/api/register/write", origin=own_origin(), body='{"address": "0x3011", "value": "0x40"}')

    def test_own_origin_without_token_is_refused(self):
        status, _, _ = http("POST", "/api/store", token=None, origin=own_origin(), body="{}")
        self.assertEqual(status, 401)
        self.assertFalse(os.path.exists(RUN.prefix + "0000_manifest.json"))

    def test_state_changes_are_not_reachable_by_get(self):
        for path in ("/api/register/write?address=0x3011&value=0", "/api/control?control=gain&value=0",
                     "/api/store", "/api/focus/peaks", "/api/focus/find", "/api/display?whiteBalance=false"):
            with self.subTest(path=path):
                status, _, _ = http("GET", path)
                self.assertEqual(status, 405)
        self.assertFalse(os.path.exists(RUN.prefix + "0000_manifest.json"))

    def test_other_methods_are_refused_without_cors(self):
        for method in ("OPTIONS", "PUT", "DELETE"):
            with self.subTest(method=method):
                status, headers, _ = http(method, "/api/register/write", origin="http://evil.example",
                                          extra=["Access-Control-Request-Method: POST"])
                self.assertEqual(status, 405)
                self.assertFalse([h for h in headers if h.startswith("access-control-")])

    def test_no_answer_carries_cors_headers(self):
        for path in ("/", "/api/status", "/frame.jpg"):
            with self.subTest(path=path):
                _, headers, _ = http("GET", path, origin="http://evil.example")
                self.assertFalse([h for h in headers if h.startswith("access-control-")])


def stream_head(extra=""):
    """The head of a /stream answer (or of its refusal)."""
    with socket.create_connection(("127.0.0.1", RUN.port), timeout=20) as s:
        s.sendall(("GET /stream?token=%s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (RUN.token, RUN.hostport, extra)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    lines = data.partition(b"\r\n\r\n")[0].decode("latin1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return int(lines[0].split()[1]), headers


class OtherPages(unittest.TestCase):
    """Another page of this machine (another loopback port is the same site)
    may neither embed the picture nor reach the board, even with the cookie."""
    def test_every_answer_keeps_to_its_own_origin(self):
        answers = [("/" + p, http("GET", p)[1]) for p in ("/view.js", "/frame.jpg", "/api/status")]
        answers.append(("no token", http("GET", "/api/status", token=None)[1]))
        answers.append(("/stream", {k: [v] for k, v in stream_head()[1].items()}))
        for what, headers in answers:
            with self.subTest(what=what):
                self.assertEqual(headers.get("cross-origin-resource-policy"), ["same-origin"])
                self.assertEqual(headers.get("x-content-type-options"), ["nosniff"])
                self.assertEqual(headers.get("x-frame-options"), ["DENY"])
                self.assertEqual(headers.get("referrer-policy"), ["no-referrer"])
        _, headers, _ = http("GET", "/", token=None, cookie="zorvview_%d=%s" % (RUN.port, RUN.token))
        self.assertIn("frame-ancestors 'none'", headers["content-security-policy"][0])

    def test_requests_made_for_another_page_are_refused(self):
        cookie = "zorvview_%d=%s" % (RUN.port, RUN.token)
        for site in ("same-site", "cross-site"):
            for path in ("/frame.jpg", "/api/current", "/api/status"):
                with self.subTest(site=site, path=path):
                    status, _, _ = http("GET", path, token=None, cookie=cookie, extra=["Sec-Fetch-Site: " + site])
                    self.assertEqual(status, 403)
            with self.subTest(site=site, path="/stream"):
                self.assertEqual(stream_head("Sec-Fetch-Site: %s\r\n" % site)[0], 403)
        for site in ("same-origin", "none", None):
            with self.subTest(site=site):
                extra = ["Sec-Fetch-Site: " + site] if site else []
                status, _, _ = http("GET", "/api/current", token=None, cookie=cookie, extra=extra)
                self.assertEqual(status, 200)


class SizeLimits(unittest.TestCase):
    def test_large_header_is_refused(self):
        status, _, _ = http("GET", "/api/status", extra=["X-Filler: " + "a" * 9000])
        self.assertEqual(status, 431)

    def test_large_body_is_refused_before_it_is_read(self):
        status, _, _ = http("POST", "/api/register/read", origin=own_origin(),
                            body='{"address": "0x1000", "pad": "%s"}' % ("a" * 5000))
        self.assertEqual(status, 413)

    def test_malformed_bodies_are_refused(self):
        for body in (b'{"address": "\xff\xfe"}', b'{"address": ', b'[1, 2]', b'{"address": "0x1000", "mode": 1.5}',
                     b'{"address": "0x1000", "chip": "0x400"}', b'{"address": "-1"}'):
            with self.subTest(body=body):
                status, _, _ = http("POST", "/api/register/read", origin=own_origin(), body=body)
                self.assertEqual(status, 400)

    def test_half_sent_requests_do_not_lock_the_page_out(self):
        # More than the connection cap, each a request head never finished.
        idle = []
        try:
            for _ in range(70):
                s = socket.create_connection(("127.0.0.1", RUN.port), timeout=60)
                s.sendall(("GET /api/status HTTP/1.1\r\nHost: %s\r\n" % RUN.hostport).encode())
                idle.append(s)
            status, _, _ = http("GET", "/api/status")
            self.assertEqual(status, 200)
            # The server gives up on each of them (the socket's timeout only guards the test).
            for s in idle:
                self.assertEqual(s.recv(100), b"")
        finally:
            for s in idle:
                s.close()

    def test_server_still_answers_after_refusals(self):
        status, _, _ = http("GET", "/api/status")
        self.assertEqual(status, 200)


def open_stream(receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(30)
    s.connect(("127.0.0.1", RUN.port))
    s.sendall(("GET /stream?token=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (RUN.token, RUN.hostport)).encode())
    return s


class PartReader:
    """Cuts the multipart stream into (stats, jpeg) by each part's length."""
    def __init__(self, sock):
        self.sock, self.data = sock, b""
        head = self._until(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), head
        assert b"multipart/x-mixed-replace; boundary=zorvframe" in head, head

    def _until(self, mark):
        while mark not in self.data:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError
            self.data += chunk
        head, _, self.data = self.data.partition(mark)
        return head

    def _take(self, n):
        while len(self.data) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError
            self.data += chunk
        out, self.data = self.data[:n], self.data[n:]
        return out

    def part(self):
        import json
        head = self._until(b"\r\n\r\n").decode("latin1").split("\r\n")
        assert head[0] == "--zorvframe", head
        fields = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in head[1:])}
        jpeg = self._take(int(fields["content-length"]))
        assert self._take(2) == b"\r\n"
        return json.loads(fields["x-frame-stats"]), jpeg


def status():
    import json
    code, _, body = http("GET", "/api/status")
    assert code == 200
    return json.loads(body)


class Streams(unittest.TestCase):
    def test_a_stalled_client_costs_no_frame_and_other_tabs_get_theirs(self):
        stalled = open_stream(receive_buffer=4096)   # never read from
        tabs = [PartReader(open_stream()) for _ in range(2)]
        try:
            before = status()
            numbers = [[], []]
            for _ in range(40):
                for i, tab in enumerate(tabs):
                    stats, jpeg = tab.part()
                    self.assertEqual(jpeg[:2], b"\xff\xd8")
                    numbers[i].append(stats["number"])
            after = status()
        finally:
            stalled.close()
            for tab in tabs:
                tab.sock.close()
        for n in numbers:
            self.assertEqual(n, sorted(set(n)))       # newer frames only, never one twice
            self.assertGreaterEqual(n[-1] - n[0], 39)
        # Whether the grab loop kept the sensor's pace is the benchmark's to say
        # (bench/compare.sh); here: it went on, and nothing failed.
        self.assertGreater(after["grabbed"], before["grabbed"])
        self.assertEqual(after["failedGrabs"], 0)


class Refusals(unittest.TestCase):
    """Starts that cannot serve end with their status and print no address."""
    def start(self, *args):
        import subprocess
        command = ([ARGS.emulator] if ARGS.emulator else []) + [ARGS.tool, "view", *args]
        env = dict(os.environ, ZORVSIM_CONFIG=os.path.join(ARGS.workdir, "sim.json"))
        return subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)

    def test_unusable_starts(self):
        for args, status, words in (
                (["-b", "no-such-board"], 4, "no board named"),
                (["--port", "70000"], 2, "--port"),
                (["--bind", "not-an-address"], 2, "not an IP address"),
                (["--port", str(RUN.port)], 2, "cannot listen"),
                (["--bayer", "XYZW"], 2, "--bayer"),
                (["--plan", os.path.join(ARGS.workdir, "no-such-plan.toml")], 2, "--plan"),
                (["--plan", ARGS.settings], 2, "not TOML")):
            with self.subTest(args=args):
                r = self.start(ARGS.settings, "--no-browser", *args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(words, r.stderr)
                self.assertNotIn("http://", r.stdout)


class WithoutPlan(unittest.TestCase):
    """A view started without --plan has no focus aid: its calls say so and
    write nothing; the display's balance still switches."""
    def test_focus_calls_say_there_is_no_plan(self):
        status, _, body = http("GET", "/api/focus")
        self.assertEqual(status, 404)
        self.assertIn(b"--plan", body)
        status, _, body = http("POST", "/api/control", origin=own_origin(), body='{"control": "focus", "value": 5}')
        self.assertEqual(status, 400)
        self.assertIn(b"no focus registers", body)
        for path in ("/api/focus/peaks", "/api/focus/find"):
            status, _, _ = http("POST", path, origin=own_origin(), body="{}")
            self.assertEqual(status, 400)

    def test_white_balance_switches_from_the_own_origin_only(self):
        status, _, _ = http("POST", "/api/display", origin="http://evil.example", body='{"whiteBalance": false}')
        self.assertEqual(status, 403)
        self.assertTrue(json.loads(http("GET", "/api/status")[2])["whiteBalance"])
        for on in (False, True):
            status, _, body = http("POST", "/api/display", origin=own_origin(), body=json.dumps({"whiteBalance": on}))
            self.assertEqual(status, 200, body)
            self.assertEqual(json.loads(http("GET", "/api/status")[2])["whiteBalance"], on)


class Stopping(unittest.TestCase):
    """SIGTERM and SIGHUP end the view as Ctrl-C does (SIGINT is how every run
    here ends). Wine delivers only SIGINT, as a console Ctrl-C."""
    def test_other_stop_signals(self):
        import signal
        if ARGS.emulator:
            self.skipTest("not delivered under the emulator")
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                run = ViewRun(ARGS.tool, ARGS.settings, os.path.join(ARGS.workdir, sig.name))
                try:
                    run.process.send_signal(sig)
                    self.assertEqual(run.process.wait(60), 0, run.output())
                finally:
                    run.kill()
                run._reader.join(10)
                self.assertIn("camera and board closed", run.output())


    def test_stores_in_flight_do_not_hold_the_stop(self):
        run = ViewRun(ARGS.tool, ARGS.settings, os.path.join(ARGS.workdir, "stores"), emulator=ARGS.emulator or None)
        sockets = []
        try:
            body = b"{}"
            head = ("POST /api/store?token=%s HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n"
                    "Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % (run.token, run.hostport, run.hostport, len(body))).encode()
            for _ in range(8):
                s = socket.create_connection(("127.0.0.1", run.port), timeout=60)
                s.sendall(head + body)
                sockets.append(s)
            # The first answer: the others wait in the store queue behind it.
            self.assertTrue(sockets[0].recv(64).startswith(b"HTTP/1.1 200"))
            self.assertEqual(run.interrupt(60), 0, run.output())
        finally:
            for s in sockets:
                s.close()
            run.kill()


class Listening(unittest.TestCase):
    def test_only_the_loopback_address_is_listened_on(self):
        # 127.0.0.2 is this machine too, but not the address bound.
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.2", RUN.port), timeout=5).close()


def main():
    global ARGS, RUN
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--workdir", required=True)
    ARGS, rest = parser.parse_known_args()
    import shutil
    shutil.rmtree(ARGS.workdir, ignore_errors=True)
    RUN = ViewRun(ARGS.tool, ARGS.settings, ARGS.workdir, emulator=ARGS.emulator or None)
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    finally:
        code = RUN.interrupt() if RUN.process.poll() is None else RUN.process.returncode
    ok = result.wasSuccessful() and code == 0
    if code != 0:
        print("exit status after SIGINT: %d\n%s" % (code, RUN.output()))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
