"""Boards, settings, frames, registers and currents on the simulated board."""
from __future__ import annotations

import ctypes
import gc
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zorv
from conftest import EXAMPLE_SETTINGS, FRAME_STAMP, NOISE, REPO, SLAVE, STREAM, TEST_PATTERN, counter, write_settings


@pytest.mark.parametrize("sensor, expected", [
    ("width=640\nheight=480\ntype=2\npin=5\nSlaveID=54\nmode=2", (640, 480, 2, 5, 54, 2)),
    ("", (0, 0, 1, 3, 106, 3)),  # every key at its default
    # The summary keeps the low bits: 70000 = 0x11170, 65537 = 0x10001, 300 = 0x12C.
    ("width=70000\nheight=65537\nSlaveID=300\nmode=259", (0x1170, 1, 1, 3, 0x2C, 3)),
])
def test_settings_are_the_summary_the_library_keeps(sim, tmp_path, sensor, expected):
    path = write_settings(tmp_path, sensor)
    loaded = zorv.load_settings(path)
    assert (loaded.width, loaded.height, loaded.type, loaded.pin, loaded.slave_id, loaded.mode) == expected
    assert loaded.path == str(path)
    assert zorv.settings() == loaded
    assert loaded.frame_shape == (expected[1], expected[0])


@pytest.mark.parametrize("boards", [[], ["Bench-A", "Bench-B", "Bench-C"], [f"B{i:02d}" for i in range(16)]])
def test_list_boards_gives_every_board_in_order(sim, tmp_path, boards):
    config = tmp_path / "world.json"
    config.write_text(json.dumps({"boards": boards}))
    sim.load_config(config)
    assert zorv.list_boards() == boards


@pytest.mark.parametrize("which", ["Bench-B", 1])
def test_open_board_by_name_or_position_binds_that_board(sim, tmp_path, which):
    config = tmp_path / "world.json"
    config.write_text(json.dumps({"boards": ["Bench-A", "Bench-B"]}))
    sim.load_config(config)
    with zorv.open_board(which, slot=2) as board:
        assert (board.name, board.slot) == ("Bench-B", 2)
        assert (sim.state(0).resets, sim.state(1).resets) == (0, 1)
        assert 'Zorv_GetDeviceClient(ctl1, "Bench-B", ptr)' in sim.trace()


def test_boards_take_the_lowest_free_slot_and_give_it_back(sim):
    first, second = zorv.open_board(0), zorv.open_board(1)
    assert (first.slot, second.slot) == (0, 1)
    first.close()
    assert first.closed
    with pytest.raises(ValueError, match="slot 1 holds open board 'ZorvSim-1'"):
        zorv.open_board(0, slot=1)
    assert zorv.open_board(0).slot == 0


@pytest.mark.parametrize("again, slot", [(0, None), ("ZorvSim-0", 2), (np.int64(0), 3)])
def test_a_board_open_already_is_refused_naming_its_slot(board, sim, again, slot):
    sim.clear_trace()
    with pytest.raises(ValueError, match="board 'ZorvSim-0' is already open in slot 0"):
        zorv.open_board(again, slot=slot)
    assert [line for line in sim.trace() if not line.startswith("Zorv_EnumerateDevice(")] == []
    board.grab()  # not reset under the open board: it still streams


def test_a_board_no_one_holds_is_closed(sim):
    zorv.open_board(0, settings=EXAMPLE_SETTINGS).start()
    gc.collect()
    state = sim.state(0)
    assert (state.video, list(state.voltages), state.resets) == (0, [0] * 5, 2)
    assert zorv.open_board(0).slot == 0


