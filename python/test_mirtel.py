"""The Python module against the tool: the same masks, every input kind and
error, the ten formats, and threads cutting at once."""
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import mirtel

TOOL = os.environ["MIRTEL_EXECUTABLE"]
SOURCE = os.environ["MIRTEL_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE, "examples")
TESTDATA = os.path.join(SOURCE, "imagefile", "testdata")
SANITIZED = os.environ.get("MIRTEL_SANITIZED") == "1"


def run_tool(folder, image_name, seed_name, lam=None, sigma=None, options=()):
    """The mask file the tool writes in `folder`: its path and its pixels."""
    numbers = [repr(v) for v in (lam, sigma) if v is not None]
    run = subprocess.run([TOOL, *options, image_name, seed_name, "mask.bmp", *numbers],
                         cwd=folder, capture_output=True, text=True, check=False)
    # Random seeds may earn the tool's seed warnings; nothing else is said.
    errors = [line for line in run.stderr.splitlines() if not line.startswith("Warning: ")]
    assert (run.returncode, run.stdout, errors) == (0, "", [])
    path = os.path.join(folder, "mask.bmp")
    pixels = mirtel.load(path)
    # White object on black: every channel the same, 0 or 255.
    assert set(np.unique(pixels)) <= {0, 255}
    assert (pixels == pixels[..., :1]).all()
    return path, pixels[..., 0] == 255


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_ppm(path):
    """A binary PPM (P6, maxval 255) as (H, W, 3), rows top first."""
    data = read_bytes(path)
    magic, width, height, maxval = data.split(maxsplit=4)[:4]
    assert (magic, maxval) == (b"P6", b"255")
    width, height = int(width), int(height)
    return np.frombuffer(data[-width * height * 3:], np.uint8).reshape(height, width, 3)


def read_bmp24(path):
    """A 24-bit bottom-up BMP as (H, W, 3) RGB, rows top first, read by hand."""
    data = read_bytes(path)
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    assert (data[:2], int.from_bytes(data[28:30], "little"), height > 0) == (b"BM", 24, True)
    stride = (width * 3 + 3) // 4 * 4
    rows = np.frombuffer(data[offset:offset + stride * height], np.uint8)
    rows = rows.reshape(height, stride)[:, :width * 3].reshape(height, width, 3)
    return rows[::-1, :, ::-1]


def test_example_matches_the_tool(tmp_path):
    image = mirtel.load(os.path.join(EXAMPLES, "example.bmp"))
    seeds = mirtel.load(os.path.join(EXAMPLES, "example_seeds.bmp"))
    mask = mirtel.segment(image, seeds)
    assert (mask.shape, mask.dtype) == (image.shape[:2], np.bool_)
    # The ball is in the middle, the frame at the border.
    assert mask[60, 80] and not mask[0, 0]
    path, expected = run_tool(tmp_path, os.path.join(EXAMPLES, "example.bmp"),
                              os.path.join(EXAMPLES, "example_seeds.bmp"), 1.0, 1.0)
    assert np.array_equal(mask, expected)
    # Saving the mask writes the tool's very file.
    mirtel.save(tmp_path / "saved.bmp", mask)
    assert read_bytes(tmp_path / "saved.bmp") == read_bytes(path)


def random_case(rng):
    """An image of a random kind and size, seeds and settings."""
    height, width = int(rng.integers(1, 40)), int(rng.integers(1, 40))
    # Few grey levels in blobs: region terms that matter and ties in the cut.
    levels = rng.integers(0, 256, size=int(rng.integers(1, 6)), dtype=np.uint8)
    image = levels[rng.integers(0, len(levels), size=(height, width, 3))]
    if rng.random() < 0.5:
        image = np.repeat(np.repeat(image[::4, ::4], 4, axis=0), 4, axis=1)[:height, :width]
        image = np.ascontiguousarray(image)
    channels = rng.choice([0, 3, 4])
    if channels == 0:
        image = image[..., 0]
    elif channels == 4:
        image = np.dstack([image, rng.integers(0, 256, size=(height, width), dtype=np.uint8)])
    marks = np.array([255, 128, 0, 254, 129], np.uint8)
    seeds = marks[rng.choice(5, size=(height, width), p=[0.05, 0.05, 0.8, 0.05, 0.05])]
    if rng.random() < 0.5:
        seeds = np.dstack([seeds, rng.integers(0, 256, size=(height, width, 2), dtype=np.uint8)])
    lam = float(rng.choice([0.0, 1.0, rng.uniform(0, 50)]))
    sigma = float(rng.choice([0.0, 1.0, rng.uniform(0, 0.3)]))
    return image, seeds, lam, sigma


@pytest.mark.parametrize("seed", range(16))
def test_random_images_match_the_tool(tmp_path, seed):
    image, seeds, lam, sigma = random_case(np.random.default_rng(seed))
    mirtel.save(tmp_path / "image.bmp", image)
    mirtel.save(tmp_path / "seeds.bmp", seeds)
    _, expected = run_tool(tmp_path, "image.bmp", "seeds.bmp", lam, sigma)
    assert np.array_equal(mirtel.segment(image, seeds, lam=lam, sigma=sigma), expected)


def test_load_and_save_keep_rows_top_first(tmp_path):
    # A picture stored top-down, against the same pixels written as PPM.
    expected = read_ppm(os.path.join(TESTDATA, "bmp", "topdown_rgb24.ppm"))
    assert np.array_equal(mirtel.load(os.path.join(TESTDATA, "bmp", "topdown_rgb24.bmp")),
                          expected)
    # An odd width pads the rows; the file is read back by hand.
    image = np.random.default_rng(1).integers(0, 256, size=(3, 5, 3), dtype=np.uint8)
    mirtel.save(tmp_path / "odd.bmp", image)
    assert np.array_equal(read_bmp24(tmp_path / "odd.bmp"), image)


@pytest.mark.parametrize("picture,expected", [
    ("bmp/im_rle8.bmp", "bmp/im_rle8.ppm"),
    ("pcx/im_rgb24.pcx", "pcx/im_rgb24.bmp"),
    ("gif/im_interlaced.gif", "gif/im_interlaced.bmp"),
    ("tiff/lib_rgb_lzw.tif", "tiff/lib_rgb_lzw.bmp"),
    ("sun/im_rgb24.ras", "sun/im_rgb24.bmp"),
    ("sgi/im_rle.sgi", "sgi/im_rle.bmp"),
    ("jpeg/im_grey.jpg", "jpeg/im_grey.bmp"),
    ("led/pal16.led", "led/pal16.bmp"),
    ("tga/nb_rle24.tga", "tga/nb_rle24.bmp"),
])
def test_load_reads_every_format(picture, expected):
    path = os.path.join(TESTDATA, expected)
    want = read_ppm(path) if path.endswith(".ppm") else read_bmp24(path)
    got = mirtel.load(os.path.join(TESTDATA, picture))
    assert (got.dtype, got.flags.c_contiguous) == (np.uint8, True)
    assert np.array_equal(got, want)


def test_load_reads_png(tmp_path, png):
    rng = np.random.default_rng(3)
    # Palette: an index past the table is black.
    indices = rng.integers(0, 6, size=(5, 7))
    palette = rng.integers(0, 256, size=(5, 3), dtype=np.uint8)
    (tmp_path / "palette.png").write_bytes(png.encode(indices, 3, 8, palette))
    want = np.where((indices < 5)[..., None], palette[np.minimum(indices, 4)], 0)
    assert np.array_equal(mirtel.load(tmp_path / "palette.png"), want)
    # 16-bit RGB with alpha: rounded to 8 bits, the alpha dropped.
    samples = rng.integers(0, 65536, size=(4, 3, 4))
    samples[0, 0, :3] = [0, 65535, 32768]
    (tmp_path / "rgba16.png").write_bytes(png.encode(samples, 6, 16))
    want = np.floor(samples[..., :3] * 255 / 65535 + 0.5).astype(np.uint8)
    got = mirtel.load(tmp_path / "rgba16.png")
    assert (got.dtype, got.shape) == (np.uint8, (4, 3, 3))
    assert np.array_equal(got, want)
    assert got[0, 0].tolist() == [0, 255, 128]


def test_png_seeds_cut_as_the_bmp_seeds(tmp_path, png):
    image = mirtel.load(os.path.join(EXAMPLES, "example.bmp"))
    seeds = mirtel.load(os.path.join(EXAMPLES, "example_seeds.bmp"))
    indices, palette = png.palette_of(seeds)
    (tmp_path / "seeds.png").write_bytes(png.encode(indices, 3, 8, palette))
    from_png = mirtel.load(tmp_path / "seeds.png")
    assert np.array_equal(from_png, seeds)
    _, expected = run_tool(tmp_path, os.path.join(EXAMPLES, "example.bmp"),
                           os.path.join(EXAMPLES, "example_seeds.bmp"))
    _, tool_png = run_tool(tmp_path, os.path.join(EXAMPLES, "example.bmp"), "seeds.png")
    assert np.array_equal(tool_png, expected)
    assert np.array_equal(mirtel.segment(image, from_png), expected)


def base_case():
    """A small RGB image and 2-D seeds whose mask the kinds below must give."""
    rng = np.random.default_rng(7)
    grey = rng.integers(0, 256, size=(9, 11), dtype=np.uint8)
    grey[2:7, 3:9] = rng.integers(200, 256, size=(5, 6), dtype=np.uint8)
    seeds = np.zeros((9, 11), np.uint8)
    seeds[4, 4:8] = 255
    seeds[0, :] = 128
    return grey, seeds


def read_only(array):
    array = array.copy()
    array.flags.writeable = False
    return array


def with_noise(seeds, channels):
    """Seeds in the first of `channels` channels, noise in the others."""
    noise = np.random.default_rng(3).integers(0, 256, size=seeds.shape + (channels - 1,),
                                              dtype=np.uint8)
    return np.dstack([seeds, noise])


def rgb(grey):
    return np.dstack([grey] * 3)


INPUT_KINDS = {
    "rgb": (rgb, lambda s: s),
    "grey": (lambda g: g, lambda s: s),
    "rgba": (lambda g: np.dstack([rgb(g), np.arange(g.size, dtype=np.uint8).reshape(g.shape)]),
             lambda s: s),
    "fortran order": (lambda g: np.asfortranarray(rgb(g)), np.asfortranarray),
    "every other pixel": (lambda g: np.repeat(np.repeat(rgb(g), 2, 0), 2, 1)[::2, ::2],
                          lambda s: np.repeat(s, 2, 1)[:, ::2]),
    "rows reversed": (lambda g: rgb(g)[::-1].copy()[::-1], lambda s: s[::-1].copy()[::-1]),
    "channels first": (lambda g: np.moveaxis(np.stack([g] * 3), 0, -1), lambda s: s),
    "read-only": (lambda g: read_only(rgb(g)), read_only),
    "seeds rgb": (rgb, lambda s: with_noise(s, 3)),
    "seeds rgba": (rgb, lambda s: with_noise(s, 4)),
    "seeds fortran rgba": (rgb, lambda s: np.asfortranarray(with_noise(s, 4))),
}


@pytest.mark.parametrize("kind", INPUT_KINDS)
def test_input_kinds_give_the_same_mask(kind):
    grey, seeds = base_case()
    expected = mirtel.segment(rgb(grey), seeds, lam=2.0, sigma=0.05)
    # The seeds hold and the bright block is cut out of the darker noise.
    assert expected[4, 4:8].all() and not expected[0].any()
    make_image, make_seeds = INPUT_KINDS[kind]
    image, kind_seeds = make_image(grey), make_seeds(seeds)
    before = (image.copy(), kind_seeds.copy())
    assert np.array_equal(mirtel.segment(image, kind_seeds, lam=2.0, sigma=0.05), expected)
    assert np.array_equal(image, before[0]) and np.array_equal(kind_seeds, before[1])


def huge(shape):
    # Zero strides: no memory behind the pixels.
    return np.broadcast_to(np.uint8(0), shape)


IMAGE = np.zeros((4, 6, 3), np.uint8)
SEEDS = np.zeros((4, 6), np.uint8)

SEGMENT_ERRORS = [
    (dict(image=IMAGE.astype(np.float64)), ValueError, r"^image must be an array of uint8, not float64$"),
    (dict(image=IMAGE.astype(np.int8)), ValueError, r"^image must be an array of uint8, not int8$"),
    (dict(image=IMAGE.tolist()), ValueError, r"^image must be an array of uint8, not int64$"),
    (dict(image=[[1, 2], [3]]), TypeError, r"^image must be an array$"),
    (dict(seeds=SEEDS.astype(bool)), ValueError, r"^seeds must be an array of uint8, not bool$"),
    (dict(image=IMAGE[..., :2]), ValueError, r"^image must have the shape .* not \(4, 6, 2\)$"),
    (dict(image=IMAGE[0, 0]), ValueError, r"^image must have the shape .* not \(3,\)$"),
    (dict(image=IMAGE[None]), ValueError, r"^image must have the shape .* not \(1, 4, 6, 3\)$"),
    (dict(seeds=np.zeros((4, 6, 5), np.uint8)), ValueError, r"^seeds must have the shape"),
    (dict(image=IMAGE[:0], seeds=SEEDS[:0]), ValueError, r"^image has no pixels$"),
    (dict(seeds=SEEDS[:, :5]), ValueError, r"^the seed image is 5x4 but the image is 6x4$"),
    (dict(seeds=SEEDS[:3]), ValueError, r"^the seed image is 6x3 but the image is 6x4$"),
    (dict(lam=float("nan")), ValueError, r"^lambda is not a finite number$"),
    (dict(lam=float("-inf")), ValueError, r"^lambda is not a finite number$"),
    (dict(sigma=float("inf")), ValueError, r"^sigma is not a finite number$"),
    (dict(lam=1e300), ValueError,
     r"^lambda is too large: a region cost leaves the 32-bit range$"),
    (dict(model="color"), ValueError, r"""^model must be "grey" or "colour", not 'color'$"""),
    (dict(iterations=3), ValueError, r"^iterations need the colour model$"),
    (dict(model="colour", iterations=0), ValueError, r"^iterations must be at least 1, not 0$"),
    (dict(model="colour", lam=float("nan")), ValueError, r"^lambda is not a finite number$"),
    (dict(image=huge((30000, 30000)), seeds=huge((30000, 30000))), ValueError,
     r"^image of 30000x30000 pixels is too large"),
]


@pytest.mark.parametrize("change,error,message", SEGMENT_ERRORS)
def test_segment_errors(change, error, message):
    arguments = dict(image=IMAGE, seeds=SEEDS, lam=1.0, sigma=1.0)
    arguments.update(change)
    with pytest.raises(error, match=message):
        mirtel.segment(**arguments)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves more address space than any limit")
def test_segment_without_memory_raises_memory_error():
    # Under an address-space limit the grid of a 3000x3000 cut cannot be had.
    script = """
import resource, numpy as np, mirtel
image = np.zeros((3000, 3000), np.uint8)
seeds = np.zeros((3000, 3000), np.uint8)
with open("/proc/self/status") as f:
    size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (120 << 20),) * 2)
try:
    mirtel.segment(image, seeds)
except MemoryError as error:
    print("MemoryError:", error)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=False)
    assert (run.returncode, run.stdout) == (0, "MemoryError: not enough memory\n"), run.stderr


def test_load_and_save_errors(tmp_path):
    text = tmp_path / "notes.bmp"
    text.write_text("not a picture\n")
    qoi = tmp_path / "photo.bmp"
    qoi.write_bytes(b"qoif" + bytes(10))
    png = tmp_path / "short.png"
    png.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(8))
    cases = [
        (lambda: mirtel.load(tmp_path / "missing.bmp"), FileNotFoundError,
         r"No such file or directory: '.*missing\.bmp'"),
        (lambda: mirtel.load(tmp_path), IsADirectoryError, r"Is a directory"),
        (lambda: mirtel.load(text), OSError,
         r"^/.*notes\.bmp: not an image in a format this tool reads$"),
        (lambda: mirtel.load(qoi), OSError,
         r"photo\.bmp: not a format this tool reads \(QOI\); it reads BMP, PCX, GIF, TIFF, "
         r"Sun raster, SGI, JPEG, LED text, TGA and PNG$"),
        (lambda: mirtel.load(png), OSError, r"short\.png: the file is damaged or ends early$"),
        (lambda: mirtel.load("a\0b.bmp"), ValueError, r"null"),
        (lambda: mirtel.save(tmp_path / "no" / "x.bmp", IMAGE), FileNotFoundError,
         r"No such file or directory: '.*no/x\.bmp'"),
        (lambda: mirtel.save(tmp_path, IMAGE), OSError, r"Is a directory"),
        (lambda: mirtel.save(tmp_path / "x.bmp", IMAGE.astype(np.float32)), ValueError,
         r"^array must be an array of uint8 or bool, not float32$"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message) as raised:
            call()
        if issubclass(error, OSError) and raised.value.filename is not None:
            assert str(tmp_path) in raised.value.filename
    # A failed save leaves no file behind.
    assert sorted(os.listdir(tmp_path)) == ["notes.bmp", "photo.bmp", "short.png"]


def test_save_accepts_every_kind(tmp_path):
    grey, seeds = base_case()
    mask = seeds == 255
    for name, array, expected in [
        ("grey", grey, rgb(grey)),
        ("rgba", np.dstack([rgb(grey), grey]), rgb(grey)),
        ("reversed", rgb(grey)[::-1], rgb(grey)[::-1]),
        ("mask", mask, rgb(mask.astype(np.uint8) * 255)),
    ]:
        mirtel.save(tmp_path / (name + ".bmp"), array)
        assert np.array_equal(mirtel.load(tmp_path / (name + ".bmp")), expected), name


def blobs(seed, size=160):
    """A picture of bright discs on noise, and seeds on and off them."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[:size, :size]
    image = rng.integers(0, 120, size=(size, size, 3), dtype=np.uint8)
    seeds = np.zeros((size, size), np.uint8)
    seeds[:, :2] = 128
    for cy, cx, r in rng.integers(20, size - 20, size=(4, 3)):
        disc = (y - cy) ** 2 + (x - cx) ** 2 < (r % 15 + 5) ** 2
        image[disc] = rng.integers(150, 256, size=(int(disc.sum()), 3), dtype=np.uint8)
        seeds[cy, cx] = 255
    return image, seeds


def test_threads_give_the_masks_of_one_after_the_other():
    cases = [blobs(seed) for seed in range(2)]
    sequential = [mirtel.segment(image, seeds, lam=0.5, sigma=0.1) for image, seeds in cases]
    assert not np.array_equal(sequential[0], sequential[1])
    start = threading.Barrier(len(cases))
    results = [[] for _ in cases]

    def work(index):
        image, seeds = cases[index]
        start.wait()
        for _ in range(3):
            results[index].append(mirtel.segment(image, seeds, lam=0.5, sigma=0.1))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(cases))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, masks in enumerate(results):
        assert len(masks) == 3
        for mask in masks:
            assert np.array_equal(mask, sequential[index])


