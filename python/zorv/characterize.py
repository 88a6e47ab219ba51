"""EMVA 1288 characterization of a board's camera module from Python.

:func:`characterize` runs the measurement as ``zorvcap characterize`` does:
an exposure sweep at constant light from the shortest exposure to beyond
saturation (two bright frames a point), the bright stack at about half
saturation, then, with the lens capped, the dark stack and the dark frames
of every point. Frames are grabbed by the :class:`~zorv.Board` and handed
to the measure library (``ZorvMeasure``) as they come; none is kept::

    with zorv.open_board(0, settings="sensor.ini") as board:
        board.start()
        result = zorv.characterize(board, chip=0x6A)  # the simulated board knows its light
    print(result["Gr"]["K"], result["Gr"]["eta"])

On the simulated board the light, pixel area, exposure time and the lens
cap come from the simulator; on a real bench give ``irradiance``,
``wavelength``, ``pixel_area``, ``line_time`` and a ``dark`` function that
caps the lens. :func:`read_characterization` reads the ``--json`` file of
``zorvcap characterize``; both give a :class:`Characterization`.
"""
from __future__ import annotations

import ctypes
import json
import math
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence

import numpy as np

from . import _library
from .board import Board, settings

__all__ = ["Characterization", "characterize", "read_characterization"]

if sys.platform == "win32":
    MEASURE_LIBRARY_NAME = "ZorvMeasure.dll"
else:
    MEASURE_LIBRARY_NAME = "libZorvMeasure.so"
#: Full path of the measure library, tried before the one beside the board library.
ENV_MEASURE_LIBRARY = "ZORV_MEASURE_LIBRARY"


@dataclass(frozen=True)
class Characterization:
    """The figures of a characterization per channel, as the JSON file has
    them: ``channels["Gr"]["K"]`` (or ``result["Gr"]["K"]``), every figure
    under its name (None where undefined), with each channel's ``points``
    (exposure_ns, mu_p, mu_y, sigma2_y, mu_y_dark, sigma2_y_dark) and
    defects; ``conditions`` says how it was measured."""

    channels: Dict[str, Dict[str, Any]]
    conditions: Dict[str, Any] = field(default_factory=dict)
    width: int = 0
    height: int = 0
    cfa: str = "mono"

    def __getitem__(self, channel: str) -> Dict[str, Any]:
        return self.channels[channel]

    def figure(self, name: str) -> Dict[str, Optional[float]]:
        """One figure in every channel: ``{"R": 0.25, "Gr": ...}``."""
        return {channel: figures.get(name) for channel, figures in self.channels.items()}


def read_characterization(path: "str | os.PathLike[str]") -> Characterization:
    """The ``--json`` file of ``zorvcap characterize``.

    Raises:
        ValueError: the file is not such a file: not JSON, nested deeper
            than Python's parser goes, no ``channels`` object, or a part
            of another type than the tool writes.
    """
    shown = repr(os.fspath(path))
    with open(path, encoding="utf-8") as f:
        try:
            data = json.load(f)
        except RecursionError:
            raise ValueError(f"{shown} is not a characterization: it nests too deep") from None
    channels = data.get("channels") if isinstance(data, dict) else None
    if not isinstance(channels, dict) or not channels:
        raise ValueError(f"{shown} is not a characterization: it has no channels")
    parts = {"conditions": (dict, {}), "width": (int, 0), "height": (int, 0), "cfa": (str, "mono")}
    got = {name: data.get(name, default) for name, (_, default) in parts.items()}
    wrong = [name for name, (kind, _) in parts.items()
             if not isinstance(got[name], kind) or isinstance(got[name], bool)]
    wrong += [f"channels.{name}" for name, figures in channels.items() if not isinstance(figures, dict)]
    if wrong:
        raise ValueError(f"{shown} is not a characterization: {', '.join(wrong)} of the wrong type")
    return Characterization(channels=channels, **got)


class _SimLight(ctypes.Structure):
    _fields_ = [("irradiance_w_per_m2", ctypes.c_double), ("wavelength_nm", ctypes.c_double), ("cap", ctypes.c_int)]


