// Moving Image pixels to and from OpenGL: reading the back buffer, making
// power-of-two textures from images, and drawing textured quads.
//
// Every operation needs an OpenGL 1.4 (or compatibility-profile) context and
// GLU, current on the calling thread; none checks for OpenGL errors. Pixel
// transfers assume the context's other pixel-store settings (row length,
// skips, swap) are at their defaults.
#ifndef MIRTEL_IMAGE_GL_TEXTURE_H_
#define MIRTEL_IMAGE_GL_TEXTURE_H_

#include <cstdint>

#include "image/image.h"

struct Texture {
  uint32_t name;   // from glGenTextures
  int32_t made;    // 1 once made; nothing reads it
  float sScale;    // largest s the image covers
  float tScale;    // largest t the image covers
};

// Four corners in drawing order: (x, y, z, q) for drawProjectiveQuad,
// (x, y, z, w) for drawQuad.
using Quad = float[4][4];

// GL_LUMINANCE, GL_RGB or GL_RGBA for the image's type; -1 for any other.
int32_t imagePixelFormat(const Image* image);

// Viewport on the lower-left width x height pixels and matrices that make
// one unit one pixel, (0, 0) at the lower-left corner: a quad with whole
// corners covers exactly its pixels.
void setPixelProjection(int32_t width, int32_t height);

// Overwrites the image with the back buffer's lower-left width x height
// pixels in its own format. Leaves the read buffer at GL_BACK and the depth
// test as it found it. Reading as GL_LUMINANCE gives OpenGL's R + G + B,
// clamped.
void readFramebuffer(Image* image);

// Clamped wrapping, the two filters, automatic mipmaps when min is
// GL_LINEAR_MIPMAP_LINEAR, and GL_REPLACE texture environment, all on the
// texture bound to GL_TEXTURE_2D (the record is not used).
void setTextureParameters(Texture* texture, int32_t magFilter, int32_t minFilter);

// New texture with power-of-two sides holding the image stretched over all
// of it (scales 1), left bound. Owned by the caller (deleteTexture). Null
// when a side or the staging buffer (beyond INT32_MAX bytes) is too large or
// memory cannot be had.
Texture* createScaledTexture(const Image* image, int32_t magFilter, int32_t minFilter);

// As createScaledTexture, but the image is copied unscaled into the corner
// at texture coordinate (0, 0), the rest is 0, and the scales give the
// covered fraction of each side.
Texture* createPaddedTexture(const Image* image, int32_t magFilter, int32_t minFilter);

// Replaces the texture's corner with the image and leaves it bound.
// Precondition: the image is no larger than the texture, of its format.
void updateTexture(const Image* image, const Texture* texture);

// Deletes the OpenGL texture and releases the record.
void deleteTexture(Texture* texture);

// Textured quad whose texture coordinates run (0,0), (s,0), (s,t), (0,t)
// over the corners, each weighted by the corner's q; vertices get w = 1.
void drawProjectiveQuad(const Texture* texture, const Quad quad);

// Textured quad whose texture coordinates run (0,t), (s,t), (s,0), (0,0)
// over the corners, which are homogeneous positions.
void drawQuad(const Texture* texture, const Quad quad);

#endif  // MIRTEL_IMAGE_GL_TEXTURE_H_
