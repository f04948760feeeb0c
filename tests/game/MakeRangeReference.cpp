// Writes the OpenGL picture of the range at the reference moment (the first duck up, the flash
// shown; RangeTest::ShowReferenceMoment) as a 640 x 480 PNG, drawn on llvmpipe with four samples
// as the game's window asks for. The Windows back ends are compared with it
// (tests/windows/data/range-reference.png, made with this program):
//   game_range_reference <picture.png>
// Not a test: run it again when the scene or the OpenGL back end changes what the range shows.
#include <png.h>

#include <cstdio>

#include "OffscreenGL.h"
#include "gpu/ContextGL.h"
#include "RangeProbes.h"

namespace {

class TReferenceMaker : public RangeTest {
public:
  std::vector<uint8_t> Make() {
    SetUp();
    if (!GL.Ok()) throw std::runtime_error(GL.Error());
    Context = std::make_unique<TContextOpenGL>();
    CreateWindow(kReferenceSeed);
    ShowReferenceMoment();
    std::vector<uint8_t> picture = Draw();
    TearDown();  // the window and its textures go while the context still lives
    Context.reset();
    return picture;
  }

protected:
  void TestBody() override {}
  std::vector<uint8_t> Draw() override {
    Form->Render(*Context, W, H);
    return GL.ReadPixels();
  }
  TOffscreenGL GL{W, H, 4};
  std::unique_ptr<TContextOpenGL> Context;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
    return 2;
  }
  try {
    std::vector<uint8_t> picture = TReferenceMaker().Make();
    for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;  // the window shows no alpha
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 640;
    image.height = 480;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, argv[1], 0, picture.data(), 640 * 4, nullptr)) {
      std::fprintf(stderr, "cannot write %s: %s\n", argv[1], image.message);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