class _Measure:
    """The measure library's characterization functions."""

    def __init__(self, dll: ctypes.CDLL):
        p, u16 = ctypes.c_void_p, ctypes.c_void_p
        for name, restype, argtypes in (
                ("ZorvMeasure_EmvaCreate", p, (ctypes.c_int, ctypes.c_int, ctypes.c_char_p)),
                ("ZorvMeasure_EmvaFree", None, (p,)),
                ("ZorvMeasure_EmvaAddBrightPair", ctypes.c_int, (p, ctypes.c_double, ctypes.c_double, u16, u16)),
                ("ZorvMeasure_EmvaAddDarkPair", ctypes.c_int, (p, ctypes.c_double, u16, u16)),
                ("ZorvMeasure_EmvaAddSpatialBright", ctypes.c_int, (p, u16)),
                ("ZorvMeasure_EmvaAddSpatialDark", ctypes.c_int, (p, u16)),
                ("ZorvMeasure_EmvaCompute", ctypes.c_int,
                 (p, ctypes.c_long, ctypes.c_double, ctypes.c_double, ctypes.c_int, ctypes.c_int)),
                ("ZorvMeasure_EmvaResultJson", ctypes.c_char_p, (p,)),
                ("ZorvMeasure_EmvaLastError", ctypes.c_char_p, (p,)),
                ("ZorvMeasure_PhotonsPerPixel", ctypes.c_double,
                 (ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double))):
            function = getattr(dll, name)
            function.restype, function.argtypes = restype, argtypes
            setattr(self, name[len("ZorvMeasure_"):], function)


_measure: Optional[_Measure] = None


def _load_measure() -> _Measure:
    """The measure library: ``$ZORV_MEASURE_LIBRARY``, else beside the library."""
    global _measure
    if _measure is None:
        tried = []
        beside = Path(_library.load().path).parent / MEASURE_LIBRARY_NAME
        for where in filter(None, (os.environ.get(ENV_MEASURE_LIBRARY), str(beside))):
            try:
                _measure = _Measure(ctypes.CDLL(where))
                break
            except OSError as error:
                tried.append(f"{where}: {error}")
        else:
            raise OSError(f"cannot load {MEASURE_LIBRARY_NAME}; tried " + "; ".join(tried)
                          + f". Set {ENV_MEASURE_LIBRARY} to its full path.")
    return _measure


class _Simulator:
    """The simulated board's light, exposure time and truth; None parts on a real board library."""

    def __init__(self, lib: _library.Library, position: int):
        self.position = position
        dll = _library._board_library_handle(lib.dll)
        try:
            self._get, self._set = dll.ZorvSim_GetLight, dll.ZorvSim_SetLight
            self._exposure, self._truth = dll.ZorvSim_ExposureSeconds, dll.ZorvSim_TruthJson
        except AttributeError:
            self._get = None
            return
        self._get.argtypes = self._set.argtypes = (ctypes.c_int, ctypes.POINTER(_SimLight))
        self._get.restype = self._set.restype = ctypes.c_int
        self._exposure.argtypes, self._exposure.restype = (ctypes.c_int,), ctypes.c_double
        self._truth.argtypes, self._truth.restype = (ctypes.c_int,), ctypes.c_char_p

    @property
    def present(self) -> bool:
        return self._get is not None

    def light(self) -> _SimLight:
        out = _SimLight()
        if self._get(self.position, ctypes.byref(out)) != 0:
            raise RuntimeError("the simulated board did not say its light")
        return out

    def set_light(self, light: _SimLight) -> None:
        if self._set(self.position, ctypes.byref(light)) != 0:
            raise RuntimeError("the simulated board did not take the light")

    def exposure_seconds(self) -> float:
        return self._exposure(self.position)

    def truth(self) -> Dict[str, Any]:
        text = self._truth(self.position)
        return json.loads(text) if text else {}


