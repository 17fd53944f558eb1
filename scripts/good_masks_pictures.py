#!/usr/bin/python3
"""Makes docs/good_masks.png and docs/good_masks_photos.jpg, the pictures of
the README's "Getting good masks".

good_masks.png: the bundled example cut with each model and a few settings,
nine tiles read left to right, top to bottom:

  1. the example with its seeds: object stroke white, background frame black
  2. grey model, lambda 1, sigma 1 (the tool's defaults)
  3. grey model, lambda 0, sigma 1: no region term, a flat boundary term:
     the cheapest cut hugs the stroke
  4. grey model, lambda 0, sigma 0.02: the boundary term alone follows the
     ball's outline
  5. grey model, only the background frame: no object model, no object
  6. colour model at its defaults, only the background frame
  7. the example with the cloth brightened to the ball's grey levels
  8. grey model at its defaults on it, stroke and frame
  9. colour model at its defaults on it, stroke and frame

good_masks_photos.jpg: scikit-image's photographs coffee (CC0, Rachel
Michetti), chelsea (CC0, Stefan van der Walt) and astronaut (NASA, public
domain), one a row, cut from a rectangle and a few strokes drawn by hand:

  1. the photograph with its seeds: the rectangle yellow, object strokes
     white, background strokes black
  2. grey model at its defaults, the rectangle and the object strokes
  3. grey model, lambda 0.01, sigma 0.03, the same seeds
  4. colour model at its defaults, the rectangle alone
  5. colour model at its defaults, the rectangle and the strokes

Each cut shows the object in its colours and the background darkened.
Run from the project's root after building the Python module:

    PYTHONPATH=build/release/python scripts/good_masks_pictures.py

Needs python3-pil, numpy and python3-skimage (for the photographs).
"""
import os

import numpy as np
from PIL import Image, ImageDraw

import mirtel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tile(image, mask):
    out = image // 4
    out[mask] = image[mask]
    return out


def main():
    image = mirtel.load(os.path.join(ROOT, "examples", "example.bmp"))
    seeds = mirtel.load(os.path.join(ROOT, "examples", "example_seeds.bmp"))[..., 0]
    frame = np.where(seeds == 128, 128, 0).astype(np.uint8)

    def marked(picture):
        out = picture.copy()
        out[seeds == 255] = 255
        out[seeds == 128] = 0
        return out

    # The cloth 77 levels brighter in every channel: its grey levels those of
    # the ball, its colour still blue.
    cloth = ~mirtel.segment(image, seeds)
    bright = image.copy()
    bright[cloth] = np.clip(image[cloth].astype(int) + 77, 0, 255).astype(np.uint8)

    tiles = [
        marked(image),
        tile(image, mirtel.segment(image, seeds)),
        tile(image, mirtel.segment(image, seeds, lam=0.0, sigma=1.0)),
        tile(image, mirtel.segment(image, seeds, lam=0.0, sigma=0.02)),
        tile(image, mirtel.segment(image, frame)),
        tile(image, mirtel.segment(image, frame, model="colour")),
        marked(bright),
        tile(bright, mirtel.segment(bright, seeds)),
        tile(bright, mirtel.segment(bright, seeds, model="colour")),
    ]
    height, width = image.shape[:2]
    picture = np.full((3 * height + 8, 3 * width + 8, 3), 255, np.uint8)
    for k, t in enumerate(tiles):
        y, x = (k // 3) * (height + 4), (k % 3) * (width + 4)
        picture[y:y + height, x:x + width] = t
    path = os.path.join(ROOT, "docs", "good_masks.png")
    Image.fromarray(picture).quantize(64).save(path, optimize=True)
    print(path)
    photographs()


# Each photograph's rectangle (x0, y0, x1, y1: background outside it) and
# strokes as polylines of (x, y), in its own pixels.
PHOTOGRAPHS = [
    ("coffee", (55, 8, 465, 380),
     [[(215, 140), (360, 140)], [(250, 58), (330, 58)], [(230, 255), (330, 245)],
      [(110, 300), (180, 340)]], []),
    ("chelsea", (0, 0, 400, 300),
     [[(150, 160), (300, 210)], [(190, 60), (310, 70)]], []),
    # The orange tank of the shuttle model behind her has the suit's and
    # the hair's colours: a background stroke on it, an object stroke on
    # the hair.
    ("astronaut", (20, 8, 500, 512),
     [[(140, 420), (300, 400)], [(205, 125), (250, 125)], [(190, 45), (260, 40)]],
     [[(417, 15), (417, 120)]]),
]
TILE_HEIGHT = 180
STROKE_WIDTH = 9


def seeds_of(shape, rectangle, objects, backgrounds):
    x0, y0, x1, y1 = rectangle
    frame = np.full(shape, 128, np.uint8)
    frame[y0:y1, x0:x1] = 0
    drawing = Image.fromarray(frame.copy())
    pen = ImageDraw.Draw(drawing)
    for line in objects:
        pen.line(line, fill=255, width=STROKE_WIDTH)
    for line in backgrounds:
        pen.line(line, fill=128, width=STROKE_WIDTH)
    return frame, np.asarray(drawing)


def shrink(picture):
    image = Image.fromarray(picture)
    width = image.width * TILE_HEIGHT // image.height
    return np.asarray(image.resize((width, TILE_HEIGHT), Image.LANCZOS))


def photographs():
    from skimage import data

    rows = []
    for name, rectangle, objects, backgrounds in PHOTOGRAPHS:
        image = np.ascontiguousarray(getattr(data, name)()[..., :3])
        frame, strokes = seeds_of(image.shape[:2], rectangle, objects, backgrounds)
        marked = Image.fromarray(image.copy())
        pen = ImageDraw.Draw(marked)
        x0, y0, x1, y1 = rectangle
        pen.rectangle((x0, y0, x1 - 1, y1 - 1), outline=(255, 255, 0), width=3)
        for line in objects:
            pen.line(line, fill=(255, 255, 255), width=STROKE_WIDTH)
        for line in backgrounds:
            pen.line(line, fill=(0, 0, 0), width=STROKE_WIDTH)
        rows.append([
            np.asarray(marked),
            tile(image, mirtel.segment(image, strokes)),
            tile(image, mirtel.segment(image, strokes, lam=0.01, sigma=0.03)),
            tile(image, mirtel.segment(image, frame, model="colour")),
            tile(image, mirtel.segment(image, strokes, model="colour")),
        ])
    rows = [[shrink(t) for t in row] for row in rows]
    width = max(sum(t.shape[1] + 4 for t in row) for row in rows) - 4
    picture = np.full((len(rows) * (TILE_HEIGHT + 4) - 4, width, 3), 255, np.uint8)
    for r, row in enumerate(rows):
        x = 0
        for t in row:
            picture[r * (TILE_HEIGHT + 4):r * (TILE_HEIGHT + 4) + TILE_HEIGHT, x:x + t.shape[1]] = t
            x += t.shape[1] + 4
    path = os.path.join(ROOT, "docs", "good_masks_photos.jpg")
    Image.fromarray(picture).save(path, quality=82, optimize=True)
    print(path)


if __name__ == "__main__":
    main()
