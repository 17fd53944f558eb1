// Runs the texture and framebuffer helpers in a real software-rendered
// context (testsupport/glx_window.h). Without a context every GL test fails.
#include "image/gl_texture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <string>
#include <vector>

#include "image/test_images.h"
#include "testsupport/glx_window.h"

namespace {

// Frees the texture at the end of its scope, which must come while the suite's context is still
// current, as deleteTexture calls OpenGL.
struct TextureDeleter {
  void operator()(Texture* texture) const { deleteTexture(texture); }
};
using TexturePtr = std::unique_ptr<Texture, TextureDeleter>;

const char* typeName(int32_t type) {
  switch (type) {
    case IMAGE_LUMINANCE: return "luminance";
    case IMAGE_RGB: return "rgb";
    case IMAGE_RGBA: return "rgba";
    default: return "?";
  }
}

std::string describe(const Image* image) {
  return std::string(typeName(image->type)) + " " + std::to_string(image->width) + "x" +
         std::to_string(image->height);
}

// Image whose every byte differs from its neighbours', so that a shifted
// row or a swapped channel shows; `seed` makes two images differ.
ImagePtr patternImage(int32_t type, int32_t width, int32_t height, uint32_t seed) {
  ImagePtr image(createImage(type, width, height));
  if (image == nullptr) return image;
  const int32_t bytes = image->channels * width * height;
  uint32_t state = seed;
  for (int32_t i = 0; i < bytes; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat with short periods.
    // Seed 1 gives state 1015568748 first, so byte 0 is 60. Nearby seeds start alike: 4 and 5 both
    // begin with 60 and part at the second byte.
    image->pixels[i] = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

// Copies the pixels so that gtest compares contents and length, not pointers, and so that a
// temporary image can be passed.
std::vector<uint8_t> bytesOf(const Image* image) {
  return std::vector<uint8_t>(image->pixels,
                              image->pixels + image->channels * image->width * image->height);
}

// One context serves all tests of the suite, since the static members outlive each fixture object.
// OpenGL state therefore carries over from test to test; SetUp resets the part the tests depend
// on, and TearDown fails a test that leaves an error behind.
class GlTest : public ::testing::Test {
 protected:
  static constexpr int kSide = 64;  // window side; every drawing fits in it

  static void SetUpTestSuite() {
    context_ = new GlxWindow;
    // A failure is only recorded here; SetUp reports it for each test, with the reason.
    ready_ = context_->start(kSide, &why_);
  }
  static void TearDownTestSuite() {
    context_->stop();
    delete context_;
    context_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure here skips the test body, but gtest still runs TearDown.
    ASSERT_TRUE(ready_) << "no OpenGL context: " << why_;
    // Defaults for what the tests rely on, whatever ran before.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDrawBuffer(GL_BACK);
    // glGetError returns one recorded error per call, so it is called until none is left;
    // otherwise an earlier error would be blamed on this test.
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  void TearDown() override {
    // The helpers do not check for OpenGL errors, so this is where they surface. Without a context
    // there is nothing to ask, and SetUp has already failed the test.
    if (ready_) {
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }

  // Pixel-exact view of the lower-left width x height pixels, cleared to a
  // colour no test image is compared against by accident.
  static void viewArea(int32_t width, int32_t height) {
    // glClear ignores the viewport, so the whole back buffer gets the colour, not just the area.
    setPixelProjection(width, height);
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Draws the texture upright over the area with drawQuad, whose t runs
  // from the first corner down, and reads the area back in `type`.
  static ImagePtr drawAndRead(const Texture* texture, int32_t type, int32_t width,
                              int32_t height) {
    // Nothing here binds the texture: it must still be bound from its creation or update. For a
    // padded image 5 pixels wide, the first pixel centre has s = 0.5 / 5 * 0.625 = 0.0625, which
    // is 0.5 texel in a width of 8: a texel centre, so GL_NEAREST picks exactly that texel.
    viewArea(width, height);
    const float w = float(width), h = float(height);
    // Top corners first, because drawQuad gives them t; image row 0 then lands on the bottom row,
    // which glReadPixels returns first.
    const Quad quad = {{0, h, 0, 1}, {w, h, 0, 1}, {w, 0, 0, 1}, {0, 0, 0, 1}};
    drawQuad(texture, quad);
    ImagePtr read(createImage(type, width, height));
    readFramebuffer(read.get());
    return read;
  }

  static GLint boundTexture() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
  }

  // Asks about level 0 of whichever texture is bound, so it relies on the creation calls leaving
  // theirs bound.
  static GLint levelParameter(GLenum parameter) {
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
    return value;
  }

  static GLint textureParameter(GLenum parameter) {
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    return value;
  }

 private:
  static GlxWindow* context_;
  static bool ready_;
  static std::string why_;
};

GlxWindow* GlTest::context_ = nullptr;
bool GlTest::ready_ = false;
std::string GlTest::why_;

// --- Tests -------------------------------------------------------------------

TEST(ImagePixelFormat, FollowsTheType) {
  const struct {
    int32_t type;
    int32_t format;
  } cases[] = {{IMAGE_LUMINANCE, GL_LUMINANCE}, {IMAGE_RGB, GL_RGB}, {IMAGE_RGBA, GL_RGBA},
               {3, -1}, {-1, -1}};
  for (const auto& c : cases) {
    // Only the type is read, so no pixels and no context are needed.
    Image image{nullptr, c.type, 1, 1, 1};
    EXPECT_EQ(imagePixelFormat(&image), c.format) << "type " << c.type;
  }
}

// 640 x 480 becomes 1024 x 512 either way; only the padded kind has scales below 1. A side of 1 is
// already a power of two and stays 1.
TEST_F(GlTest, TextureSidesAndScales) {
  enum Kind { kPadded, kScaled };
  const struct {
    Kind kind;
    int32_t type, width, height;
    GLint textureWidth, textureHeight;
    float sScale, tScale;
  } cases[] = {
      {kPadded, IMAGE_RGB, 640, 480, 1024, 512, 0.625f, 0.9375f},
      {kScaled, IMAGE_RGB, 640, 480, 1024, 512, 1.0f, 1.0f},
      {kPadded, IMAGE_RGBA, 256, 256, 256, 256, 1.0f, 1.0f},
      {kScaled, IMAGE_RGBA, 256, 256, 256, 256, 1.0f, 1.0f},
      {kPadded, IMAGE_RGB, 5, 3, 8, 4, 0.625f, 0.75f},
      {kPadded, IMAGE_LUMINANCE, 1, 7, 1, 8, 1.0f, 0.875f},
      {kScaled, IMAGE_LUMINANCE, 7, 5, 8, 8, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    ImagePtr image = patternImage(c.type, c.width, c.height, 1);
    ASSERT_NE(image, nullptr);
    SCOPED_TRACE(std::string(c.kind == kPadded ? "padded " : "scaled ") + describe(image.get()));
    TexturePtr texture(c.kind == kPadded ? createPaddedTexture(image.get(), GL_NEAREST, GL_NEAREST)
                                         : createScaledTexture(image.get(), GL_NEAREST, GL_NEAREST));
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->name, 0u);
    EXPECT_EQ(boundTexture(), GLint(texture->name));
    EXPECT_EQ(levelParameter(GL_TEXTURE_WIDTH), c.textureWidth);
    EXPECT_EQ(levelParameter(GL_TEXTURE_HEIGHT), c.textureHeight);
    EXPECT_EQ(levelParameter(GL_TEXTURE_INTERNAL_FORMAT), imagePixelFormat(image.get()));
    // The expected scales divide by powers of two, such as 5 / 8 = 0.625, and so are exact in a
    // float; no tolerance is needed.
    EXPECT_EQ(texture->sScale, c.sScale);
    EXPECT_EQ(texture->tScale, c.tScale);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(GlTest, CreatedTexturesCarryTheirParameters) {
  const struct {
    GLint mag, min;
    bool mipmaps;
  } cases[] = {
      {GL_NEAREST, GL_NEAREST, false},
      {GL_LINEAR, GL_LINEAR, false},
      {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, true},
      {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, false},
      {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, false},
  };
  ImagePtr image = patternImage(IMAGE_RGB, 5, 3, 2);
  ASSERT_NE(image, nullptr);
  for (const bool padded : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(padded ? "padded" : "scaled") + " mag " + std::to_string(c.mag) +
                   " min " + std::to_string(c.min));
      // The mode outlasts each texture, so GL_REPLACE left by the previous case would hide a call
      // that never set it.
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      TexturePtr texture(padded ? createPaddedTexture(image.get(), c.mag, c.min)
                                : createScaledTexture(image.get(), c.mag, c.min));
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(textureParameter(GL_TEXTURE_WRAP_S), GL_CLAMP);
      EXPECT_EQ(textureParameter(GL_TEXTURE_WRAP_T), GL_CLAMP);
      EXPECT_EQ(textureParameter(GL_TEXTURE_MAG_FILTER), c.mag);
      EXPECT_EQ(textureParameter(GL_TEXTURE_MIN_FILTER), c.min);
      // A new texture starts with automatic mipmaps off, so true can only come from the creation
      // call.
      EXPECT_EQ(textureParameter(GL_GENERATE_MIPMAP), c.mipmaps ? GL_TRUE : GL_FALSE);
      GLint mode = 0;
      glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
      EXPECT_EQ(mode, GL_REPLACE);
    }
  }
}

TEST_F(GlTest, NonMipmapFilterLeavesAutomaticMipmapsAlone) {
  // Only the mipmapping filter touches GL_GENERATE_MIPMAP; another filter
  // neither sets nor clears it.
  for (const GLint before : {GL_TRUE, GL_FALSE}) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, before);
    // A stack record around a name made here: deleteTexture would delete the record too, so the
    // name is released directly.
    Texture record{name, 1, 1.0f, 1.0f};
    setTextureParameters(&record, GL_LINEAR, GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_GENERATE_MIPMAP), before) << "was " << before;
    // The same texture now gets the mipmapping filter, which has to turn the setting on from
    // either start.
    setTextureParameters(&record, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(textureParameter(GL_GENERATE_MIPMAP), GL_TRUE) << "was " << before;
    glDeleteTextures(1, &name);
  }
}

TEST_F(GlTest, ReadFramebufferRestoresDepthTestAndLeavesBackBuffer) {
  for (const bool depthTest : {true, false}) {
    SCOPED_TRACE(depthTest ? "depth test on" : "depth test off");
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    // Starting from GL_FRONT makes sure that the GL_BACK found later was set by readFramebuffer.
    glReadBuffer(GL_FRONT);
    viewArea(5, 3);
    ImagePtr read(createImage(IMAGE_RGB, 5, 3));
    ASSERT_NE(read, nullptr);
    readFramebuffer(read.get());
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), depthTest ? GL_TRUE : GL_FALSE);
    GLint readBuffer = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    EXPECT_EQ(readBuffer, GL_BACK);
    // The back buffer holds the clear colour (0.2, 0.4, 0.6).
    const uint8_t clear[3] = {51, 102, 153};
    for (int32_t i = 0; i < 15; ++i) {
      ASSERT_EQ(read->pixels[3 * i], clear[0]) << "pixel " << i;
      ASSERT_EQ(read->pixels[3 * i + 1], clear[1]) << "pixel " << i;
      ASSERT_EQ(read->pixels[3 * i + 2], clear[2]) << "pixel " << i;
    }
  }
  glDisable(GL_DEPTH_TEST);
}

TEST_F(GlTest, PaddedTextureDrawsBackToTheSameImage) {
  // Row lengths of 15, 7, 12 and 18 bytes: most are not a multiple of 4.
  const struct {
    int32_t type, width, height;
  } cases[] = {{IMAGE_RGB, 5, 3}, {IMAGE_LUMINANCE, 7, 5}, {IMAGE_RGBA, 3, 5}, {IMAGE_RGB, 6, 2},
               {IMAGE_RGBA, 17, 9}};
  for (const auto& c : cases) {
    ImagePtr image = patternImage(c.type, c.width, c.height, 3);
    ASSERT_NE(image, nullptr);
    SCOPED_TRACE(describe(image.get()));
    TexturePtr texture(createPaddedTexture(image.get(), GL_NEAREST, GL_NEAREST));
    ASSERT_NE(texture, nullptr);
    if (c.type != IMAGE_LUMINANCE) {
      // For RGBA the alpha byte is compared as well: GL_REPLACE passes it through, blending is
      // off, and the window has to store alpha.
      ImagePtr read = drawAndRead(texture.get(), c.type, c.width, c.height);
      EXPECT_EQ(bytesOf(read.get()), bytesOf(image.get()));
      continue;
    }
    // A grey texel is drawn as R = G = B = grey ...
    ImagePtr rgb = drawAndRead(texture.get(), IMAGE_RGB, c.width, c.height);
    ImagePtr grey(createImage(IMAGE_LUMINANCE, c.width, c.height));
    ImagePtr summed(createImage(IMAGE_LUMINANCE, c.width, c.height));
    for (int32_t i = 0; i < c.width * c.height; ++i) {
      ASSERT_EQ(rgb->pixels[3 * i], rgb->pixels[3 * i + 1]) << "pixel " << i;
      ASSERT_EQ(rgb->pixels[3 * i], rgb->pixels[3 * i + 2]) << "pixel " << i;
      grey->pixels[i] = rgb->pixels[3 * i];
      // A grey of 60 gives 180; 100 gives 300 and is clamped to 255.
      summed->pixels[i] = uint8_t(std::min(255, 3 * int(image->pixels[i])));
    }
    EXPECT_EQ(bytesOf(grey.get()), bytesOf(image.get()));
    // ... and OpenGL reads luminance back as R + G + B, clamped.
    ImagePtr read = drawAndRead(texture.get(), IMAGE_LUMINANCE, c.width, c.height);
    EXPECT_EQ(bytesOf(read.get()), bytesOf(summed.get()));
  }
}

TEST_F(GlTest, UpdateTextureChangesWhatIsDrawn) {
  const struct {
    int32_t type, width, height;
  } cases[] = {{IMAGE_RGB, 5, 3}, {IMAGE_RGBA, 7, 5}};
  for (const auto& c : cases) {
    ImagePtr first = patternImage(c.type, c.width, c.height, 4);
    ImagePtr second = patternImage(c.type, c.width, c.height, 5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    SCOPED_TRACE(describe(first.get()));
    // Equal patterns would let the test pass without any update.
    ASSERT_NE(bytesOf(first.get()), bytesOf(second.get()));
    TexturePtr texture(createPaddedTexture(first.get(), GL_NEAREST, GL_NEAREST));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(bytesOf(drawAndRead(texture.get(), c.type, c.width, c.height).get()),
              bytesOf(first.get()));
    // Unbinding first shows that updateTexture binds the texture itself.
    glBindTexture(GL_TEXTURE_2D, 0);
    updateTexture(second.get(), texture.get());
    EXPECT_EQ(boundTexture(), GLint(texture->name));
    // Widths 5 and 7 both round up to 8, and the update must keep that size rather than take the
    // image's.
    EXPECT_EQ(levelParameter(GL_TEXTURE_WIDTH), 8);
    EXPECT_EQ(textureParameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(bytesOf(drawAndRead(texture.get(), c.type, c.width, c.height).get()),
              bytesOf(second.get()));
  }
}

TEST_F(GlTest, ProjectiveQuadWithEqualWeightsDrawsTheImage) {
  // The weight divides out when all four corners share it.
  const int32_t width = 5, height = 3;
  ImagePtr image = patternImage(IMAGE_RGB, width, height, 6);
  ASSERT_NE(image, nullptr);
  TexturePtr texture(createPaddedTexture(image.get(), GL_NEAREST, GL_NEAREST));
  ASSERT_NE(texture, nullptr);
  // Powers of two keep the multiplication and division by q exact: 2 * 0.625 = 1.25, and 1.25 / 2
  // = 0.625.
  for (const float q : {1.0f, 2.0f, 0.5f}) {
    SCOPED_TRACE("q = " + std::to_string(q));
    viewArea(width, height);
    const float w = float(width), h = float(height);
    // Bottom-left first, unlike drawAndRead: drawProjectiveQuad puts texture coordinate (0, 0) on
    // the first corner.
    const Quad quad = {{0, 0, 0, q}, {w, 0, 0, q}, {w, h, 0, q}, {0, h, 0, q}};
    drawProjectiveQuad(texture.get(), quad);
    ImagePtr read(createImage(IMAGE_RGB, width, height));
    readFramebuffer(read.get());
    EXPECT_EQ(bytesOf(read.get()), bytesOf(image.get()));
  }
}

TEST_F(GlTest, ScaledTextureOfPowerOfTwoSidesKeepsTheImage) {
  const struct {
    int32_t type, width, height;
  } cases[] = {{IMAGE_RGB, 8, 4}, {IMAGE_LUMINANCE, 2, 4}, {IMAGE_RGBA, 4, 16},
               {IMAGE_RGB, 1, 2}};
  for (const auto& c : cases) {
    ImagePtr image = patternImage(c.type, c.width, c.height, 7);
    ASSERT_NE(image, nullptr);
    SCOPED_TRACE(describe(image.get()));
    // With sides that are already powers of two, the scaling goes from a size to the same size, so
    // every byte has to survive.
    TexturePtr texture(createScaledTexture(image.get(), GL_NEAREST, GL_NEAREST));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(levelParameter(GL_TEXTURE_WIDTH), c.width);
    EXPECT_EQ(levelParameter(GL_TEXTURE_HEIGHT), c.height);
    // Read the texture itself too: luminance drawn to the screen would come
    // back summed.
    ImagePtr texels(createImage(c.type, c.width, c.height));
    // The direct glGetTexImage call bypasses the helpers, so the test sets the alignment itself.
    // The 2 x 4 luminance rows are 2 bytes; stepping 4 would write past the 8-byte image.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GLenum(imagePixelFormat(image.get())), GL_UNSIGNED_BYTE,
                  texels->pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(bytesOf(texels.get()), bytesOf(image.get()));
    if (c.type != IMAGE_LUMINANCE) {
      ImagePtr read = drawAndRead(texture.get(), c.type, c.width, c.height);
      EXPECT_EQ(bytesOf(read.get()), bytesOf(image.get()));
    }
  }
}

TEST_F(GlTest, TransfersRestoreTheCallersAlignment) {
  ImagePtr image = patternImage(IMAGE_RGB, 5, 3, 8);
  ASSERT_NE(image, nullptr);
  const struct {
    const char* name;
    void (*run)(Image*);
  } cases[] = {
      {"readFramebuffer", [](Image* i) { readFramebuffer(i); }},
      {"createPaddedTexture",
       [](Image* i) { deleteTexture(createPaddedTexture(i, GL_NEAREST, GL_NEAREST)); }},
      {"createScaledTexture",
       [](Image* i) { deleteTexture(createScaledTexture(i, GL_NEAREST, GL_NEAREST)); }},
      {"updateTexture",
       [](Image* i) {
         Texture* texture = createPaddedTexture(i, GL_NEAREST, GL_NEAREST);
         // Set again so that only updateTexture is judged here; a creation that failed to restore
         // is caught by its own case.
         glPixelStorei(GL_PACK_ALIGNMENT, 2);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
         updateTexture(i, texture);
         deleteTexture(texture);
       }},
  };
  for (const auto& c : cases) {
    // 2 and 8 differ from each other, from the default 4 and from the 1 used during transfers, so
    // a swapped, reset or unrestored value shows. SetUp puts both back to 4 for the next test.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    c.run(image.get());
    GLint pack = 0, unpack = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(pack, 2) << c.name;
    EXPECT_EQ(unpack, 8) << c.name;
  }
}

TEST_F(GlTest, DeleteTextureReleasesTheName) {
  ImagePtr image = patternImage(IMAGE_LUMINANCE, 3, 3, 9);
  ASSERT_NE(image, nullptr);
  Texture* texture = createPaddedTexture(image.get(), GL_NEAREST, GL_NEAREST);
  ASSERT_NE(texture, nullptr);
  // Copied out because deleteTexture frees the record.
  const GLuint name = texture->name;
  // A generated name counts as a texture only after its first bind, so this also confirms that
  // creation bound it.
  EXPECT_EQ(glIsTexture(name), GL_TRUE);
  deleteTexture(texture);
  EXPECT_EQ(glIsTexture(name), GL_FALSE);
}

}  // namespace
