#!/usr/bin/python3
"""Makes docs/good_masks.png, the pictures of the README's "Getting good
masks": the bundled example cut with each model and a few settings, nine
tiles read left to right, top to bottom:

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

Each cut shows the object in its colours and the background darkened.
Run from the project's root after building the Python module:

    PYTHONPATH=build/release/python scripts/good_masks_pictures.py

Needs python3-pil and numpy.
"""
import os

import numpy as np
from PIL import Image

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


if __name__ == "__main__":
    main()
