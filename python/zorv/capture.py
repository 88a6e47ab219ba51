"""Reading captures: zorvcap's manifest and raw frame files as arrays.

Needs no board and no library: only NumPy.
"""
from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union, overload

import numpy as np

from ._library import from_c, integer

__all__ = ["Capture", "open_capture", "read_raw"]

PathLike = Union[str, bytes, "os.PathLike[str]"]

_BYTE_ORDERS = {"little-endian": "<", "big-endian": ">"}


def _dtype(bytes_per_pixel: int, byte_order: str) -> np.dtype:
    if bytes_per_pixel != 2:
        raise ValueError(f"{bytes_per_pixel} bytes per pixel: only 2 are read")
    if byte_order not in _BYTE_ORDERS:
        raise ValueError(f"byte order {byte_order!r}: expected one of {sorted(_BYTE_ORDERS)}")
    return np.dtype(_BYTE_ORDERS[byte_order] + "u2")


def _map(path: Path, shape: Tuple[int, int], dtype: np.dtype) -> np.memmap:
    expected = shape[0] * shape[1] * dtype.itemsize
    size = path.stat().st_size
    if size != expected:
        raise ValueError(f"{path}: {size} bytes, a {shape[1]} x {shape[0]} frame has {expected}")
    return np.memmap(path, dtype=dtype, mode="r", shape=shape)


def read_raw(path: PathLike, width: int, height: int, byte_order: str = "little-endian") -> np.memmap:
    """A raw frame file (no header, 16-bit words row by row) as a read-only,
    memory-mapped array of shape (height, width).

    Raises:
        ValueError: the file's size is not that of such a frame.
    """
    width, height = integer(width, "width"), integer(height, "height")
    for what, value in (("width", width), ("height", height)):
        if value <= 0:
            raise ValueError(f"{what} must be a positive int, not {value!r}")
    return _map(_path(path), (height, width), _dtype(2, byte_order))


def _path(path: PathLike) -> Path:
    # A bytes path is the file system's own spelling (on POSIX any bytes).
    return Path(os.fsdecode(path))


class Capture:
    """A capture as its manifest describes it: a sequence of its stored
    frames, each a read-only memory-mapped array of shape (height, width).

    Attributes:
        path: the manifest file.
        manifest: the manifest as read (every field, also those not named here).
        width, height, bytes_per_pixel, bits_per_pixel, byte_order, bayer:
            the manifest's format fields.
        settings: the settings file the capture was made with (None when the
            manifest names none).
        entries: every frame entry of the manifest, stored or not.
        files: the files of the stored frames, in order; ``capture[i]`` maps ``files[i]``.
    """

    def __init__(self, path: PathLike):
        self.path = _path(path)
        with open(self.path, "rb") as stream:
            try:
                manifest = json.load(stream)
            except ValueError as error:
                raise ValueError(f"{self.path}: not a manifest: {error}") from None
            except RecursionError:
                raise ValueError(f"{self.path}: not a manifest: nested too deeply") from None
        if not isinstance(manifest, dict):
            raise ValueError(f"{self.path}: not a manifest: no JSON object")
        self.manifest: Dict[str, Any] = manifest
        self.width = self._positive("width")
        self.height = self._positive("height")
        self.bytes_per_pixel = self._positive("bytes_per_pixel")
        self.bits_per_pixel = self._positive("bits_per_pixel")
        self.byte_order = self._field("byte_order", str)
        self.bayer: Optional[str] = manifest.get("bayer")
        settings = self._path_text(manifest, "settings")
        self.settings: Optional[Path] = None if settings is None else Path(settings)
        self._dtype = _dtype(self.bytes_per_pixel, self.byte_order)
        if self.bits_per_pixel > 8 * self.bytes_per_pixel:
            raise ValueError(f"{self.path}: {self.bits_per_pixel} bits do not fit {self.bytes_per_pixel} bytes")
        entries = self._field("frames", list)
        if not all(isinstance(entry, dict) for entry in entries):
            raise ValueError(f"{self.path}: a frame entry is not a JSON object")
        self.entries: List[Dict[str, Any]] = entries
        self.files: List[Path] = [self._file(entry) for entry in entries if entry.get("stored", True) is True]

    def _field(self, key: str, kind: type) -> Any:
        value = self.manifest.get(key)
        if not isinstance(value, kind) or isinstance(value, bool):
            raise ValueError(f"{self.path}: {key!r} missing or not {kind.__name__}")
        return value

    def _positive(self, key: str) -> int:
        value = self._field(key, int)
        if value <= 0:
            raise ValueError(f"{self.path}: {key!r} is {value}")
        return value

    def _path_text(self, where: Dict[str, Any], key: str) -> Optional[str]:
        """The path in `key` as the file system spells it, None when it is
        not text. Bytes that are not UTF-8 show as U+FFFD in the text;
        ``KEY_hex`` then holds the exact bytes."""
        exact = where.get(key + "_hex")
        if exact is None:
            text = where.get(key)
            return text if isinstance(text, str) else None
        try:
            return from_c(bytes.fromhex(exact))
        except (TypeError, ValueError):
            raise ValueError(f"{self.path}: {key + '_hex'!r} is not hexadecimal text") from None

    def _file(self, entry: Dict[str, Any]) -> Path:
        name = self._path_text(entry, "file")
        # Frame files sit beside the manifest: a name that leads elsewhere is refused.
        if (name is None or not name or name in (".", "..")
                or os.path.basename(name) != name or "/" in name or "\\" in name or "\0" in name):
            # Only text is shown: another value could be too deep to print.
            shown = repr(name) if name is not None else f"of type {type(entry.get('file')).__name__}"
            raise ValueError(f"{self.path}: frame file {shown} is not a plain file name")
        return self.path.parent / name

    @property
    def shape(self) -> Tuple[int, int]:
        """(height, width) of every frame."""
        return (self.height, self.width)

    @property
    def dtype(self) -> np.dtype:
        return self._dtype

    @property
    def complete(self) -> Optional[bool]:
        """The manifest's ``complete`` (None when it has none)."""
        value = self.manifest.get("complete")
        return value if isinstance(value, bool) else None

    def __len__(self) -> int:
        return len(self.files)

    @overload
    def __getitem__(self, index: int) -> np.memmap: ...
    @overload
    def __getitem__(self, index: slice) -> List[np.memmap]: ...

    def __getitem__(self, index):
        """Frame `index` as a memory-mapped array.

        Raises:
            ValueError: the file's size is not that of a frame.
        """
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        return _map(self.files[index], self.shape, self._dtype)

    def __iter__(self) -> Iterator[np.memmap]:
        for i in range(len(self)):
            yield self[i]

    def __repr__(self) -> str:
        return f"<zorv.Capture {str(self.path)!r}: {len(self)} frames of {self.width} x {self.height}>"


def open_capture(manifest: PathLike) -> Capture:
    """Open a capture by its manifest (``PREFIXmanifest.json`` from ``zorvcap capture``).

    >>> capture = zorv.open_capture("out/frame_manifest.json")   # doctest: +SKIP
    >>> [frame.mean() for frame in capture]                        # doctest: +SKIP

    Raises:
        ValueError: the manifest is not usable (fields missing or out of
            range, a frame file name that leads out of the manifest's folder).
        OSError: the manifest cannot be read.
    """
    return Capture(manifest)
