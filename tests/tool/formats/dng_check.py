#!/usr/bin/env python3
"""DNG files from zorvcap, judged by tools nobody here wrote.

  dng_check.py tools  --tool ZORVCAP [--emulator WINE] --settings INI --out DIR
  dng_check.py errors --tool ZORVCAP [--emulator WINE] --settings INI --out DIR

tools:  on DNG files from capture --dng and from convert, dcraw and
        libraw read size, Bayer order and levels; document mode
        gives back every sample; demosaiced colour bars keep their colours;
        exiftool finds nothing to complain about; libtiff reads every
        directory; ImageMagick reads the preview.
errors: bad input gives one line, its exit status and no DNG file, whole or
        partial.
Exits 77 (skipped) when a tool is missing, 1 when a check fails.
"""
import argparse
import array
import datetime
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys

SKIPPED = 77
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)
    return ok


def need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing) + " (scripts/install-deps installs them)")
        sys.exit(SKIPPED)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Zorvcap:
    def __init__(self, tool, emulator):
        self.prefix = ([emulator] if emulator else []) + [tool]

    def __call__(self, *args, **kw):
        return run(self.prefix + [str(a) for a in args], **kw)


# ---- frames ------------------------------------------------------------------

BAR_COLOURS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1), (0, 0, 0)]
CHANNEL = {"R": 0, "G": 1, "B": 2}


def words(data, byteorder="little"):
    a = array.array("H", data)
    if byteorder != sys.byteorder:
        a.byteswap()
    return a


def write_raw(path, samples):
    a = array.array("H", samples)
    if sys.byteorder != "little":
        a.byteswap()
    with open(path, "wb") as f:
        f.write(a.tobytes())


def noise_frame(w, h, bits, seed):
    rng = random.Random(seed)
    return [rng.randrange(1 << bits) for _ in range(w * h)]


