"""Boards, settings, frames and registers over the library's plain functions."""
from __future__ import annotations

import ctypes
import os
import weakref
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple, Union

import numpy as np

from . import _library
from ._library import CONFIG_SUMMARY, DEVICE_SLOTS, Library, from_c, integer, to_c
from .errors import NoFrameError, SaveError, SettingsError, ZorvError, board_result

__all__ = ["Board", "Currents", "FRAME_DTYPE", "Settings", "list_boards", "load_settings",
           "open_board", "settings"]

#: Frames as the board delivers them: 16-bit little-endian words, one sample each.
FRAME_DTYPE = np.dtype("<u2")

PathLike = Union[str, "os.PathLike[str]"]

_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1

# The settings file last loaded through this package: the library keeps
# only its summary, not the path.
_settings_path: Optional[str] = None

# What each slot holds, for the boards open through this package.
_open_boards: Dict[int, "_Binding"] = {}


def _int32(value: object, what: str) -> int:
    value = integer(value, what)
    if not _INT_MIN <= value <= _INT_MAX:
        raise ValueError(f"{what} {value} does not fit a 32-bit int")
    return value


def _one_for_success(function: str, result: int, meaning: str) -> None:
    """Check the result of a function that returns 1 for success."""
    if result == 1:
        return
    if result == 0:
        raise ZorvError(function, result, meaning)
    raise ZorvError(function, result, "unexpected result")


@dataclass(frozen=True)
class Settings:
    """The settings as the library keeps them after reading a settings file.

    ``width`` to ``mode`` come from the library's summary (``CV_GetConfig``):
    each is the low bits of the library's setting (16 bits for width and
    height, 8 for the others), truncated, not clamped. The library has no
    call that gives back the rest (MIPI, timeout, rails, clock, register
    lists); read them in the file. ``path`` is the file last given to
    :func:`load_settings` (None before), whatever read it into the library.
    """

    path: Optional[str]
    width: int
    height: int
    type: int
    pin: int
    slave_id: int
    mode: int

    @property
    def frame_shape(self) -> Tuple[int, int]:
        """(height, width): the shape of a frame array."""
        return (self.height, self.width)


@dataclass(frozen=True)
class Currents:
    """What the board library reports for its rails (as the simulated
    board fills them: microamps and millivolts per rail, from rail 0)."""

    current_ua: Tuple[int, ...]
    voltage_mv: Tuple[int, ...]
    total_ua: int


def settings() -> Settings:
    """The settings the library holds now (see :class:`Settings`)."""
    lib = _library.load()
    summary = CONFIG_SUMMARY()
    with lib.lock:
        lib.CV_GetConfig(ctypes.byref(summary))
    return Settings(_settings_path, summary.width, summary.height, summary.type, summary.pin,
                    summary.slaveId, summary.mode)


def load_settings(path: PathLike) -> Settings:
    """Read a settings file into the library (``CV_InitIniFile``): the
    ``[Sensor]`` keys and the register lists. The settings are the
    process's: they apply to every board.

    Raises:
        SettingsError: the file could not be opened or read; the library
            then holds the defaults and empty register lists.
    """
    global _settings_path
    lib = _library.load()
    encoded = to_c(path, "settings path")
    with lib.lock:
        result = lib.CV_InitIniFile(encoded)
        _settings_path = os.fspath(path)
    if result != 1:
        raise SettingsError("CV_InitIniFile", result, f"settings file {os.fspath(path)!r} could not be read")
    return settings()


def _enumerate(lib: Library) -> List[bytes]:
    capacity = 16
    while True:
        names = (ctypes.c_char_p * capacity)()
        count = ctypes.c_int(capacity)
        with lib.lock:
            result = lib.CV_EnumerateDevice(names, ctypes.byref(count))
            if result == 1:
                listed = [names[i] for i in range(min(count.value, capacity))]
        if result == 0:
            raise ZorvError("CV_EnumerateDevice", result, "unexpected result")
        if result != 1:
            board_result(lib, "CV_EnumerateDevice", result)
        # A full array may have left boards out: ask again with more room.
        if count.value < capacity or capacity >= 4096:
            return listed
        capacity *= 2


def list_boards() -> List[str]:
    """The names of the boards the board library finds, in its order."""
    return [from_c(name) for name in _enumerate(_library.load())]


def _free_slot() -> int:
    for slot in range(DEVICE_SLOTS):
        if slot not in _open_boards:
            return slot
    raise ValueError(f"all {DEVICE_SLOTS} board slots are in use: close a board first")


