# The compiled extension: the cut, the image files and the tool's whole run.
import os
from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__version__: str

def segment(image: npt.ArrayLike, seeds: npt.ArrayLike, lam: Optional[float] = ...,
            sigma: Optional[float] = ..., model: str = ...,
            iterations: Optional[int] = ...) -> npt.NDArray[np.bool_]: ...
def load(path: _Path) -> npt.NDArray[np.uint8]: ...
def save(path: _Path, array: npt.ArrayLike) -> None: ...
def run_tool(image: _Path, seeds: _Path, result: _Path, composite: _Path,
             lam: Optional[float] = ..., sigma: Optional[float] = ..., model: str = ...,
             iterations: Optional[int] = ...) -> Tuple[int, str, str]: ...
