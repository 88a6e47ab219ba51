"""The package's build backend: setuptools, run on a copy of the source.

setuptools writes its working files (build/, zorv.egg-info/) beside the
sources it builds. Building a copy in a temporary folder keeps the source
folder as it was, so a build never picks up an earlier build's leftovers
and a read-only checkout installs as well as any.
"""

import contextlib
import os
import shutil
import tempfile

from setuptools import build_meta as _setuptools

_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_LEFT_OUT = shutil.ignore_patterns("build", "*.egg-info", "__pycache__", ".pytest_cache", "tests", "benchmarks")


@contextlib.contextmanager
def _in_copy():
    with tempfile.TemporaryDirectory(prefix="zorv-build-") as temp:
        copy = os.path.join(temp, "python")
        shutil.copytree(_SOURCE, copy, ignore=_LEFT_OUT)
        here = os.getcwd()
        os.chdir(copy)
        try:
            yield
        finally:
            os.chdir(here)


def _absolute(folder):
    return os.path.abspath(folder) if folder is not None else None


def get_requires_for_build_wheel(config_settings=None):
    with _in_copy():
        return _setuptools.get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    with _in_copy():
        return _setuptools.get_requires_for_build_sdist(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    metadata_directory = _absolute(metadata_directory)
    with _in_copy():
        return _setuptools.prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_directory, metadata_directory = _absolute(wheel_directory), _absolute(metadata_directory)
    with _in_copy():
        return _setuptools.build_wheel(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    sdist_directory = _absolute(sdist_directory)
    with _in_copy():
        return _setuptools.build_sdist(sdist_directory, config_settings)
