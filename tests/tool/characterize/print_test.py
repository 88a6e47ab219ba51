"""The data sheet printed to PDF by headless Chromium: A4 pages, the head and
the figures first, each channel from the top of a page of its own, every
plot on a page."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    raise AssertionError(message)


def print_pdf(chromium, page, pdf, work):
    command = [chromium, "--headless", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run",
               "--user-data-dir=" + os.path.join(work, "profile"), "--no-pdf-header-footer",
               "--print-to-pdf=" + pdf, "file://" + os.path.abspath(page)]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(2, "--no-sandbox")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def page_texts(pdf, pages):
    return [subprocess.run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), pdf, "-"], check=True,
                           capture_output=True, text=True).stdout for n in range(1, pages + 1)]


def check(pdf, channels):
    info = subprocess.run(["pdfinfo", pdf], check=True, capture_output=True, text=True).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    size = re.search(r"^Page size:\s+([\d.]+) x ([\d.]+) pts", info, re.M)
    if abs(float(size.group(1)) - 595.28) > 1 or abs(float(size.group(2)) - 841.89) > 1:
        fail("page size %s x %s pts, not A4" % (size.group(1), size.group(2)))
    texts = page_texts(pdf, pages)
    if "EMVA 1288 data sheet" not in texts[0] or "EMVA 1288 Release 4.0 Linear" not in texts[0]:
        fail("the first page has no head")
    starts = []
    for name in channels:
        # A channel begins a page: its heading is the first line there.
        found = [n for n, t in enumerate(texts) if t.strip().startswith("Channel " + name)]
        if len(found) != 1:
            fail("channel %s begins %d pages" % (name, len(found)))
        starts.append(found[0])
    if starts != sorted(starts) or starts[0] == 0:
        fail("channels begin on pages %r" % [s + 1 for s in starts])
    for title in ("Photon transfer", "Signal to noise ratio", "Dark noise", "PRNU accumulated histogram"):
        count = sum(t.count(title) for t in texts)
        if count < len(channels):
            fail("%r printed %d times for %d channels" % (title, count, len(channels)))
    print("%d A4 pages, channels begin on pages %s" % (pages, [s + 1 for s in starts]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zorvcap", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--chromium", default=os.environ.get("ZORV_CHROMIUM") or shutil.which("chromium"))
    p.add_argument("--keep", help="keep the PDF here")
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as work:
        page, figures, pdf = (os.path.join(work, n) for n in ("sheet.html", "sheet.json", "sheet.pdf"))
        subprocess.run([a.zorvcap, "characterize", a.settings, "--points", "20", "--spatial", "6", "--report", page,
                        "--json", figures], env=dict(os.environ, ZORVSIM_CONFIG=a.config), check=True,
                       stdout=subprocess.DEVNULL)
        import json
        channels = list(json.load(open(figures))["channels"])
        print_pdf(a.chromium, page, pdf, work)
        check(pdf, channels)
        if a.keep:
            shutil.copy(pdf, a.keep)


if __name__ == "__main__":
    sys.exit(main())
