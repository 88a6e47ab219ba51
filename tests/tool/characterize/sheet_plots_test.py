"""Every plot of a data sheet page against its JSON file: each channel has
every plot of the standard, and each series drawn lands, point for point,
where the JSON file's values put it on the plot's axes (taken back from the
<svg>'s data-x and data-y)."""
import argparse
import html as markup
import json
import math
import os
import re
import subprocess
import sys
import tempfile

PLOTS = ["photon_transfer", "snr", "linearity", "linearity_deviation", "dark_mean", "dark_variance",
         "spectrogram_dsnu", "spectrogram_prnu", "profile_dark_horizontal", "profile_dark_vertical",
         "profile_bright_horizontal", "profile_bright_vertical", "histogram_dsnu", "histogram_dsnu_accumulated",
         "histogram_prnu", "histogram_prnu_accumulated"]
# Linear or log axes (x, y) as readers of the standard expect them.
LOG = {"photon_transfer": (False, False), "snr": (True, True), "linearity": (False, False),
       "spectrogram_dsnu": (False, True), "spectrogram_prnu": (False, True), "histogram_dsnu": (False, True),
       "histogram_dsnu_accumulated": (False, True), "histogram_prnu": (False, True),
       "histogram_prnu_accumulated": (False, True)}


def fail(message):
    raise AssertionError(message)


class Axis:
    def __init__(self, text):
        lo, hi, log, p0, p1 = text.split()
        self.lo, self.hi, self.log, self.p0, self.p1 = float(lo), float(hi), log == "1", float(p0), float(p1)

    def drawable(self, v):
        return v is not None and math.isfinite(v) and (not self.log or v > 0)

    def at(self, v):
        f = (lambda u: math.log10(u)) if self.log else (lambda u: u)
        return self.p0 + (f(v) - f(self.lo)) / (f(self.hi) - f(self.lo)) * (self.p1 - self.p0)


def drawn_points(group):
    circles = re.findall(r'<circle cx="([-0-9.]+)" cy="([-0-9.]+)"', group)
    line = re.search(r'points="([^"]*)"', group)
    pairs = [p.split(",") for p in line.group(1).split()] if line else []
    return [(float(x), float(y)) for x, y in circles + pairs]


def check_plot(channel, pid, svg, plot):
    x, y = Axis(re.search(r'data-x="([^"]*)"', svg).group(1)), Axis(re.search(r'data-y="([^"]*)"', svg).group(1))
    if pid in LOG and (x.log, y.log) != LOG[pid]:
        fail("%s %s: axes log %r, expected %r" % (channel, pid, (x.log, y.log), LOG[pid]))
    if (plot["log_x"], plot["log_y"]) != (x.log, y.log):
        fail("%s %s: the JSON file's axes differ from the drawing's" % (channel, pid))
    groups = re.findall(r'<g data-series="(\d+)">(.*?)</g>', svg)
    if len(groups) != len(plot["series"]):
        fail("%s %s: %d series drawn, %d in the JSON file" % (channel, pid, len(groups), len(plot["series"])))
    for index, group in groups:
        series = plot["series"][int(index)]
        want = [(x.at(a), y.at(b)) for a, b in zip(series["x"], series["y"]) if x.drawable(a) and y.drawable(b)]
        got = drawn_points(group)
        if len(got) != len(want):
            fail("%s %s %r: %d points drawn, %d in the JSON file" % (channel, pid, series["label"], len(got), len(want)))
        for (gx, gy), (wx, wy) in zip(got, want):
            if abs(gx - wx) > 0.051 or abs(gy - wy) > 0.051:
                fail("%s %s %r: a point at (%s, %s), the JSON file puts it at (%.2f, %.2f)"
                     % (channel, pid, series["label"], gx, gy, wx, wy))
    return sum(len(plot["series"][int(i)]["x"]) for i, _ in groups)


def check(page, figures):
    text = open(page, encoding="utf-8").read()
    measured = json.load(open(figures))
    sections = re.findall(r'<section class="channel"><h2>Channel ([^<]*)</h2>(.*?)</section>', text, re.S)
    if [markup.unescape(name) for name, _ in sections] != list(measured["channels"]):
        fail("channels on the page %r, in the JSON file %r" % ([s[0] for s in sections], list(measured["channels"])))
    for name, body in sections:
        sheet = measured["channels"][name]["sheet_plots"]
        svgs = dict(re.findall(r'<svg [^>]*data-plot="([^"]*)"(.*?)</svg>', body, re.S))
        if list(svgs) != PLOTS:
            fail("channel %s plots %r" % (name, list(svgs)))
        for pid in PLOTS:
            if check_plot(name, pid, svgs[pid], sheet[pid]) < 2:
                fail("channel %s %s: no data" % (name, pid))
        # The drawn series are the measurement's own numbers.
        c = measured["channels"][name]
        net = [p["mu_y"] - p["mu_y_dark"] for p in c["points"]]
        if sheet["photon_transfer"]["series"][0]["x"] != net:
            fail("channel %s: the photon transfer's points are not the point table's" % name)
        if sheet["profile_dark_horizontal"]["series"][0]["y"] != c["plots"]["profile_dark_horizontal"]["mean"]:
            fail("channel %s: the dark profile is not the measurement's" % name)
        if sheet["histogram_prnu_accumulated"]["series"][0]["y"] != c["plots"]["histogram_prnu_accumulated"]["values"]:
            fail("channel %s: the PRNU accumulated histogram is not the measurement's" % name)
        sat = c["mu_p_sat"]
        if max(sheet["snr"]["series"][0]["x"]) > sat:
            fail("channel %s: SNR drawn past saturation" % name)
    print("%s: %d channels, every plot matches %s" % (page, len(sections), os.path.basename(figures)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--page", help="a data sheet page (with --figures: its JSON file)")
    p.add_argument("--figures")
    p.add_argument("--zorvcap", help="make a page first: zorvcap, --settings and --config")
    p.add_argument("--settings")
    p.add_argument("--config")
    a = p.parse_args()
    if a.page:
        check(a.page, a.figures)
    if a.zorvcap:
        with tempfile.TemporaryDirectory() as work:
            page, figures = os.path.join(work, "sheet.html"), os.path.join(work, "sheet.json")
            subprocess.run([a.zorvcap, "characterize", a.settings, "--points", "20", "--spatial", "6", "--report",
                            page, "--json", figures], env=dict(os.environ, ZORVSIM_CONFIG=a.config), check=True,
                           stdout=subprocess.DEVNULL)
            check(page, figures)


if __name__ == "__main__":
    sys.exit(main())
