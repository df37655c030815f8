"""bandkey.render and bandkey.histogram against the command on the same frames."""

import inspect
import itertools
import json
import signal
import subprocess
import sys
import time

import numpy as np
import OpenImageIO as oiio
import pytest

import bandkey
import images

FRAMES = [1001, 1002, 1003, 1004]
KEY = dict(channel="red", black_point=60, white_point=200, black_softness=15)


@pytest.fixture
def shot(tmp_path):
    """A small frame sequence of 8-bit PNGs, plate.1001.png to plate.1004.png."""
    folder = tmp_path / "plates"
    folder.mkdir()
    for frame in FRAMES:
        images.write(folder / f"plate.{frame}.png",
                     images.picture((21, 18, 4), np.uint8, seed=frame))
    return folder


# Keywords of bandkey.render with the command's options for them.
RENDERS = [
    ("every frame", {}, []),
    ("a shard", dict(shard=(2, 3)), ["--shard", "2/3"]),
    ("a shard as text", dict(shard="3/4"), ["--shard", "3/4"]),
    ("frames as text", dict(frames="1001-1004x2"), ["--frames", "1001-1004x2"]),
    ("frames as numbers", dict(frames=[1003, 1001, 1003]), ["--frames", "1001,1003"]),
    ("one job, 16-bit pass", dict(jobs=1, depth=16), ["--jobs", "1", "--depth", "16"]),
    ("premultiplied", dict(premultiplied=True, compression=9),
     ["--premultiplied", "--compression", "9"]),
]


@pytest.mark.parametrize("name, keywords, arguments", RENDERS, ids=[r[0] for r in RENDERS])
def test_render_writes_what_the_command_writes(tmp_path, shot, name, keywords, arguments):
    pattern = str(shot / "plate.####.png")
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    written = bandkey.render(pattern, str(ours / "keyed.####.png"), matte=ours / "mattes/",
                             **keywords, **KEY)
    images.run("render", pattern, "-o", theirs / "keyed.####.png", "--matte", theirs / "mattes/",
               "--quiet", *arguments, *images.options(KEY))
    made = sorted(p.name for p in theirs.iterdir() if p.is_file())
    assert made and sorted(p.name for p in ours.iterdir() if p.is_file()) == made
    assert written == [str(ours / name) for name in made]
    for name in made:
        matte = name.replace("keyed", "plate")
        for ours_file, theirs_file in [(ours / name, theirs / name),
                                       (ours / "mattes" / matte, theirs / "mattes" / matte)]:
            np.testing.assert_array_equal(images.read(ours_file, np.uint8),
                                          images.read(theirs_file, np.uint8))


def test_render_writes_the_command_s_histogram_file(tmp_path, shot):
    pattern = str(shot / "plate.####.png")
    bandkey.render(pattern, tmp_path / "ours/", histogram=tmp_path / "ours.csv", **KEY)
    images.run("render", pattern, "-o", tmp_path / "theirs/", "--histogram",
               tmp_path / "theirs.csv", "--quiet", *images.options(KEY))
    ours, theirs = (tmp_path / "ours.csv").read_text(), (tmp_path / "theirs.csv").read_text()
    assert ours == theirs.replace(str(tmp_path / "theirs"), str(tmp_path / "ours"))


def test_skip_existing_leaves_results_and_returns_only_those_written(tmp_path, shot):
    pattern = str(shot / "plate.####.png")
    first = bandkey.render(pattern, tmp_path / "out/", frames=[1001, 1002])
    assert len(first) == 2
    again = bandkey.render(pattern, tmp_path / "out/", skip_existing=True)
    assert again == [str(tmp_path / "out" / f"plate.{f}.png") for f in (1003, 1004)]


@pytest.mark.parametrize("format", ["csv", "json"])
def test_histogram_text_is_what_the_command_prints(shot, format):
    pattern = str(shot / "plate.####.png")
    done = images.run("histogram", pattern, "--format", format, "--channel", "green",
                      "--frames", "1002-1004")
    assert bandkey.histogram(pattern, format=format, channel="green",
                             frames="1002-1004") == done.stdout


def test_histogram_gives_each_frame_s_bins(shot):
    pattern = str(shot / "plate.####.png")
    done = images.run("histogram", pattern, "--format", "json", "--channel", "blue")
    expected = json.loads(done.stdout)["images"]
    counted = bandkey.histogram(pattern, channel="blue")
    assert [(c["file"], c["frame"]) for c in counted] == [(e["file"], e["frame"])
                                                           for e in expected]
    for c, e in zip(counted, expected):
        assert c["bins"].dtype == np.int64 and c["bins"].tolist() == e["bins"]
    # A single file is no frame.
    one = bandkey.histogram(shot / "plate.1001.png", channel="blue")
    assert one[0]["frame"] is None and one[0]["bins"].tolist() == expected[0]["bins"]


