"""Captures: zorvcap's manifest and frames as memory-mapped arrays."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import zorv
from conftest import EXAMPLE_SETTINGS, counter


def make_capture(folder: Path, files, **fields) -> Path:
    """A manifest in zorvcap's form over the given (name, array or None) frames."""
    manifest = {"width": 4, "height": 2, "bytes_per_pixel": 2, "bits_per_pixel": 10,
                "byte_order": "little-endian", "bayer": "RGGB", "settings": "/s.ini", "board": "B",
                "frames": [], "frames_stored": 0, "failed_attempts": 0, "complete": True}
    for name, data in files:
        if data is not None:
            (folder / name).write_bytes(data.astype(np.dtype("<u2")).tobytes())
        manifest["frames"].append({"file": name, "size": 16, "stored": data is not None})
    manifest.update(fields)
    path = folder / "f_manifest.json"
    path.write_text(json.dumps(manifest))
    return path


def zorvcap_capture(settings: Path, prefix: Path, count: int) -> None:
    zorvcap = Path(zorv.library_path()).parent / "zorvcap"
    if not zorvcap.is_file():
        pytest.skip("no zorvcap beside the library")
    subprocess.run([str(zorvcap), "capture", str(settings), "-n", str(count), "-o", str(prefix)],
                   check=True, capture_output=True, timeout=60)


def test_a_zorvcap_capture_opens_as_its_frames(tmp_path):
    zorvcap_capture(EXAMPLE_SETTINGS, tmp_path / "f_", 3)
    capture = zorv.open_capture(tmp_path / "f_manifest.json")
    assert (len(capture), capture.shape, capture.bits_per_pixel, capture.bayer, capture.complete) == (
        3, (1080, 1920), 10, "RGGB", True)
    assert [counter(frame) for frame in capture] == [0, 1, 2]
    for frame, file in zip(capture, capture.files):
        assert isinstance(frame, np.memmap) and not frame.flags.writeable
        assert frame.tobytes() == file.read_bytes()


@pytest.mark.skipif(sys.platform == "win32", reason="names as bytes are POSIX's")
def test_a_zorvcap_capture_under_names_that_are_not_utf8_opens(tmp_path):
    folder = tmp_path / os.fsdecode(b"caf\xe9")
    folder.mkdir()
    settings = folder / os.fsdecode(b"s\xfe.ini")
    shutil.copyfile(EXAMPLE_SETTINGS, settings)
    zorvcap_capture(settings, folder / os.fsdecode(b"f\xff_"), 2)
    manifest = os.fsencode(folder) + b"/f\xff_manifest.json"
    assert "\ufffd" in json.loads(Path(os.fsdecode(manifest)).read_bytes())["frames"][0]["file"]
    capture = zorv.open_capture(manifest)
    assert [counter(frame) for frame in capture] == [0, 1]
    assert os.fsencode(capture.files[0].name).startswith(b"f\xff_")
    assert capture.settings == settings


def test_only_stored_frames_are_given_and_big_endian_words_read_right(tmp_path):
    first, third = np.arange(8).reshape(2, 4) * 100, np.full((2, 4), 1023)
    path = make_capture(tmp_path, [("a.raw", first), ("b.raw", None), ("c.raw", third)],
                        byte_order="big-endian")
    (tmp_path / "a.raw").write_bytes(first.astype(">u2").tobytes())
    (tmp_path / "c.raw").write_bytes(third.astype(">u2").tobytes())
    capture = zorv.open_capture(path)
    assert [f.name for f in capture.files] == ["a.raw", "c.raw"] and len(capture.entries) == 3
    assert np.array_equal(capture[0], first) and np.array_equal(capture[-1], third)
    assert [np.array_equal(a, b) for a, b in zip(capture[0:2], [first, third])] == [True, True]


@pytest.mark.parametrize("fields, message", [
    ({"width": 0}, "'width' is 0"),
    ({"width": "4"}, "'width' missing"),
    ({"height": True}, "'height' missing"),
    ({"bytes_per_pixel": 1}, "only 2"),
    ({"byte_order": "middle-endian"}, "byte order"),
    ({"bits_per_pixel": 17}, "do not fit"),
    ({"frames": {}}, "'frames' missing"),
    ({"frames": [{"file": "../a.raw", "stored": True}]}, "not a plain file name"),
    ({"frames": [{"file": "/etc/passwd", "stored": True}]}, "not a plain file name"),
    ({"frames": [{"file": "sub/a.raw", "stored": True}]}, "not a plain file name"),
    ({"frames": [{"file": "..", "stored": True}]}, "not a plain file name"),
    ({"frames": [{"stored": True}]}, "not a plain file name"),
    ({"frames": ["a.raw"]}, "not a JSON object"),
    ({"frames": [{"file": "a.raw", "file_hex": "2e2e2f61", "stored": True}]}, "'../a' is not a plain file name"),
    ({"frames": [{"file": "a.raw", "file_hex": "zz", "stored": True}]}, "'file_hex' is not hexadecimal"),
    ({"settings_hex": 7}, "'settings_hex' is not hexadecimal"),
])
def test_a_manifest_that_cannot_be_used_is_refused(tmp_path, fields, message):
    with pytest.raises(ValueError, match=message):
        zorv.open_capture(make_capture(tmp_path, [("a.raw", np.zeros((2, 4)))], **fields))


@pytest.mark.parametrize("text", ["", "[1, 2]", "{\"width\": ", '{"width": ' + "[" * 100000 + "]" * 100000 + "}"],
                         ids=["empty", "a list", "cut short", "nested too deeply"])
def test_a_file_that_is_no_manifest_is_refused(tmp_path, text):
    (tmp_path / "m.json").write_text(text)
    with pytest.raises(ValueError, match="not a manifest"):
        zorv.open_capture(tmp_path / "m.json")


@pytest.mark.parametrize("size", [0, 15, 17])
def test_a_frame_file_of_the_wrong_size_is_refused_when_read(tmp_path, size):
    capture = zorv.open_capture(make_capture(tmp_path, [("a.raw", np.zeros((2, 4)))]))
    (tmp_path / "a.raw").write_bytes(b"\0" * size)
    with pytest.raises(ValueError, match=f"a.raw: {size} bytes, a 4 x 2 frame has 16"):
        capture[0]


def test_read_raw_maps_a_frame_file(tmp_path):
    frame = np.arange(12, dtype=np.uint16).reshape(3, 4)
    (tmp_path / "f.raw").write_bytes(frame.tobytes())
    assert np.array_equal(zorv.read_raw(tmp_path / "f.raw", 4, 3), frame)
    with pytest.raises(ValueError):
        zorv.read_raw(tmp_path / "f.raw", 3, 3)
    with pytest.raises(ValueError, match="width must be a positive int"):
        zorv.read_raw(tmp_path / "f.raw", 0, 3)
