"""The frei0r plug-in in the video hosts themselves, ffmpeg and melt: every frame they key is
the frame `bandkey render` keys from the same RGBA pixels, each host's own decoded frame."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

BANDKEY = os.environ["BANDKEY_COMMAND"]
PHOTO = pathlib.Path(__file__).resolve().parents[2] / "data" / "coffee.png"
KEY = "luminance|0.2|0.8|0.2|0.2|n"
# The same key as the command's options: round(v x 255).
KEY_OPTIONS = ["--black-point", "51", "--white-point", "204", "--black-softness", "51",
               "--white-softness", "51"]


def run(command, env=None, check=True):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if check and done.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({done.returncode}):\n{done.stderr[-3000:]}")
    return done


def host_env(env=None):
    """The environment of a host: the sanitizer build's run-time preloaded, when there is one."""
    env = dict(env or os.environ)
    if os.environ.get("BANDKEY_HOST_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["BANDKEY_HOST_PRELOAD"]
    return env


def ffmpeg(*arguments, env=None, check=True):
    return run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *map(str, arguments)],
               env=host_env(env), check=check)


def melt(*arguments):
    # MLT leaves memory of its own at exit: leaks are looked for in ffmpeg only.
    env = host_env()
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return run(["melt", "-silent", *map(str, arguments)], env=env)


