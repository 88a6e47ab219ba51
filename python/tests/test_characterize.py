"""zorv.characterize on the simulated board against the module's truth, and
zorv.read_characterization on the tool's file."""
from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest

import zorv

REPO = Path(__file__).resolve().parents[2]
HERE = REPO / "tests" / "tool" / "characterize"


@pytest.fixture
def module_board(sim):
    """Board 0 with a 640 x 480 physical module (10-bit Bayer), its camera started."""
    sim.load_config(HERE / "configs" / "bayer10-full-well.json")
    opened = zorv.open_board(0, settings=HERE / "sensor-640x480.ini")
    opened.start()
    return opened


def test_figures_match_the_module(module_board):
    truth = json.loads(open(HERE / "configs" / "bayer10-full-well.json").read())["module"]
    result = zorv.characterize(module_board, points=40, spatial=20)
    assert list(result.channels) == ["R", "Gr", "Gb", "B"]
    for channel, figures in result.channels.items():
        assert figures["K"] == pytest.approx(truth["k_dn_per_e"], rel=0.01), channel
        assert figures["eta"] == pytest.approx(truth["qe"][channel], rel=0.01), channel
        assert figures["sigma_d_e"] == pytest.approx(truth["read_noise_e"], rel=0.02), channel
        assert figures["mu_e_sat"] == pytest.approx(truth["full_well_e"], rel=0.06), channel
    assert result.figure("K").keys() == result.channels.keys()
    assert result.conditions["points"] == len(result.conditions["exposures_ns"])


def sim_light(library, cap=None):
    """The simulated light of board 0, capped or opened first when asked."""
    simulator = sys.modules["zorv.characterize"]._Simulator(library, 0)
    light = simulator.light()
    if cap is not None:
        light.cap = cap
        simulator.set_light(light)
    return light


def test_caps_through_the_dark_function_and_gives_the_light_back(module_board, library):
    capped = []

    def dark():
        capped.append(True)
        sim_light(library, cap=1)

    result = zorv.characterize(module_board, points=10, spatial=3, dark=dark)
    assert capped == [True]
    assert result["Gr"]["dark_current_mean_e_per_s"] > 0
    assert sim_light(library).cap == 0


def test_reads_the_tool_file(tmp_path):
    figures = {"K": 0.25, "eta": 0.6, "dsnu_e": None}
    path = tmp_path / "figures.json"
    path.write_text(json.dumps({"conditions": {"board": "Bench-A"}, "width": 4, "height": 2, "cfa": "RGGB",
                                "channels": {"R": figures, "Gr": dict(figures, K=0.26)}}))
    result = zorv.read_characterization(path)
    assert result["Gr"]["K"] == 0.26
    assert result.figure("K") == {"R": 0.25, "Gr": 0.26}
    assert result.conditions["board"] == "Bench-A" and result.cfa == "RGGB"
    assert result["R"]["dsnu_e"] is None
    (tmp_path / "other.json").write_text(json.dumps({"frames": []}))
    with pytest.raises(ValueError, match="no channels"):
        zorv.read_characterization(tmp_path / "other.json")


@pytest.mark.parametrize("text, says", [
    ("[" * 100000 + "]" * 100000, "nests too deep"),
    ('{"channels": ' + "[" * 100000 + "]" * 100000 + "}", "nests too deep"),
    ('{"channels": {"R": 1}}', "channels.R of the wrong type"),
    ('{"channels": {"R": {}, "Gr": []}}', "channels.Gr of the wrong type"),
    ('{"channels": {"R": {}}, "conditions": [1]}', "conditions of the wrong type"),
    ('{"channels": {"R": {}}, "width": "4", "height": true}', "width, height of the wrong type"),
    ('{"channels": {"R": {}}, "cfa": 7}', "cfa of the wrong type"),
    ('{"channels": {"R": {}}} trailing', "Extra data"),
])
def test_deep_or_ill_typed_files_are_value_errors(tmp_path, text, says):
    # Deep JSON raised RecursionError, a channel that is no object AttributeError on use.
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(ValueError, match=says):
        zorv.read_characterization(path).figure("K")
