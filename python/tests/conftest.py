import os
import sys

import cv2
import pytest

# The package of this checkout, whatever the working folder.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
# The astronaut enlarged 2x (her face is then about 200 pixels); the eyes found by hand.
EYES = ((403, 201), (493, 206))


@pytest.fixture(scope="session")
def portrait():
    image = cv2.imread(ASTRONAUT, cv2.IMREAD_COLOR)
    if image is None:
        pytest.skip("the astronaut portrait of python3-skimage is not installed")
    return cv2.resize(image, None, fx=2, fy=2, interpolation=cv2.INTER_CUBIC)
