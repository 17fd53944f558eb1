#!/usr/bin/python3
"""Segmentation quality on a GrabCut-style dataset folder.

    bench/grabcut_quality.py DATASET [--module DIR] [--no-opencv] ...

DATASET holds images/, gt/, lasso/ and rect/ with one PNG per photograph in
each (the layout of the GrabCut benchmark's halves). For each photograph and
protocol the unknown pixels of the trimap (128), less the ground truth's own
band (128), are counted; the error is the share of them labelled wrongly.

Protocols: lasso (255 object seeds, 0 and 64 background seeds, 128 free)
and rect (0 and 64 background seeds outside the rectangle, 128 free inside).
Methods: the mirtel module's grey and colour models at their defaults, and
OpenCV's grabCut with 5 iterations when python3-opencv is installed.

With --grow N each rectangle is grown by N pixels on every side (within the
picture), the free pixels and the counted ones those of the grown box: the
boxes a hand draws are seldom the dataset's, and a default that holds only
for its exact rectangles shows here. With --shrink N each side of a
rectangle that is not at the picture's edge moves in by N pixels: the seeds
are those of the smaller box, the counted pixels still those of the drawn
one, so what the smaller box cuts off the object counts as dropped. A hand's
box often cuts into the object; a rule that trusts what lies just outside
the rectangle shows here.

Prints the errors per photograph, the means and the total times (wall and
CPU) of each method. With --masks DIR it also writes each cut as
DIR/PHOTO_PROTOCOL_METHOD.png: the object in its colours, the background
darkened, pixels wrongly kept red and wrongly dropped blue. Needs python3-pil and numpy, the mirtel Python module
(built with the project, found in --module, default build/release/python),
optionally python3-opencv. Not a test: the data is not in the repository.
"""
import argparse
import os
import sys
import time

import numpy as np
from PIL import Image


def load(path, mode):
    with Image.open(path) as image:
        return np.asarray(image.convert(mode))


def seeds_of(trimap, protocol):
    seeds = np.zeros(trimap.shape, np.uint8)
    seeds[(trimap == 0) | (trimap == 64)] = 128
    if protocol == "lasso":
        seeds[trimap == 255] = 255
    return seeds


def grown(trimap, pixels):
    """The rectangle of the trimap's free pixels grown by `pixels` on every side."""
    rows, columns = np.nonzero(trimap == 128)
    if pixels == 0 or rows.size == 0:
        return trimap
    height, width = trimap.shape
    box = np.zeros(trimap.shape, np.uint8)
    box[max(0, rows.min() - pixels):min(height, rows.max() + pixels + 1),
        max(0, columns.min() - pixels):min(width, columns.max() + pixels + 1)] = 128
    return box


def shrunk(trimap, pixels):
    """The rectangle of the trimap's free pixels, each side not at the
    picture's edge moved in by `pixels` (at least one row and column stay)."""
    rows, columns = np.nonzero(trimap == 128)
    if pixels == 0 or rows.size == 0:
        return trimap
    height, width = trimap.shape

    def inner(first, last, size):
        start = first + (pixels if first > 0 else 0)
        end = last - (pixels if last < size - 1 else 0)
        if start > end:
            start = end = (first + last) // 2
        return start, end + 1

    top, bottom = inner(rows.min(), rows.max(), height)
    left, right = inner(columns.min(), columns.max(), width)
    box = np.zeros(trimap.shape, np.uint8)
    box[top:bottom, left:right] = 128
    return box


def error_of(mask, gt, trimap):
    counted = (trimap == 128) & (gt != 128)
    wrong = counted & (mask != (gt == 255))
    return wrong.sum() / max(1, counted.sum())


def save_cut(path, image, mask, gt, trimap):
    counted = (trimap == 128) & (gt != 128)
    picture = image // 3
    picture[mask] = image[mask]
    picture[counted & mask & (gt != 255)] = (255, 0, 0)
    picture[counted & ~mask & (gt == 255)] = (0, 0, 255)
    Image.fromarray(picture).save(path)


