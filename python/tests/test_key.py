"""bandkey.key against bandkey render on the same pixels, and what it refuses."""

import json

import numpy as np
import pytest

import bandkey
import images

# Each sample type through a file format that stores it as it is; premultiplied or not, as the
# command is told (PNG and TIFF) or as EXR is by default (premultiplied; --straight otherwise).
FILES = [
    # dtype, extension, channels, premultiplied, what the command is told, key
    (np.uint8, "png", 4, False, [], dict(channel="red", black_point=60, white_point=180)),
    (np.uint8, "png", 4, True, ["--premultiplied"],
     dict(black_point=40, white_point=200, black_softness=30, white_softness=20)),
    (np.uint8, "png", 3, False, [], dict(channel="green", black_point=90, invert=True)),
    (np.uint8, "png", 4, False, [], dict(channel="alpha", black_point=100, depth=16)),
    (np.uint16, "png", 4, False, [], dict(channel="blue", white_point=120, white_softness=50)),
    (np.uint16, "png", 4, True, ["--premultiplied"], dict(black_point=30, black_softness=25)),
    (np.uint16, "tif", 4, False, [], dict(black_point=70, white_point=160, invert=True)),
    (np.uint16, "tif", 3, False, [], dict(channel="red", black_point=128, depth=8)),
    (np.float16, "exr", 4, True, [], dict(black_point=50, white_point=190, black_softness=40)),
    (np.float16, "exr", 4, False, ["--straight"], dict(channel="green", white_point=100)),
    (np.float32, "exr", 4, True, [], dict(channel="blue", black_point=20, white_softness=60)),
    (np.float32, "exr", 4, False, ["--straight"], dict(black_point=80, depth=8)),
    # An RGB EXR gains alpha in EXR's convention: colour multiplied by it, unless told straight.
    (np.float32, "exr", 3, True, [], dict(channel="luminance", black_point=100)),
    (np.float32, "exr", 3, False, ["--straight"], dict(channel="red", white_point=90)),
]


@pytest.mark.parametrize("dtype, extension, channels, premultiplied, told, key", FILES)
def test_key_equals_the_command(tmp_path, dtype, extension, channels, premultiplied, told, key):
    pixels = images.picture((29, 41, channels), dtype, premultiplied=premultiplied)
    given, result, counts = tmp_path / f"in.{extension}", tmp_path / f"out.{extension}", \
        tmp_path / "counts.json"
    images.write(given, pixels)
    images.run("render", given, "-o", result, "--histogram", counts, *told, *images.options(key))
    expected = images.read(result, dtype)

    keyed, histogram = bandkey.key(pixels, premultiplied=premultiplied, **key)

    assert keyed.dtype == pixels.dtype and keyed.shape == pixels.shape[:2] + (4,)
    assert keyed.flags.c_contiguous
    np.testing.assert_array_equal(keyed, expected)
    assert histogram.dtype == np.int64 and histogram.shape == (256,)
    assert histogram.tolist() == images.histograms(counts)[0]
    if not premultiplied:
        # Straight colour is the array's own, bit for bit.
        np.testing.assert_array_equal(keyed[..., :3], pixels[..., :3])


def test_the_histogram_equals_the_histogram_command(tmp_path):
    pixels = images.picture((31, 17, 4), np.uint16, seed=3)
    images.write(tmp_path / "in.png", pixels)
    done = images.run("histogram", tmp_path / "in.png", "--channel", "green", "--format", "json")
    expected = json.loads(done.stdout)["images"][0]["bins"]
    _, histogram = bandkey.key(pixels, channel="green")
    assert histogram.tolist() == expected
    assert histogram.sum() == 31 * 17


def test_floats_outside_the_range_are_read_clipped_and_kept(tmp_path):
    pixels = images.picture((8, 9, 4), np.float32, seed=5)
    pixels[0, 0] = [1.5, -0.25, 2.0, 1.0]
    pixels[3, 4] = [np.nan, 0.5, 0.5, 1.0]
    images.write(tmp_path / "in.exr", pixels)
    done = images.run("render", tmp_path / "in.exr", "-o", tmp_path / "out.exr", "--straight",
                      "--black-point", "60")
    assert any("2 pixels have values outside 0-1" in line for line in images.said(done))
    with pytest.warns(RuntimeWarning, match="2 pixels have values outside 0-1"):
        keyed, _ = bandkey.key(pixels, black_point=60)
    np.testing.assert_array_equal(keyed, images.read(tmp_path / "out.exr", np.float32))
    assert keyed[0, 0, :3].tolist() == [1.5, -0.25, 2.0]


RGBA8 = images.picture((6, 7, 4), np.uint8)