def test_ctrl_c_interrupts_a_long_cut():
    """SIGINT during a cut: KeyboardInterrupt long before the cut would end,
    and the module cuts as before afterwards."""
    rng = np.random.default_rng(5)
    image = rng.integers(0, 256, (400, 400), dtype=np.uint8)
    seeds = np.zeros_like(image)
    seeds[::40, ::9] = 255
    seeds[20::40, 4::9] = 128
    start = time.monotonic()
    whole = mirtel.segment(image, seeds, lam=0.05)
    full = time.monotonic() - start

    timer = threading.Timer(full / 5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        mirtel.segment(image, seeds, lam=0.05)
    stopped = time.monotonic() - start
    timer.join()
    assert stopped < full * 0.8, (stopped, full)
    assert (mirtel.segment(image, seeds, lam=0.05) == whole).all()


def colour_scene(seed, width=90, height=70):
    """A noisy orange disk on blue and green stripes, and background seeds
    outside a box around it."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[:height, :width]
    disk = (x - width / 2) ** 2 + (y - height / 2) ** 2 < (0.3 * height) ** 2
    stripes = (y // 5) % 2 == 1
    image = np.where(disk[..., None], [210, 120, 40], np.where(stripes[..., None], [70, 160, 70],
                                                                [40, 90, 160]))
    image = np.clip(image + rng.integers(-30, 31, image.shape), 0, 255).astype(np.uint8)
    seeds = np.full((height, width), 128, np.uint8)
    seeds[8:height - 8, 10:width - 10] = 0
    return image, seeds, disk


@pytest.mark.parametrize("seed", [1, 2])
def test_colour_model_matches_the_tool(tmp_path, seed):
    image, seeds, disk = colour_scene(seed)
    mirtel.save(tmp_path / "image.bmp", image)
    mirtel.save(tmp_path / "seeds.bmp", seeds)
    for options, arguments in [(["--model=colour"], {}),
                               (["--model=colour", "--iterations=2"], dict(iterations=2))]:
        _, expected = run_tool(tmp_path, "image.bmp", "seeds.bmp", options=options)
        mask = mirtel.segment(image, seeds, model="colour", **arguments)
        assert np.array_equal(mask, expected)
    # The rectangle start finds the disk; lambda and sigma given pass through.
    assert (mask != disk).mean() < 0.01
    _, expected = run_tool(tmp_path, "image.bmp", "seeds.bmp", 0.05, 0.1, options=["--model=colour"])
    assert np.array_equal(mirtel.segment(image, seeds, lam=0.05, sigma=0.1, model="colour"), expected)
    # Seeds of both kinds: object seeds on the disk's middle rows.
    height, width = seeds.shape
    seeds[height // 2 - 2:height // 2 + 3, width // 3:2 * width // 3] = 255
    mirtel.save(tmp_path / "lasso.bmp", seeds)
    _, expected = run_tool(tmp_path, "image.bmp", "lasso.bmp", options=["--model=colour"])
    assert np.array_equal(mirtel.segment(image, seeds, model="colour"), expected)


def test_defaults_are_the_models_own():
    image, seeds, _ = colour_scene(3)
    assert np.array_equal(mirtel.segment(image, seeds), mirtel.segment(image, seeds, 1.0, 1.0))
    assert np.array_equal(mirtel.segment(image, seeds, model="grey"),
                          mirtel.segment(image, seeds, lam=1.0, sigma=1.0, model="grey"))
    assert np.array_equal(mirtel.segment(image, seeds, model="colour"),
                          mirtel.segment(image, seeds, lam=0.035, model="colour", iterations=10))
