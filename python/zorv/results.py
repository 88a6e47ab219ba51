"""Module test results as ``zorvcap test`` stores them, read into NumPy.

A results database is a SQLite file (the default, read with the standard
library) or a PostgreSQL server (read with psycopg2 when it is installed)::

    import zorv.results

    with zorv.results.open() as results:            # the default file
        runs = results.runs(plan="module-final", since="2026-12-01")
        gain = results.measurements(name="gain", station="station-2")
        gain["value"], gain["high"]                   # NumPy arrays

The line's figures come out as the results report gives them: ``yields``
(first-pass and final yield by unit, and the retest rate, by line, station,
plan, hour or day) and ``gauge_study`` (the crossed ANOVA gauge study;
``Results.grr`` runs it on stored measurements).

Each query gives a dict of column name to NumPy array (text columns as
object arrays, missing numbers as NaN), or a pandas DataFrame with
``frame=True`` (pandas must be installed). Only complete runs carry
measurements; a run still INCOMPLETE is one that was killed or is running.
"""
from __future__ import annotations

import math
import os
import re
import sqlite3
import sys
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

__all__ = ["Results", "default_path", "gauge_study", "open"]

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
                     station: Optional[str] = None, serial: Optional[str] = None, study: Optional[str] = None,
                     frame: bool = False):
        """Measurements of the selected runs, in run order (the order the control charts use);
        ``study`` keeps the runs ``zorvcap test --study`` tagged with that name."""
        where, params = self._where(since, plan, station, serial, study)
        if name is not None:
            where += f" AND m.name = {self._mark}"
            params.append(name)
        columns = ", ".join(("r." if c in ("serial", "station", "plan_name", "started_at") else "m.") + c
                            for c in _MEASUREMENT_COLUMNS)
        sql = (f"SELECT {columns} FROM measurements m JOIN runs r ON r.id = m.run_id{where} "
               "ORDER BY r.started_at, r.id, m.position")
        return self._table(sql, params, _MEASUREMENT_COLUMNS, frame)

    def yields(self, by: str = "line", *, since: Optional[str] = None, plan: Optional[str] = None,
               station: Optional[str] = None, serial: Optional[str] = None):
        """First-pass yield (each serial's first finished run passed), final yield
        (its last one passed) and retests per unit, as ``zorvcap results`` counts
        them. Units are keyed by their first run (``by``: "line", "station",
        "plan", "hour" or "day"); ``since``, ``station`` and ``serial`` select by
        the first run, ``plan`` keeps only that plan's runs. Rows in key order."""
        keys = {"line": lambda r: "", "station": lambda r: r[1], "plan": lambda r: r[2],
                "hour": lambda r: r[3][:13], "day": lambda r: r[3][:10]}
        if by not in keys:
            raise ValueError(f"yields by {by!r}: one of {', '.join(keys)}")
        sql = "SELECT serial, station, plan_name, started_at, id, outcome FROM runs r " \
              "WHERE r.outcome <> 'INCOMPLETE' AND r.serial <> ''"
        params: List[Any] = []
        if plan is not None:
            sql += f" AND r.plan_name = {self._mark}"
            params.append(plan)
        cursor = self._db.cursor()
        cursor.execute(sql, params)
        units: Dict[str, List[Any]] = {}
        for row in cursor.fetchall():
            units.setdefault(row[0], []).append(row)
        cursor.close()
        groups: Dict[str, List[int]] = {}
        for serial_runs in units.values():
            serial_runs.sort(key=lambda r: (r[3], r[4]))
            first, last = serial_runs[0], serial_runs[-1]
            if (since is not None and first[3] < since) or (station is not None and first[1] != station) or \
                    (serial is not None and first[0] != serial):
                continue
            g = groups.setdefault(keys[by](first), [0, 0, 0, 0])
            g[0] += 1
            g[1] += first[5] in ("PASS", "MARGINAL")
            g[2] += last[5] in ("PASS", "MARGINAL")
            g[3] += len(serial_runs)
        order = sorted(groups)
        counts = np.array([groups[k] for k in order], dtype=np.int64).reshape(-1, 4)
        n = counts[:, 0].astype(np.float64)
        with np.errstate(invalid="ignore", divide="ignore"):
            return {"key": np.array(order, dtype=object), "units": counts[:, 0], "first_passed": counts[:, 1],
                    "final_passed": counts[:, 2], "runs": counts[:, 3], "first_pass_yield": counts[:, 1] / n,
                    "final_yield": counts[:, 2] / n, "retest_rate": (counts[:, 3] - counts[:, 0]) / n}

    def grr(self, name: str, *, study: Optional[str] = None, appraiser: str = "station",
            since: Optional[str] = None, plan: Optional[str] = None, station: Optional[str] = None) -> Dict[str, Any]:
        """The gauge study of measurement ``name`` over the selected runs (those
        of ``study`` when given): each serial a part, each run a trial, and the
        appraisers each station (``appraiser="station"``) or each board slot of
        each station (``"slot"``, named "STATION/slot N", a run stored without
        a slot counting as slot 0); the limits are those of the last value.
        See ``gauge_study``."""
        if appraiser not in ("station", "slot"):
            raise ValueError(f"appraisers are stations or slots, not {appraiser!r}")
        m = self.measurements(name=name, since=since, plan=plan, station=station, study=study)
        keep = ~np.isnan(m["value"])
        who = m["station"]
        if appraiser == "slot":
            slots = self._slots(since, plan, station, study)
            who = np.array([f"{s}/slot {slots.get(run, 0)}" for s, run in zip(m["station"], m["run_id"])],
                           dtype=object)
        return gauge_study(m["serial"][keep], who[keep], m["value"][keep],
                           low=m["low"][keep][-1] if keep.any() else None,
                           high=m["high"][keep][-1] if keep.any() else None)

    def _slots(self, since, plan, station, study) -> Dict[str, int]:
        """The board slot of each selected run that has one."""
        if "slot" not in self._run_columns():
            return {}
        where, params = self._where(since, plan, station, None, study)
        cursor = self._db.cursor()
        cursor.execute(f"SELECT r.id, r.slot FROM runs r{where} AND r.slot IS NOT NULL", params)
        slots = {run: int(slot) for run, slot in cursor.fetchall()}
        cursor.close()
        return slots

    def _where(self, since, plan, station, serial, study=None):
        clauses, params = [], []
        for value, clause in ((since, "r.started_at >= "), (plan, "r.plan_name = "),
                              (station, "r.station = "), (serial, "r.serial = "), (study, "r.study = ")):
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


