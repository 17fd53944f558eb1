"""Cut an object out of an image by a seeded graph cut, on numpy arrays.

The cut is the one the ``mirtel`` command-line tool makes: for the same
pixels and settings, :func:`segment` gives exactly the mask the tool writes.
Arrays hold rows top first, as Pillow, imageio, OpenCV and scikit-image hold
them.

``python3 -m mirtel.batch`` cuts folders of images on a Dask cluster.
"""
from __future__ import annotations

import os
from typing import Optional, Union

import numpy as np
import numpy.typing as npt

from . import _mirtel

__version__: str = _mirtel.__version__
__all__ = ["segment", "load", "save", "__version__"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def segment(image: npt.ArrayLike, seeds: npt.ArrayLike, lam: Optional[float] = None,
            sigma: Optional[float] = None, model: str = "grey",
            iterations: Optional[int] = None) -> npt.NDArray[np.bool_]:
    """Cut the object out of an image along painted seeds.

    Parameters
    ----------
    image : array_like
        uint8 pixels of shape (H, W, 3) RGB, (H, W, 4) RGBA (alpha is
        ignored) or (H, W) grey. Arrays of any strides, read-only ones
        included, are read in place; other array-likes go through
        ``numpy.asarray``.
    seeds : array_like
        uint8 array of shape (H, W) or (H, W, 3|4), the image's height and
        width. Its first channel marks 255 object, 128 background, anything
        else nothing; a seed pixel always keeps its label.
    lam : float, optional
        Weight of the region term against the boundary term; None is the
        model's default (grey 1, colour 0.035).
    sigma : float, optional
        Image noise as a standard deviation of grey levels (scaled to 0..1;
        colour: of the L*a*b* distance divided by 100); None is the model's
        default (grey 1; colour: from the contrast of the image itself).
    model : {"grey", "colour"}, optional
        ``"grey"``: histograms of grey levels under the seeds and one cut,
        the tool's default. ``"colour"``: colour mixtures re-learnt from each
        cut; seeds of background only are enough (a rectangle around the
        object).
    iterations : int, optional
        Most cuts of the colour model; None is its default. It stops earlier
        when a cut changes at most one label in 1,000 (none on smaller
        pictures).

    Returns
    -------
    numpy.ndarray
        bool array of shape (H, W), True where the pixel is object: the mask
        the mirtel tool writes for the same pixels and settings.

    Raises
    ------
    ValueError
        A wrong dtype or shape, seeds of another size, an unknown model,
        iterations below 1 or with the grey model, a setting that is NaN or
        infinite, or a lambda whose region costs leave the 32-bit range, in
        the tool's words where it has them.
    MemoryError
        The cut cannot get its memory.
    KeyboardInterrupt
        Ctrl-C during the cut, which stops within milliseconds.

    Notes
    -----
    The interpreter lock is released while the cut runs, so threads can
    segment several images at once.

    Examples
    --------
    >>> image = mirtel.load("examples/example.bmp")
    >>> seeds = mirtel.load("examples/example_seeds.bmp")
    >>> mirtel.segment(image, seeds).shape
    (120, 160)
    """
    return _mirtel.segment(image, seeds, lam, sigma, model, iterations)


def load(path: PathLike) -> npt.NDArray[np.uint8]:
    """Read an image file as the tool reads it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A file in any format the tool reads (BMP, PCX, GIF, TIFF, Sun
        raster, SGI, JPEG, LED text, TGA or PNG), recognised by its content.

    Returns
    -------
    numpy.ndarray
        uint8 array of shape (H, W, 3), RGB, rows top first.

    Raises
    ------
    OSError
        Naming the file and the reason when it cannot be read
        (FileNotFoundError, PermissionError and their kin where the system
        refuses it).
    MemoryError
        The file is fine, its pixels found no memory.
    """
    return _mirtel.load(path)


def save(path: PathLike, array: npt.ArrayLike) -> None:
    """Write an array as the tool writes its results.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        Where the file goes; it is an uncompressed 24-bit BMP whatever the
        extension, and it replaces an earlier file only once complete.
    array : array_like
        uint8 of shape (H, W, 3) RGB, (H, W, 4) RGBA (alpha dropped) or
        (H, W) grey, or a bool (H, W) mask (True white, False black).

    Raises
    ------
    ValueError
        A wrong dtype or shape.
    OSError
        Naming the file and the reason when it cannot be written.
    """
    _mirtel.save(path, array)
