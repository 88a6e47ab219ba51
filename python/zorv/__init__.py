"""Drive a camera-module test board from Python.

A package over the library's plain ``CV_`` functions (ctypes, no compiled
part): boards as context managers, frames as NumPy arrays, exceptions for
results that mean failure, and captures from ``zorvcap`` as arrays::

    import zorv

    with zorv.open_board(0, settings="examples/sensor-1920x1080.ini") as board:
        board.start()
        frame = board.grab()                  # uint16, shape (height, width)
        chip_id = board.read_register(0x6A, 0x1000)

The library is found on first use: beside the package, through
``$ZORV_LIBRARY`` or ``$ZORV_BUILD_DIR``, in the build tree of the checkout
the package sits in, or on the system's search path.
"""
from __future__ import annotations

from ._library import CONFIG_SUMMARY, CV_E_ARGUMENT, DEVICE_SLOTS, SENSOR, Library, LibraryNotFoundError
from ._library import load as _load
from .board import FRAME_DTYPE, Board, Currents, Settings, list_boards, load_settings, open_board, settings
from .capture import Capture, open_capture, read_raw
from .characterize import Characterization, characterize, read_characterization
from .errors import ArgumentRefusedError, NoFrameError, SaveError, SettingsError, ZorvError
from . import results  # noqa: F401 - zorv.results.open(url)

__version__ = "0.1.0"

__all__ = [
    "ArgumentRefusedError", "Board", "CONFIG_SUMMARY", "CV_E_ARGUMENT", "Capture", "Currents", "DEVICE_SLOTS",
    "FRAME_DTYPE", "LibraryNotFoundError", "NoFrameError", "SaveError", "Settings", "SettingsError",
    "SENSOR", "ZorvError", "library", "library_path", "list_boards", "load_settings", "open_board", "open_capture",
    "read_raw", "settings", "simulated",
]


def library() -> Library:
    """The loaded library itself, for what the object API does not cover:
    each of the 16 plain functions declared as an attribute
    (``library().CV_SaveRawFile``), and ``lock``, which every call of this
    package holds; hold it around your own calls too."""
    return _load()


def library_path() -> str:
    """The path (or, from the system's search path, the name) of the library loaded."""
    return _load().path


def simulated() -> bool:
    """True when the board library is the simulated board."""
    return _load().simulated
