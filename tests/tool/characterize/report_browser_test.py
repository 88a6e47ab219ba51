"""The characterization's HTML report in a real browser (headless Chromium):
one self-contained page with the data-sheet table per channel and every
standard plot drawn as inline SVG, nothing fetched from anywhere; a
screenshot of the page is kept to look at."""
import argparse
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

# photon transfer, SNR, linearity, deviation, dark mean and variance, 2 spectrograms, 4 profiles, 4 histograms
PLOTS_PER_CHANNEL = 16


def fail(message):
    raise AssertionError(message)


def browser(binary, driver_path):
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    # A profile of its own, removed at exit: hundreds of runs would fill the disk.
    profile = tempfile.mkdtemp(prefix="zorv-chromium-")
    atexit.register(shutil.rmtree, profile, True)
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(driver_path), options=options)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zorvcap", required=True, help="the zorvcap tool")
    p.add_argument("--settings", required=True)
    p.add_argument("--config", required=True, help="simulator configuration")
    p.add_argument("--workdir", required=True)
    p.add_argument("--screenshot", required=True)
    a = p.parse_args()
    shutil.rmtree(a.workdir, ignore_errors=True)
    os.makedirs(a.workdir)
    report, figures = os.path.join(a.workdir, "report.html"), os.path.join(a.workdir, "figures.json")
    env = dict(os.environ, ZORVSIM_CONFIG=a.config)
    subprocess.run([a.zorvcap, "characterize", a.settings, "--points", "30", "--spatial", "20", "--report", report, "--json", figures],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    measured = json.load(open(figures))
    html = open(report, encoding="utf-8").read()
    outside = [w for w in ("http://", "https://", "//cdn", "src=") if w in html.replace("http://www.w3.org/2000/svg", "")]
    if outside:
        fail("the report reaches outside: " + ", ".join(outside))

    driver = browser(os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium"),
                     os.environ.get("ZORV_CHROMEDRIVER") or shutil.which("chromedriver"))
    try:
        driver.get("file://" + os.path.abspath(report))
        channels = list(measured["channels"])
        heads = [th.text for th in driver.find_elements(By.CSS_SELECTOR, "table.sheet tr:first-child th")]
        if heads != ["Figure", "Unit"] + channels:
            fail("data sheet columns: %r" % heads)
        rows = {r.find_elements(By.TAG_NAME, "td")[0].text: [td.text for td in r.find_elements(By.TAG_NAME, "td")[2:]]
                for r in driver.find_elements(By.CSS_SELECTOR, "table.sheet tr")[1:]}
        k = rows.get("System gain K")
        if not k or any(abs(float(v) - measured["channels"][c]["K"]) > 1e-4 * measured["channels"][c]["K"]
                        for v, c in zip(k, channels)):
            fail("K in the data sheet %r, in the JSON file %r" % (k, [measured["channels"][c]["K"] for c in channels]))
        plots = driver.find_elements(By.CSS_SELECTOR, "svg.plot")
        if len(plots) != PLOTS_PER_CHANNEL * len(channels):
            fail("%d plots for %d channels" % (len(plots), len(channels)))
        for svg in plots:
            title = svg.find_element(By.CSS_SELECTOR, "text.title").text
            marks = len(svg.find_elements(By.TAG_NAME, "circle")) + len(svg.find_elements(By.TAG_NAME, "polyline"))
            box = svg.rect
            if marks < 2 or box["width"] < 200 or box["height"] < 150:
                fail("plot %r drawn with %d marks in %r" % (title, marks, box))
        # Log axes where the standard draws them: decades on the SNR plot.
        second = plots[1].find_elements(By.TAG_NAME, "text")
        ticks = [t.text for t in second if t.text.replace("e+0", "").replace("e+", "").isdigit()]
        if not any(t in ("1", "10", "100", "1000", "1e+04") for t in ticks):
            fail("SNR ticks %r" % ticks)
        width = driver.execute_script("return document.body.scrollWidth")
        height = driver.execute_script("return document.body.scrollHeight")
        driver.set_window_size(max(1400, width), min(height + 40, 6000))
        driver.save_screenshot(a.screenshot)
    finally:
        driver.quit()
    print("report checked; screenshot in " + a.screenshot)


if __name__ == "__main__":
    sys.exit(main())
