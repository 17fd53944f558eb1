// image io tests come with the BMP work