class _Run:
    """One characterization: the board, its exposure registers, the light."""

    def __init__(self, board: Board, chip: Optional[int], mode: Optional[int], registers: Sequence[int],
                 settle: int, simulator: _Simulator, line_time: Optional[float]):
        self.board, self.registers, self.settle = board, list(registers), settle
        self.chip = settings().slave_id if chip is None else chip
        self.mode = settings().mode if mode is None else mode
        self.bits = 16 if self.mode in (1, 2) else 8
        self.sim, self.line_time = simulator, line_time
        self.lines = -1
        self.frame = np.empty(settings().frame_shape, dtype=np.uint16)

    def longest(self) -> int:
        return (1 << (self.bits * len(self.registers))) - 1

    def set_exposure(self, lines: int) -> None:
        if lines == self.lines:
            return
        for i, register in enumerate(self.registers):  # most significant part first
            shift = self.bits * (len(self.registers) - 1 - i)
            self.board.write_register(self.chip, register, (lines >> shift) & ((1 << self.bits) - 1), self.mode)
        self.lines = lines
        for _ in range(self.settle):
            self.board.grab(self.frame)

    def seconds(self) -> float:
        if self.line_time is not None:
            return self.lines * self.line_time
        return self.sim.exposure_seconds()

    def mean_at(self, lines: int) -> float:
        self.set_exposure(lines)
        return float(self.board.grab(self.frame).mean())


def _saturation(run: _Run, bits: int) -> int:
    """The shortest exposure whose mean is within 1 % of the plateau the signal reaches."""
    base, top = run.mean_at(1), float((1 << bits) - 1)
    if base > 0.99 * top:
        raise ValueError("the signal is saturated at the shortest exposure: less light is needed")
    lines, net = 1, 0.0
    while True:
        following = min(run.longest(), lines * 2)
        if following == lines:
            raise ValueError(f"the signal does not saturate within the longest exposure ({lines} lines)")
        grown = run.mean_at(following) - base
        if grown > 0.01 * (top - base) and grown < net * 1.01:
            break
        lines, net = following, grown
    low, high = 1, lines
    while high - low > 1:
        middle = (low + high) // 2
        if run.mean_at(middle) - base >= 0.99 * net:
            high = middle
        else:
            low = middle
    return high


def _sweep(saturated: int, longest: int, points: int) -> List[int]:
    last = min(longest, max(saturated + 2, math.ceil(1.1 * saturated)))
    out: List[int] = []
    for k in range(points):
        lines = 1 + round(k * (last - 1) / (points - 1))
        if not out or lines != out[-1]:
            out.append(lines)
    return out