def frames_of(movie, width, height):
    """Every frame as ffmpeg's own decoder gives it, RGBA: an n x h x w x 4 array."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(movie), "-f",
                          "rawvideo", "-pix_fmt", "rgba", "-"], capture_output=True, check=True)
    return np.frombuffer(raw.stdout, np.uint8).reshape(-1, height, width, 4)


def keyed_by_render(frames, folder, options):
    """What `bandkey render` makes of each frame, written as PNG (which keeps RGBA exactly)."""
    plates, keyed = folder / "plates", folder / "keyed"
    plates.mkdir(parents=True)
    for i, frame in enumerate(frames):
        h, w = frame.shape[:2]
        # ffmpeg's PNG encoder writes the bytes as given.
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                        "rgba", "-s", f"{w}x{h}", "-i", "-", str(plates / f"f.{i + 1:04d}.png")],
                       input=frame.tobytes(), check=True)
    run([BANDKEY, "render", str(plates / "f.####.png"), "--frames", f"1-{len(frames)}", "-o",
         str(keyed / "f.####.png"), *options])
    return np.stack([frames_of(keyed / f"f.{i + 1:04d}.png", *frames.shape[2:0:-1])[0]
                     for i in range(len(frames))])


def expect_same(got, want, within=0, channels=slice(None)):
    assert got.shape == want.shape
    difference = np.abs(got[..., channels].astype(int) - want[..., channels].astype(int))
    worst = np.unravel_index(np.argmax(difference), difference.shape)
    assert difference.max() <= within, (
        f"{(difference > within).sum()} samples differ by up to {difference.max()}, "
        f"the first at frame, row, column, channel {worst}")


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """A 336 x 224 camera-like clip of 10 frames (yuv420p, lossless, so that every decode is
    the same), panning over a photograph: smooth porcelain, dark coffee and wood grain."""
    path = tmp_path_factory.mktemp("clip") / "clip.mkv"
    ffmpeg("-loop", "1", "-i", PHOTO, "-vf", "crop=336:224:x='20+t*200':y=60,format=yuv420p",
           "-frames:v", 10, "-r", 25, "-c:v", "ffv1", path)
    return path


@pytest.fixture(scope="module")
def ffmpeg_rgba(clip, tmp_path_factory):
    """The RGBA frames ffmpeg hands a frei0r filter, and what bandkey render keys of them."""
    folder = tmp_path_factory.mktemp("reference")
    ffmpeg("-i", clip, "-vf", "format=rgba", "-f", "rawvideo", folder / "rgba.raw")
    frames = np.fromfile(folder / "rgba.raw", np.uint8).reshape(-1, 224, 336, 4)
    return frames, keyed_by_render(frames, folder, KEY_OPTIONS)


# What keeps alpha, and how exactly: the codec's options and the difference allowed in alpha.
CODECS = [
    ("qtrle", "mov", ["-c:v", "qtrle"], 0),
    ("png in mov", "mov", ["-c:v", "png", "-pix_fmt", "rgba"], 0),
    ("ffv1 bgra", "mkv", ["-c:v", "ffv1", "-pix_fmt", "bgra"], 0),
    ("prores 4444", "mov", ["-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"], 1),
]


@pytest.mark.parametrize("name,extension,codec,within", CODECS, ids=[c[0] for c in CODECS])
def test_ffmpeg_keys_every_frame_as_render_does(clip, ffmpeg_rgba, tmp_path, name, extension,
                                                codec, within):
    frames, keyed = ffmpeg_rgba
    out = tmp_path / f"keyed.{extension}"
    ffmpeg("-i", clip, "-vf", f"format=rgba,frei0r=bandkey:{KEY}", *codec, out)
    got = frames_of(out, 336, 224)
    assert len(got) == len(frames)
    if within == 0:
        expect_same(got, keyed)
    else:
        # A codec that keeps colour as YUV keeps only alpha within a code.
        expect_same(got, keyed, within, channels=3)
    assert np.any(keyed[..., 3] < 255) and np.any(keyed[..., 3] == 255), "the key did nothing"


# Parameters by position as ffmpeg passes them, with what bandkey render is told; values out of
# range or unknown are clamped or fall back, and said.
PARAMETERS = [
    ("every parameter", "red|0.1|0.9|0|0.3|y",
     ["--channel", "red", "--black-point", "26", "--white-point", "230", "--white-softness", "77",
      "--invert"], ""),
    ("only the first two", "blue|0.5", ["--channel", "blue", "--black-point", "128"], ""),
    ("none: the module's defaults", None, [], ""),
    ("out of range and unknown", "purple|2|-1|0.5|0.5|n",
     ["--black-point", "255", "--white-point", "0", "--black-softness", "128",
      "--white-softness", "128"], "unknown channel \"purple\""),
]


@pytest.mark.parametrize("name,given,options,warning", PARAMETERS, ids=[p[0] for p in PARAMETERS])
def test_ffmpeg_passes_parameters_by_position(clip, ffmpeg_rgba, tmp_path, name, given, options,
                                              warning):
    frames, _ = ffmpeg_rgba
    out = tmp_path / "keyed.mov"
    chosen = "frei0r=bandkey" + (f":{given}" if given else "")
    done = ffmpeg("-i", clip, "-frames:v", 3, "-vf", f"format=rgba,{chosen}", "-c:v", "qtrle", out)
    expect_same(frames_of(out, 336, 224), keyed_by_render(frames[:3], tmp_path, options))
    if warning:
        assert warning in done.stderr
        # Said once, not once a frame.
        assert done.stderr.count(warning) == 1, done.stderr
    else:
        assert "bandkey" not in done.stderr, done.stderr


def test_two_filters_in_one_ffmpeg_key_one_after_the_other(clip, ffmpeg_rgba, tmp_path):
    # Two instances in one process, each with its own values, the second keying the first's
    # result: alpha multiplied twice.
    frames, _ = ffmpeg_rgba
    out = tmp_path / "twice.mov"
    ffmpeg("-i", clip, "-frames:v", 4, "-vf",
           "format=rgba,frei0r=bandkey:red|0.1|0.7|0|0.2|n,frei0r=bandkey:green|0.3|1|0.1|0|y",
           "-c:v", "qtrle", out)
    first = keyed_by_render(frames[:4], tmp_path / "first",
                            ["--channel", "red", "--black-point", "26", "--white-point", "179",
                             "--white-softness", "51"])
    second = keyed_by_render(first, tmp_path / "second",
                             ["--channel", "green", "--black-point", "77", "--white-point", "255",
                              "--black-softness", "26", "--invert"])
    expect_same(frames_of(out, 336, 224), second)


def test_a_module_that_cannot_be_loaded_fails_ffmpeg_with_the_reason(clip, tmp_path):
    env = dict(os.environ, BANDKEY_MODULE="/nonexistent/Bandkey.so")
    done = ffmpeg("-i", clip, "-vf", f"format=rgba,frei0r=bandkey:{KEY}", "-f", "null", "-",
                  env=env, check=False)
    assert done.returncode != 0
    assert "bandkey frei0r plug-in: cannot key: /nonexistent/Bandkey.so" in done.stderr
    assert "Segmentation" not in done.stderr and "AddressSanitizer" not in done.stderr


def melt_frames(clip, folder, name, filters, width, height, *consumer):
    """melt's render of the clip through `filters` into qtrle (ARGB), decoded by ffmpeg."""
    out = folder / f"{name}.mov"
    melt(clip, *filters, "-consumer", f"avformat:{out}", "vcodec=qtrle", "pix_fmt=argb", "an=1",
         "mlt_image_format=rgba", *consumer)
    return frames_of(out, width, height)