# The significance level at which the interaction is pooled into the error,
# as the results store uses it.
POOL_ALPHA = 0.25


def _beta_fraction(x: float, a: float, b: float) -> float:
    """The continued fraction of the regularized incomplete beta (modified Lentz)."""
    tiny = 1e-300
    c, d = 1.0, 1.0 - (a + b) * x / (a + 1)
    d = 1 / (d if abs(d) > tiny else tiny)
    h = d
    for m in range(1, 500):
        for numerator in (m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                          -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))):
            d = 1 + numerator * d
            d = 1 / (d if abs(d) > tiny else tiny)
            c = 1 + numerator / c
            c = c if abs(c) > tiny else tiny
            h *= d * c
        if abs(d * c - 1) < 1e-15:
            break
    return h


def _regularized_beta(x: float, a: float, b: float) -> float:
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x))
    if x < (a + 1) / (a + b + 2):
        return front * _beta_fraction(x, a, b) / a
    return 1 - front * _beta_fraction(1 - x, b, a) / b


def f_upper_tail(f: float, d1: float, d2: float) -> float:
    """P(F > f) for an F distribution with d1 and d2 degrees of freedom."""
    if not f > 0 or d1 <= 0 or d2 <= 0:
        return 1.0
    return _regularized_beta(d2 / (d2 + d1 * f), d2 / 2, d1 / 2)