REFUSED = [
    # pixels, keywords, exception, words its message holds
    (RGBA8.astype(np.float64), {}, TypeError, ["float64", "uint8, uint16, float16 or float32"]),
    (RGBA8.astype(np.int16), {}, TypeError, ["int16", "uint8, uint16, float16 or float32"]),
    (RGBA8.astype(bool), {}, TypeError, ["bool"]),
    (RGBA8.tolist(), {}, TypeError, ["NumPy array", "list"]),
    (RGBA8[..., 0], {}, ValueError, ["H x W x 3", "(6, 7)"]),
    (RGBA8[None], {}, ValueError, ["(1, 6, 7, 4)"]),
    (RGBA8[..., :2], {}, ValueError, ["(6, 7, 2)"]),
    (np.zeros((6, 7, 5), np.uint8), {}, ValueError, ["(6, 7, 5)"]),
    (RGBA8[:0], {}, ValueError, ["(0, 7, 4)", "no image"]),
    (RGBA8, dict(channel="chroma"), ValueError, ["channel", "luminance, red, green, blue, alpha",
                                                 "'chroma'"]),
    (RGBA8, dict(channel=2), TypeError, ["channel", "int"]),
    (RGBA8, dict(black_point=256), ValueError, ["black_point", "0-255", "256"]),
    (RGBA8, dict(white_point=-1), ValueError, ["white_point", "0-255", "-1"]),
    (RGBA8, dict(black_softness=2**70), ValueError, ["black_softness", "0-255"]),
    (RGBA8, dict(white_softness=1.5), TypeError, ["white_softness", "float"]),
    (RGBA8, dict(black_point="10"), TypeError, ["black_point", "str"]),
    (RGBA8, dict(black_point=True), TypeError, ["black_point", "bool"]),
    (RGBA8, dict(invert="no"), TypeError, ["invert", "True or False", "str"]),
    (RGBA8, dict(depth=12), ValueError, ["depth", "8, 16 or None", "12"]),
    (RGBA8, dict(depth="16"), TypeError, ["depth", "str"]),
    (RGBA8, dict(premultiplied=None), TypeError, ["premultiplied", "NoneType"]),
]


@pytest.mark.parametrize("pixels, keywords, exception, words", REFUSED)
def test_what_cannot_be_keyed_is_refused_plainly(pixels, keywords, exception, words):
    with pytest.raises(exception) as raised:
        bandkey.key(pixels, **keywords)
    for word in words:
        assert word in str(raised.value)
    # The same checks guard an Effect's values.
    if keywords:
        with pytest.raises(exception):
            bandkey.Effect(**keywords)


BASE = images.picture((40, 30, 4), np.uint16, seed=11)
F16 = images.picture((40, 30, 4), np.float16, seed=12)

# Views that are not C-ordered arrays of their own: each must key as its copy does.
VIEWS = [
    ("every second row and column", lambda: BASE[::2, ::3]),
    ("rows reversed", lambda: BASE[::-1]),
    ("columns and channels reversed", lambda: BASE[:, ::-1, ::-1]),
    ("Fortran order", lambda: np.asfortranarray(BASE)),
    ("rows and columns swapped", lambda: BASE.swapaxes(0, 1)),
    ("three channels of four", lambda: BASE[..., :3]),
    ("three channels, every other pixel", lambda: BASE[1::2, ::2, 1:]),
    ("one pixel broadcast", lambda: np.broadcast_to(BASE[3:4, 5:6], (9, 8, 4))),
    ("big-endian samples", lambda: BASE.astype(">u2")),
    ("half floats reversed", lambda: F16[::-1, ::-2]),
    ("a window of a larger array", lambda: BASE[5:17, 3:21]),
]


@pytest.mark.parametrize("name, view", VIEWS, ids=[name for name, _ in VIEWS])
def test_a_view_keys_as_its_contiguous_copy(name, view):
    pixels = view()
    copy = np.ascontiguousarray(pixels).astype(pixels.dtype.newbyteorder("="))
    key = dict(channel="red", black_point=70, white_point=170, black_softness=20)
    keyed, histogram = bandkey.key(pixels, **key)
    expected, expected_histogram = bandkey.key(copy, **key)
    np.testing.assert_array_equal(keyed, expected)
    np.testing.assert_array_equal(histogram, expected_histogram)
    assert keyed.dtype.isnative


def test_the_pixels_given_are_left_as_they_were():
    pixels = images.picture((12, 10, 4), np.float32, seed=2, premultiplied=True)
    before = pixels.copy()
    bandkey.key(pixels, black_point=120, premultiplied=True)
    np.testing.assert_array_equal(pixels, before)


def test_an_effect_keys_as_a_call_does_from_call_to_call():
    key = dict(channel="luminance", black_point=50, white_point=200, white_softness=30)
    frames = [images.picture((20 + i, 15, 4), np.uint8, seed=i) for i in range(5)]
    with bandkey.Effect(**key) as effect:
        assert effect.settings["black_point"] == 50 and effect.settings["depth"] is None
        for frame in frames + frames[:2]:
            keyed, histogram = effect.key(frame)
            expected, expected_histogram = bandkey.key(frame, **key)
            np.testing.assert_array_equal(keyed, expected)
            # Counted afresh each call, not added to the last one's counts.
            np.testing.assert_array_equal(histogram, expected_histogram)
    assert effect.closed
    with pytest.raises(bandkey.Error, match="closed"):
        effect.key(frames[0])


def test_a_failure_is_a_runtime_error_with_the_lines():
    assert issubclass(bandkey.Error, RuntimeError)
    with pytest.raises(bandkey.Error) as raised:
        bandkey.render("no-such-input.png", "out.png")
    assert raised.value.messages == [str(raised.value)]


def test_the_extension_describes_itself():
    assert bandkey.__version__.count(".") == 2
    assert bandkey.module_path().endswith("Bandkey.so")
    for function in (bandkey.key, bandkey.render, bandkey.histogram, bandkey.Effect,
                     bandkey.Effect.key, bandkey.Error):
        assert function.__doc__ and len(function.__doc__) > 40
    assert "black_point" in bandkey.key.__doc__ and "uint16" in bandkey.key.__doc__
