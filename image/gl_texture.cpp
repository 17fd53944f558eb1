/*
 * Turns images into OpenGL textures and back-buffer pixels into images, and draws quads with those
 * textures. Both creation functions get a record and a zeroed power-of-two buffer from
 * makeStaging, bind a fresh texture with its parameters, upload, free the buffer and hand the
 * record to the caller. The record's scales tell the draw functions how much of the texture the
 * image covers. Drawing binds nothing: it uses whatever texture is bound, so a create or update
 * call, or a glBindTexture, must come first.
 */
#include "image/gl_texture.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdlib>
#include <new>
#include <type_traits>

#include "image/pyramid.h"

static_assert(std::is_same_v<GLuint, uint32_t>, "texture names are stored as uint32_t");
static_assert(std::is_same_v<GLint, int32_t>, "filters are passed as int32_t");

namespace {

// Image rows are tightly packed, while OpenGL pads rows to 4 bytes by
// default; without this, rows whose length is not a multiple of 4 are read
// or written past the buffer. Holds alignment 1 for one transfer and then
// restores what the caller had.
class ByteAlignment {
 public:
  explicit ByteAlignment(GLenum parameter) : parameter_(parameter) {
    glGetIntegerv(parameter_, &previous_);
    glPixelStorei(parameter_, 1);
  }
  ~ByteAlignment() { glPixelStorei(parameter_, previous_); }
  ByteAlignment(const ByteAlignment&) = delete;
  ByteAlignment& operator=(const ByteAlignment&) = delete;

 private:
  GLenum parameter_;
  GLint previous_ = 4;
};

// Power-of-two texture side for an image side: n itself when it is one (0
// included), else the next power above. -1 when that does not fit a GLsizei.
int64_t textureSide(int32_t n) {
  int32_t bits = 0;
  if (checkPowerOfTwo(n, &bits)) return n;
  // 2^30 is the largest power of two an int32_t holds. A side of 5 gives bits = 3 and so 8.
  if (n < 0 || bits > 30) return -1;
  return int64_t{1} << bits;
}

// A zeroed W x H staging buffer and a new record, or null (both released)
// when a side or the byte count is out of range or memory cannot be had.
struct Staging {
  // Both pointers are set or both are null, so callers test only the texture. Nothing here frees
  // them: the caller must free the buffer and pass on or delete the texture.
  Texture* texture = nullptr;
  uint8_t* buffer = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

Staging makeStaging(const Image* image) {
  Staging staging;
  const int64_t width = textureSide(image->width);
  const int64_t height = textureSide(image->height);
  if (width < 0 || height < 0) return staging;
  // Each side is at most 2^30, so the product cannot overflow int64.
  const int64_t bytes = int64_t{image->channels} * width * height;
  // At 32768 x 32768, one channel takes 2^30 bytes and fits; three take 3221225472, above
  // INT32_MAX, and are refused.
  if (image->channels < 0 || bytes > INT32_MAX) return staging;
  Texture* texture = new (std::nothrow) Texture;
  if (texture == nullptr) return staging;
  // An image with a zero side needs 0 bytes, for which calloc may return null; asking for 1 keeps
  // that case apart from running out of memory.
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(bytes > 0 ? size_t(bytes) : 1, 1));
  if (buffer == nullptr) {
    delete texture;
    return staging;
  }
  texture->name = 0;
  texture->made = 1;
  staging.texture = texture;
  staging.buffer = buffer;
  staging.width = static_cast<int32_t>(width);
  staging.height = static_cast<int32_t>(height);
  return staging;
}

// Parameters go on before any pixels are uploaded: GL_GENERATE_MIPMAP acts when level 0 changes,
// so setting it after the upload would leave the smaller levels missing.
void bindNewTexture(Texture* texture, int32_t magFilter, int32_t minFilter) {
  glGenTextures(1, &texture->name);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  setTextureParameters(texture, magFilter, minFilter);
}

}  // namespace

int32_t imagePixelFormat(const Image* image) {
  switch (image->type) {
    case IMAGE_LUMINANCE: return GL_LUMINANCE;
    case IMAGE_RGB: return GL_RGB;
    case IMAGE_RGBA: return GL_RGBA;
    default: return -1;
  }
}