def gauge_study(parts: Sequence[Any], appraisers: Sequence[Any], values: Sequence[float],
                low: Optional[float] = None, high: Optional[float] = None) -> Dict[str, Any]:
    """A crossed gauge study by the ANOVA method: observation k is part
    ``parts[k]`` measured by ``appraisers[k]`` (a slot or a station); every part
    on every appraiser the same number of times (two or more). Gives the ANOVA
    table (``anova``: ss, df and ms of part, appraiser, interaction, error and
    total), ``interaction_f``/``interaction_p``, ``pooled`` (the interaction was
    not significant at ``POOL_ALPHA`` and joined the error), the variance
    components (``repeatability``, ``appraiser_variance``,
    ``interaction_variance``, ``reproducibility``, ``grr``, ``part_variance``,
    ``total_variance``, squared units), ``percent_of_total``,
    ``percent_of_tolerance`` (None without both limits), ``ndc``, ``verdict``
    ("acceptable" under 10 %, "conditional" to 30 %, else "not acceptable")
    and ``appraiser_names`` (sorted), the same figures as ``zorvcap results grr``. Raises ValueError for a study
    that is not balanced or too small."""
    values = np.asarray(values, dtype=np.float64)
    part_names, pi = np.unique(np.asarray(parts, dtype=object).astype(str), return_inverse=True)
    appraiser_names, oi = np.unique(np.asarray(appraisers, dtype=object).astype(str), return_inverse=True)
    p, o = len(part_names), len(appraiser_names)
    if p < 2 or o < 2:
        raise ValueError("a gauge study needs at least two parts and two appraisers")
    cells = np.zeros((p, o), dtype=np.int64)
    np.add.at(cells, (pi, oi), 1)
    r = int(cells[0, 0])
    if (cells != r).any() or r < 2:
        i, j = np.argwhere(cells != r)[0] if (cells != r).any() else (0, 0)
        raise ValueError("a gauge study needs every part on every appraiser the same number of times, two or more: "
                         f"part {part_names[i]} has {cells[i, j]} on {appraiser_names[j]}")
    sums = np.zeros((p, o))
    np.add.at(sums, (pi, oi), values)
    cell = sums / r
    part_mean, appraiser_mean, grand = cell.mean(axis=1), cell.mean(axis=0), cell.mean()
    ss = {"part": o * r * ((part_mean - grand) ** 2).sum(),
          "appraiser": p * r * ((appraiser_mean - grand) ** 2).sum(),
          "interaction": r * ((cell - part_mean[:, None] - appraiser_mean[None, :] + grand) ** 2).sum(),
          "error": ((values - cell[pi, oi]) ** 2).sum(),
          "total": ((values - grand) ** 2).sum()}
    df = {"part": p - 1, "appraiser": o - 1, "interaction": (p - 1) * (o - 1), "error": p * o * (r - 1),
          "total": p * o * r - 1}
    ms = {k: ss[k] / df[k] if df[k] > 0 else 0.0 for k in ss}
    f = ms["interaction"] / ms["error"] if ms["error"] > 0 else 0.0
    p_value = f_upper_tail(f, df["interaction"], df["error"]) if ms["error"] > 0 else 0.0
    pooled = p_value > POOL_ALPHA
    if pooled:
        repeatability = against = (ss["interaction"] + ss["error"]) / (df["interaction"] + df["error"])
        interaction = 0.0
    else:
        repeatability, against = ms["error"], ms["interaction"]
        interaction = max(0.0, (ms["interaction"] - ms["error"]) / r)
    appraiser = max(0.0, (ms["appraiser"] - against) / (p * r))
    part = max(0.0, (ms["part"] - against) / (o * r))
    reproducibility = appraiser + interaction
    grr = repeatability + reproducibility
    total = grr + part
    percent_total = 100 * math.sqrt(grr) / math.sqrt(total) if total > 0 else 0.0
    percent_tolerance = None
    if low is not None and high is not None and not (math.isnan(low) or math.isnan(high)) and high > low:
        percent_tolerance = 100 * 6 * math.sqrt(grr) / (high - low)
    ndc = int(math.floor(1.41 * math.sqrt(part) / math.sqrt(grr))) if grr > 0 else 0
    judged = percent_tolerance if percent_tolerance is not None else percent_total
    verdict = "acceptable" if judged < 10 else "conditional" if judged <= 30 else "not acceptable"
    return {"parts": p, "appraisers": o, "appraiser_names": [str(n) for n in appraiser_names], "trials": r,
            "anova": {k: {"ss": float(ss[k]), "df": float(df[k]), "ms": float(ms[k])} for k in ss},
            "interaction_f": float(f), "interaction_p": float(p_value), "pooled": bool(pooled),
            "repeatability": float(repeatability), "appraiser_variance": float(appraiser),
            "interaction_variance": float(interaction), "reproducibility": float(reproducibility),
            "grr": float(grr), "part_variance": float(part), "total_variance": float(total),
            "percent_of_total": float(percent_total), "percent_of_tolerance": percent_tolerance, "ndc": ndc,
            "verdict": verdict}
