"""Module test results as ``zorvcap test`` stores them, read into NumPy.

A results database is a SQLite file (the default, read with the standard
library) or a PostgreSQL server (read with psycopg2 when it is installed)::

    import zorv.results

    with zorv.results.open() as results:            # the default file
        runs = results.runs(plan="module-final", since="2026-12-01")
        gain = results.measurements(name="gain", station="station-2")
        gain["value"], gain["high"]                   # NumPy arrays

Each query gives a dict of column name to NumPy array (text columns as
object arrays, missing numbers as NaN), or a pandas DataFrame with
``frame=True`` (pandas must be installed). Only complete runs carry
measurements; a run still INCOMPLETE is one that was killed or is running.
"""
from __future__ import annotations

import os
import re
import sqlite3
import sys
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

__all__ = ["Results", "default_path", "open"]

_RUN_COLUMNS = ["id", "serial", "station", "plan_name", "plan_hash", "started_at", "ended_at", "outcome"]
# What made a run and on which board (a store zorvcap has not yet brought to
# its fourth schema has none of them: they are left out then).
_RUN_SOURCE_COLUMNS = ["board", "slot", "tool", "library", "board_library", "settings_hash"]
_MEASUREMENT_COLUMNS = ["run_id", "name", "value", "units", "low", "high", "marginal_low", "marginal_high",
                        "outcome", "serial", "station", "plan_name", "started_at"]
_NUMBERS = {"value", "low", "high", "marginal_low", "marginal_high"}


def default_path() -> Path:
    """The file zorvcap uses when none is given: ``$XDG_DATA_HOME/zorv/results.db``
    (else ``~/.local/share``) on Linux, ``%LOCALAPPDATA%\\zorv\\results.db`` on Windows."""
    if sys.platform == "win32":
        base = os.environ.get("LOCALAPPDATA") or str(Path.home() / "AppData" / "Local")
    else:
        base = os.environ.get("XDG_DATA_HOME", "")
        if not base or not os.path.isabs(base):
            base = str(Path.home() / ".local" / "share")
    return Path(base) / "zorv" / "results.db"


def open(url: Optional[str] = None) -> "Results":  # noqa: A001 - the module's entry, like zorv.open_board
    """Opens a results database: a path, a ``postgresql://`` URL, or the default file.
    A file that does not exist is an error here: reading never makes one."""
    location = str(url) if url is not None else str(default_path())
    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]+)://", location)
    if scheme:
        if scheme.group(1).lower() not in ("postgresql", "postgres"):
            raise ValueError(f"unknown scheme {scheme.group(1)}:// (results are a SQLite file or a postgresql:// URL)")
        try:
            import psycopg2
        except ImportError as e:
            raise RuntimeError("reading PostgreSQL results needs psycopg2 (Debian: python3-psycopg2)") from e
        # libpq knows its schemes in lower case only.
        return Results(psycopg2.connect(scheme.group(1).lower() + location[len(scheme.group(1)):]), "%s")
    if not os.path.isfile(location):
        raise FileNotFoundError(f"no results database at {location}")
    # Quoted into the URI: '#', '?' and '%' in a file name are the file's, not the URI's.
    uri = Path(os.path.abspath(location)).as_uri() + "?mode=ro"
    return Results(sqlite3.connect(uri, uri=True), "?")


class Results:
    """An open results database; use as a context manager or call close()."""

    def __init__(self, connection: Any, placeholder: str):
        self._db = connection
        self._mark = placeholder

    def __enter__(self) -> "Results":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        self._db.close()

    def runs(self, *, since: Optional[str] = None, plan: Optional[str] = None, station: Optional[str] = None,
             serial: Optional[str] = None, frame: bool = False):
        """The runs the filters select, oldest first."""
        where, params = self._where(since, plan, station, serial)
        columns = _RUN_COLUMNS + [c for c in _RUN_SOURCE_COLUMNS if c in self._run_columns()]
        sql = f"SELECT {', '.join('r.' + c for c in columns)} FROM runs r{where} ORDER BY r.started_at, r.id"
        return self._table(sql, params, columns, frame)

    def _run_columns(self) -> set:
        cursor = self._db.cursor()
        cursor.execute("SELECT * FROM runs WHERE 1 = 0")
        names = {d[0] for d in cursor.description}
        cursor.close()
        return names

    def measurements(self, *, name: Optional[str] = None, since: Optional[str] = None, plan: Optional[str] = None,
                     station: Optional[str] = None, serial: Optional[str] = None, frame: bool = False):
        """Measurements of the selected runs, in run order (the order the control charts use)."""
        where, params = self._where(since, plan, station, serial)
        if name is not None:
            where += f" AND m.name = {self._mark}"
            params.append(name)
        columns = ", ".join(("r." if c in ("serial", "station", "plan_name", "started_at") else "m.") + c
                            for c in _MEASUREMENT_COLUMNS)
        sql = (f"SELECT {columns} FROM measurements m JOIN runs r ON r.id = m.run_id{where} "
               "ORDER BY r.started_at, r.id, m.position")
        return self._table(sql, params, _MEASUREMENT_COLUMNS, frame)

    def _where(self, since, plan, station, serial):
        clauses, params = [], []
        for value, clause in ((since, "r.started_at >= "), (plan, "r.plan_name = "),
                              (station, "r.station = "), (serial, "r.serial = ")):
            if value is not None:
                clauses.append(clause + self._mark)
                params.append(value)
        return (" WHERE " + " AND ".join(clauses) if clauses else " WHERE 1 = 1"), params

    def _table(self, sql: str, params: List[Any], columns: Sequence[str], frame: bool):
        cursor = self._db.cursor()
        cursor.execute(sql, params)
        rows = cursor.fetchall()
        cursor.close()
        table: Dict[str, np.ndarray] = {}
        for i, column in enumerate(columns):
            values = [row[i] for row in rows]
            if column in _NUMBERS:
                table[column] = np.array([np.nan if v is None else float(v) for v in values], dtype=np.float64)
            else:
                table[column] = np.array(values, dtype=object)
        if frame:
            import pandas
            return pandas.DataFrame(table)
        return table