@pytest.fixture(scope="module")
def melt_clip(tmp_path_factory):
    """A clip of a size no band or block of 16 divides: 322 x 182, 12 frames."""
    path = tmp_path_factory.mktemp("melt") / "clip.mkv"
    ffmpeg("-loop", "1", "-i", PHOTO, "-vf", "crop=322:182:x='t*150':y=100,format=yuv420p",
           "-frames:v", 12, "-r", 25, "-c:v", "ffv1", path)
    return path


# How melt is given the key: by name and by index, and with several render threads (an
# instance each, keying at once).
MELT_KEYS = [
    ("by name", ["black_point=0.2", "white_point=0.8", "black_softness=0.2",
                 "white_softness=0.2"], []),
    ("by index", ["0=luminance", "1=0.2", "2=0.8", "3=0.2", "4=0.2"], []),
    ("on three render threads", ["black_point=0.2", "white_point=0.8", "black_softness=0.2",
                                 "white_softness=0.2"], ["real_time=-3"]),
]


@pytest.mark.parametrize("name,key,consumer", MELT_KEYS, ids=[k[0] for k in MELT_KEYS])
def test_melt_keys_its_own_frames_as_render_does(melt_clip, tmp_path, name, key, consumer):
    # melt's own RGBA frames differ from ffmpeg's (its YUV to RGB is its own), so the
    # reference is melt's frame as the filter is given it: through the plug-in at its defaults,
    # which keep every pixel as it came.
    given = melt_frames(melt_clip, tmp_path, "given", ["-filter", "frei0r.bandkey"], 322, 182,
                        *consumer)
    keyed = melt_frames(melt_clip, tmp_path, "keyed", ["-filter", "frei0r.bandkey", *key], 322,
                        182, *consumer)
    assert len(keyed) == len(given) == 12
    assert np.all(given[..., 3] == 255)
    expect_same(keyed, keyed_by_render(given, tmp_path, KEY_OPTIONS))


def test_a_long_clip_in_both_hosts(tmp_path):
    """250 frames through each host: under the sanitizer build's run-time, any fault of
    memory in the plug-in ends the host with an error."""
    clip = tmp_path / "long.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", 250, "-pix_fmt",
           "yuv420p", "-c:v", "ffv1", clip)
    ffmpeg("-i", clip, "-vf", f"format=rgba,frei0r=bandkey:{KEY}", "-c:v", "qtrle",
           tmp_path / "ffmpeg.mov")
    assert len(frames_of(tmp_path / "ffmpeg.mov", 96, 64)) == 250
    melt(clip, "-filter", "frei0r.bandkey", "black_point=0.2", "white_point=0.8", "-consumer",
         f"avformat:{tmp_path / 'melt.mov'}", "vcodec=qtrle", "pix_fmt=argb", "an=1",
         "mlt_image_format=rgba", "real_time=-2")
    assert len(frames_of(tmp_path / "melt.mov", 96, 64)) == 250


def test_a_width_no_16_divides_is_keyed_when_ffmpeg_is_told_to_pad_it(tmp_path):
    # ffmpeg 5.1 hands a frei0r filter rows padded to 64 bytes, which frei0r cannot describe:
    # the README's recipe pads the frame to a width of 16 and crops it back.
    clip = tmp_path / "narrow.mkv"
    ffmpeg("-loop", "1", "-i", PHOTO, "-vf", "crop=328:120:x='t*150':y=40,format=yuv420p",
           "-frames:v", 3, "-r", 25, "-c:v", "ffv1", clip)
    ffmpeg("-i", clip, "-vf", "format=rgba", "-f", "rawvideo", tmp_path / "rgba.raw")
    frames = np.fromfile(tmp_path / "rgba.raw", np.uint8).reshape(-1, 120, 328, 4)
    out = tmp_path / "keyed.mov"
    ffmpeg("-i", clip, "-vf",
           f"format=rgba,pad=ceil(iw/16)*16:ih,frei0r=bandkey:{KEY},crop=328:120:0:0",
           "-c:v", "qtrle", out)
    expect_same(frames_of(out, 328, 120), keyed_by_render(frames, tmp_path, KEY_OPTIONS))
