"""bandkey.key against bandkey render on the same pixels, and what it refuses."""

import inspect
import json
import re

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


def rendered_by_command(tmp_path, pixels, extension, told, key):
    """What bandkey render makes of the pixels written as a file: its result's samples and the
    file of its histogram."""
    given, result, counts = tmp_path / f"in.{extension}", tmp_path / f"out.{extension}", \
        tmp_path / "counts.json"
    images.write(given, pixels)
    images.run("render", given, "-o", result, "--histogram", counts, *told, *images.options(key))
    return images.read(result, pixels.dtype), counts


@pytest.mark.parametrize("dtype, extension, channels, premultiplied, told, key", FILES)
def test_key_equals_the_command(tmp_path, dtype, extension, channels, premultiplied, told, key):
    pixels = images.picture((29, 41, channels), dtype, premultiplied=premultiplied)
    expected, counts = rendered_by_command(tmp_path, pixels, extension, told, key)

    keyed, histogram = bandkey.key(pixels, premultiplied=premultiplied, **key)

    assert keyed.dtype == pixels.dtype and keyed.shape == pixels.shape[:2] + (4,)
    assert keyed.flags.c_contiguous and keyed.flags.writeable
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
    (RGBA8.astype(np.int64), {}, TypeError, ["int64", "uint8, uint16, float16, float32 or float64"]),
    (RGBA8.astype(np.int16), {}, TypeError, ["int16", "uint8, uint16, float16, float32 or float64"]),
    (RGBA8.astype(np.complex64), {}, TypeError, ["complex64"]),
    (RGBA8.astype(bool), {}, TypeError, ["bool"]),
    (RGBA8.tolist(), {}, TypeError, ["NumPy array", "list"]),
    (RGBA8[0, :, 0], {}, ValueError, ["H x W", "H x W x 2", "H x W x 4", "(7,)"]),
    (RGBA8[None], {}, ValueError, ["(1, 6, 7, 4)"]),
    (RGBA8[..., :0], {}, ValueError, ["(6, 7, 0)"]),
    (np.zeros((6, 7, 5), np.uint8), {}, ValueError, ["(6, 7, 5)"]),
    (RGBA8[:, :0, 0], {}, ValueError, ["(6, 0)", "no image"]),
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
    # NumPy's numbers: any integer is a whole number, its bool and its floats are not.
    (RGBA8, dict(black_point=np.bool_(True)), TypeError, ["black_point", "bool"]),
    (RGBA8, dict(white_point=np.float32(9)), TypeError, ["white_point", "float32"]),
    (RGBA8, dict(black_softness=np.int64(256)), ValueError, ["black_softness", "0-255", "256"]),
    (RGBA8, dict(white_softness=np.int8(-1)), ValueError, ["white_softness", "0-255", "-1"]),
    (RGBA8, dict(invert=np.int64(2)), ValueError, ["invert", "0-1", "2"]),
    (RGBA8, dict(depth=np.uint8(12)), ValueError, ["depth", "8, 16 or None", "12"]),
    (RGBA8, dict(depth=np.float64(16)), TypeError, ["depth", "float64"]),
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


# Grey arrays and doubles as the command keys grey and double files: grey as R, G and B alike,
# alpha added where there is none (H x W and H x W x 1 become H x W x 2; RGB becomes RGBA).
GREY_AND_DOUBLE = [
    # shape, dtype, extension, premultiplied, what the command is told, key
    ((23, 19), np.uint8, "png", False, [], dict(black_point=60, white_point=200)),
    ((23, 19, 1), np.uint16, "png", False, [], dict(channel="red", black_softness=40)),
    ((23, 19), np.uint16, "tif", False, [], dict(black_point=90, invert=True, depth=8)),
    ((23, 19, 2), np.uint8, "png", False, [], dict(channel="alpha", black_point=100)),
    ((23, 19, 2), np.uint16, "png", True, ["--premultiplied"],
     dict(white_point=150, white_softness=30)),
    ((23, 19, 2), np.uint8, "tif", True, ["--premultiplied"], dict(channel="blue", black_point=20)),
    ((23, 19, 4), np.float64, "tif", False, [], dict(channel="green", black_point=90)),
    ((23, 19, 4), np.float64, "tif", True, ["--premultiplied"],
     dict(black_point=40, black_softness=20, depth=8)),
    ((23, 19, 3), np.float64, "tif", False, [], dict(invert=True, white_point=128)),
    ((23, 19), np.float64, "tif", False, [], dict(black_point=30, white_softness=70)),
    ((23, 19, 2), np.float64, "tif", True, ["--premultiplied"], dict(white_point=100)),
]


