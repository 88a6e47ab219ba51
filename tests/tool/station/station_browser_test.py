"""The station in a real browser (headless Chromium), keyboard only: four
simulated slots, one with a defective module; four serials scanned by key
events (each ending with Enter), F9 starts all, and the verdicts on the
page are the records' (the faulty slot FAIL with its measurements against
their limits, the others PASS); a second browser sees the same; a worker
that crashes shows ERROR on its slot alone; Stop gives ABORTED. Each state
is photographed, and the time from the station having a verdict to the page
showing it is printed as a benchmark line."""
import argparse
import atexit
import datetime
import glob
import json
import os
import shutil
import signal
import sqlite3
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_run import StationRun, workers_of, world  # noqa: E402

FAULTY = 2


def fail(message):
    raise AssertionError(message)


def wait_for(what, check, timeout=60, pause=0.02):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(pause)


def browser(binary):
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    # A profile of its own, removed at exit: hundreds of runs would fill the disk.
    profile = tempfile.mkdtemp(prefix="zorv-chromium-")
    atexit.register(shutil.rmtree, profile, True)
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1600,1300", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver_path = os.environ.get("ZORV_CHROMEDRIVER") or shutil.which("chromedriver")
    return webdriver.Chrome(service=Service(driver_path), options=options)


def slot(driver, i):
    return driver.find_element(By.ID, f"slot-{i}")


def shown(driver, n):
    """[(status, verdict, run)] of every slot, as the page shows it."""
    rows = driver.execute_script(
        "return Array.from(document.querySelectorAll('article.slot'))"
        ".map((e) => [e.dataset.status || '', e.dataset.verdict || '', e.dataset.run || '']);")
    return [tuple(r) for r in rows] if len(rows) == n else [("", "", "")] * n


def texts(driver, selector):
    """The texts of the elements that match, read at one instant."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0])).map((e) => e.textContent);", selector)


def records(folder):
    found = {}
    for path in glob.glob(os.path.join(folder, "*.json")):
        with open(path) as f:
            r = json.load(f)
        found[r["id"]] = r
    return found


def scan(driver, serials):
    """Types each serial into the field that has the focus, Enter after each,
    as a barcode scanner would: the focus moves on to the next slot."""
    for i, serial in enumerate(serials):
        active = driver.switch_to.active_element
        if active.get_attribute("class") != "serial" or \
                active.find_element(By.XPATH, "ancestor::article").get_attribute("id") != f"slot-{i}":
            fail(f"the focus is not in slot {i}'s serial field")
        active.send_keys(serial + Keys.ENTER)
        wait_for(f"slot {i} to take its serial",
                 lambda: slot(driver, i).find_element(By.CLASS_NAME, "verdict-serial").text == serial)


def run_all(driver, n, serials, before):
    """Scans, F9, and waits for every slot's new verdict."""
    scan(driver, serials)
    driver.switch_to.active_element.send_keys(Keys.F9)
    wait_for("every slot testing or done", lambda: all(s[0] != "idle" or s[2] not in before
                                                      for s in shown(driver, n)), 30)


def done(driver, n, before):
    rows = shown(driver, n)
    return rows if all(s[0] == "idle" and s[1] and s[2] and s[2] not in before for s in rows) else None


