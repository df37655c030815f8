"""bandkey.read and bandkey.write: a file read, keyed with bandkey.key and written back is the
file bandkey render writes of it, byte for byte but for the bytes of zip's streams; what read
gives against the file's own samples; and what they refuse."""

import inspect
import threading

import numpy as np
import OpenImageIO as oiio
import pytest

import bandkey
import images

OIIO_TYPES = {np.dtype(np.uint8): oiio.UINT8, np.dtype(np.uint16): oiio.UINT16,
              np.dtype(np.float16): oiio.HALF, np.dtype(np.float32): oiio.FLOAT}


def channel_picture(shape, dtype, seed):
    """Random samples of one channel's type, as images.picture makes them."""
    return images.picture(shape + (4,), dtype, seed=seed)[..., seed % 4]


def write_parts(path, parts, attributes=None, associated=False):
    """An image of several parts (or one): each a list of (channel name, samples of H x W in
    that channel's type), written as they are, its alpha said to be straight unless
    `associated`; `attributes` go into every part's header."""
    headers, buffers = [], []
    for index, channels in enumerate(parts):
        height, width = channels[0][1].shape
        types = [OIIO_TYPES[samples.dtype] for _, samples in channels]
        header = oiio.ImageSpec(width, height, len(channels), types[0])
        header.channelnames = tuple(name for name, _ in channels)
        if len(set(types)) > 1:
            header.channelformats = tuple(oiio.TypeDesc(t) for t in types)
        header.alpha_channel = header.channelnames.index("A") if "A" in header.channelnames else -1
        if not associated:
            header.attribute("oiio:UnassociatedAlpha", 1)
        if len(parts) > 1:
            header.attribute("oiio:subimagename", f"part{index}")
        for name, value in (attributes or {}).items():
            header.attribute(name, value)
        headers.append(header)
        # Float holds every sample of every channel exactly; the writer brings each to its type.
        buffers.append(np.stack([samples.astype(np.float32) if len(set(types)) > 1 else samples
                                 for _, samples in channels], axis=-1))
    out = oiio.ImageOutput.create(str(path))
    assert out is not None, oiio.geterror()
    assert out.open(str(path), headers), out.geterror()
    for index, (header, pixels) in enumerate(zip(headers, buffers)):
        if index > 0:
            assert out.open(str(path), header, "AppendSubimage"), out.geterror()
        assert out.write_image(np.ascontiguousarray(pixels)), out.geterror()
    assert out.close(), out.geterror()


def rgba(dtype, shape=(23, 31), seed=1, names="RGBA", premultiplied=False):
    """Channels named by the letters of `names`, of images.picture's samples; premultiplied,
    colour no more than its alpha."""
    floats = not np.issubdtype(dtype, np.integer)
    pixels = images.picture(shape + (len(names),), dtype, seed=seed,
                            premultiplied=premultiplied and not floats)
    if premultiplied and floats:
        pixels[..., :3] *= pixels[..., 3:4]
    return [(name, pixels[..., c]) for c, name in enumerate(names)]


