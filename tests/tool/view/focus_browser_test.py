"""The live view's focus aid in a real browser (headless Chromium), on the
simulated bench module looking at its slanted-edge chart: the plan's
regions are drawn on the picture with live MTF50 figures that rise as the
focus slider moves towards the module's best code, the arrow keys step the
focus, the peaks hold, the 1:1 crop shows, and the white balance switches.
Runs the native tool, or the Windows one under Wine."""
import argparse
import json
import os
import shutil
import statistics
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import browser, fail, wait_for  # noqa: E402
from view_run import ViewRun  # noqa: E402

START_CODE = 150   # far from the bench module's best code, 512


def focus_readout(driver):
    return driver.execute_script("return await fetch('/api/focus').then(r => r.json())")


def status(driver):
    return json.loads(driver.execute_script("return await fetch('/api/status').then(r => r.text())"))


def centre_mtf50(driver, count=5):
    """The median of the centre's figure as the page shows it, over `count`
    readouts the page received after the lens got where it was sent."""
    values = []
    last = None

    def next_value():
        nonlocal last
        # The table is redrawn at each readout: read it at one instant.
        n, shown = driver.execute_script(
            "const row = document.getElementById('region-centre');"
            "return [document.body.dataset.focusReadouts, row ? row.querySelector('.mtf50').textContent : '-']")
        if n == last or shown == "-":
            return False
        last = n
        values.append(float(shown))
        return len(values) >= count
    wait_for("centre MTF50 readouts", next_value, pause=0.05)
    return statistics.median(values)


def move_slider(driver, code):
    slider = driver.find_element(By.ID, "focus")
    driver.execute_script("arguments[0].value = %d; arguments[0].dispatchEvent(new Event('input'))" % code, slider)
    wait_for("the focus at %d" % code, lambda: status(driver)["focus"]["value"] == code)
    # Readouts already under way may have measured a frame from before.
    first = focus_readout(driver)["readouts"]
    wait_for("fresh readouts", lambda: focus_readout(driver)["readouts"] >= first + 3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--plan", required=True)
    parser.add_argument("--module", required=True, help="the simulated bench module's configuration")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshot", default="")
    parser.add_argument("--chromium", default=os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium")
                        or shutil.which("chromium-browser") or "")
    args = parser.parse_args()
    if not args.chromium:
        fail("no chromium on PATH (set ZORV_CHROMIUM)")
    shutil.rmtree(args.workdir, ignore_errors=True)
    sim = json.load(open(args.module))
    sim["module"]["scene"] = "slanted_edge"
    sim["module"]["focus_code"] = START_CODE
    best = sim["module"]["psf"]["focus_best_code"]

    run = ViewRun(args.tool, args.settings, args.workdir, emulator=args.emulator or None,
                  extra=["--plan", os.path.abspath(args.plan)], sim=sim)
    driver = None
    try:
        driver = browser(args.chromium)
        driver.set_script_timeout(30)
        driver.get(run.url)
        wait_for("the focus aid", lambda: driver.find_element(By.ID, "focus-aid").is_displayed())
        slider = driver.find_element(By.ID, "focus")
        wait_for("the slider at the lens's code", lambda: slider.get_attribute("value") == str(START_CODE))

        # Towards the best code, the figures rise.
        figures = [(START_CODE, centre_mtf50(driver))]
        for code in (START_CODE + (best - START_CODE) // 2, best):
            move_slider(driver, code)
            figures.append((code, centre_mtf50(driver)))
        print("centre MTF50 by focus code: " + ", ".join("%d: %.3f" % f for f in figures))
        for (a, fa), (b, fb) in zip(figures, figures[1:]):
            if not fb > fa * 1.1:
                fail("MTF50 did not rise from code %d (%.3f) to %d (%.3f)" % (a, fa, b, fb))

        # Every region the plan names is measured and drawn on the picture.
        readout = focus_readout(driver)
        names = sorted(r["name"] for r in readout["regions"])
        if len(names) < 2 or any(r["mtf50"] is None for r in readout["regions"]):
            fail("regions: %r" % readout["regions"])
        centre = next(r for r in readout["regions"] if r["name"] == "centre")
        colour = driver.execute_script("""
            const c = document.getElementById('image'), s = c.width / arguments[0];
            return Array.from(c.getContext('2d').getImageData(
                Math.round(arguments[1] * s), Math.round((arguments[2] + arguments[3] / 2) * s), 1, 1).data);""",
            readout["width"], centre["x"], centre["y"], centre["height"])
        if max(colour[:3]) - min(colour[:3]) < 80:
            fail("no region outline on the picture at the centre region's edge: %r" % colour)
        if centre["low"] is None or centre["peak"] < centre["mtf50"] - 1e-9:
            fail("centre limit and peak: %r" % centre)

        # Away from the best code the peak stays where it was.
        peak = centre["peak"]
        move_slider(driver, START_CODE)
        after = next(r for r in focus_readout(driver)["regions"] if r["name"] == "centre")
        if not (after["peak"] >= peak - 1e-9 and after["mtf50"] < peak * 0.8):
            fail("peak not held: before %.3f, now %r" % (peak, after))

        # Arrow keys step the focus; Shift takes 16 at a time.
        driver.execute_script("document.activeElement.blur()")
        ActionChains(driver).send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT).key_down(Keys.SHIFT) \
            .send_keys(Keys.ARROW_UP).key_up(Keys.SHIFT).perform()
        wait_for("the arrow keys' focus", lambda: status(driver)["focus"]["value"] == START_CODE + 18)

        # The 1:1 crop of a region.
        driver.execute_script("const s = document.getElementById('crop-region'); s.value = 'centre';"
                              "s.dispatchEvent(new Event('change'))")
        wait_for("the crop", lambda: driver.execute_script(
            "const i = document.getElementById('crop'); return i.complete && i.naturalWidth") == 192)

        # The display's white balance switches off and on; the raw means stay.
        if not status(driver)["whiteBalance"]:
            fail("white balance off at start")
        driver.find_element(By.ID, "white-balance").click()
        wait_for("white balance off", lambda: not status(driver)["whiteBalance"])
        driver.find_element(By.ID, "white-balance").click()
        wait_for("white balance on", lambda: status(driver)["whiteBalance"])
        if args.screenshot:
            move_slider(driver, best)
            driver.execute_script("document.getElementById('focus-aid').scrollIntoView()")
            driver.save_screenshot(args.screenshot)
    finally:
        if driver:
            driver.quit()
        code = run.interrupt() if run.process.poll() is None else run.process.returncode
        print(run.output())
    if code != 0 or "camera and board closed" not in run.output():
        fail("Ctrl-C: exit status %d" % code)
    print("focus browser test passed")


if __name__ == "__main__":
    main()
