"""Every result that means failure raises; arguments Python can judge are refused first."""
from __future__ import annotations

import json

import numpy as np
import pytest

import zorv
from conftest import EXAMPLE_SETTINGS, SLAVE, STREAM, write_settings

SCRIPTED = "scripted fault"


def _open_then_open_again(sim):
    sim.script("Zorv_ResetDevice", sim.NEXT)
    try:
        zorv.open_board(0)
    finally:
        assert zorv.open_board(0).slot == 0, "a failed open keeps no slot"


# (case, setup on a started board, action, exception, function, result, board code, simulator text)
CASES = [
    ("enumerate", lambda s, b: s.script("Zorv_EnumerateDevice"), lambda s, b: zorv.list_boards(),
     zorv.ZorvError, "CV_EnumerateDevice", -9, -9, SCRIPTED),
    ("open", lambda s, b: b.close(), lambda s, b: _open_then_open_again(s),
     zorv.ZorvError, "CV_OpenDevice", -9, -9, SCRIPTED),
    ("start", lambda s, b: s.script("Zorv_SetSensorClock"), lambda s, b: b.start(),
     zorv.ZorvError, "CV_OpenCamera", 0, None, None),
    ("stop", lambda s, b: s.script("Zorv_VideoControl"), lambda s, b: b.stop(),
     zorv.ZorvError, "CV_CloseCamera", 0, None, None),
    ("power", lambda s, b: s.script("Zorv_SetSensorPower"), lambda s, b: b.power(False),
     zorv.ZorvError, "CV_SetPower", 0, None, None),
    ("grab unpowered", lambda s, b: b.power(False), lambda s, b: b.grab(),
     zorv.NoFrameError, "CV_GrabFrame", 0, -10, "a sensor rail (dvdd, avdd, dovdd) is off"),
    ("grab in standby", lambda s, b: b.write_register(SLAVE, STREAM, 0), lambda s, b: b.grab(),
     zorv.NoFrameError, "CV_GrabFrame", 0, -19, "sensor in standby: stream register not set"),
    ("grab refused", lambda s, b: s.script("Zorv_GrabFrame"), lambda s, b: b.grab(),
     zorv.NoFrameError, "CV_GrabFrame", 0, None, None),  # streaming: the simulator has no reason to give
    ("read, nobody there", None, lambda s, b: b.read_register(SLAVE + 1, 0x1000),
     zorv.ZorvError, "CV_ReadSensorReg", -21, -21, "no answer at that slave address"),
    ("read, no register", None, lambda s, b: b.read_register(SLAVE, 0x7100),
     zorv.ZorvError, "CV_ReadSensorReg", -22, -22, "no such sensor register"),
    ("write, read-only", None, lambda s, b: b.write_register(SLAVE, 0x1000, 1),
     zorv.ZorvError, "CV_WriteSensorReg", -23, -23, "sensor register is read-only"),
    ("write, 8-bit address mode", None, lambda s, b: b.write_register(SLAVE, 0x30, 1, mode=0),
     zorv.ZorvError, "CV_WriteSensorReg", -24, -24, "access mode unknown or not decoded by the sensor"),
    ("write, value too wide", None, lambda s, b: b.write_register(SLAVE, 0x3002, 0x100, mode=3),
     zorv.ZorvError, "CV_WriteSensorReg", -25, -25, "address or value wider than the access mode"),
    ("currents", lambda s, b: s.script("Zorv_GetCurrent"), lambda s, b: b.currents(),
     zorv.ZorvError, "CV_GetCurrent", -9, -9, SCRIPTED),
    ("currents, too many rails", None, lambda s, b: b.currents(6),
     zorv.ZorvError, "CV_GetCurrent", -2, -2, "null pointer, bad count, size or rate"),
    ("settings missing", None, lambda s, b: zorv.load_settings(EXAMPLE_SETTINGS.with_name("none.ini")),
     zorv.SettingsError, "CV_InitIniFile", 0, None, None),
    ("settings, a folder", None, lambda s, b: zorv.load_settings(EXAMPLE_SETTINGS.parent),
     zorv.SettingsError, "CV_InitIniFile", 0, None, None),
    ("series, no folder", None, lambda s, b: b.save_series(EXAMPLE_SETTINGS.parent / "none" / "img_", 2),
     zorv.SaveError, "CV_SaveImage", 0, None, None),
]


@pytest.mark.parametrize("case, setup, action, kind, function, result, board_code, text", CASES,
                         ids=[c[0] for c in CASES])
def test_failure_raises_with_function_result_and_text(board, sim, case, setup, action, kind, function,
                                                       result, board_code, text):
    if setup:
        setup(sim, board)
    with pytest.raises(kind) as raised:
        action(sim, board)
    error = raised.value
    assert (error.function, error.result, error.board_code, error.text) == (function, result, board_code, text)
    assert str(error).startswith(f"{function} returned {result}: ")
    if text:
        assert text in str(error)


def test_a_series_whose_frames_cannot_be_sized_raises_no_frame(board, sim, tmp_path):
    # 40000 x 40000 x 2 bytes does not fit the library's int: -1 before any grab.
    zorv.load_settings(write_settings(tmp_path, "width=40000\nheight=40000"))
    with pytest.raises(zorv.NoFrameError) as raised:
        board.save_series(tmp_path / "img_", 1)
    assert (raised.value.function, raised.value.result) == ("CV_SaveImage", -1)
    assert sim.calls("Zorv_GrabFrame") == 0