def layer_of(path, part, names, dtype):
    """The channels `names` of image `part` as the file stores them (read by OpenImageIO as
    `dtype`), four a pixel: grey thrice when one colour name is given, full alpha for None."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(str(path), config)
    assert image is not None, oiio.geterror()
    assert image.seek_subimage(part, 0)
    channels = list(image.spec().channelnames)
    pixels = image.read_image(part, 0, 0, len(channels), OIIO_TYPES[np.dtype(dtype)])
    image.close()
    full = np.iinfo(dtype).max if np.issubdtype(dtype, np.integer) else 1
    planes = [pixels[..., channels.index(n)] if n else np.full(pixels.shape[:2], full, dtype)
              for n in names]
    return np.stack(planes, axis=-1)


# Each input: how it is made, what read is told and render with it, the key, the result's
# extension, and what read must give: dtype, premultiplied, part, layer, the layer's channels (an
# alpha the file lacks by the name it is written with), its parts' channels.
CASES = [
    dict(name="8-bit PNG", make=lambda p: write_parts(p, [rgba(np.uint8)]), ext="png",
         key=dict(channel="red", black_point=60, white_point=190, black_softness=30),
         dtype=np.uint8, premultiplied=False, channels=("R", "G", "B", "A")),
    dict(name="8-bit PNG told premultiplied",
         make=lambda p: write_parts(p, [rgba(np.uint8, premultiplied=True)]), ext="png",
         read=dict(premultiplied=True), told=["--premultiplied"],
         key=dict(black_point=40, white_point=200, white_softness=40),
         dtype=np.uint8, premultiplied=True, channels=("R", "G", "B", "A")),
    dict(name="16-bit RGB TIFF, alpha added",
         make=lambda p: write_parts(p, [rgba(np.uint16, names="RGB")]), ext="tif",
         key=dict(channel="green", black_point=70, white_point=160, invert=True),
         dtype=np.uint16, premultiplied=False, channels=("R", "G", "B", "A"), alpha=False),
    dict(name="16-bit RGBA TIFF", make=lambda p: write_parts(p, [rgba(np.uint16, seed=4)]),
         ext="tif", key=dict(black_point=30, black_softness=25, depth=8),
         dtype=np.uint16, premultiplied=False, channels=("R", "G", "B", "A")),
    dict(name="grey PNG", make=lambda p: write_parts(p, [rgba(np.uint8, names="Y", seed=2)]),
         ext="png", key=dict(black_point=90, white_point=220, white_softness=20),
         dtype=np.uint8, premultiplied=False, channels=("Y", "Y", "Y", "A"), alpha=False),
    dict(name="16-bit grey PNG with alpha",
         make=lambda p: write_parts(p, [rgba(np.uint16, names="YA", seed=3)]), ext="png",
         key=dict(black_point=50, white_point=150), dtype=np.uint16, premultiplied=False,
         channels=("Y", "Y", "Y", "A")),
    dict(name="half EXR, layer diffuse chosen",
         make=lambda p: write_parts(p, [rgba(np.float16, seed=5) + [
             ("diffuse.R", channel_picture((23, 31), np.float16, 6)),
             ("diffuse.G", channel_picture((23, 31), np.float16, 7)),
             ("diffuse.B", channel_picture((23, 31), np.float16, 9)),
             ("Z", channel_picture((23, 31), np.float32, 8))]]),
         ext="exr", read=dict(layer="diffuse"), told=["--layer", "diffuse"],
         key=dict(channel="blue", black_point=80, white_point=170, black_softness=30),
         dtype=np.float16, premultiplied=True, layer="diffuse",
         channels=("diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"), alpha=False),
    dict(name="half EXR straight, with Z",
         make=lambda p: write_parts(p, [rgba(np.float16, seed=10) + [
             ("Z", channel_picture((23, 31), np.float32, 11))]]),
         ext="exr", read=dict(premultiplied=False), told=["--straight"],
         key=dict(black_point=45, white_point=210, white_softness=35),
         dtype=np.float16, premultiplied=False, channels=("R", "G", "B", "A")),
    dict(name="EXR of mixed types, premultiplied",
         make=lambda p: write_parts(p, [[
             ("R", channel_picture((23, 31), np.float16, 12)),
             ("G", channel_picture((23, 31), np.float32, 13)),
             ("B", channel_picture((23, 31), np.float16, 14)),
             ("A", channel_picture((23, 31), np.float16, 15))]]),
         ext="exr", key=dict(channel="green", black_point=20, white_point=120),
         dtype=np.float32, premultiplied=True, channels=("R", "G", "B", "A")),
    dict(name="two-part EXR, Z and a second layer",
         make=lambda p: write_parts(p, [
             rgba(np.float16, seed=16) + [("Z", channel_picture((23, 31), np.float32, 17))],
             [("diffuse.R", channel_picture((23, 31), np.float16, 18)),
              ("diffuse.G", channel_picture((23, 31), np.float16, 19)),
              ("diffuse.B", channel_picture((23, 31), np.float16, 21))]],
             attributes={"comment": "shot 12", "bandkey:take": 3}),
         ext="exr", key=dict(channel="luminance", black_point=60, white_point=200,
                             black_softness=20),
         dtype=np.float16, premultiplied=True, channels=("R", "G", "B", "A"),
         parts=[("R", "G", "B", "A", "Z"), ("diffuse.R", "diffuse.G", "diffuse.B")]),
    dict(name="two-part EXR, its second part by name",
         make=lambda p: write_parts(p, [
             rgba(np.float32, seed=22),
             [("diffuse.R", channel_picture((23, 31), np.float32, 23)),
              ("diffuse.G", channel_picture((23, 31), np.float32, 24)),
              ("diffuse.B", channel_picture((23, 31), np.float32, 25)),
              ("diffuse.A", channel_picture((23, 31), np.float32, 26))]]),
         ext="exr", read=dict(part="part1"), told=["--part", "part1"],
         key=dict(channel="red", black_point=100, white_point=230), dtype=np.float32,
         premultiplied=True, part=1, layer="diffuse",
         channels=("diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"),
         parts=[("R", "G", "B", "A"), ("diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A")]),
    # The result in another format: colour brought to PNG's straight convention.
    dict(name="premultiplied 16-bit TIFF written as a PNG",
         make=lambda p: write_parts(p, [rgba(np.uint16, seed=27, premultiplied=True)],
                                    associated=True),
         ext="tif", out="png", key=dict(black_point=35, white_point=180),
         dtype=np.uint16, premultiplied=True, channels=("R", "G", "B", "A")),
    # Dated, as EXR's writer otherwise dates the result by its clock.
    dict(name="8-bit PNG written as EXR",
         make=lambda p: write_parts(p, [rgba(np.uint8, seed=28)],
                                    attributes={"DateTime": "2024:05:06 07:08:09"}),
         ext="png", out="exr",
         key=dict(channel="blue", white_point=140, white_softness=60),
         dtype=np.uint8, premultiplied=False, channels=("R", "G", "B", "A")),
    dict(name="16-bit TIFF compressed small",
         make=lambda p: write_parts(p, [rgba(np.uint16, seed=29)]), ext="tif",
         compression="small", told=["--compression", "small"], key=dict(black_point=120),
         dtype=np.uint16, premultiplied=False, channels=("R", "G", "B", "A")),
]


def results(folder, name):
    """Where render and write each put a result of one name (a DPX records its own)."""
    (folder / "render").mkdir()
    (folder / "write").mkdir()
    return folder / "render" / name, folder / "write" / name


def assert_same_file(written, rendered):
    """`written` is the file `rendered` is, byte for byte; but for the bytes of zip's streams,
    which the command deflates through libdeflate and this process through zlib: there every
    header and every sample of every image are the same."""
    if written.read_bytes() == rendered.read_bytes():
        return
    ours, its = oiio.ImageInput.open(str(written)), oiio.ImageInput.open(str(rendered))
    assert ours and its, oiio.geterror()
    subimage = 0
    while ours.seek_subimage(subimage, 0):
        assert its.seek_subimage(subimage, 0), subimage
        assert ours.spec().get_string_attribute("compression").startswith("zip"), subimage
        assert ours.spec().serialize() == its.spec().serialize(), subimage
        np.testing.assert_array_equal(ours.read_image(subimage, 0, 0, ours.spec().nchannels),
                                      its.read_image(subimage, 0, 0, its.spec().nchannels))
        subimage += 1
    assert not its.seek_subimage(subimage, 0), subimage
    ours.close()
    its.close()


@pytest.fixture(params=CASES, ids=[case["name"] for case in CASES])
def case(request, tmp_path):
    case = dict(request.param)
    case["input"] = tmp_path / f"in.{case['ext']}"
    case["make"](case["input"])
    return case


# Random colour of premultiplied files is often more than its alpha: the key says so of both.
@pytest.mark.filterwarnings("ignore:.*values outside 0-1")
def test_a_file_read_keyed_and_written_is_what_render_writes(case, tmp_path):
    given, out = case["input"], case.get("out", case["ext"])
    rendered, written = results(tmp_path, f"out.{out}")
    images.run("render", given, "-o", rendered, *case.get("told", []),
               *images.options(case["key"]))

    pixels, plate = bandkey.read(given, **case.get("read", {}))
    keyed, _ = bandkey.key(pixels, premultiplied=plate.premultiplied, **case["key"])
    bandkey.write(written, keyed, like=plate, compression=case.get("compression"))

    assert_same_file(written, rendered)


def test_read_gives_the_layer_the_command_keys_as_the_file_stores_it(case):
    pixels, plate = bandkey.read(case["input"], **case.get("read", {}))
    part, channels = case.get("part", 0), case["channels"]
    has_alpha = case.get("alpha", True)
    stored = [channels[0]] * 3 + [channels[3] if has_alpha else None] \
        if channels[0] == channels[1] else list(channels[:3]) + [channels[3] if has_alpha else None]
    expected = layer_of(case["input"], part, stored, case["dtype"])

    assert pixels.dtype == case["dtype"] and plate.dtype == case["dtype"]
    assert pixels.shape == (23, 31, 4) and pixels.flags.c_contiguous and pixels.flags.writeable
    np.testing.assert_array_equal(pixels, expected)
    assert (plate.width, plate.height) == (31, 23)
    assert plate.path == str(case["input"])
    assert plate.format == {"png": "png", "tif": "tiff", "exr": "openexr"}[case["ext"]]
    assert plate.premultiplied == case["premultiplied"]
    assert (plate.part, plate.layer) == (part, case.get("layer", ""))
    assert plate.channels == channels and plate.has_alpha == has_alpha
    assert plate.stored_bits == 0
    if "parts" in case:
        assert [part["channels"] for part in plate.parts] == case["parts"]
        assert [part["name"] for part in plate.parts] == ["part0", "part1"]
    assert plate.attributes == plate.parts[part]["attributes"]


def test_the_files_attributes_are_read_by_their_types(tmp_path):
    path = tmp_path / "in.exr"
    write_parts(path, [rgba(np.float16)], attributes={
        "comment": "take 3", "bandkey:frame": 1012, "bandkey:gain": 1.5})
    _, plate = bandkey.read(path)
    attributes = plate.attributes
    assert attributes["comment"] == "take 3"
    assert attributes["bandkey:frame"] == 1012
    assert attributes["bandkey:gain"] == 1.5
    assert attributes["compression"] == "zip"
    with pytest.raises(TypeError):
        attributes["comment"] = "changed"
    part = plate.parts[0]
    assert (part["width"], part["height"]) == (31, 23)
    assert part["dtypes"] == (np.dtype(np.float16),) * 4


def test_a_matrix_attribute_is_a_tuple_of_its_numbers(tmp_path):
    path = tmp_path / "in.exr"
    matrix = tuple(float(i) for i in range(16))
    pixels = images.picture((5, 6, 4), np.float16)
    header = oiio.ImageSpec(6, 5, 4, oiio.HALF)
    header.attribute("worldToCamera", oiio.TypeDesc("matrix"), matrix)
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), header) and out.write_image(pixels) and out.close()
    _, plate = bandkey.read(path)
    assert plate.attributes["worldToCamera"] == matrix


def ten_bit_dpx(path):
    pixels = images.picture((20, 24, 4), np.uint16, seed=31)
    header = oiio.ImageSpec(24, 20, 4, oiio.UINT16)
    header.attribute("oiio:BitsPerSample", 10)
    header.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), header) and out.write_image(pixels), out.geterror()
    assert out.close()


def test_a_layer_of_fewer_stored_bits_is_written_as_render_writes_it(tmp_path):
    # bandkey.key knows nothing of the file's 10 bits: write brings its alpha to them, as the
    # command's own keying does.
    given = tmp_path / "in.dpx"
    ten_bit_dpx(given)
    key = dict(black_point=40, white_point=180, black_softness=60, white_softness=50)
    rendered, written = results(tmp_path, "out.dpx")
    images.run("render", given, "-o", rendered, "--straight", *images.options(key))
    pixels, plate = bandkey.read(given, premultiplied=False)
    assert plate.stored_bits == 10 and plate.format == "dpx"
    keyed, _ = bandkey.key(pixels, premultiplied=False, **key)
    bandkey.write(written, keyed, like=plate)
    assert written.read_bytes() == rendered.read_bytes()


# Sample types bandkey.key does not take are read and written all the same, in their own type.
WIDE = [(np.uint32, oiio.UINT32), (np.int32, oiio.INT32), (np.int16, oiio.INT16),
        (np.int8, oiio.INT8), (np.float64, oiio.DOUBLE)]


@pytest.mark.parametrize("dtype, stored", WIDE, ids=[np.dtype(d).name for d, _ in WIDE])
def test_every_sample_type_is_read_and_written_in_its_own(tmp_path, dtype, stored):
    given, written = tmp_path / "in.tif", tmp_path / "out.tif"
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    generator = np.random.default_rng(44)
    samples = (generator.integers(info.min, info.max, size=(9, 11, 4), endpoint=True)
               if info else generator.normal(size=(9, 11, 4))).astype(dtype)
    header = oiio.ImageSpec(11, 9, 4, stored)
    header.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(given))
    assert out.open(str(given), header) and out.write_image(samples) and out.close()
    pixels, plate = bandkey.read(given)
    assert pixels.dtype == dtype and plate.dtype == dtype
    np.testing.assert_array_equal(pixels, samples)
    pixels[..., 3] = pixels[::-1, :, 3]
    bandkey.write(written, pixels, like=plate)
    again, _ = bandkey.read(written)
    assert again.dtype == dtype
    np.testing.assert_array_equal(again, pixels)


# Straight files whose layer is not the whole part: the colour given is the colour written.
EDITED = [
    ("RGB with Z", lambda p: write_parts(p, [rgba(np.float32, names="RGBAZ", seed=32)]), "exr",
     dict(premultiplied=False), 4),
    ("a layer beside another", lambda p: write_parts(p, [rgba(np.float16, seed=33) + [
        ("diffuse.R", channel_picture((23, 31), np.float16, 34)),
        ("diffuse.G", channel_picture((23, 31), np.float16, 35)),
        ("diffuse.B", channel_picture((23, 31), np.float16, 36))]]), "exr",
     dict(layer="diffuse", premultiplied=False), 3),
    ("RGB TIFF", lambda p: write_parts(p, [rgba(np.uint16, names="RGB", seed=37)]), "tif", {}, 3),
    ("grey PNG: its grey from R", lambda p: write_parts(p, [rgba(np.uint8, names="Y", seed=38)]),
     "png", {}, 1),
]


@pytest.mark.parametrize("name, make, ext, told, colours", EDITED,
                         ids=[name for name, *_ in EDITED])
def test_straight_colour_changed_by_the_caller_is_written(tmp_path, name, make, ext, told,
                                                         colours):
    given, written = tmp_path / f"in.{ext}", tmp_path / f"out.{ext}"
    make(given)
    pixels, plate = bandkey.read(given, **told)
    edited = pixels.copy()
    edited[..., :3] = pixels[::-1, ::-1, :3]
    bandkey.write(written, edited, like=plate)
    again, _ = bandkey.read(written, **told)
    np.testing.assert_array_equal(again[..., 0], edited[..., 0])
    if colours > 1:
        np.testing.assert_array_equal(again[..., :3], edited[..., :3])
    # And only the layer changed (an alpha the layer lacked is added).
    rest = [c for c in plate.parts[0]["channels"] if c not in plate.channels]
    if rest:
        np.testing.assert_array_equal(layer_of(written, 0, rest, np.float32),
                                      layer_of(given, 0, rest, np.float32))


def test_one_plate_writes_many_times_and_its_pixels_outlive_it(tmp_path):
    given = tmp_path / "in.exr"
    write_parts(given, [rgba(np.float16, seed=40, premultiplied=True)])
    pixels, plate = bandkey.read(given)
    read = layer_of(given, 0, "RGBA", np.float16)
    first, _ = bandkey.key(pixels, premultiplied=True, black_point=50)
    second, _ = bandkey.key(pixels, premultiplied=True, white_point=90)
    bandkey.write(tmp_path / "a.exr", first, like=plate)
    bandkey.write(tmp_path / "b.exr", second, like=plate)
    bandkey.write(tmp_path / "c.exr", first, like=plate)
    assert (tmp_path / "a.exr").read_bytes() == (tmp_path / "c.exr").read_bytes()
    np.testing.assert_array_equal(bandkey.read(tmp_path / "b.exr")[0], second)
    # Over the file read, too: the plate holds all of it.
    bandkey.write(given, first, like=plate)
    assert given.read_bytes() == (tmp_path / "a.exr").read_bytes()
    # The pixels are their own array's, not the plate's.
    del plate
    np.testing.assert_array_equal(pixels, read)


# Pixels given as views of any strides and byte order: each is written as its copy is.
VIEWS = [
    ("Fortran order", np.asfortranarray),
    ("big-endian", lambda a: a.astype(a.dtype.newbyteorder(">"))),
    ("a window of a larger array", lambda a: np.pad(a, ((2, 3), (1, 4), (0, 0)))[2:-3, 1:-4]),
    ("channels from a reversed array", lambda a: a[:, :, ::-1].copy()[:, :, ::-1]),
]


@pytest.mark.parametrize("name, view", VIEWS, ids=[name for name, _ in VIEWS])
def test_a_view_is_written_as_its_copy(tmp_path, name, view):
    given = tmp_path / "in.tif"
    write_parts(given, [rgba(np.uint16, seed=41)])
    pixels, plate = bandkey.read(given)
    keyed, _ = bandkey.key(pixels, channel="red", black_point=100)
    bandkey.write(tmp_path / "copy.tif", keyed, like=plate)
    bandkey.write(tmp_path / "view.tif", view(keyed), like=plate)
    assert (tmp_path / "view.tif").read_bytes() == (tmp_path / "copy.tif").read_bytes()


# What the lossy compression kept of premultiplied colour may be more than its alpha.
@pytest.mark.filterwarnings("ignore:.*values outside 0-1")
def test_a_lossy_compression_replaced_is_a_warning(tmp_path):
    given = tmp_path / "in.exr"
    write_parts(given, [rgba(np.float16, seed=42, premultiplied=True)],
                attributes={"compression": "dwaa"})
    rendered, written = results(tmp_path, "out.exr")
    done = images.run("render", given, "-o", rendered, "--black-point", "250")
    pixels, plate = bandkey.read(given)
    keyed, _ = bandkey.key(pixels, premultiplied=True, black_point=250)
    with pytest.warns(RuntimeWarning, match="dwaa compression loses detail") as warned:
        bandkey.write(written, keyed, like=plate)
    # The command's line, word for word.
    assert [str(w.message) for w in warned] == \
        [line for line in images.said(done) if "loses detail" in line]
    assert_same_file(written, rendered)


def test_threads_writing_from_one_plate_get_what_one_thread_gets(tmp_path):
    given = tmp_path / "in.exr"
    write_parts(given, [rgba(np.float32, names="RGBAZ", seed=43, premultiplied=True)])
    pixels, plate = bandkey.read(given)
    keyed = [bandkey.key(pixels, premultiplied=True, black_point=10 * i)[0] for i in range(8)]
    for i, k in enumerate(keyed):
        bandkey.write(tmp_path / f"alone{i}.exr", k, like=plate)
    for attempt in range(5):
        failures = []
        start = threading.Barrier(len(keyed))

        def work(i):
            try:
                start.wait()
                bandkey.write(tmp_path / f"together{i}.exr", keyed[i], like=plate)
                bandkey.read(tmp_path / f"together{i}.exr")
            except BaseException as failure:  # noqa: B902 - raised again below
                failures.append(failure)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(keyed))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures, failures
        for i in range(len(keyed)):
            assert (tmp_path / f"together{i}.exr").read_bytes() == \
                (tmp_path / f"alone{i}.exr").read_bytes(), (attempt, i)


def test_reading_what_cannot_be_read_raises_the_commands_error(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(bandkey.Error) as raised:
        bandkey.read(missing)
    assert str(raised.value) == f"{missing}: no such file"
    assert raised.value.failed == {str(missing): "no such file"}
    # The command's words for the same file.
    done = images.run("render", missing, "-o", tmp_path / "out.png", check=False)
    assert str(raised.value) in images.said(done)

    given = tmp_path / "in.png"
    write_parts(given, [rgba(np.uint8)])
    for keywords, words in [(dict(layer="diffuse"), "has no layer diffuse"),
                            (dict(part=3), "has no image 3"),
                            (dict(max_pixels=100), "larger than the limit of 100 pixels")]:
        with pytest.raises(bandkey.Error, match=words) as raised:
            bandkey.read(given, **keywords)
        assert str(raised.value).startswith(f"{given}: ")
    (tmp_path / "junk.png").write_bytes(b"not an image at all")
    with pytest.raises(bandkey.Error, match="junk.png: "):
        bandkey.read(tmp_path / "junk.png")


def test_what_read_is_given_wrongly_is_refused_plainly(tmp_path):
    given = tmp_path / "in.png"
    write_parts(given, [rgba(np.uint8)])
    for arguments, keywords, exception, words in [
            ((42,), {}, TypeError, "path must be a path"),
            (("-",), {}, ValueError, "standard streams"),
            ((given,), dict(premultiplied="yes"), TypeError, "premultiplied must be True or False"),
            ((given,), dict(layer=1.5), TypeError, "layer must be a str"),
            ((given,), dict(max_pixels=0), ValueError, "max_pixels must be 1-")]:
        with pytest.raises(exception, match=words):
            bandkey.read(*arguments, **keywords)


@pytest.fixture
def png(tmp_path):
    given = tmp_path / "in.png"
    write_parts(given, [rgba(np.uint16, shape=(6, 7))])
    return bandkey.read(given)


WRONG = [
    # pixels made from the layer read, keywords, exception, words its message holds
    (lambda p: p.astype(np.uint8), {}, TypeError, ["uint8", "uint16", "(6, 7, 4)"]),
    (lambda p: p.astype(np.float32), {}, TypeError, ["float32", "uint16"]),
    (lambda p: p.astype(np.int16), {}, TypeError, ["int16"]),
    (lambda p: p.tolist(), {}, TypeError, ["NumPy array", "list"]),
    (lambda p: p[..., :3], {}, ValueError, ["(6, 7, 3)", "(6, 7, 4)"]),
    (lambda p: p[1:], {}, ValueError, ["(5, 7, 4)"]),
    (lambda p: p.swapaxes(0, 1), {}, ValueError, ["(7, 6, 4)"]),
    (lambda p: p[..., 0], {}, ValueError, ["(6, 7)"]),
    (lambda p: p[None], {}, ValueError, ["(1, 6, 7, 4)"]),
    (lambda p: p, dict(compression="tiny"), ValueError, ["compression", "'tiny'"]),
    (lambda p: p, dict(like="in.png"), TypeError, ["like"]),
]


@pytest.mark.parametrize("make, keywords, exception, words", WRONG)
def test_what_write_cannot_take_is_refused_and_nothing_written(tmp_path, png, make, keywords,
                                                               exception, words):
    pixels, plate = png
    out = tmp_path / "out.png"
    with pytest.raises(exception) as raised:
        bandkey.write(out, make(pixels), **{"like": plate, **keywords})
    for word in words:
        assert word in str(raised.value)
    assert not out.exists()


def test_writing_where_the_command_cannot_raises_its_error(tmp_path, png):
    pixels, plate = png
    for path, words in [(tmp_path / "out.jpg", "out.jpg: "),
                        (tmp_path / "no-folder" / "out.png", "out.png: "),
                        (tmp_path, str(tmp_path) + ": ")]:
        with pytest.raises(bandkey.Error) as raised:
            bandkey.write(path, pixels, like=plate)
        assert str(raised.value).startswith(str(path) + ": ") or words in str(raised.value)
        assert list(raised.value.failed) == [str(path)]
    # A plate of two parts has no place in a PNG.
    two = tmp_path / "two.exr"
    write_parts(two, [rgba(np.float16), rgba(np.float16, seed=2)])
    pixels, plate = bandkey.read(two)
    with pytest.raises(bandkey.Error, match="holds 2 images"):
        bandkey.write(tmp_path / "two.png", pixels, like=plate)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.png", "two.exr"]


def test_the_functions_describe_themselves():
    for function in (bandkey.read, bandkey.write, bandkey.Plate):
        assert function.__doc__ and len(function.__doc__) > 40
    assert str(inspect.signature(bandkey.read)).startswith("(path, layer=None")
    assert str(inspect.signature(bandkey.write)).startswith("(path, pixels, *, like")