void setPixelProjection(int32_t width, int32_t height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void readFramebuffer(Image* image) {
  const bool depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
  glDisable(GL_DEPTH_TEST);
  glReadBuffer(GL_BACK);
  {
    // A 5-pixel RGB row is 15 bytes; at the default alignment OpenGL would step 16 per row and
    // skew the image.
    ByteAlignment packed(GL_PACK_ALIGNMENT);
    glReadPixels(0, 0, image->width, image->height, GLenum(imagePixelFormat(image)),
                 GL_UNSIGNED_BYTE, image->pixels);
  }
  if (depthTest) glEnable(GL_DEPTH_TEST);
}

void setTextureParameters(Texture* /*texture*/, int32_t magFilter, int32_t minFilter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  if (minFilter == GL_LINEAR_MIPMAP_LINEAR) {
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
  }
  // The environment mode belongs to the texture unit, not to the texture, so it stays in force for
  // textures drawn later. GL_REPLACE keeps the current colour from tinting the texels.
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
}

Texture* createScaledTexture(const Image* image, int32_t magFilter, int32_t minFilter) {
  Staging staging = makeStaging(image);
  Texture* texture = staging.texture;
  if (texture == nullptr) return nullptr;
  texture->sScale = 1.0f;
  texture->tScale = 1.0f;
  bindNewTexture(texture, magFilter, minFilter);
  const GLenum format = GLenum(imagePixelFormat(image));
  {
    ByteAlignment unpacked(GL_UNPACK_ALIGNMENT);
    {
      // GLU reads the image and writes the buffer through both pixel stores.
      ByteAlignment packed(GL_PACK_ALIGNMENT);
      gluScaleImage(format, image->width, image->height, GL_UNSIGNED_BYTE, image->pixels,
                    staging.width, staging.height, GL_UNSIGNED_BYTE, staging.buffer);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), staging.width, staging.height, 0, format,
                 GL_UNSIGNED_BYTE, staging.buffer);
  }
  std::free(staging.buffer);
  return texture;
}

Texture* createPaddedTexture(const Image* image, int32_t magFilter, int32_t minFilter) {
  Staging staging = makeStaging(image);
  Texture* texture = staging.texture;
  if (texture == nullptr) return nullptr;
  // 640 x 480 goes into 1024 x 512, giving 640 / 1024 = 0.625 and 480 / 512 = 0.9375.
  texture->sScale = static_cast<float>(double(image->width) / double(staging.width));
  texture->tScale = static_cast<float>(double(image->height) / double(staging.height));
  bindNewTexture(texture, magFilter, minFilter);
  const GLenum format = GLenum(imagePixelFormat(image));
  {
    ByteAlignment unpacked(GL_UNPACK_ALIGNMENT);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), staging.width, staging.height, 0, format,
                 GL_UNSIGNED_BYTE, staging.buffer);
    // The zeroed buffer has defined the whole texture; the image now overwrites its corner, so the
    // padding is 0 rather than undefined.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image->width, image->height, format,
                    GL_UNSIGNED_BYTE, image->pixels);
  }
  std::free(staging.buffer);
  return texture;
}

void updateTexture(const Image* image, const Texture* texture) {
  glBindTexture(GL_TEXTURE_2D, texture->name);
  ByteAlignment unpacked(GL_UNPACK_ALIGNMENT);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image->width, image->height,
                  GLenum(imagePixelFormat(image)), GL_UNSIGNED_BYTE, image->pixels);
}

void deleteTexture(Texture* texture) {
  glDeleteTextures(1, &texture->name);
  delete texture;
}

// Each coordinate is multiplied by its corner's q, and OpenGL divides by the interpolated q at
// each pixel, which gives the perspective. With s = 1 and q going from 1 to 3 along the first
// edge, the midpoint gets 1.5 / 2 = 0.75, not 0.5.
void drawProjectiveQuad(const Texture* texture, const Quad quad) {
  const double s = texture->sScale;
  const double t = texture->tScale;
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glNormal3f(0.0f, 0.0f, 1.0f);
  glTexCoord4d(0.0, 0.0, 0.0, quad[0][3]);
  glVertex4f(quad[0][0], quad[0][1], quad[0][2], 1.0f);
  glTexCoord4d(s * quad[1][3], 0.0, 0.0, quad[1][3]);
  glVertex4f(quad[1][0], quad[1][1], quad[1][2], 1.0f);
  glTexCoord4d(s * quad[2][3], t * quad[2][3], 0.0, quad[2][3]);
  glVertex4f(quad[2][0], quad[2][1], quad[2][2], 1.0f);
  glTexCoord4d(0.0, t * quad[3][3], 0.0, quad[3][3]);
  glVertex4f(quad[3][0], quad[3][1], quad[3][2], 1.0f);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void drawQuad(const Texture* texture, const Quad quad) {
  const double s = texture->sScale;
  const double t = texture->tScale;
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glNormal3f(0.0f, 0.0f, 1.0f);
  // Image row 0 sits at t = 0, on the last two corners, so a quad that lists its top corners first
  // shows row 0 at the bottom, where glReadPixels starts.
  const double corners[4][2] = {{0.0, t}, {s, t}, {s, 0.0}, {0.0, 0.0}};
  for (int i = 0; i < 4; ++i) {
    glTexCoord4d(corners[i][0], corners[i][1], 0.0, 1.0);
    glVertex4f(quad[i][0], quad[i][1], quad[i][2], quad[i][3]);
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
}
