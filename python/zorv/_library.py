"""Finding and loading the library, and the C declarations of its functions.

The library is loaded once per process, on first use. Every call into it
goes through :data:`Library.lock`: the library's calls are not thread-safe,
and ctypes releases the GIL while a C function runs.
"""
from __future__ import annotations

import ctypes
import operator
import os
import sys
import threading
from pathlib import Path
from typing import List, Mapping, Optional, Sequence, Tuple

if sys.platform == "win32":
    LIBRARY_NAME = "ZorvDLL.dll"
    SYSTEM_NAMES = (LIBRARY_NAME,)
    BOARD_LIBRARY_NAME = "ZorvSdk.dll"
    BUILD_PRESET = "mingw"
else:
    LIBRARY_NAME = "libZorvDLL.so"
    # An install without the development files has only the versioned name.
    SYSTEM_NAMES = (LIBRARY_NAME, "libZorvDLL.so.0")
    BOARD_LIBRARY_NAME = "libZorvSdk.so"
    BUILD_PRESET = "linux"

#: Full path of the library file, tried after the copy beside the package.
ENV_LIBRARY = "ZORV_LIBRARY"
#: A CMake build folder (its ``bin`` holds the library), tried next.
ENV_BUILD_DIR = "ZORV_BUILD_DIR"

PACKAGE_DIR = Path(__file__).resolve().parent

#: Returned instead of a board library result for an unusable argument.
CV_E_ARGUMENT = -1000
#: Board slots: device indices 0 to 3.
DEVICE_SLOTS = 4

c_int = ctypes.c_int
c_uint = ctypes.c_uint
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p


class SENSOR(ctypes.Structure):
    """Power, clock and I2C settings, as ``SENSOR`` in ZorvDLL.h (72 bytes)."""

    _fields_ = [
        ("mclk", ctypes.c_double),
        ("avdd", ctypes.c_int32),
        ("dovdd", ctypes.c_int32),
        ("dvdd", ctypes.c_int32),
        ("rail4", ctypes.c_int32),
        ("rail5", ctypes.c_int32),
        ("spare", ctypes.c_int32 * 9),
        ("i2cRate", ctypes.c_int32),
        ("spare2", ctypes.c_int32),
    ]


class CONFIG_SUMMARY(ctypes.Structure):
    """Short copy of the main settings, as ``CONFIG_SUMMARY`` in ZorvDLL.h (8 bytes)."""

    _fields_ = [
        ("width", ctypes.c_uint16),
        ("height", ctypes.c_uint16),
        ("type", ctypes.c_uint8),
        ("pin", ctypes.c_uint8),
        ("slaveId", ctypes.c_uint8),
        ("mode", ctypes.c_uint8),
    ]


# Every plain function of ZorvDLL.h: name, result type, argument types.
# Buffers are declared as void* so a NumPy array's address goes in as is.
PROTOTYPES: Sequence[Tuple[str, object, Sequence[object]]] = (
    ("CV_InitIniFile", c_int, (c_char_p,)),
    ("CV_SetSensorConfig", c_int, (ctypes.POINTER(SENSOR),)),
    ("CV_GetConfig", None, (ctypes.POINTER(CONFIG_SUMMARY),)),
    ("CV_EnumerateDevice", c_int, (ctypes.POINTER(c_char_p), ctypes.POINTER(c_int))),
    ("CV_OpenDevice", c_int, (c_char_p, c_int)),
    ("CV_CloseDevice", c_int, (c_char_p, c_int)),
    ("CV_Display", c_int, (c_int, c_int)),
    ("CV_SetPower", c_int, (c_int, c_int)),
    ("CV_OpenCamera", c_int, (c_int,)),
    ("CV_CloseCamera", c_int, (c_int,)),
    ("CV_ReadSensorReg", c_int, (c_int, c_int, ctypes.POINTER(c_int), c_int, c_uint)),
    ("CV_WriteSensorReg", c_int, (c_int, c_int, c_int, c_int, c_uint)),
    ("CV_GetCurrent", c_int, (c_void_p, c_void_p, c_void_p, c_int, c_int)),
    ("CV_GrabFrame", c_int, (c_void_p, c_int, c_int)),
    ("CV_SaveImage", c_int, (c_char_p, c_int, c_int)),
    ("CV_SaveRawFile", c_int, (c_char_p, c_void_p, c_uint, c_uint)),
)


class LibraryNotFoundError(OSError):
    """No candidate library could be loaded. :attr:`tried` lists each
    candidate as (where it came from, path or name, why it failed)."""

    def __init__(self, tried: List[Tuple[str, str, str]]):
        self.tried = tried
        lines = [f"  {how}: {where}: {why}" for how, where, why in tried]
        super().__init__(
            f"cannot load {LIBRARY_NAME}; tried, in order:\n" + "\n".join(lines)
            + f"\nSet {ENV_LIBRARY} to the library's full path, or {ENV_BUILD_DIR} to a build folder."
        )