@pytest.mark.parametrize("shape, dtype, extension, premultiplied, told, key", GREY_AND_DOUBLE)
def test_grey_and_double_key_as_the_command_keys_such_files(tmp_path, shape, dtype, extension,
                                                             premultiplied, told, key):
    pixels = images.picture(shape, dtype, seed=sum(shape), premultiplied=premultiplied)
    pixels[0, 0] = 0
    expected, counts = rendered_by_command(tmp_path, pixels, extension, told, key)

    keyed, histogram = bandkey.key(pixels, premultiplied=premultiplied, **key)

    colours = 1 if pixels.ndim == 2 or pixels.shape[2] <= 2 else 3
    assert keyed.dtype == pixels.dtype and keyed.shape == shape[:2] + (colours + 1,)
    np.testing.assert_array_equal(keyed, expected)
    assert histogram.tolist() == images.histograms(counts)[0]
    if not premultiplied:
        np.testing.assert_array_equal(keyed[..., :colours].reshape(shape[:2] + (colours,)),
                                      pixels.reshape(shape[:2] + (-1,))[..., :colours])


# NumPy's integers stand for whole numbers and its bool for a switch, as in NumPy's own calls.
NUMPY_NUMBERS = [
    dict(black_point=np.int64(40), white_point=np.uint8(200), black_softness=np.int16(20),
         white_softness=np.uint64(5)),
    dict(channel="red", black_point=np.int32(70), invert=np.bool_(True), depth=np.int64(16)),
    dict(invert=np.int64(1), depth=np.uint16(8), white_point=np.intc(90)),
]


@pytest.mark.parametrize("key", NUMPY_NUMBERS)
def test_numpy_numbers_key_as_python_numbers(key):
    plain = {name: value.item() if isinstance(value, np.generic) else value
             for name, value in key.items()}
    pixels = images.picture((21, 13, 4), np.uint16, seed=4)
    keyed, histogram = bandkey.key(pixels, **key)
    expected, expected_histogram = bandkey.key(pixels, **plain)
    np.testing.assert_array_equal(keyed, expected)
    np.testing.assert_array_equal(histogram, expected_histogram)
    with bandkey.Effect(**key) as effect, bandkey.Effect(**plain) as alike:
        assert effect.settings == alike.settings
        assert all(type(value) in (str, int, bool, type(None))
                   for value in effect.settings.values())


# A channel is named as the command and the module's popup name it: in any case, or by its first
# letter; the effect says it by its one name.
@pytest.mark.parametrize("given, channel", [("Red", "red"), ("R", "red"), ("g", "green"),
                                            ("LUMINANCE", "luminance"), ("l", "luminance"),
                                            ("Blue", "blue"), ("A", "alpha")])
def test_channels_are_named_in_any_case_and_by_their_first_letter(given, channel):
    pixels = images.picture((21, 13, 4), np.uint8, seed=5)
    keyed, histogram = bandkey.key(pixels, channel=given, black_point=40, white_point=180)
    expected, expected_histogram = bandkey.key(pixels, channel=channel, black_point=40,
                                               white_point=180)
    np.testing.assert_array_equal(keyed, expected)
    np.testing.assert_array_equal(histogram, expected_histogram)
    with bandkey.Effect(channel=given) as effect:
        assert effect.settings["channel"] == channel


BIG = images.picture((300, 400, 4), np.uint8)

MISCALLED = [
    # the call, words its message holds
    (lambda: bandkey.key(BIG, blak_point=3),
     ["key()", "'blak_point'", "pixels, channel, black_point", "depth, premultiplied"]),
    (lambda: bandkey.key(BIG, "red", 1, 2, 3, 4, True, 8, False, 9), ["key()", "at most 9", "10"]),
    (lambda: bandkey.key(BIG, pixels=BIG), ["key()", "multiple values", "'pixels'"]),
    (lambda: bandkey.key(BIG, "red", channel="red"), ["multiple values", "'channel'"]),
    (lambda: bandkey.key(channel="red"), ["key()", "missing", "'pixels'"]),
    (lambda: bandkey.Effect(chanel="red"), ["Effect()", "'chanel'", "channel, black_point"]),
    (lambda: bandkey.Effect("red", 1, 2, 3, 4, True, 8, False, 9), ["Effect()", "at most 8"]),
    (lambda: bandkey.Effect().key(BIG, black_point=3), ["black_point"]),
]