def frames_while_testing(driver, n, before, timeout, photo):
    """Waits for every slot's verdict, watching each slot's live frame on
    the way: {slot: (distinct frame counts seen while it tested, seconds
    tested, the picture's width, frames in the phase seen)}."""
    seen = {i: set() for i in range(n)}
    first, last, width = {}, {}, {i: 0 for i in range(n)}
    captions = {i: set() for i in range(n)}
    photographed = False
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        rows = driver.execute_script(
            "return Array.from(document.querySelectorAll('article.slot')).map((e) => [e.dataset.status || '',"
            " Number(e.dataset.frames || 0), e.querySelector('.thumb').naturalWidth,"
            " e.querySelector('.thumb-time').textContent]);")
        now = time.monotonic()
        for i, (status, count, w, caption) in enumerate(rows):
            if status == "testing":
                first.setdefault(i, now)
                last[i] = now
                if count:
                    seen[i].add(count)
                width[i] = max(width[i], w)
                captions[i].add(caption.split(" ")[0])
        if not photographed and all(r[0] == "testing" and r[2] > 0 for r in rows):
            photo("testing")  # every slot with its live frame
            photographed = True
        result = done(driver, n, before)
        if result:
            return result, {i: (len(seen[i]), last.get(i, 0) - first.get(i, 0), width[i], captions[i])
                            for i in range(n)}
        time.sleep(0.02)
    fail("no verdicts within %d s" % timeout)


def frames_while_idle(driver, n, seconds):
    """Watches every idle slot's picture for `seconds`: {slot: (distinct
    frame counts seen, the picture's width, its captions)}."""
    seen = {i: set() for i in range(n)}
    width = {i: 0 for i in range(n)}
    captions = {i: set() for i in range(n)}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rows = driver.execute_script(
            "return Array.from(document.querySelectorAll('article.slot')).map((e) => [e.dataset.status || '',"
            " Number(e.dataset.frames || 0), e.querySelector('.thumb').naturalWidth,"
            " e.querySelector('.thumb-time').textContent, e.dataset.frameLive]);")
        for i, (status, count, w, caption, live) in enumerate(rows):
            if status == "idle" and live == "true":
                seen[i].add(count)
                width[i] = max(width[i], w)
                captions[i].add(" ".join(caption.split(" ")[:2]))
        time.sleep(0.02)
    return {i: (len(seen[i]), width[i], captions[i]) for i in range(n)}


def expected(r):
    marginal = any(m["outcome"] == "MARGINAL" for p in r["phases"] for m in p["measurements"])
    return "MARGINAL" if r["outcome"] == "PASS" and marginal else r["outcome"]


def check_against_records(run, rows, out):
    found = records(out)
    with sqlite3.connect(run.db) as c:
        stored = dict(c.execute("SELECT id, outcome FROM runs").fetchall())
    for i, (_, verdict, rid) in enumerate(rows):
        if rid not in found:
            fail(f"slot {i}: run {rid} has no record in {out}")
        if verdict != expected(found[rid]):
            fail(f"slot {i}: the page says {verdict}, the record {found[rid]['outcome']}")
        if stored.get(rid) != found[rid]["outcome"]:
            fail(f"slot {i}: the database has {stored.get(rid)} for run {rid}")
    return found


