"""PNG files written by the tests themselves (zlib and struct only), so that
what mirtel.load is checked against does not come from the reader."""
import struct
import zlib

import numpy as np
import pytest


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(samples, colour_type, depth=8, palette=None):
    """samples: (H, W) or (H, W, C) of 8- or 16-bit values, rows from the top;
    palette: (N, 3) uint8 for colour type 3."""
    samples = np.asarray(samples)
    height, width = samples.shape[:2]
    dtype = ">u2" if depth == 16 else np.uint8
    rows = samples.astype(dtype).reshape(height, -1).view(np.uint8)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if palette is not None:
        out += chunk(b"PLTE", np.asarray(palette, np.uint8).tobytes())
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def palette_of(picture):
    """An (H, W, 3) uint8 picture of 256 colours or fewer as (indices, palette)."""
    colours, indices = np.unique(picture.reshape(-1, 3), axis=0, return_inverse=True)
    assert len(colours) <= 256
    return indices.reshape(picture.shape[:2]), colours


@pytest.fixture
def png():
    """The encoder: png.encode(samples, colour_type, depth, palette), and
    png.palette_of(picture)."""
    class Png:
        encode = staticmethod(encode_png)
        palette_of = staticmethod(palette_of)
    return Png
