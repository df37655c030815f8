"""Files for the bandkey command, written and read with OpenImageIO's Python binding exactly as
their samples are (no alpha association either way), and the command run on them."""

import json
import os
import subprocess

import numpy as np
import OpenImageIO as oiio

# OpenImageIO's names for the sample types the extension takes.
TYPE_NAMES = {np.dtype(np.uint8): "uint8", np.dtype(np.uint16): "uint16",
              np.dtype(np.float16): "half", np.dtype(np.float32): "float",
              np.dtype(np.float64): "double"}


def command():
    return os.environ["BANDKEY_COMMAND"]


def write(path, pixels):
    """Writes the H x W x C (or H x W grey) array as it is, colour not divided by alpha."""
    if pixels.ndim == 2:
        pixels = pixels[..., None]
    height, width, channels = pixels.shape
    header = oiio.ImageSpec(width, height, channels, TYPE_NAMES[pixels.dtype])
    if channels <= 2:
        # Grey, and grey with alpha, by their names: no format takes R, G for them.
        header.channelnames = ("Y", "A")[:channels]
        header.alpha_channel = 1 if channels == 2 else -1
    header.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(path))
    assert out is not None, oiio.geterror()
    assert out.open(str(path), header), out.geterror()
    assert out.write_image(np.ascontiguousarray(pixels)), out.geterror()
    assert out.close(), out.geterror()


def read(path, dtype):
    """The samples as the file stores them, in the type the caller expects them in (the
    command keeps each file's own)."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(str(path), config)
    assert image is not None, oiio.geterror()
    pixels = image.read_image(TYPE_NAMES[np.dtype(dtype)])
    image.close()
    assert pixels is not None
    return pixels


def run(*arguments, check=True):
    """bandkey with the arguments; its completed process (text)."""
    done = subprocess.run([command(), *map(str, arguments)], capture_output=True, text=True)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def said(done):
    """The lines the command said on the standard error, without its name."""
    return [line.removeprefix("bandkey: ") for line in done.stderr.splitlines()]


def histograms(path):
    """The bins of each image in a JSON histogram file, in order."""
    with open(path) as table:
        return [image["bins"] for image in json.load(table)["images"]]


def options(key):
    """The command's options for the keywords of bandkey.key."""
    names = {"channel": "--channel", "black_point": "--black-point",
             "white_point": "--white-point", "black_softness": "--black-softness",
             "white_softness": "--white-softness", "depth": "--depth"}
    arguments = []
    for name, value in key.items():
        if name == "invert":
            arguments += ["--invert"] if value else []
        elif value is not None:
            arguments += [names[name], value]
    return arguments


def picture(shape, dtype, seed=7, premultiplied=False):
    """Random samples over the whole range of the type, with its extremes in the first pixels
    so that full and empty alpha and colour are always among them; premultiplied, colour no
    more than its alpha. An H x W shape is grey."""
    if len(shape) == 2:
        return picture(shape + (1,), dtype, seed)[..., 0]
    generator = np.random.default_rng(seed)
    if np.issubdtype(dtype, np.integer):
        full = np.iinfo(dtype).max
        pixels = generator.integers(0, full, size=shape, endpoint=True).astype(dtype)
    else:
        full = 1
        pixels = generator.random(size=shape).astype(dtype)
    # Alpha is the last of two or four channels.
    colours = shape[-1] - 1 if shape[-1] in (2, 4) else shape[-1]
    flat = pixels.reshape(-1, shape[-1])
    flat[0] = 0
    flat[1] = full
    flat[2, :colours], flat[2, colours:] = full, 0
    if premultiplied and colours < shape[-1]:
        alpha = pixels[..., colours:].astype(np.float64) / full
        pixels[..., :colours] = np.floor(pixels[..., :colours] * alpha).astype(dtype)
    return pixels