@pytest.mark.parametrize("call, words", MISCALLED)
def test_a_miscalled_function_names_what_it_takes_not_the_pixels(call, words):
    with pytest.raises(TypeError) as raised:
        call()
    message = str(raised.value)
    for word in words:
        assert word in message
    # pybind11's own message would show each argument's repr: the whole array.
    assert "array(" not in message and "255" not in message and len(message) < 400


def test_the_signatures_are_the_commands_options_and_the_effects_settings():
    key = inspect.signature(bandkey.key)
    effect = inspect.signature(bandkey.Effect)
    assert list(key.parameters)[0] == "pixels"
    assert key.parameters["pixels"].default is inspect.Parameter.empty
    assert list(effect.parameters.values()) == list(key.parameters.values())[1:]
    assert list(inspect.signature(bandkey.Effect.key).parameters) == ["self", "pixels"]
    defaults = {name: p.default for name, p in effect.parameters.items()}
    with bandkey.Effect() as fresh:
        assert fresh.settings == defaults
    # Each key setting is the command's option of that name, with its default.
    help_text = images.run("render", "--help").stdout
    for name, default in defaults.items():
        if name in ("depth", "premultiplied"):
            continue
        option = "--" + name.replace("_", "-")
        if isinstance(default, bool):
            assert f"{option} " in help_text and default is False
        else:
            assert re.search(rf"{option} \S*={re.escape(str(default))}\s", help_text), option
    # Positional values go in the signature's order.
    pixels = images.picture((16, 12, 4), np.uint16, seed=8)
    bound = key.bind(pixels, "red", 40, 200)
    np.testing.assert_array_equal(bandkey.key(*bound.args)[0],
                                  bandkey.key(pixels, channel="red", black_point=40,
                                              white_point=200)[0])


def test_an_effect_takes_new_values_between_calls_and_keeps_its_instance():
    frame = images.picture((26, 18, 4), np.uint16, seed=9, premultiplied=True)
    values = dict(channel="red", black_point=30)
    changes = [dict(black_point=np.int64(90)), dict(channel="green", invert=True), dict(depth=8),
               dict(premultiplied=True, white_softness=40), dict(depth=None, invert=False)]
    with bandkey.Effect(**values) as effect:
        for change in changes:
            for name, value in change.items():
                setattr(effect, name, value)
            values.update(change)
            for name, value in values.items():
                assert getattr(effect, name) == value
            keyed, histogram = effect.key(frame)
            expected, expected_histogram = bandkey.key(frame, **values)
            np.testing.assert_array_equal(keyed, expected)
            np.testing.assert_array_equal(histogram, expected_histogram)
        settings = effect.settings
        # A value refused, as the constructor refuses it, leaves the one there was.
        for name, value, exception in [("black_point", 256, ValueError), ("channel", 2, TypeError),
                                       ("invert", "no", TypeError), ("depth", 12, ValueError),
                                       ("premultiplied", None, TypeError)]:
            with pytest.raises(exception, match=name):
                setattr(effect, name, value)
            with pytest.raises(exception, match=name):
                bandkey.Effect(**{name: value})
        assert effect.settings == settings
        with pytest.raises(AttributeError):
            effect.blak_point = 3
    # Setting a value does not open a closed instance again.
    effect.black_point = 10
    assert effect.closed and effect.black_point == 10
    with pytest.raises(bandkey.Error, match="closed"):
        effect.key(frame)


BASE = images.picture((40, 30, 4), np.uint16, seed=11)
F16 = images.picture((40, 30, 4), np.float16, seed=12)
GREY = images.picture((40, 30), np.uint8, seed=13)
DOUBLES = images.picture((40, 30, 4), np.float64, seed=14)
F32 = images.picture((40, 30, 4), np.float32, seed=15)


def unaligned(pixels):
    """The pixels in memory one byte past an aligned start, as a buffer of another program may
    hold them."""
    raw = np.zeros(pixels.nbytes + 1, np.uint8)
    view = raw[1:].view(pixels.dtype).reshape(pixels.shape)
    view[...] = pixels
    assert not view.flags.aligned
    return view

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
    ("grey, every second column", lambda: GREY[:, ::2]),
    ("grey with its channel axis, rows reversed", lambda: GREY[::-1, :, None]),
    ("grey and alpha in Fortran order", lambda: np.asfortranarray(BASE[..., 2:])),
    ("grey and alpha, alpha first", lambda: BASE[..., 3:1:-1]),
    ("grey broadcast", lambda: np.broadcast_to(GREY[:1], (9, 30))),
    ("doubles, channels reversed", lambda: DOUBLES[:, :, 2::-1]),
    ("floats not aligned to their type", lambda: unaligned(F32)),
    ("16-bit samples not aligned to their type", lambda: unaligned(BASE)),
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