# Failures, with the command's arguments for the same: the exception holds what it says.
FAILURES = [
    ("a missing input", lambda d: ([str(d / "nothing.png")], {})),
    ("missing frames", lambda d: ([str(d / "plate.####.png")], dict(frames="1003-1007"))),
    # As many tasks of a farm are given: one frame each, or a shard.
    ("one missing frame", lambda d: ([str(d / "plate.####.png")], dict(frames="1007"))),
    ("a shard whose one frame is missing",
     lambda d: ([str(d / "plate.####.png")], dict(frames="1004-1005", shard="2/2"))),
    ("an unreadable file", lambda d: ([str(d / "broken.png")], {})),
    ("one bad file of several",
     lambda d: ([str(d / "plate.1001.png"), str(d / "broken.png")], {})),
]


@pytest.mark.parametrize("name, case", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failure_raises_the_command_s_message(tmp_path, shot, name, case):
    (shot / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    inputs, keywords = case(shot)
    arguments = [*inputs] + [a for k, v in keywords.items() for a in ("--" + k, v)]
    # Named as folders: pathlib would drop the trailing /.
    done = images.run("render", *arguments, "-o", f"{tmp_path}/theirs/", "--quiet", check=False)
    assert done.returncode == 1
    with pytest.raises(bandkey.Error) as raised:
        bandkey.render(inputs, f"{tmp_path}/ours/", **keywords)
    expected = [line.replace(str(tmp_path / "theirs"), str(tmp_path / "ours"))
                for line in images.said(done)]
    assert raised.value.messages == expected
    assert str(raised.value) == "\n".join(expected)
    with pytest.raises(bandkey.Error) as counted:
        bandkey.histogram(inputs, **{k: v for k, v in keywords.items() if k != "shard"})
    assert counted.value.messages[0] == expected[0]


def test_frames_that_are_there_are_keyed_when_others_are_missing(tmp_path, shot):
    with pytest.raises(bandkey.Error, match="frames 1005-1006 are missing"):
        bandkey.render(str(shot / "plate.####.png"), tmp_path / "out/", frames="1003-1006")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["plate.1003.png",
                                                                     "plate.1004.png"]


def test_a_histogram_table_needs_no_folder_for_temporaries(tmp_path, shot, monkeypatch):
    done = images.run("histogram", shot / "plate.1001.png")
    monkeypatch.setenv("TMPDIR", str(tmp_path / "nowhere"))
    assert bandkey.histogram(shot / "plate.1001.png", format="csv") == done.stdout


def test_a_warning_of_the_command_is_a_python_warning(tmp_path, shot):
    done = images.run("render", shot / "plate.1001.png", "-o", tmp_path / "theirs.png",
                      "--black-point", "200", "--white-point", "100")
    (warning,) = images.said(done)
    with pytest.warns(RuntimeWarning) as said:
        bandkey.render(shot / "plate.1001.png", tmp_path / "ours.png", black_point=200,
                       white_point=100)
    assert [str(w.message) for w in said] == [warning]


REFUSED = [
    (dict(output="-"), ValueError, "standard streams"),
    (dict(inputs="-"), ValueError, "standard streams"),
    (dict(inputs=[]), ValueError, "no image"),
    (dict(inputs=3), TypeError, "path"),
    (dict(output=None), TypeError, "output"),
    (dict(frames="10-1"), ValueError, "frames"),
    (dict(frames=[1.5]), TypeError, "frame"),
    (dict(shard="4/3"), ValueError, "shard"),
    (dict(shard=(0, 3)), ValueError, "shard's index"),
    (dict(shard=[1, 3]), TypeError, "shard"),
    (dict(jobs=0), ValueError, "jobs"),
    (dict(compression="tiny"), ValueError, "compression"),
    (dict(histogram_format="xml", histogram="h.xml"), ValueError, "histogram_format"),
    (dict(channel="cyan"), ValueError, "channel"),
    (dict(white_point=300), ValueError, "white_point"),
]


@pytest.mark.parametrize("keywords, exception, word", REFUSED)
def test_render_refuses_what_the_command_would(tmp_path, shot, keywords, exception, word):
    call = dict(inputs=str(shot / "plate.####.png"), output=str(tmp_path / "out/"))
    call.update(keywords)
    with pytest.raises(exception, match=word):
        bandkey.render(call.pop("inputs"), call.pop("output"), **call)
    assert not (tmp_path / "out").exists()


# Frame lists beyond the command's cap of a million, by length or by counting as they come: each
# refused in a short message, before it becomes text.
TOO_MANY = [
    ("a range", lambda: range(2 * 10**6)),
    ("a range of a billion", lambda: range(10**9)),
    ("a range beyond a C size", lambda: range(10**20)),
    ("a list", lambda: [1001] * (10**6 + 1)),
    ("an endless iterator", lambda: itertools.count(1)),
    ("a generator", lambda: (f for f in range(2 * 10**6))),
]


@pytest.mark.parametrize("name, frames", TOO_MANY, ids=[t[0] for t in TOO_MANY])
def test_frames_beyond_the_cap_are_refused_before_they_become_text(tmp_path, shot, name, frames):
    for call in (lambda f: bandkey.render(str(shot / "plate.####.png"), tmp_path / "out/", frames=f),
                 lambda f: bandkey.histogram(str(shot / "plate.####.png"), frames=f)):
        with pytest.raises(ValueError) as refused:
            call(frames())
        assert str(refused.value) == "frames holds more than 1000000 frames"
    assert not (tmp_path / "out").exists()


def write_exr(path, pixels, compression):
    header = oiio.ImageSpec(pixels.shape[1], pixels.shape[0], pixels.shape[2], "half")
    header.attribute("compression", compression)
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), header), out.geterror()
    assert out.write_image(np.ascontiguousarray(pixels)), out.geterror()
    assert out.close(), out.geterror()