def bar_frame(w, h, bits, bayer, black):
    """Eight vertical bars as the simulated sensor draws them, in any Bayer order."""
    full = (1 << bits) - 1 - black
    out = []
    for y in range(h):
        for x in range(w):
            colour = BAR_COLOURS[x * 8 // w]
            channel = CHANNEL[bayer[(y % 2) * 2 + x % 2]]
            out.append(black + full * colour[channel])
    return out


def read_pnm(data):
    """(width, height, maxval, samples) of a binary PGM or PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        m = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)").match(data, pos)
        fields.append(m.group(2))
        pos = m.end()
    w, h, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    body = data[pos + 1:]
    if maxval > 255:
        return w, h, maxval, words(body, "big")
    return w, h, maxval, list(body)


# ---- what others' tools say --------------------------------------------------

def check_identify(dng, w, h, bits, bayer, black):
    r = run(["dcraw", "-i", "-v", dng])
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0, f"dcraw -i -v {dng}: exit {r.returncode} {r.stderr!r}")
    check(re.search(rf"^Full size:\s+{w} x {h}$", out, re.M), f"dcraw: full size of {dng} is not {w} x {h}:\n{out}")
    check(re.search(rf"^Filter pattern: {bayer[:2]}/{bayer[2:]}$", out, re.M), f"dcraw: {dng} is not {bayer}:\n{out}")
    check(re.search(r"^DNG Version: 1\.4\.0\.0$", out, re.M), f"dcraw: {dng} is no DNG 1.4:\n{out}")

    r = run(["raw-identify", "-v", dng])
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0, f"raw-identify -v {dng}: exit {r.returncode}")
    check(re.search(rf"^Full size:\s+{w} x {h}$", out, re.M), f"raw-identify: {dng} is not {w} x {h}:\n{out}")
    check(re.search(rf"^Filter pattern: {bayer * 4}$", out, re.M), f"raw-identify: {dng} is not {bayer}:\n{out}")
    check(re.search(rf"^black: {black}$", out, re.M), f"raw-identify: black level of {dng} is not {black}:\n{out}")

    # Bit depth as a developer takes it: the level it scales to white.
    r = run(["dcraw", "-v", "-w", "-c", dng])
    err = r.stderr.decode(errors="replace")
    check(re.search(rf"darkness {black}, saturation {(1 << bits) - 1}\b", err),
          f"dcraw: {dng} is not scaled from {black} to {(1 << bits) - 1}:\n{err}")


def check_samples(dng, w, h, samples):
    r = run(["dcraw", "-D", "-4", "-c", dng])
    if not check(r.returncode == 0 and r.stdout[:2] == b"P5", f"dcraw -D -4 {dng}: no PGM ({r.stderr!r})"):
        return
    pw, ph, _, got = read_pnm(r.stdout)
    check((pw, ph) == (w, h), f"dcraw -D: {dng} gives {pw}x{ph}, not {w}x{h}")
    samples = array.array("H", samples)
    diff = None if got == samples else next((i for i, (a, b) in enumerate(zip(got, samples)) if a != b), None)
    check(got == samples,
          f"dcraw -D: samples of {dng} differ from the raw file" +
          (f" at pixel {diff}: {got[diff]} for {samples[diff]}" if diff is not None else f" ({len(got)} samples)"))


def bar_centres(w, h, px, channels=3):
    y = h // 2
    return [tuple(px[(y * w + int((b + 0.5) * w / 8)) * channels + c] for c in range(3)) for b in range(8)]


def check_colours(label, dng, w, h, px):
    for bar, (got, want) in enumerate(zip(bar_centres(w, h, px), BAR_COLOURS)):
        ok = all((v >= 180) if lit else (v <= 75) for v, lit in zip(got, want))
        check(ok, f"{label}: bar {bar} of {dng} is {got}, not like {tuple(255 * c for c in want)}")


def check_developed(dng):
    r = run(["dcraw", "-w", "-c", dng])
    if check(r.returncode == 0 and r.stdout[:2] == b"P6", f"dcraw -w {dng}: no picture"):
        w, h, _, px = read_pnm(r.stdout)
        check_colours("dcraw -w", dng, w, h, px)
    r = run(["dcraw_emu", "-w", "-Z", "-", dng])
    if check(r.returncode == 0 and r.stdout[:2] == b"P6", f"dcraw_emu -w {dng}: no picture"):
        w, h, _, px = read_pnm(r.stdout)
        check_colours("dcraw_emu -w", dng, w, h, px)


def check_preview(dng):
    r = run(["convert", f"tiff:{dng}[0]", "-depth", "8", "ppm:-"])
    if check(r.returncode == 0 and r.stdout[:2] == b"P6", f"ImageMagick reads no preview from {dng}: {r.stderr!r}"):
        w, h, _, px = read_pnm(r.stdout)
        check(max(w, h) <= 256, f"preview of {dng} is {w}x{h}")
        check_colours("preview", dng, w, h, px)


def check_metadata(dng, time=None, exact=True):
    r = run(["exiftool", "-validate", "-warning", "-error", "-a", dng])
    out = r.stdout.decode(errors="replace")
    check(re.search(r"^Validate\s+: OK$", out, re.M) and "Warning" not in out and "Error" not in out,
          f"exiftool -validate {dng}:\n{out}")
    if time:
        # "2026-12-23T20:57:49.123Z" as "2026:12:23 20:57:49.123+00:00"
        want = time[:10].replace("-", ":") + " " + time[11:23] + "+00:00"
        r = run(["exiftool", "-s3", "-SubSecDateTimeOriginal", dng])
        got = r.stdout.decode().strip()
        if exact:
            check(got == want, f"exiftool: {dng} was taken {got!r}, not {want}")
        else:
            def when(text):
                return datetime.datetime.strptime(text, "%Y:%m:%d %H:%M:%S.%f%z")
            try:
                check(abs((when(got) - when(want)).total_seconds()) < 1, f"exiftool: {dng} was taken {got}, not near {want}")
            except ValueError:
                check(False, f"exiftool: {dng} has no time of its taking: {got!r}")

    r = run(["tiffinfo", dng])
    out = r.stdout.decode(errors="replace")
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 0 and not err.strip(), f"tiffinfo {dng}: exit {r.returncode}\n{err}")
    check(len(re.findall(r"^TIFF Directory at offset", out, re.M)) >= 3 and "EXIF directory" in out,
          f"tiffinfo: {dng} lacks a directory:\n{out}")


# ---- runs ----------------------------------------------------------------------

def convert_ok(zorvcap, *args):
    r = zorvcap("convert", *args, "--dng")
    check(r.returncode == 0, f"zorvcap convert {' '.join(map(str, args))}: exit {r.returncode}\n"
                             f"{r.stdout.decode(errors='replace')}{r.stderr.decode(errors='replace')}")
    return r


def tools_mode(zorvcap, args):
    need("dcraw", "raw-identify", "dcraw_emu", "exiftool", "tiffinfo", "convert")
    out = args.out

    # Two colour-bar frames from the simulated board, each with a DNG file
    # beside it, and the same raw frames converted by their manifest.
    r = zorvcap("capture", args.settings, "-n", 2, "-o", os.path.join(out, "bars_"), "--dng", "--png")
    if not check(r.returncode == 0, f"zorvcap capture --dng: exit {r.returncode} {r.stderr!r}"):
        return
    manifest_path = os.path.join(out, "bars_manifest.json")
    manifest = json.load(open(manifest_path))
    w, h, bits, bayer = manifest["width"], manifest["height"], manifest["bits_per_pixel"], manifest["bayer"]
    check(manifest.get("black_level") == 64, f"manifest black level {manifest.get('black_level')}, not 64")
    # Each kind of file counted on its own.
    check((manifest.get("dngs_written"), manifest.get("previews_written")) == (2, 2),
          f"manifest: {manifest.get('dngs_written')} DNG files and {manifest.get('previews_written')} previews written")
    black = 64
    raws = [os.path.join(out, f["file"]) for f in manifest["frames"]]
    convert_ok(zorvcap, *raws, "--manifest", manifest_path, "-o", os.path.join(out, "dng"))
    for frame, raw in zip(manifest["frames"], raws):
        name = frame["file"].replace(".raw", ".dng")
        check(frame.get("dng") == name, f"manifest lists {frame.get('dng')!r} as the DNG of {frame['file']}")
        samples = words(open(raw, "rb").read())
        # Beside the frame: the time the raw file was stored; converted: the manifest's.
        for dng, exact in ((os.path.join(out, name), False), (os.path.join(out, "dng", name), True)):
            if not check(os.path.isfile(dng), f"no {dng}"):
                continue
            check_identify(dng, w, h, bits, bayer, black)
            check_samples(dng, w, h, samples)
            check_metadata(dng, frame["time"], exact)
    for first in (os.path.join(out, "bars_000000.dng"), os.path.join(out, "dng", "bars_000000.dng")):
        if os.path.isfile(first):
            check_developed(first)
            check_preview(first)

    # Every Bayer order, other depths and levels, odd sizes; given by options.
    cases = [
        # w, h, bits, bayer, black
        (96, 64, 12, "GRBG", 256),
        (67, 41, 16, "GBRG", 4096),
        (40, 24, 8, "BGGR", 16),
        (34, 22, 14, "RGGB", 1000),
    ]
    for n, (cw, ch, cbits, cbayer, cblack) in enumerate(cases):
        label = f"{cw}x{ch}_{cbits}_{cbayer}"
        for kind, samples in (("bars", bar_frame(cw, ch, cbits, cbayer, cblack)),
                              ("noise", noise_frame(cw, ch, cbits, n))):
            raw = os.path.join(out, f"{kind}_{label}.raw")
            dng = os.path.join(out, f"{kind}_{label}.dng")
            write_raw(raw, samples)
            convert_ok(zorvcap, raw, "--width", cw, "--height", ch, "--bits", cbits, "--bayer", cbayer.lower(),
                       "--black-level", cblack, "-o", dng)
            if not check(os.path.isfile(dng), f"no {dng}"):
                continue
            check_samples(dng, cw, ch, samples)
            if kind == "bars":
                check_identify(dng, cw, ch, cbits, cbayer, cblack)
                check_metadata(dng)
                check_developed(dng)
                check_preview(dng)


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


def errors_mode(zorvcap, args):
    out = args.out
    raw = os.path.join(out, "frame.raw")
    write_raw(raw, noise_frame(16, 8, 10, 1))
    a_file = os.path.join(out, "plain-file")
    open(a_file, "w").write("x")
    bad_manifest = os.path.join(out, "bad.json")
    json.dump({"width": 0, "height": 8, "bits_per_pixel": 10, "bayer": "RGGB"}, open(bad_manifest, "w"))
    no_height = os.path.join(out, "short.json")
    json.dump({"width": 16, "bits_per_pixel": 10, "bayer": "RGGB"}, open(no_height, "w"))
    # Nested deeper than any manifest: refused by its key, never a crash.
    deep = os.path.join(out, "deep.json")
    open(deep, "w").write('{"height": 8, "bits_per_pixel": 10, "bayer": "RGGB", "width": ' +
                          "[" * 100000 + "]" * 100000 + "}")
    inputs = ["frame.raw", "plain-file", "bad.json", "short.json", "deep.json"]

    cases = [
        # what, arguments, exit status
        ("raw size not the frame's", [raw, "--width", 16, "--height", 9], 2),
        ("unknown Bayer order", [raw, "--width", 16, "--height", 8, "--bayer", "RGBG"], 2),
        ("grey has no Bayer order", [raw, "--width", 16, "--height", 8, "--bayer", "grey"], 2),
        ("7 bits", [raw, "--width", 16, "--height", 8, "--bits", 7], 2),
        ("17 bits", [raw, "--width", 16, "--height", 8, "--bits", 17], 2),
        ("black level at white", [raw, "--width", 16, "--height", 8, "--black-level", 1023], 2),
        ("no output format", [raw, "--width", 16, "--height", 8], 2),
        ("no frame size", [raw], 2),
        ("manifest width 0", [raw, "--manifest", bad_manifest], 2),
        ("manifest without a height", [raw, "--manifest", no_height], 3),
        ("manifest value nested 100000 deep", [raw, "--manifest", deep], 2),
        ("raw file missing", [os.path.join(out, "none.raw"), "--width", 16, "--height", 8], 3),
        ("output inside a plain file", [raw, "--width", 16, "--height", 8, "-o", os.path.join(a_file, "x.dng")], 3),
        ("output folder is a plain file", [raw, raw, "--width", 16, "--height", 8, "-o", a_file], 3),
    ]
    for what, cmd, status in cases:
        r = zorvcap("convert", *cmd, *(["--dng"] if what != "no output format" else []))
        err = r.stderr.decode(errors="replace")
        check(r.returncode == status, f"{what}: exit {r.returncode}, want {status}\n{err}")
        check(re.fullmatch(r"zorvcap: error: [^\n]+\n", err.replace("\r\n", "\n")),
              f"{what}: want one error line, got {err!r}")
        check(not leftovers(out, inputs), f"{what}: left {leftovers(out, inputs)}")

    # capture --dng refuses what a DNG file cannot hold before the camera starts.
    folder = os.path.join(out, "cap")
    for what, extra in (("capture --dng of 7-bit samples", ["--bits", 7]),
                        ("capture --dng of grey frames", ["--bayer", "grey"]),
                        ("capture with the black level at white", ["--black-level", 1023])):
        r = zorvcap("capture", args.settings, "-n", 1, "-o", os.path.join(folder, "c_"), "--dng", *extra)
        err = r.stderr.decode(errors="replace").replace("\r\n", "\n")
        check(r.returncode == 2, f"{what}: exit {r.returncode}, want 2\n{err}")
        check(re.fullmatch(r"zorvcap: error: [^\n]+\n", err), f"{what}: want one error line, got {err!r}")
        check(not os.path.exists(folder), f"{what}: made {folder}")

    if args.emulator:
        return
    # A write that falls short (file size limit): no DNG, no temporary file,
    # and a DNG already there stays as it was.
    import resource
    target = os.path.join(out, "kept.dng")
    open(target, "wb").write(b"before")

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    big = os.path.join(out, "big.raw")
    write_raw(big, noise_frame(128, 64, 10, 2))
    r = zorvcap("convert", big, "--width", 128, "--height", 64, "--dng", "-o", target, preexec_fn=limit)
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 3 and re.fullmatch(r"zorvcap: error: [^\n]+\n", err),
          f"short write: exit {r.returncode}, {err!r}")
    check(open(target, "rb").read() == b"before", "short write: the DNG already there was changed")
    check(not leftovers(out, inputs + ["kept.dng", "big.raw"]),
          f"short write: left {leftovers(out, inputs + ['kept.dng', 'big.raw'])}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["tools", "errors"])
    p.add_argument("--tool", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--settings")
    p.add_argument("--out", required=True)
    args = p.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    zorvcap = Zorvcap(args.tool, args.emulator)
    (tools_mode if args.mode == "tools" else errors_mode)(zorvcap, args)
    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