def open_board(board: Union[int, str] = 0, settings: Optional[PathLike] = None,
               slot: Optional[int] = None) -> "Board":
    """Open a board by position in :func:`list_boards` or by name.

    Args:
        board: position (0 is the first board listed) or name.
        settings: a settings file to load first (:func:`load_settings`).
        slot: the device index 0 to 3 to bind it to; default the lowest
            one no open :class:`Board` holds.

    Use it as a context manager: leaving the block closes the camera and
    the board, also on an exception. A board not closed is closed when no
    one holds it any more, or at the latest when the interpreter exits.

    Raises:
        ValueError: the board is open already (the message names its slot),
            the slot is taken, or no such board is listed.
    """
    lib = _library.load()
    if slot is not None:
        slot = integer(slot, "slot")
        if not 0 <= slot < DEVICE_SLOTS:
            raise ValueError(f"slot must be an int from 0 to {DEVICE_SLOTS - 1}, not {slot!r}")
    with lib.lock:  # a slot is chosen and taken in one step
        position, name = _find_board(lib, board)
        for held in list(_open_boards.values()):  # a collected board may leave meanwhile
            # Opening it again would reset the board under the open Board.
            if held.encoded == name:
                raise ValueError(f"board {held.name!r} is already open in slot {held.slot}")
        if slot is None:
            slot = _free_slot()
        elif slot in _open_boards:
            raise ValueError(f"slot {slot} holds open board {_open_boards[slot].name!r}")
        if settings is not None:
            load_settings(settings)
        board_result(lib, "CV_OpenDevice", lib.CV_OpenDevice(name, slot))
        opened = Board(lib, from_c(name), name, slot, position)
        _open_boards[slot] = opened._binding
    return opened


def _find_board(lib: Library, board: Union[int, str]) -> Tuple[int, bytes]:
    """(position, name) of a board given by position or name."""
    names = _enumerate(lib)
    if isinstance(board, str):
        encoded = to_c(board, "board name")
        if encoded not in names:
            # Not left to the library: a slot bound before would keep its
            # old board, and the open would report success.
            listed = ", ".join(repr(from_c(n)) for n in names) or "none"
            raise ValueError(f"no board named {board!r}; boards: {listed}")
        return names.index(encoded), encoded
    try:
        position = integer(board, "board")
    except ValueError:
        raise ValueError(f"board must be a position or a name, not {type(board).__name__}") from None
    if not 0 <= position < len(names):
        raise ValueError(f"no board at position {position}: {len(names)} listed")
    return position, names[position]


class _Binding:
    """What a slot holds: all closing needs, but not the Board, so that
    neither the slot table nor the exit hook keeps a board alive. A board
    no one holds any more is closed when collected, one still open at exit."""

    def __init__(self, lib: Library, name: str, encoded: bytes, slot: int, board: "Board"):
        self.lib = lib
        self.name = name
        self.encoded = encoded
        self.slot = slot
        self.finalizer = weakref.finalize(board, self._close_unheld)

    def shut_down(self) -> None:
        """Stop the camera and close the device (``CV_CloseCamera``, then
        ``CV_CloseDevice``), both whatever the other returned; raise the
        first failure. The slot stays bound in the library either way."""
        lib = self.lib
        with lib.lock:
            stopped = lib.CV_CloseCamera(self.slot)
            closed = lib.CV_CloseDevice(self.encoded, self.slot)
            failures: List[ZorvError] = []
            try:
                _one_for_success("CV_CloseCamera", stopped, "a board call of the camera stop failed")
            except ZorvError as error:
                failures.append(error)
            try:
                board_result(lib, "CV_CloseDevice", closed)
            except ZorvError as error:
                failures.append(error)
        if failures:
            raise failures[0]

    def release(self) -> None:
        """Free the slot once the Board closed: nothing is left to do when
        it is collected or at exit."""
        with self.lib.lock:
            self.finalizer.detach()
            _open_boards.pop(self.slot, None)

    def _close_unheld(self) -> None:
        # Collected or at exit: no one is left to try again.
        with self.lib.lock:
            try:
                self.shut_down()
            finally:
                _open_boards.pop(self.slot, None)


