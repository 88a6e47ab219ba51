"""Exceptions for results that mean failure.

Every exception raised for a library result carries the function that
returned it (``CV_OpenCamera``), the library's result code and, where the
code is the board library's own, that code and, on the simulated board, the
simulator's text for it.
"""
from __future__ import annotations

from typing import Optional

from ._library import CV_E_ARGUMENT, LibraryNotFoundError

__all__ = [
    "ZorvError", "ArgumentRefusedError", "NoFrameError", "SaveError", "SettingsError",
    "LibraryNotFoundError",
]


class ZorvError(RuntimeError):
    """A library function returned a result that means failure.

    Attributes:
        function: the library function, e.g. ``"CV_ReadSensorReg"``.
        result: what it returned (None when the failure is in what it gave back).
        meaning: what that result means for this function.
        board_code: the board library's code behind the failure, when known
            (the result itself for functions that hand it back; on the
            simulated board, why no frame came for a failed grab).
        text: the simulated board's text for ``board_code``; None on another
            board library or when no board code is known.
    """

    def __init__(self, function: str, result: Optional[int], meaning: str,
                 board_code: Optional[int] = None, text: Optional[str] = None):
        self.function = function
        self.result = result
        self.meaning = meaning
        self.board_code = board_code
        self.text = text
        message = f"{function}: {meaning}" if result is None else f"{function} returned {result}: {meaning}"
        if board_code is not None and board_code != result:
            message += f"; board library code {board_code}"
        if text:
            message += f" ({text})"
        super().__init__(message)

    def __reduce__(self):
        return (type(self), (self.function, self.result, self.meaning, self.board_code, self.text))


class ArgumentRefusedError(ZorvError, ValueError):
    """The library refused an argument (``CV_E_ARGUMENT``, -1000): a device
    index outside 0 to 3, a slot with no board bound, or a null pointer."""


class NoFrameError(ZorvError):
    """No frame came: a grab failed, or a series ran out of its retry budget."""


class SaveError(ZorvError, OSError):
    """Frames came but some frame file could not be written in full."""


class SettingsError(ZorvError):
    """The settings file could not be read, or the settings give no usable frame size."""


def board_result(library, function: str, result: int) -> int:
    """Check a board library result handed back by `function` (0 success)."""
    if result == 0:
        return result
    if result == CV_E_ARGUMENT:
        raise ArgumentRefusedError(function, result, "argument refused by the library")
    raise ZorvError(function, result, "the board library reported an error",
                    board_code=result, text=library.error_text(result))