def characterize(board: Board, *, chip: Optional[int] = None, mode: Optional[int] = None,
                 exposure_registers: Sequence[int] = (0x3000, 0x3001), points: int = 50, spatial: int = 100,
                 settle: int = 1, cfa: Optional[str] = None, bits: Optional[int] = None,
                 irradiance: Optional[float] = None, wavelength: Optional[float] = None,
                 pixel_area: Optional[float] = None, line_time: Optional[float] = None,
                 dark: Optional[Callable[[], None]] = None, stamp_register: Optional[int] = 0x4002,
                 with_plots: bool = False) -> Characterization:
    """Characterize the module on a started board.

    Args:
        board: an open board whose camera is started (:meth:`Board.start`).
        chip, mode: the sensor's slave address and access mode (default the settings').
        exposure_registers: the registers of the exposure in lines, most significant first.
        points: exposure points of the sweep; spatial: frames of each stack.
        settle: frames dropped after each exposure change and after capping.
        cfa: "RGGB", "GRBG", "GBRG", "BGGR" or "mono" (default the simulator's, else RGGB).
        bits: ADC bits (default the simulator's, else 10).
        irradiance, wavelength, pixel_area: W/m^2, nm and um^2 (default the simulator's).
        line_time: seconds a line, for a board that cannot say its exposure time.
        dark: caps the lens; default on the simulated board its lens cap.
        stamp_register: written 0 first, so no frame counter is in the frames
            (the simulated sensor's stamp); None writes nothing.
        with_plots: add the plots' data to each channel.

    Raises:
        ValueError: the light or the exposure time cannot be known, or the
            signal does not saturate; NoFrameError and ZorvError from the board.
    """
    sim = _Simulator(board._lib, board._position)
    truth = sim.truth() if sim.present else {}
    cfa = cfa or truth.get("cfa", "RGGB")
    bits = bits or truth.get("adc_bits", 10)
    if irradiance is None or wavelength is None:
        if not sim.present:
            raise ValueError("irradiance and wavelength are needed: the board library cannot say the light")
        light = sim.light()
        irradiance, wavelength = light.irradiance_w_per_m2, light.wavelength_nm
    pixel_area = pixel_area or truth.get("pixel_area_um2")
    if not pixel_area:
        raise ValueError("pixel_area is needed: the board library cannot say it")
    if line_time is None and not sim.present:
        raise ValueError("line_time is needed: the board library cannot say the exposure time")
    if dark is None and not sim.present:
        raise ValueError("dark is needed: a function that caps the lens")
    measure = _load_measure()
    run = _Run(board, chip, mode, exposure_registers, settle, sim, line_time)
    if stamp_register is not None:
        board.write_register(run.chip, stamp_register, 0, run.mode)
    height, width = run.frame.shape
    handle = measure.EmvaCreate(width, height, cfa.encode())
    if not handle:
        raise ValueError(f"no characterization of {width} x {height} frames with colour filter {cfa!r}")
    given_back = sim.light() if sim.present else None
    try:
        if given_back is not None:
            sim.set_light(_SimLight(irradiance, wavelength, 0))
        conditions = _measure_all(run, measure, handle, bits, points, spatial, dark,
                                  lambda s: measure.PhotonsPerPixel(pixel_area, irradiance, s, wavelength))
        _check(measure, handle, measure.EmvaCompute(handle, -1, 6.0, 6.0, 1000, int(with_plots)))
        result = json.loads(measure.EmvaResultJson(handle).decode("utf-8"))
    finally:
        measure.EmvaFree(handle)
        if given_back is not None:
            sim.set_light(given_back)
    conditions.update({"board": board.name, "light": {"irradiance_w_per_m2": irradiance, "wavelength_nm": wavelength},
                       "pixel_area_um2": pixel_area, "adc_bits": bits, "cfa": cfa,
                       "temperature_c": truth.get("temperature_c")})
    channels = {c.pop("channel"): c for c in result["channels"]}
    return Characterization(channels=channels, conditions=conditions, width=width, height=height, cfa=cfa)


def _check(measure: _Measure, handle, result: int) -> None:
    if result != 0:
        raise ValueError(measure.EmvaLastError(handle).decode("utf-8", "replace"))


def _measure_all(run: _Run, measure: _Measure, handle, bits: int, points: int, spatial: int,
                 dark: Optional[Callable[[], None]], photons: Callable[[float], float]) -> Dict[str, Any]:
    saturated = _saturation(run, bits)
    sweep = _sweep(saturated, run.longest(), points)
    a, b = np.empty_like(run.frame), np.empty_like(run.frame)
    exposures = []
    for lines in sweep:
        run.set_exposure(lines)
        seconds = run.seconds()
        exposures.append(seconds * 1e9)
        run.board.grab(a), run.board.grab(b)
        _check(measure, handle, measure.EmvaAddBrightPair(handle, seconds * 1e9, photons(seconds), a.ctypes.data,
                                                           b.ctypes.data))
    run.set_exposure(max(1, round(0.5 * saturated / 0.99)))
    for _ in range(spatial):
        _check(measure, handle, measure.EmvaAddSpatialBright(handle, run.board.grab(a).ctypes.data))
    if dark is not None:
        dark()
    else:
        light = run.sim.light()
        light.cap = 1
        run.sim.set_light(light)
    for _ in range(run.settle):
        run.board.grab(a)
    for _ in range(spatial):
        _check(measure, handle, measure.EmvaAddSpatialDark(handle, run.board.grab(a).ctypes.data))
    for lines, exposure in zip(sweep, exposures):
        run.set_exposure(lines)
        run.board.grab(a), run.board.grab(b)
        _check(measure, handle, measure.EmvaAddDarkPair(handle, exposure, a.ctypes.data, b.ctypes.data))
    return {"points": len(sweep), "exposure_lines": sweep, "exposures_ns": exposures, "spatial_frames": spatial}