def candidates(environ: Mapping[str, str] = os.environ,
               package_dir: Path = PACKAGE_DIR) -> List[Tuple[str, str]]:
    """Where the library is looked for, in order, as (where it came from,
    path or bare name): beside the package, ``$ZORV_LIBRARY``,
    ``$ZORV_BUILD_DIR``, the build tree of the checkout the package sits in,
    the system's search path."""
    found = [("beside the package", str(package_dir / "_lib" / LIBRARY_NAME)),
             ("beside the package", str(package_dir / LIBRARY_NAME))]
    if environ.get(ENV_LIBRARY):
        found.append((f"${ENV_LIBRARY}", environ[ENV_LIBRARY]))
    if environ.get(ENV_BUILD_DIR):
        build = Path(environ[ENV_BUILD_DIR])
        found.append((f"${ENV_BUILD_DIR}", str(build / "bin" / LIBRARY_NAME)))
        found.append((f"${ENV_BUILD_DIR}", str(build / LIBRARY_NAME)))
    checkout = package_dir.parent.parent
    if (checkout / "include" / "ZorvDLL.h").is_file():
        found.append(("build tree", str(checkout / "build" / BUILD_PRESET / "bin" / LIBRARY_NAME)))
    found += [("system search path", name) for name in SYSTEM_NAMES]
    return found


def _load_one(where: str) -> ctypes.CDLL:
    if sys.platform != "win32":
        return ctypes.CDLL(where)
    if os.path.dirname(where):
        # The board library sits beside ours; let Windows look there too.
        _dll_directories.append(os.add_dll_directory(os.path.dirname(os.path.abspath(where))))
        return ctypes.CDLL(where)
    return ctypes.CDLL(where, winmode=0)  # a bare name: the classic search order, PATH included


_dll_directories: list = []


def open_first(found: Sequence[Tuple[str, str]]) -> Tuple[ctypes.CDLL, str]:
    """Load the first candidate that loads: (library, its path or name)."""
    tried = []
    for how, where in found:
        if os.path.dirname(where) and not os.path.isfile(where):
            tried.append((how, where, "no such file"))
            continue
        try:
            return _load_one(where), where
        except OSError as error:
            tried.append((how, where, str(error) or type(error).__name__))
    raise LibraryNotFoundError(tried)


def _board_library_handle(dll: ctypes.CDLL) -> Optional[ctypes.CDLL]:
    """The board library our library loaded, for symbols of its own."""
    if sys.platform != "win32":
        # dlsym on our handle searches our dependencies too, the board
        # library among them; nothing is loaded a second time.
        return dll
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.GetModuleHandleW.restype = c_void_p
    kernel32.GetModuleHandleW.argtypes = (ctypes.c_wchar_p,)
    module = kernel32.GetModuleHandleW(BOARD_LIBRARY_NAME)
    return ctypes.CDLL(BOARD_LIBRARY_NAME, handle=module) if module else None


class Library:
    """The loaded library: declared functions as attributes, the lock that
    serialises calls, and the simulated board's texts where present."""

    def __init__(self, dll: ctypes.CDLL, path: str):
        self.dll = dll
        self.path = path
        self.lock = threading.RLock()
        for name, restype, argtypes in PROTOTYPES:
            function = getattr(dll, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)
        self._error_text = None
        self._stream_blocker = None
        board = _board_library_handle(dll)
        if board is not None:
            try:
                self._error_text = board.ZorvSim_ErrorText
                self._stream_blocker = board.ZorvSim_StreamBlocker
            except AttributeError:  # a board library without the simulator's control API
                self._error_text = self._stream_blocker = None
        if self._error_text is not None:
            self._error_text.restype = c_char_p
            self._error_text.argtypes = (c_int,)
            self._stream_blocker.restype = c_int
            self._stream_blocker.argtypes = (c_int,)

    @property
    def simulated(self) -> bool:
        """True when the board library is the simulated one."""
        return self._error_text is not None

    def error_text(self, code: int) -> Optional[str]:
        """The simulated board's text for a board library code; None on another board library."""
        if self._error_text is None:
            return None
        return self._error_text(code).decode("ascii", "replace")

    def stream_blocker(self, board: Optional[int]) -> Optional[int]:
        """On the simulated board, why board number `board` gives no frame
        now (0: it would); None elsewhere or for an unknown board."""
        if self._stream_blocker is None or board is None:
            return None
        code = self._stream_blocker(board)
        return None if code == -2 else code  # -2: no such simulated board


_library: Optional[Library] = None
_load_lock = threading.Lock()


def load() -> Library:
    """The process's library, loaded on first use (see :func:`candidates`)."""
    global _library
    if _library is None:
        with _load_lock:
            if _library is None:
                dll, path = open_first(candidates())
                _library = Library(dll, path)
    return _library


# Text crossing the C boundary: the file system's encoding here, the ANSI
# code page on Windows, where the library calls the -A functions.
if sys.platform == "win32":
    def to_c(text: "str | os.PathLike[str]", what: str) -> bytes:
        try:
            data = os.fspath(text).encode("mbcs", "strict")
        except UnicodeEncodeError:
            raise ValueError(f"{what} {text!r} cannot be written in the ANSI code page") from None
        return _no_nul(data, text, what)

    def from_c(data: bytes) -> str:
        return data.decode("mbcs", "replace")
else:
    def to_c(text: "str | os.PathLike[str]", what: str) -> bytes:
        return _no_nul(os.fsencode(text), text, what)

    def from_c(data: bytes) -> str:
        return os.fsdecode(data)


def integer(value: object, what: str) -> int:
    """`value` as an int: any integer (NumPy's too, anything with
    ``__index__``) but a bool."""
    if not isinstance(value, bool):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise ValueError(f"{what} must be an int, not {type(value).__name__}")


def _no_nul(data: bytes, text: object, what: str) -> bytes:
    if b"\0" in data:
        raise ValueError(f"{what} {text!r} holds a NUL character")
    return data