def timed(call):
    wall, cpu = time.perf_counter(), time.process_time()
    result = call()
    return result, time.perf_counter() - wall, time.process_time() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dataset")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--module", default=os.path.join(root, "build", "release", "python"),
                        help="folder of the built mirtel module")
    parser.add_argument("--no-opencv", action="store_true", help="skip OpenCV's grabCut")
    parser.add_argument("--models", default="grey,colour",
                        help="comma-separated: grey, colour, grey:LAMBDA:SIGMA")
    parser.add_argument("--protocols", default="lasso,rect")
    parser.add_argument("--lam", type=float, default=None, help="colour model's lambda")
    parser.add_argument("--sigma", type=float, default=None, help="colour model's sigma")
    parser.add_argument("--iterations", type=int, default=None, help="colour model's cap")
    parser.add_argument("--quiet", action="store_true", help="means and times only")
    parser.add_argument("--masks", default=None, help="folder to write each cut's picture into")
    parser.add_argument("--grow", type=int, default=0,
                        help="grow each rectangle by this many pixels on every side")
    parser.add_argument("--shrink", type=int, default=0,
                        help="move each rectangle's sides not at the picture's edge in by this many pixels")
    args = parser.parse_args()
    if args.grow < 0:
        parser.error("--grow takes a number of pixels, 0 or more")
    if args.shrink < 0:
        parser.error("--shrink takes a number of pixels, 0 or more")
    if args.grow and args.shrink:
        parser.error("--grow and --shrink do not go together")

    sys.path.insert(0, args.module)
    import mirtel

    if args.masks:
        os.makedirs(args.masks, exist_ok=True)

    methods = []
    for model in args.models.split(","):
        if model.startswith("grey:"):
            # grey:LAMBDA:SIGMA, a fixed grey setting.
            lam, sigma = (float(v) for v in model.split(":")[1:])
            methods.append((model, lambda image, seeds, trimap, lam=lam, sigma=sigma:
                            mirtel.segment(image, seeds, lam=lam, sigma=sigma)))
        elif model == "colour":
            methods.append(("colour", lambda image, seeds, trimap: mirtel.segment(
                image, seeds, lam=args.lam, sigma=args.sigma, model="colour",
                iterations=args.iterations)))
        else:
            methods.append((model, lambda image, seeds, trimap, m=model: mirtel.segment(
                image, seeds, model=m)))
    if not args.no_opencv:
        try:
            import cv2

            def grabcut(image, seeds, trimap):
                mask = np.full(trimap.shape, cv2.GC_PR_FGD, np.uint8)
                mask[seeds == 128] = cv2.GC_BGD
                mask[seeds == 255] = cv2.GC_FGD
                background = np.zeros((1, 65), np.float64)
                foreground = np.zeros((1, 65), np.float64)
                bgr = np.ascontiguousarray(image[:, :, ::-1])
                cv2.grabCut(bgr, mask, None, background, foreground, 5, cv2.GC_INIT_WITH_MASK)
                return (mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD)

            methods.append(("grabCut", grabcut))
        except ImportError:
            print("python3-opencv is not installed: no grabCut reference", file=sys.stderr)

    protocols = args.protocols.split(",")
    names = sorted(os.path.splitext(f)[0] for f in os.listdir(os.path.join(args.dataset, "images"))
                   if f.endswith(".png"))
    columns = [(m, p) for p in protocols for m, _ in methods]
    errors = {c: [] for c in columns}
    wall = {c: 0.0 for c in columns}
    cpu = {c: 0.0 for c in columns}
    width = max(11, *(len("%s %s" % c) for c in columns)) + 2
    cell = "%" + str(width) + "s"
    if not args.quiet:
        print("%-12s" % "photo" + "".join(cell % ("%s %s" % c) for c in columns))
    for name in names:
        image = load(os.path.join(args.dataset, "images", name + ".png"), "RGB")
        gt = load(os.path.join(args.dataset, "gt", name + ".png"), "L")
        row = "%-12s" % name
        for protocol in protocols:
            trimap = load(os.path.join(args.dataset, protocol, name + ".png"), "L")
            # The counted pixels: the grown box's, or the drawn one's.
            if protocol == "rect":
                trimap = grown(trimap, args.grow)
            seeds = seeds_of(shrunk(trimap, args.shrink) if protocol == "rect" else trimap,
                             protocol)
            for method, run in methods:
                mask, seconds, processor = timed(lambda: run(image, seeds, trimap))
                error = error_of(mask, gt, trimap)
                if args.masks:
                    save_cut(os.path.join(args.masks, "%s_%s_%s.png" % (name, protocol, method)),
                             image, mask, gt, trimap)
                errors[(method, protocol)].append(error)
                wall[(method, protocol)] += seconds
                cpu[(method, protocol)] += processor
        if not args.quiet:
            print(row + "".join(cell % ("%.2f%%" % (100 * errors[c][-1])) for c in columns), flush=True)
    print("%-12s" % "mean" + "".join(cell % ("%.2f%%" % (100 * np.mean(errors[c]))) for c in columns))
    print("%-12s" % "wall s" + "".join(cell % ("%.2f" % wall[c]) for c in columns))
    print("%-12s" % "cpu s" + "".join(cell % ("%.2f" % cpu[c]) for c in columns))


if __name__ == "__main__":
    main()