def test_each_render_says_its_own_once_a_run_warnings(tmp_path):
    plate = tmp_path / "plate.exr"
    write_exr(plate, images.picture((16, 24, 4), np.float16, seed=3), "dwaa")
    for call in range(2):
        with pytest.warns(RuntimeWarning, match="dwaa") as said:
            bandkey.render(plate, tmp_path / f"keyed{call}.exr")
        assert len([w for w in said if "dwaa" in str(w.message)]) == 1, f"call {call}"


@pytest.mark.parametrize("name", ["h.json", "h.Json", "h.JSON"])
def test_a_histogram_file_is_json_by_its_extension_in_any_case(tmp_path, shot, name):
    bandkey.render(shot, tmp_path / "out/", histogram=tmp_path / name)
    images.run("render", shot, "-o", tmp_path / "theirs/", "--histogram", tmp_path / f"c.{name}")
    ours = json.loads((tmp_path / name).read_text())
    theirs = json.loads((tmp_path / f"c.{name}").read_text())
    for table in (ours, theirs):
        for image in table["images"]:
            image["file"] = image["file"].rsplit("/", 1)[-1]
    assert ours == theirs


def test_a_partial_failure_says_what_was_written_and_what_failed(tmp_path, shot):
    (shot / "plate.1003.png").unlink()
    (shot / "plate.1002.png").write_bytes(b"not an image")
    out = tmp_path / "out"
    with pytest.raises(bandkey.Error) as raised:
        bandkey.render(shot / "plate.####.png", out / "keyed.####.png", frames="1001-1004")
    on_disk = sorted(str(p) for p in out.iterdir())
    assert sorted(raised.value.written) == on_disk == [str(out / "keyed.1001.png"),
                                                     str(out / "keyed.1004.png")]
    failed = raised.value.failed
    assert sorted(failed) == [str(shot / "plate.1002.png"), str(shot / "plate.1003.png")]
    assert "missing" in failed[str(shot / "plate.1003.png")]


def test_a_warning_is_a_python_warning_when_the_call_fails_too(tmp_path, shot):
    (shot / "plate.1004.png").unlink()
    with pytest.warns(RuntimeWarning, match="above the white point"):
        with pytest.raises(bandkey.Error):
            bandkey.render(shot / "plate.####.png", tmp_path / "out/", frames="1001-1004",
                           black_point=200, white_point=100)


INTERRUPTED = r"""
import json, sys
import bandkey
try:
    bandkey.render(sys.argv[1], sys.argv[2], jobs=1)
    print(json.dumps({"finished": True}))
except KeyboardInterrupt as stop:
    print(json.dumps({"message": str(stop), "written": stop.written}))
"""


def test_ctrl_c_stops_a_render_and_keeps_what_was_finished(tmp_path):
    plates = tmp_path / "plates"
    plates.mkdir()
    picture = images.picture((600, 800, 4), np.uint16, seed=5)
    for frame in range(1001, 1041):
        images.write(plates / f"plate.{frame}.tif", np.roll(picture, frame, axis=1))
    out = tmp_path / "out"
    keying = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(plates), str(out)],
                              stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    while not (out.is_dir() and any(p.suffix == ".tif" for p in out.iterdir())):
        assert keying.poll() is None and time.monotonic() < deadline, "no frame was keyed"
        time.sleep(0.01)
    keying.send_signal(signal.SIGINT)
    stdout, _ = keying.communicate(timeout=120)
    said = json.loads(stdout)
    assert "finished" not in said, "all 40 frames were keyed after Ctrl-C"
    on_disk = sorted(str(p) for p in out.iterdir())
    assert sorted(said["written"]) == on_disk
    assert 0 < len(on_disk) < 40
    assert said["message"] == f"interrupted: {len(on_disk)} of 40 images finished and kept"


@pytest.mark.parametrize("function, first", [(bandkey.render, ["inputs", "output"]),
                                             (bandkey.histogram, ["inputs"]),
                                             (bandkey.read, ["path"]),
                                             (bandkey.write, ["path", "pixels"])])
def test_every_function_has_a_signature_with_the_keys_defaults(function, first):
    parameters = inspect.signature(function).parameters
    assert list(parameters)[:len(first)] == first
    if function in (bandkey.render, bandkey.histogram):
        key = inspect.signature(bandkey.key).parameters
        for name in ("channel", "black_point", "white_point", "invert", "depth"):
            assert parameters[name].default == key[name].default