class Board:
    """An open board in one slot. Made by :func:`open_board`.

    Every method raises :class:`ValueError` once the board is closed.
    """

    def __init__(self, lib: Library, name: str, encoded: bytes, slot: int, position: int):
        self._lib = lib
        self._name = name
        self._slot = slot
        self._position = position
        self._binding = _Binding(lib, name, encoded, slot, self)
        self._summary = CONFIG_SUMMARY()
        self._summary_ref = ctypes.byref(self._summary)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zorv.Board {self._name!r} slot {self._slot} {state}>"

    @property
    def name(self) -> str:
        """The board's name, as listed."""
        return self._name

    @property
    def slot(self) -> int:
        """The device index (0 to 3) the board is bound to."""
        return self._slot

    @property
    def closed(self) -> bool:
        """True once :meth:`close` succeeded (or the ``with`` block was left
        and the board closed)."""
        return not self._binding.finalizer.alive

    @property
    def settings(self) -> Settings:
        """The settings the library holds now (the process's, see :func:`settings`)."""
        return settings()

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError(f"board {self._name!r} is closed")

    def _sequence(self, function: str, call: Callable[[], int], meaning: str) -> None:
        self._check_open()
        with self._lib.lock:
            result = call()
        _one_for_success(function, result, meaning)

    # Camera and power.

    def start(self) -> None:
        """Start the camera (``CV_OpenCamera``): power up, configure frame
        and MIPI, write the main register list, video on."""
        self._sequence("CV_OpenCamera", lambda: self._lib.CV_OpenCamera(self._slot),
                       "a board call of the camera start failed")

    def stop(self) -> None:
        """Stop the camera (``CV_CloseCamera``): lines low, clock and rails off, video off."""
        self._sequence("CV_CloseCamera", lambda: self._lib.CV_CloseCamera(self._slot),
                       "a board call of the camera stop failed")

    def power(self, on: bool) -> None:
        """Power the sensor up (lines, clock, rails) or down (``CV_SetPower``)."""
        self._sequence("CV_SetPower", lambda: self._lib.CV_SetPower(self._slot, 1 if on else 0),
                       "a board call of the power sequence failed")

    # Frames.

    def _frame_size(self) -> Tuple[Tuple[int, int], int]:
        # Read on every grab, straight from the library: settings may be
        # reloaded at any time. The caller holds the lock.
        self._lib.CV_GetConfig(self._summary_ref)
        width, height = self._summary.width, self._summary.height
        if width == 0 or height == 0:
            raise SettingsError("CV_GetConfig", None,
                                f"the settings give no frame size ({width} x {height}): load a settings file")
        size = width * height * FRAME_DTYPE.itemsize
        if size > _INT_MAX:
            raise SettingsError("CV_GetConfig", None, f"a frame of {width} x {height} is too large to grab")
        return (height, width), size

    def _no_frame(self, function: str, result: int, meaning: str) -> NoFrameError:
        code = self._lib.stream_blocker(self._position)
        if not code:
            return NoFrameError(function, result, meaning)
        return NoFrameError(function, result, meaning, board_code=code, text=self._lib.error_text(code))

    def grab(self, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Grab one frame (``CV_GrabFrame``, one attempt).

        Returns a ``numpy.uint16`` array of shape (height, width), the frame
        size the settings give. With `out` the frame goes straight into
        that array, which must be a writeable, C-contiguous uint16 array of
        that shape, and `out` is returned.

        Raises:
            ValueError: `out` is not such an array.
            NoFrameError: no frame came (on the simulated board with the
                reason, when the board would give none now).
            SettingsError: the settings give no frame size.
        """
        self._check_open()
        lib = self._lib
        with lib.lock:  # once: this is the path of every frame
            shape, size = self._frame_size()
            if out is None:
                out = np.empty(shape, dtype=FRAME_DTYPE)
            elif not isinstance(out, np.ndarray):
                raise ValueError(f"out must be a numpy array, not {type(out).__name__}")
            elif out.shape != shape or out.dtype != FRAME_DTYPE:
                raise ValueError(f"out must be a uint16 array of shape {shape}, not {out.dtype} {out.shape}")
            elif not (out.flags.c_contiguous and out.flags.writeable):
                raise ValueError("out must be C-contiguous and writeable")
            result = lib.CV_GrabFrame(out.ctypes.data, size, self._slot)
        if result != 1:
            raise self._no_frame("CV_GrabFrame", result, "no frame came")
        return out

    def save_series(self, prefix: PathLike, count: int) -> List[Path]:
        """Grab `count` frames into raw files, as the library does
        (``CV_SaveImage``): ``<prefix>000000.raw``, ``<prefix>000001.raw``, ...
        each frame with up to 220 grab attempts. `prefix` is a text prefix,
        not a folder: ``"cap/img_"`` writes ``cap/img_000000.raw``.

        Returns the paths of the files.

        Raises:
            NoFrameError: a frame did not come within its retry budget (the
                files before it stay), or the frame size is unusable.
            SaveError: every frame came, but some file could not be written in full.
        """
        self._check_open()
        count = _int32(count, "count")
        if count < 0:
            raise ValueError(f"count must be 0 or more, not {count}")
        encoded = to_c(prefix, "prefix")
        with self._lib.lock:
            result = self._lib.CV_SaveImage(encoded, count, self._slot)
        if result == -1:
            raise self._no_frame("CV_SaveImage", result,
                                 "a frame did not come within its retry budget, or the frame size is unusable")
        if result == 0:
            raise SaveError("CV_SaveImage", result,
                            f"some frame file of prefix {os.fspath(prefix)!r} could not be written in full")
        _one_for_success("CV_SaveImage", result, "")
        return [Path(f"{os.fspath(prefix)}{n:06d}.raw") for n in range(count)]

    # Registers and currents.

    def _mode(self, mode: Optional[int]) -> int:
        return settings().mode if mode is None else _int32(mode, "mode")

    def read_register(self, chip: int, register: int, mode: Optional[int] = None) -> int:
        """Read a sensor register, in i2cget order (``CV_ReadSensorReg``).

        Args:
            chip: the sensor's I2C slave address.
            register: the register address.
            mode: the board library's access mode (on the simulated board 2:
                16-bit address, 16-bit data; 3: 16-bit address, 8-bit data);
                default the settings' ``mode``.

        Raises:
            ZorvError: the board library refused the access (its code in
                ``result``).
        """
        self._check_open()
        chip, register = _int32(chip, "chip address"), _int32(register, "register address")
        mode = self._mode(mode)
        value = ctypes.c_int(0)
        with self._lib.lock:
            result = self._lib.CV_ReadSensorReg(chip, register, ctypes.byref(value), mode, self._slot)
        board_result(self._lib, "CV_ReadSensorReg", result)
        return value.value

    def write_register(self, chip: int, register: int, value: int, mode: Optional[int] = None) -> None:
        """Write a sensor register, in i2cset order (``CV_WriteSensorReg``);
        arguments as :meth:`read_register`."""
        self._check_open()
        chip, register = _int32(chip, "chip address"), _int32(register, "register address")
        value = _int32(value, "value")
        mode = self._mode(mode)
        with self._lib.lock:
            result = self._lib.CV_WriteSensorReg(chip, register, value, mode, self._slot)
        board_result(self._lib, "CV_WriteSensorReg", result)

    def currents(self, rails: int = 5) -> Currents:
        """Current and voltage of rails 0 to `rails` - 1, and the total
        (``CV_GetCurrent``); the simulated board takes 1 to 5 rails."""
        self._check_open()
        rails = _int32(rails, "rails")
        if rails < 1:
            raise ValueError(f"rails must be 1 or more, not {rails}")
        current = (ctypes.c_int * rails)()
        voltage = (ctypes.c_int * rails)()
        total = ctypes.c_int(0)
        with self._lib.lock:
            result = self._lib.CV_GetCurrent(current, voltage, ctypes.byref(total), rails, self._slot)
        board_result(self._lib, "CV_GetCurrent", result)
        return Currents(tuple(current), tuple(voltage), total.value)

    # Closing.

    def close(self) -> None:
        """Stop the camera and close the board (``CV_CloseCamera``, then
        ``CV_CloseDevice``), both whatever the other returned; the slot is
        free afterwards. Closing twice does nothing.

        Raises the first failure; the board then stays open (its slot held,
        its methods usable), so that closing can be tried again.
        """
        with self._lib.lock:
            if self.closed:
                return
            self._binding.shut_down()
            self._binding.release()

    def __enter__(self) -> "Board":
        self._check_open()
        return self

    def __exit__(self, exc_type, exc, tb) -> None:
        try:
            self.close()
        except ZorvError as error:
            if exc is None:
                raise
            # Keep the exception that ended the block; say what closing met.
            add_note = getattr(exc, "add_note", None)
            if add_note is not None:
                add_note(f"closing board {self._name!r} then failed: {error}")

