// bmp tests
