"""The results page in a real browser (headless Chromium): one self-contained
page that loads nothing, a histogram and a control chart per measurement,
the broken rules marked; a screenshot is left for a person to look at.

Usage: html_test.py DRIVER WORKDIR SCREENSHOT [EMULATOR...]"""
import os
import re
import shutil
import subprocess
import sys

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "view"))
from browser_test import browser  # noqa: E402


def main():
    driver, work, screenshot = sys.argv[1:4]
    cmd = [a for a in sys.argv[4:] if a] + [driver]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    db = os.path.join(work, "results.db")
    subprocess.run(cmd + ["write", db, os.path.join(work, "spool"), "240", "5"], check=True, timeout=300)
    html = subprocess.run(cmd + ["report", db, "html"], capture_output=True, text=True, check=True,
                          timeout=120).stdout
    page = os.path.join(work, "results.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(html)
    # Nothing fetched from anywhere: no external references of any kind.
    assert not re.search(r"""(src|href)\s*=|url\(|@import|<script|<link""", html, re.I), "page references outside"

    chrome = browser(os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium"))
    try:
        chrome.set_window_size(1280, 1600)
        chrome.get("file://" + os.path.abspath(page))
        sections = chrome.find_elements(By.CSS_SELECTOR, "section")
        assert len(sections) == 5, f"{len(sections)} measurement sections"
        for s in sections:
            charts = s.find_elements(By.CSS_SELECTOR, "svg")
            assert len(charts) == 2, "a histogram and a control chart per measurement"
            assert charts[0].size["width"] > 100 and charts[0].size["height"] > 100
            assert len(charts[0].find_elements(By.CSS_SELECTOR, "rect.bar")) == 20
            assert len(charts[0].find_elements(By.CSS_SELECTOR, "line.limit")) == 2
        # In order of risk, the lowest Cpk first: m0, which shifted, is found by its name.
        shifted = [s for s in sections if s.find_element(By.CSS_SELECTOR, "h3").text.startswith("m0 ")]
        assert len(shifted) == 1
        assert shifted[0].find_elements(By.CSS_SELECTOR, "circle.flag"), "the shift of m0 is flagged"
        # Yield by run and failures, by unit: the line, by station, slot, day and hour,
        # and the failures of each station that has some.
        stations = [h for h in chrome.find_elements(By.CSS_SELECTOR, "h3") if h.text.startswith("Failures at ")]
        assert len(chrome.find_elements(By.CSS_SELECTOR, "table")) == 7 + len(stations)
        headings = [h.text for h in chrome.find_elements(By.CSS_SELECTOR, "h2")]
        assert "Yield by unit" in headings, headings
        chrome.save_screenshot(screenshot)
    finally:
        chrome.quit()
    print("ok: results page rendered; screenshot", screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
