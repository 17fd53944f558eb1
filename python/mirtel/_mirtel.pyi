# The compiled extension: the cut, the image files and the tool's whole run.
import os
from typing import Any, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__version__: str

def segment(image: npt.ArrayLike, seeds: npt.ArrayLike, lam: float = ..., sigma: float = ...,
            **options: Any) -> npt.NDArray[np.bool_]: ...
def load(path: _Path) -> npt.NDArray[np.uint8]: ...
def save(path: _Path, array: npt.ArrayLike) -> None: ...
def run_tool(image: _Path, seeds: _Path, result: _Path, composite: _Path, lam: float = ...,
             sigma: float = ...) -> Tuple[int, str, str]: ...
