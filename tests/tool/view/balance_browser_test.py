"""The live view's display white balance in a real browser (headless
Chromium): with a plan whose golden reference reads, the page offers the
golden modules' balance beside grey world, takes it by default and draws
the frames with its gains, and switches between the two; with a reference
made with another plan, the view still starts, on grey world, and says why
on its output and on the page. Runs the native tool, or the Windows one
under Wine."""
import argparse
import hashlib
import json
import os
import re
import shutil
import sys

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import browser, fail, wait_for  # noqa: E402
from view_run import ViewRun  # noqa: E402

# The golden modules' mean ratios the test writes: R/Gr, B/Gr, Gb/Gr.
RATIOS = {"wb_r_gr": 0.8, "wb_b_gr": 0.625, "wb_gb_gr": 1.0}
GAINS = [1.25, 1.0, 1.6]


def plan_copy(source, settings, folder, name, reference, plan_hash=None):
    """The plan written into `folder` with its settings file found from
    there, naming `reference`, which is written beside it as zorvcap golden
    writes one, made with this plan (or with the plan of `plan_hash`)."""
    text = open(source, encoding="utf-8").read()
    settings_line = 'settings = "%s"' % os.path.relpath(settings, folder).replace(os.sep, "/")
    text = re.sub(r'^settings = ".*"$', settings_line, text, count=1, flags=re.M)
    text = re.sub(r'^reference = ".*"$', 'reference = "%s"' % reference, text, count=1, flags=re.M)
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    module = dict(RATIOS, serial="ZM1080-G00901")
    golden = {"kind": "zorvcap golden reference", "made_at": "2027-01-01T00:00:00.000Z", "mean": RATIOS,
              "modules": [module], "plan_name": "copy",
              "plan_hash": plan_hash or hashlib.sha256(text.encode()).hexdigest()}
    with open(os.path.join(folder, reference), "w", encoding="utf-8") as f:
        json.dump(golden, f)
    return path


def display(driver):
    return driver.execute_script("return await fetch('/api/status').then(r => r.json())")["display"]


def shown_balance(driver):
    return [float(v) for v in (driver.find_element(By.ID, "image").get_attribute("data-balance") or "").split()]


def choose(driver, source):
    driver.execute_script("const s = document.getElementById('balance-source'); s.value = arguments[0];"
                          "s.dispatchEvent(new Event('change'))", source)
    wait_for("the balance " + source, lambda: display(driver)["balance"] == source)


def with_page(args, folder, plan, check):
    run = ViewRun(args.tool, args.settings, folder, emulator=args.emulator or None, extra=["--plan", plan])
    driver = None
    try:
        driver = browser(args.chromium)
        driver.set_script_timeout(30)
        driver.get(run.url)
        wait_for("frames shown", lambda: shown_balance(driver))
        check(driver, run)
    finally:
        if driver:
            driver.quit()
        code = run.interrupt() if run.process.poll() is None else run.process.returncode
        print(run.output())
    if code != 0 or "camera and board closed" not in run.output():
        fail("Ctrl-C: exit status %d" % code)


def the_plans_balance(driver, run):
    d = display(driver)
    if d["balance"] != "plan" or d["planRefused"] or [round(g, 6) for g in d["planGains"]] != GAINS:
        fail("the plan's balance not taken: %r" % d)
    source = driver.find_element(By.ID, "balance-source")
    wait_for("the page on the plan's balance", lambda: source.get_attribute("value") == "plan")
    if driver.execute_script("return document.querySelector('#balance-source option[value=plan]').disabled"):
        fail("the plan's balance offered disabled")
    wait_for("frames drawn with the plan's gains", lambda: shown_balance(driver) == GAINS)
    choose(driver, "grey world")
    wait_for("frames drawn with grey world", lambda: shown_balance(driver) != GAINS)
    choose(driver, "plan")
    wait_for("frames drawn with the plan's gains again", lambda: shown_balance(driver) == GAINS)


def a_refused_reference(driver, run):
    if "no white balance of the plan" not in run.output() or "made with another plan" not in run.output():
        fail("no word of the refused reference on the output")
    d = display(driver)
    if d["balance"] != "grey world" or d["planGains"] is not None or "made with another plan" not in d["planRefused"]:
        fail("refused reference: %r" % d)
    wait_for("the page saying why", lambda: "made with another plan" in driver.find_element(By.ID, "balance-note").text)
    if not driver.execute_script("return document.querySelector('#balance-source option[value=plan]').disabled"):
        fail("the plan's balance offered without gains")
    status = driver.execute_script(
        "return await fetch('/api/display', {method: 'POST', headers: {'Content-Type': 'application/json'},"
        " body: JSON.stringify({balance: 'plan'})}).then(r => r.status)")
    if status != 400 or display(driver)["balance"] != "grey world":
        fail("the plan's balance taken without gains: %r" % status)
    if shown_balance(driver) == GAINS:
        fail("frames drawn with the refused reference's gains")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--plan", required=True, help="a plan with [golden]")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--chromium", default=os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium")
                        or shutil.which("chromium-browser") or "")
    args = parser.parse_args()
    if not args.chromium:
        fail("no chromium on PATH (set ZORV_CHROMIUM)")
    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    settings = os.path.abspath(args.settings)

    good = os.path.join(args.workdir, "golden")
    os.makedirs(good)
    with_page(args, good, plan_copy(args.plan, settings, good, "plan.toml", "golden.json"), the_plans_balance)
    other = os.path.join(args.workdir, "other")
    os.makedirs(other)
    with_page(args, other, plan_copy(args.plan, settings, other, "plan.toml", "golden.json", plan_hash="0" * 64),
              a_refused_reference)
    print("balance browser test passed")


if __name__ == "__main__":
    main()