@pytest.mark.parametrize("sensor", ["", "width=1920", "width=65535\nheight=65535"])
def test_grab_without_a_usable_frame_size_raises_before_grabbing(board, sim, tmp_path, sensor):
    zorv.load_settings(write_settings(tmp_path, sensor))
    with pytest.raises(zorv.SettingsError, match="frame"):
        board.grab()
    assert sim.calls("Zorv_GrabFrame") == 0


def test_a_refused_argument_raises_a_value_error(board, library, monkeypatch):
    # Unreachable through the object API, which refuses such arguments first.
    monkeypatch.setattr(library, "CV_ReadSensorReg", lambda *args: zorv.CV_E_ARGUMENT)
    with pytest.raises(zorv.ArgumentRefusedError) as raised:
        board.read_register(SLAVE, 0x1000)
    assert isinstance(raised.value, ValueError)
    assert (raised.value.function, raised.value.result, raised.value.text) == ("CV_ReadSensorReg", -1000, None)


def _read_only(shape):
    out = np.zeros(shape, dtype=np.uint16)
    out.flags.writeable = False
    return out


FRAME = (1080, 1920)
REFUSED = [
    ("slot 4", lambda b: zorv.open_board(1, slot=4)),
    ("slot -1", lambda b: zorv.open_board(1, slot=-1)),
    ("slot True", lambda b: zorv.open_board(1, slot=True)),
    ("slot in use", lambda b: zorv.open_board(1, slot=b.slot)),
    ("no board at position", lambda b: zorv.open_board(2)),
    ("no board of that name", lambda b: zorv.open_board("ZorvSim-9")),
    ("board neither", lambda b: zorv.open_board(1.0)),
    ("out a list", lambda b: b.grab(out=[0] * (1920 * 1080))),
    ("out float", lambda b: b.grab(out=np.zeros(FRAME, dtype=np.float32))),
    ("out int16", lambda b: b.grab(out=np.zeros(FRAME, dtype=np.int16))),
    ("out big-endian", lambda b: b.grab(out=np.zeros(FRAME, dtype=">u2"))),
    ("out transposed shape", lambda b: b.grab(out=np.zeros((1920, 1080), dtype=np.uint16))),
    ("out flat", lambda b: b.grab(out=np.zeros(1920 * 1080, dtype=np.uint16))),
    ("out not contiguous", lambda b: b.grab(out=np.zeros((1920, 1080), dtype=np.uint16).T)),
    ("out a strided view", lambda b: b.grab(out=np.zeros((1080, 3840), dtype=np.uint16)[:, ::2])),
    ("out read-only", lambda b: b.grab(out=_read_only(FRAME))),
    ("chip too wide", lambda b: b.read_register(2 ** 31, 0x1000)),
    ("register not int", lambda b: b.read_register(SLAVE, 0x1000 * 1.0)),
    ("mode not int", lambda b: b.read_register(SLAVE, 0x1000, "3")),
    ("value too wide", lambda b: b.write_register(SLAVE, 0x3002, -(2 ** 31) - 1)),
    ("value bool", lambda b: b.write_register(SLAVE, 0x3002, True)),
    ("no rails", lambda b: b.currents(0)),
    ("count negative", lambda b: b.save_series("img_", -1)),
    ("count not int", lambda b: b.save_series("img_", 2.0)),
    ("prefix with NUL", lambda b: b.save_series("img_\0", 1)),
    ("settings path with NUL", lambda b: zorv.load_settings("sensor\0.ini")),
]


@pytest.mark.parametrize("case, action", REFUSED, ids=[c[0] for c in REFUSED])
def test_arguments_python_can_judge_are_refused_before_any_board_call(board, sim, case, action):
    sim.clear_trace()
    with pytest.raises(ValueError):
        action(board)
    assert [line for line in sim.trace() if not line.startswith("Zorv_EnumerateDevice(")] == []


CALLS = [
    ("start", lambda b: b.start()), ("stop", lambda b: b.stop()), ("power", lambda b: b.power(True)),
    ("grab", lambda b: b.grab()), ("save_series", lambda b: b.save_series("img_", 1)),
    ("read_register", lambda b: b.read_register(SLAVE, 0x1000)),
    ("write_register", lambda b: b.write_register(SLAVE, 0x3002, 0x10)),
    ("currents", lambda b: b.currents()), ("with", lambda b: b.__enter__()),
]


@pytest.mark.parametrize("case, action", CALLS, ids=[c[0] for c in CALLS])
def test_a_closed_board_refuses_every_call(board, sim, case, action):
    board.close()
    sim.clear_trace()
    with pytest.raises(ValueError, match="closed"):
        action(board)
    assert sim.trace() == []
    board.close()  # closing again does nothing
    assert sim.trace() == []


def test_all_slots_in_use_is_refused(sim, tmp_path):
    config = tmp_path / "world.json"
    config.write_text(json.dumps({"boards": [f"B{i}" for i in range(zorv.DEVICE_SLOTS + 1)]}))
    sim.load_config(config)
    held = [zorv.open_board(i) for i in range(zorv.DEVICE_SLOTS)]
    with pytest.raises(ValueError, match="slots are in use"):
        zorv.open_board(zorv.DEVICE_SLOTS)
    assert [board.slot for board in held] == list(range(zorv.DEVICE_SLOTS))