def test_boards_left_open_are_closed_at_exit():
    # The check is registered before any board: exit hooks run last in, first
    # out, so it runs after the package closed the boards left open.
    script = textwrap.dedent(f"""
        import atexit, json, sys
        sys.path[:0] = [{str(REPO / "python")!r}, {str(REPO / "python" / "tests")!r}]

        def report():
            from conftest import Sim
            sim = Sim(zorv.library().dll)
            print(json.dumps([[s.video, list(s.voltages), s.resets] for s in map(sim.state, (0, 1))]))

        atexit.register(report)
        import zorv
        kept = zorv.open_board(0, settings={str(EXAMPLE_SETTINGS)!r})
        kept.start()
        cycle = [zorv.open_board(1)]
        cycle.append(cycle)
        cycle[0].start()
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "ZORV_LIBRARY": zorv.library_path()})
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [[0, [0] * 5, 2], [0, [0] * 5, 2]]


def test_a_close_whose_power_down_fails_can_be_tried_again(board, sim):
    sim.script("Zorv_SetSensorPower")
    with pytest.raises(zorv.ZorvError, match="CV_CloseCamera"):
        board.close()
    assert not board.closed and any(sim.state(0).voltages)
    with pytest.raises(ValueError, match="already open in slot 0"):
        zorv.open_board(0)
    sim.clear_scripts()
    board.close()
    assert board.closed and list(sim.state(0).voltages) == [0] * 5
    assert zorv.open_board(0).slot == 0


def test_leaving_the_block_on_an_exception_stops_the_camera_and_closes_the_board(sim):
    with pytest.raises(KeyError):
        with zorv.open_board(0, settings=EXAMPLE_SETTINGS) as board:
            board.start()
            board.grab()
            raise KeyError("test")
    state = sim.state(0)
    assert state.video == 0 and state.clock == 0 and state.gpioFixed == 0
    assert list(state.voltages) == [0, 0, 0, 0, 0]
    assert state.resets == 2  # opened, then closed
    assert sim.trace()[-1] == "Zorv_ResetDevice(board0)"
    assert board.closed
    with pytest.raises(ValueError, match="closed"):
        board.grab()
    assert zorv.open_board(0).slot == 0


def test_a_failing_close_keeps_the_exception_that_ended_the_block(sim):
    with pytest.raises(KeyError) as raised:
        with zorv.open_board(0, settings=EXAMPLE_SETTINGS) as board:
            board.start()
            sim.script("Zorv_ResetDevice")
            raise KeyError("test")
    assert any("CV_CloseDevice returned -9" in note for note in raised.value.__notes__)
    assert sim.state(0).video == 0  # the camera was stopped all the same
    assert not board.closed  # and can be closed again
    sim.clear_scripts()
    sim.clear_trace()
    board.close()
    assert board.closed and sim.trace()[-1] == "Zorv_ResetDevice(board0)"


def test_a_failing_close_raises_when_nothing_else_did(sim):
    with pytest.raises(zorv.ZorvError) as raised:
        with zorv.open_board(0):
            sim.script("Zorv_ResetDevice", result=-1)
    assert (raised.value.function, raised.value.result, raised.value.text) == (
        "CV_CloseDevice", -1, "null or unknown handle")


def test_grabbed_frames_are_the_bytes_save_image_writes_for_the_same_counter(board, tmp_path):
    # Noise frames differ with every counter; setting STREAM restarts it at 0.
    def restart():
        board.write_register(SLAVE, STREAM, 0)
        board.write_register(SLAVE, STREAM, 1)

    board.write_register(SLAVE, TEST_PATTERN, NOISE)
    board.write_register(SLAVE, FRAME_STAMP, 1)
    restart()
    board.grab()
    restart()
    first = board.grab()
    second = board.grab(out=np.zeros((1080, 1920), dtype=np.uint16))
    assert (counter(first), counter(second)) == (0, 1)
    assert not np.array_equal(first[1:], second[1:])

    restart()
    files = board.save_series(tmp_path / "img_", 2)
    assert files == [tmp_path / "img_000000.raw", tmp_path / "img_000001.raw"]
    assert files[0].read_bytes() == first.tobytes()
    assert files[1].read_bytes() == second.tobytes()


def test_grab_into_an_array_fills_it_in_place(board):
    out = np.full((1080, 1920), 0xFFFF, dtype=np.uint16)
    address = out.ctypes.data
    assert board.grab(out=out) is out and out.ctypes.data == address
    # Colour bars, 240 columns each; lit 1023, unlit the black level 64.
    # Even rows R G R G ..., odd rows G B G B ...
    bars = ["RGB", "RG", "GB", "G", "RB", "R", "B", ""]
    for bar, lit in enumerate(bars):
        x = bar * 240 + 100
        seen = {"R": out[2, x], "G": out[2, x + 1], "B": out[3, x + 1]}
        assert seen == {c: 1023 if c in lit else 64 for c in "RGB"}, f"bar {bar}"


@pytest.mark.parametrize("mode, register, value", [
    (3, 0x1000, 0x5A),     # 16-bit address, 8-bit data
    (2, 0x1000, 0x5A19),   # 16-bit data: two registers, high byte first
    (3, 0x1002, 0x02),
])
def test_read_register_reads_the_sensor(board, mode, register, value):
    assert board.read_register(SLAVE, register, mode) == value


def test_register_calls_keep_i2c_order_and_default_to_the_settings_mode(sim, tmp_path):
    with zorv.open_board(0, settings=write_settings(tmp_path, "mode=2")) as board:
        board.power(True)  # awake: the sensor answers on I2C
        sim.clear_trace()
        board.write_register(SLAVE, 0x3000, 0x1234)
        assert board.read_register(SLAVE, 0x3001, mode=3) == 0x34
        assert board.read_register(SLAVE, 0x3000) == 0x1234
    assert sim.trace()[:3] == [
        "Zorv_WriteSingleI2c(board0, 106, 400, 2, 0x3000, 0x1234)",
        "Zorv_ReadSingleI2c(board0, 106, 400, 3, 0x3001, ptr)",
        "Zorv_ReadSingleI2c(board0, 106, 400, 2, 0x3000, ptr)",
    ]


@pytest.mark.parametrize("rails, currents, voltages, total", [
    (5, (85000, 42000, 9000, 0, 0), (1200, 2800, 1800, 0, 0), 136000),
    (2, (85000, 42000), (1200, 2800), 127000),
])
def test_currents_per_rail_while_streaming(board, rails, currents, voltages, total):
    assert board.currents(rails) == zorv.Currents(currents, voltages, total)


def test_save_series_of_nothing_writes_nothing(board, tmp_path):
    assert board.save_series(str(tmp_path / "img_"), 0) == []
    assert list(tmp_path.iterdir()) == []


def test_the_declared_sensor_record_reaches_the_board(sim):
    # The object API has no use for it; the declaration is checked here.
    lib = zorv.library()
    record = zorv.SENSOR(mclk=12.5, avdd=2700, dovdd=1750, dvdd=1150, rail4=3300, rail5=500, i2cRate=100)
    initial = zorv.SENSOR(mclk=24.0, avdd=2800, dovdd=1800, dvdd=1200, spare=(1, 1, 1, 0, 0, 0, 1, 1, 100),
                          i2cRate=400)
    assert lib.CV_SetSensorConfig(ctypes.byref(record)) == 1
    try:
        with zorv.open_board(0) as board:
            board.power(True)
            state = sim.state(0)
            assert (state.clock, list(state.voltages)) == (125, [1150, 2700, 1750, 3300, 500])
            assert board.read_register(SLAVE, 0x1000, 3) == 0x5A
            assert sim.trace()[-1] == "Zorv_ReadSingleI2c(board0, 106, 100, 3, 0x1000, ptr)"
    finally:
        lib.CV_SetSensorConfig(ctypes.byref(initial))


def test_numpy_integers_are_taken_wherever_an_int_is(board, tmp_path):
    n = np.int64
    assert board.read_register(np.uint8(SLAVE), n(0x1000), np.int32(3)) == 0x5A
    board.write_register(n(SLAVE), n(0x3002), np.uint16(0x20), n(3))
    assert board.read_register(SLAVE, 0x3002, 3) == 0x20
    assert len(board.currents(n(2)).current_ua) == 2
    assert len(board.save_series(tmp_path / "img_", n(1))) == 1
    assert zorv.read_raw(tmp_path / "img_000000.raw", n(1920), np.uint32(1080)).shape == (1080, 1920)
    with zorv.open_board(n(1), slot=np.int8(2)) as other:
        assert other.slot == 2 and type(other.slot) is int