def delays(driver, n, found):
    """Per slot, ms from the worker's end (its record's ended_at) to the page showing the verdict."""
    out = []
    for i in range(n):
        shown_ms = int(slot(driver, i).get_attribute("data-shown-ms"))
        r = found[slot(driver, i).get_attribute("data-run")]
        ended = datetime.datetime.strptime(r["ended_at"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
        out.append(shown_ms - round(ended.timestamp() * 1000))
    return out


def trends_read_whole(driver):
    """Each trend's caption names its measurement and units in full, none
    cut at its chart's width, and a verdict's word fits its slot."""
    state = json.loads(driver.execute_script("return await fetch('/api/state').then(r => r.text())"))
    want = [t["name"] + (" (%s)" % t["units"] if t["units"] else "") for t in state["line"]["trends"]]
    if not want:
        fail("no trends on the line panel")
    shown = driver.execute_script("""
        return Array.from(document.querySelectorAll('#line figure.trend figcaption')).map((c) =>
            [c.textContent, c.scrollWidth <= c.clientWidth, c.getBoundingClientRect().width,
             c.parentElement.title]);""")
    if [s[0] for s in shown] != want:
        fail(f"trend captions {[s[0] for s in shown]}, wanted {want}")
    for text, fits, width, title in shown:
        if not fits or width > 230 or not title.startswith(text):
            fail(f"trend caption {text!r} cut or wider than its chart ({width} px), title {title!r}")
    # The words shown (ABORTED among them), and every word a slot can show
    # sized as the page sizes it, in its first slot.
    cut = driver.execute_script("""
        const cut = Array.from(document.querySelectorAll('.verdict-word'))
            .filter((w) => w.scrollWidth > w.clientWidth).map((w) => 'shown ' + w.textContent);
        const shown = document.querySelector('.verdict');
        for (const w of ['READY', 'TESTING', 'STOPPING', 'PASS', 'MARGINAL', 'FAIL', 'ERROR', 'UNMEASURED', 'ABORTED']) {
            const v = shown.cloneNode(true), word = v.querySelector('.verdict-word');
            v.className = 'verdict ' + w;
            word.textContent = w;
            word.style.setProperty('--letters', w.length);
            shown.parentElement.appendChild(v);
            if (word.scrollWidth > word.clientWidth || word.getBoundingClientRect().height > 1.5 * parseFloat(getComputedStyle(word).fontSize))
                cut.push(w);
            v.remove();
        }
        return cut;""")
    if cut:
        fail(f"verdicts wider than their slot: {cut}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plan", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshots", default="")
    parser.add_argument("--chromium", default=os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium"))
    a = parser.parse_args()
    shutil.rmtree(a.workdir, ignore_errors=True)
    n = 4
    run = StationRun(a.tool, a.plan, world(a.sim, FAULTY), a.workdir, n)
    driver = second = None
    shots = a.screenshots
    if shots:
        os.makedirs(shots, exist_ok=True)

    def photo(name):
        if shots:
            driver.save_screenshot(os.path.join(shots, name + ".png"))

    try:
        driver = browser(a.chromium)
        driver.get(run.url)
        wait_for("the slots", lambda: len(driver.find_elements(By.CSS_SELECTOR, "article.slot")) == n)
        if driver.current_url.find("token") >= 0:
            fail("the token stays in the address bar")
        # An idle slot shows its board live: the picture changes, its caption says so.
        watched = 3.0
        for i, (changes, width, captions) in frames_while_idle(driver, n, watched).items():
            if changes < 3 or width <= 0 or captions != {"live frame"}:
                fail(f"slot {i}: idle, the picture changed {changes} times in {watched} s (width {width}, {captions})")
            print(f"benchmark: slot {i} idle, {changes / watched:.1f} thumbnails a second as the page polled")
        photo("ready")

        # Four units, one defective: FAIL with its measurements, the others PASS.
        run_all(driver, n, [f"ST-{i:03d}" for i in range(n)], set())
        rows, live = frames_while_testing(driver, n, set(), 120, photo)
        # Each slot's worker shows its newest frame while it tests, with the
        # frame's time; a phase that grabs none says so.
        for i, (changes, seconds, width, captions) in live.items():
            if changes < 2 or width <= 0:
                fail(f"slot {i}: the live frame changed {changes} times in {seconds:.1f} s testing (width {width})")
            if "frame" not in captions:
                fail(f"slot {i}: no frame time shown while testing: {captions}")
            print(f"benchmark: slot {i} testing beside {n - 1} others, {changes / max(seconds, 1e-3):.1f} thumbnails "
                  f"a second as the page polled ({changes} in {seconds:.2f} s from Start to the verdict)")
        found = check_against_records(run, rows, run.out)
        lag = delays(driver, n, found)
        for i, (_, verdict, _) in enumerate(rows):
            want = "FAIL" if i == FAULTY else ("PASS", "MARGINAL")
            if verdict not in want:
                fail(f"slot {i}: {verdict}, wanted {want}")
        why = texts(driver, f"#slot-{FAULTY} .why li.failed")
        failed = [m for p in found[rows[FAULTY][2]]["phases"] for m in p["measurements"] if m["outcome"] == "FAIL"]
        for m in failed:
            if not any(t.startswith(m["name"] + " ") and "FAIL" in t for t in why):
                fail(f"the faulty slot does not show {m['name']} against its limits: {why}")
        if not failed or not any(t.startswith("defect") and "[" in t for t in why):
            fail(f"the defects with their limits missing: {why}")
        photo("verdicts")

        # The state is the server's: a second browser shows the same verdicts,
        # and they stay while nothing new is scanned.
        second = browser(a.chromium)
        second.get(run.url)
        wait_for("the second browser's slots", lambda: done(second, n, set()) == rows, 30)
        second.quit()
        second = None
        time.sleep(0.5)
        if shown(driver, n) != rows:
            fail("a verdict did not stay until the next serial")

        # A crashed worker: ERROR on its slot, the others carry on.
        before = {r[2] for r in rows}
        victim = 1
        scan(driver, [f"ST-1{i:02d}" for i in range(n)])
        driver.switch_to.active_element.send_keys(Keys.F9)
        pid = wait_for("slot 1's worker", lambda: workers_of(run.process.pid).get(str(victim)), 30, 0.005)
        os.kill(pid, signal.SIGSEGV)
        rows = wait_for("four verdicts after the crash", lambda: done(driver, n, before), 120)
        found = check_against_records(run, rows, run.out)
        for i, (_, verdict, _) in enumerate(rows):
            want = ("ERROR",) if i == victim else ("FAIL",) if i == FAULTY else ("PASS", "MARGINAL")
            if verdict not in want:
                fail(f"after the crash slot {i} shows {verdict}, wanted {want}")
        errors = texts(driver, f"#slot-{victim} .why li.error")
        if not errors or "signal" not in errors[0]:
            fail("the crashed slot does not say how its worker ended: " + str(errors))
        lag += [d for i, d in enumerate(delays(driver, n, found)) if i != victim]  # the parent ended that one
        photo("worker-crashed")

        # Stop: ABORTED recorded for that slot.
        before |= {r[2] for r in rows}
        field = slot(driver, 0).find_element(By.CLASS_NAME, "serial")
        field.send_keys("ST-200" + Keys.ENTER)
        wait_for("slot 0's serial", lambda: slot(driver, 0).find_element(By.CLASS_NAME, "verdict-serial").text == "ST-200")
        field.send_keys(Keys.ENTER)  # Enter on the empty field starts the slot
        # Held still until the Stop is sent, so the unit cannot end first.
        pid = wait_for("slot 0's worker", lambda: workers_of(run.process.pid).get("0"), 30, 0.005)
        os.kill(pid, signal.SIGSTOP)
        wait_for("slot 0 testing", lambda: slot(driver, 0).get_attribute("data-status") == "testing", 30)
        slot(driver, 0).find_element(By.CLASS_NAME, "stop").click()
        wait_for("slot 0 stopping", lambda: slot(driver, 0).get_attribute("data-status") == "stopping", 30)
        time.sleep(0.2)
        os.kill(pid, signal.SIGCONT)
        wait_for("slot 0 stopped", lambda: slot(driver, 0).get_attribute("data-verdict")
                 and slot(driver, 0).get_attribute("data-run") not in before, 60)
        verdict, rid = slot(driver, 0).get_attribute("data-verdict"), slot(driver, 0).get_attribute("data-run")
        if verdict != "ABORTED" or records(run.out)[rid]["outcome"] != "ABORTED":
            fail(f"Stop gave {verdict}")
        photo("stopped")

        # The line panel counts today's units from the store.
        wait_for("the line panel", lambda: "first pass" in driver.find_element(By.ID, "line-body").text, 30)
        trends_read_whole(driver)
        print(f"benchmark: verdict on the page {max(lag)} ms at most, {sorted(lag)[len(lag) // 2]} ms median "
              f"after the worker's end ({len(lag)} verdicts)")
    finally:
        for d in (driver, second):
            if d:
                d.quit()
        status = run.interrupt()
        print(run.output())
    if status != 0:
        fail(f"the station ended with {status}")
    print("station in the browser: ok")


if __name__ == "__main__":
    main()
