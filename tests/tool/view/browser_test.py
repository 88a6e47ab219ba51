"""The live view in a real browser (headless Chromium): the picture moves
frame by frame, the counter advances, exposure moves the mean level, the
register panel reads and writes and shows a refusal with the board's text,
the rails show and a stored frame lands on disk; then Ctrl-C closes the
board. Runs the native tool, or the Windows one under Wine."""
import argparse
import atexit
import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_run import ViewRun  # noqa: E402

BLACK = 64          # the simulated sensor's black level in the example settings
FRAME_BYTES = 1920 * 1080 * 2


def fail(message):
    raise AssertionError(message)


def wait_for(what, check, timeout=30, pause=0.1):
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
                 "--window-size=1400,900", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver_path = os.environ.get("ZORV_CHROMEDRIVER") or shutil.which("chromedriver")
    return webdriver.Chrome(service=Service(driver_path), options=options)


# The number of the frame drawn, with a digest of its pixels, read at one instant.
FRAME_JS = """
const c = document.getElementById('image');
const g = c.getContext('2d');
const d = g.getImageData(0, 0, c.width, c.height).data;
let h = 0;
for (let i = 0; i < d.length; i += 97) h = (h * 31 + d[i]) >>> 0;
return [Number(c.dataset.number || 0), c.dataset.counter || '', h, Number(document.body.dataset.shown || 0)];
"""


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def register(driver, address, value=None, read_back=False):
    """Fills the panel and presses read (value None) or write; the result line."""
    for field, content in (("reg-address", address), ("reg-value", value)):
        if content is not None:
            box = driver.find_element(By.ID, field)
            box.clear()
            box.send_keys(content)
    box = driver.find_element(By.ID, "reg-readback")
    if box.is_selected() != read_back:
        box.click()
    result = driver.find_element(By.ID, "reg-result")
    driver.execute_script("arguments[0].textContent = ''", result)
    driver.find_element(By.ID, "reg-read" if value is None else "reg-write").click()
    return wait_for("the register result", lambda: result.text)


def counter_advances(driver):
    """Frames keep coming and their counter goes up (a stream that restarted
    counts from its first frame seen)."""
    state = {"first": driver.execute_script(FRAME_JS)}

    def advanced():
        now, first = driver.execute_script(FRAME_JS), state["first"]
        if now[0] <= first[0] + 2:
            return False
        if now[1] and first[1] and int(now[1]) > int(first[1]):
            return True
        state["first"] = now
        return False
    wait_for("the frame counter to advance", advanced)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshot", default="")
    parser.add_argument("--chromium", default=os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium")
                        or shutil.which("chromium-browser") or "")
    args = parser.parse_args()
    if not args.chromium:
        fail("no chromium on PATH (set ZORV_CHROMIUM)")
    shutil.rmtree(args.workdir, ignore_errors=True)

    run = ViewRun(args.tool, args.settings, args.workdir, emulator=args.emulator or None)
    driver = None
    try:
        driver = browser(args.chromium)
        driver.set_script_timeout(30)
        driver.get(run.url)
        # The token went into a cookie and off the address bar.
        if "token=" in driver.current_url:
            fail("token still in the address: " + driver.current_url)
        wait_for("frames shown", lambda: driver.execute_script(FRAME_JS)[3] >= 3)
        counter_advances(driver)

        # Register panel: a read, a refused write with the board's text, and
        # a write with read-back that turns on the noise pattern.
        r = register(driver, "0x1000")
        if "0x5a" not in r or "result 0" not in r:
            fail("reading the chip identity: " + r)
        r = register(driver, "0x1000", "0x11")
        if "failed" not in r or "result -23" not in r or "read-only" not in r:
            fail("writing a read-only register: " + r)
        r = register(driver, "0x4000", "0x03", read_back=True)
        if "read back 0x03" not in r:
            fail("switching to the noise pattern: " + r)
        counter_advances(driver)   # a refused write did not stop the picture

        # Noise differs frame by frame: so must the pixels drawn.
        seen = {}
        def two_frames():
            number, _, digest, _ = driver.execute_script(FRAME_JS)
            seen[number] = digest
            return len(seen) >= 3 and len(set(seen.values())) >= 3
        wait_for("different pictures in successive frames", two_frames)

        # Exposure: half the lines, half the level above black.
        def mean_red():
            t = text(driver, "mean-0")
            return float(t) if t not in ("", "-") else None
        wait_for("a steady mean", lambda: mean_red() and mean_red() > 300)
        before = mean_red()
        slider = driver.find_element(By.ID, "exposure")
        if slider.get_attribute("value") != "1000":
            fail("exposure control starts at %s, the settings say 1000" % slider.get_attribute("value"))
        driver.execute_script("arguments[0].value = 500; arguments[0].dispatchEvent(new Event('input'))", slider)
        wait_for("the mean to follow the exposure",
                 lambda: abs((mean_red() - BLACK) / (before - BLACK) - 0.5) < 0.05, timeout=20)
        if "exposure 500 written" not in text(driver, "control-result"):
            fail("exposure result: " + text(driver, "control-result"))
        # A write from the register panel moves the control it touches.
        register(driver, "0x3000", "0x02")
        wait_for("the exposure control to follow the register panel",
                 lambda: slider.get_attribute("value") == str(0x02f4)
                 and driver.find_element(By.ID, "exposure-value").get_attribute("value") == str(0x02f4))

        # A sensor in standby gives no frames: the page says why, and the
        # picture comes back once it streams again.
        register(driver, "0x2000", "0x00")
        wait_for("the reason frames stopped", lambda: "standby" in text(driver, "grab-error"))
        register(driver, "0x2000", "0x01")
        wait_for("the reason to go", lambda: text(driver, "grab-error") == "")
        counter_advances(driver)

        # Rails while streaming.
        wait_for("rail currents", lambda: "85000 uA" in text(driver, "rails"))

        # Store the frame on screen.
        driver.find_element(By.ID, "store").click()
        stored = wait_for("the stored frame", lambda: (lambda t: t if t.startswith("stored") else None)(
            text(driver, "store-result")))
        raw = run.prefix + "0000_000000.raw"
        if os.path.getsize(raw) != FRAME_BYTES or not os.path.getsize(run.prefix + "0000_000000.png"):
            fail("stored files: " + stored)
        manifest = json.load(open(run.prefix + "0000_manifest.json"))
        if [f["file"] for f in manifest["frames"]] != ["view_0000_000000.raw"] or manifest["width"] != 1920:
            fail("manifest: %r" % manifest)

        status = json.loads(driver.execute_script(
            "return await fetch('/api/status').then(r => r.text())"))
        if status["grabbed"] < 10 or status["grabError"]:
            fail("status: %r" % status)
        if args.screenshot:
            register(driver, "0x4000", "0x01")   # colour bars show more than noise
            counter_advances(driver)
            try:   # rates over a second without the standby, for the picture only
                wait_for("steady rates", lambda: float(text(driver, "sensor-fps")) > 25, timeout=10)
            except AssertionError:
                pass
            driver.execute_script("document.querySelector('aside').scrollTop = 0")
            driver.save_screenshot(args.screenshot)
    finally:
        if driver:
            driver.quit()
        if run.process.poll() is None:
            code = run.interrupt()
        else:
            code = run.process.returncode
        print(run.output())
    if code != 0 or "camera and board closed" not in run.output():
        fail("Ctrl-C: exit status %d" % code)
    print("browser test passed")


if __name__ == "__main__":
    main()
