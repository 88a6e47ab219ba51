"""Fixtures: the simulated board's control API, reset around each test.

The library is loaded once per process; each test that uses the board
starts from a reset simulated world, and any board a test left open is
closed after it.
"""
from __future__ import annotations

import ctypes
from pathlib import Path
from typing import List

import pytest

import zorv
from zorv import _library, board as _board

REPO = Path(__file__).resolve().parents[2]
EXAMPLE_SETTINGS = REPO / "examples" / "sensor-1920x1080.ini"

# The simulated sensor's registers and wiring (sim/README.md).
SLAVE = 106
STREAM, TEST_PATTERN, FRAME_STAMP = 0x2000, 0x4000, 0x4002
NOISE = 3


class BoardState(ctypes.Structure):
    """ZorvSimBoardState of sim/zorvsim.h."""

    _fields_ = [
        ("resets", ctypes.c_int), ("gpioFixed", ctypes.c_int), ("gpioPin", ctypes.c_int),
        ("gpioPinLevel", ctypes.c_int), ("clock", ctypes.c_uint), ("rails", ctypes.c_uint * 5),
        ("voltages", ctypes.c_int * 5), ("frame", ctypes.c_int * 5), ("framesSet", ctypes.c_int),
        ("mipi", ctypes.c_int * 3), ("mipiSet", ctypes.c_int), ("timeout", ctypes.c_int),
        ("port", ctypes.c_int), ("video", ctypes.c_int), ("registersWritten", ctypes.c_uint),
        ("streamBlocker", ctypes.c_int), ("sensorAwake", ctypes.c_int), ("lastFrame", ctypes.c_int),
        ("registersAccepted", ctypes.c_uint), ("i2cResult", ctypes.c_int), ("i2cFailedAt", ctypes.c_int),
    ]


class Sim:
    """The simulator's control API, reached in the process's board library."""

    NEXT, FROM, ALWAYS = 0, 1, 2

    def __init__(self, dll: ctypes.CDLL):
        self._dll = dll
        declare = [
            ("ZorvSim_Reset", None, ()),
            ("ZorvSim_ClearScripts", None, ()),
            ("ZorvSim_Script", ctypes.c_int, (ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int)),
            ("ZorvSim_CallCount", ctypes.c_long, (ctypes.c_char_p,)),
            ("ZorvSim_TraceSize", ctypes.c_size_t, ()),
            ("ZorvSim_TraceLine", ctypes.c_char_p, (ctypes.c_size_t,)),
            ("ZorvSim_ClearTrace", None, ()),
            ("ZorvSim_GetBoardState", ctypes.c_int, (ctypes.c_int, ctypes.POINTER(BoardState))),
            ("ZorvSim_LoadConfig", ctypes.c_int, (ctypes.c_char_p,)),
        ]
        for name, restype, argtypes in declare:
            function = getattr(dll, name)
            function.restype, function.argtypes = restype, argtypes

    def reset(self) -> None:
        self._dll.ZorvSim_Reset()

    def clear_scripts(self) -> None:
        self._dll.ZorvSim_ClearScripts()

    def script(self, function: str, how: int = ALWAYS, n: int = 1, result: int = -9) -> None:
        assert self._dll.ZorvSim_Script(function.encode(), how, n, result) == 0, function

    def calls(self, function: str = None) -> int:
        return self._dll.ZorvSim_CallCount(function.encode() if function else None)

    def trace(self) -> List[str]:
        return [self._dll.ZorvSim_TraceLine(i).decode() for i in range(self._dll.ZorvSim_TraceSize())]

    def clear_trace(self) -> None:
        self._dll.ZorvSim_ClearTrace()

    def state(self, board: int = 0) -> BoardState:
        out = BoardState()
        assert self._dll.ZorvSim_GetBoardState(board, ctypes.byref(out)) == 0
        return out

    def load_config(self, path) -> None:
        assert self._dll.ZorvSim_LoadConfig(str(path).encode() if path else None) == 0


@pytest.fixture(scope="session")
def library() -> _library.Library:
    lib = _library.load()
    if not lib.simulated:
        pytest.skip("these tests need the simulated board library")
    return lib


@pytest.fixture
def sim(library):
    """A reset simulated world (two boards, no scripts, empty trace)."""
    control = Sim(library.dll)
    control.load_config(None)
    yield control
    for left_open in list(_board._open_boards.values()):
        control.clear_scripts()  # no scripted fault may keep a left-over board from closing
        left_open.finalizer()  # as when no one holds it: closed, its Board too
    control.load_config(None)


@pytest.fixture
def board(sim):
    """Board 0 with the example settings, its camera started; closed by `sim`."""
    opened = zorv.open_board(0, settings=EXAMPLE_SETTINGS)
    opened.start()
    return opened


def counter(frame) -> int:
    """The frame counter the simulated sensor stamps into words 0 to 3."""
    w = frame.reshape(-1)[:4].astype(int)
    return int(w[0] | w[1] << 8 | w[2] << 16 | w[3] << 24)


def write_settings(folder: Path, sensor: str, lists: str = "") -> Path:
    path = folder / "settings.ini"
    path.write_text("[Sensor]\n" + sensor + "\n" + lists)
    return path
