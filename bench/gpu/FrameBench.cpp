// Frame time of a scene the game's size at 640 x 480, without and with 4x multisampling:
// a 1920 x 1200 picture on a backdrop plane, two lit 12-segment cylinders, a 1776-triangle
// textured mesh and a blended plane in front, drawn through TContextOpenGL into an offscreen
// framebuffer (resolved each frame when multisampled, as a window's swap would), waiting for the
// GPU at the end of every frame. Also counts heap allocations made while the frames are drawn.
//
// Run: SDL_VIDEODRIVER=offscreen build/bench/bench_gpu_frame [frames]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "OffscreenGL.h"
#include "UnlitTestMaterial.h"
#include "gpu/Bitmap.h"
#include "gpu/ContextGL.h"
#include "gpu/LightMaterial.h"
#include "gpu/Texture.h"
#include "scene/Scene3D.h"
#include "support/AllocationCounter.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct TVertex {
  float X, Y, Z, NX, NY, NZ, U, V;
};
// Byte offsets of position, normal and texture coordinates within TVertex, after its stride: three
// floats of 4 bytes put the normal at 12 and U at 24. Reordering TVertex's fields means changing
// these too.
const TVertexFormat kFormat{sizeof(TVertex), 0, 12, 24};

struct TGeometry {
  std::vector<TVertex> Vertices;
  std::vector<uint32_t> Indices;
  void Triangle(uint32_t a, uint32_t b, uint32_t c) { Indices.insert(Indices.end(), {a, b, c}); }
};

// Unit plane in X/Y, front copy facing -Z and a back copy, both clockwise as seen (Y down).
TGeometry Plane() {
  TGeometry g;
  for (float nz : {-1.0f, 1.0f}) {
    uint32_t base = static_cast<uint32_t>(g.Vertices.size());
    for (int i = 0; i < 4; ++i) {
      // The corners go round the square: (-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5). Both
      // index patterns below rely on that order, and the back copy swaps two indices to reverse
      // its winding.
      float x = (i == 1 || i == 2) ? 0.5f : -0.5f, y = i >= 2 ? 0.5f : -0.5f;
      g.Vertices.push_back({x, y, 0, 0, 0, nz, x + 0.5f, y + 0.5f});
    }
    if (nz < 0) g.Triangle(base, base + 1, base + 2), g.Triangle(base, base + 2, base + 3);
    else g.Triangle(base, base + 2, base + 1), g.Triangle(base, base + 3, base + 2);
  }
  return g;
}

// Unit cylinder along Y with 12 segments and flat caps.
TGeometry Cylinder() {
  TGeometry g;
  const int segments = 12;
  // Runs to 12 inclusive: the last pair repeats the first one's position with U = 1 instead of 0,
  // so the texture does not run backwards across the closing segment.
  for (int i = 0; i <= segments; ++i) {
    float a = 2 * float(M_PI) * i / segments, x = 0.5f * std::cos(a), z = 0.5f * std::sin(a);
    g.Vertices.push_back({x, -0.5f, z, 2 * x, 0, 2 * z, float(i) / segments, 0});
    g.Vertices.push_back({x, 0.5f, z, 2 * x, 0, 2 * z, float(i) / segments, 1});
  }
  // Pair i holds the bottom vertex of index 2i (y = -0.5) and the top one 2i + 1, so each side
  // face joins pairs i and i + 1.
  for (uint32_t i = 0; i < segments; ++i) g.Triangle(2 * i, 2 * i + 2, 2 * i + 1), g.Triangle(2 * i + 1, 2 * i + 2, 2 * i + 3);
  // The caps need vertices of their own, as their normals point along Y (2 * y gives -1 or 1)
  // while the side's point outwards. The two caps are wound in opposite directions.
  for (float y : {-0.5f, 0.5f}) {
    uint32_t centre = static_cast<uint32_t>(g.Vertices.size());
    g.Vertices.push_back({0, y, 0, 0, 2 * y, 0, 0.5f, 0.5f});
    for (int i = 0; i <= segments; ++i) {
      float a = 2 * float(M_PI) * i / segments;
      g.Vertices.push_back({0.5f * std::cos(a), y, 0.5f * std::sin(a), 0, 2 * y, 0, 0, 0});
    }
    for (uint32_t i = 0; i < segments; ++i)
      y < 0 ? g.Triangle(centre, centre + 1 + i, centre + 2 + i) : g.Triangle(centre, centre + 2 + i, centre + 1 + i);
  }
  return g;
}

// A sphere of 25 stacks and 37 slices: 1776 triangles, the duck's count.
TGeometry Mesh() {
  TGeometry g;
  const int stacks = 25, slices = 37;
  for (int s = 0; s <= stacks; ++s)
    for (int l = 0; l <= slices; ++l) {
      float t = float(M_PI) * s / stacks, p = 2 * float(M_PI) * l / slices;
      float x = std::sin(t) * std::cos(p), y = -std::cos(t), z = std::sin(t) * std::sin(p);
      g.Vertices.push_back({x, y, z, x, y, z, float(l) / slices, float(s) / stacks});
    }
  for (uint32_t s = 0; s < stacks; ++s)
    for (uint32_t l = 0; l < slices; ++l) {
      // Each row has slices + 1 = 38 vertices, the seam being doubled, so b lies one row after a:
      // for s = 1, l = 0, a is 38 and b is 76.
      uint32_t a = s * (slices + 1) + l, b = a + slices + 1;
      // The first and last rows collapse into the poles, where one triangle of each quad would
      // have no area. Leaving those out gives 25 * 37 * 2 - 2 * 37 = 1776.
      if (s > 0) g.Triangle(a, a + 1, b);
      if (s + 1 < stacks) g.Triangle(a + 1, b + 1, b);
    }
  return g;
}

TBitmap Picture(int width, int height, bool holes) {
  TBitmap bitmap(width, height);
  uint8_t* p = bitmap.Bits();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, p += 4) {
      // With holes, every other 16-pixel square is transparent: at x = 16, y = 0 the sum is 1, so
      // alpha is 0. The colours are multiplied by alpha, which makes such a pixel zero in all four
      // bytes.
      uint8_t a = holes && ((x / 16 + y / 16) % 2) ? 0 : 255;
      p[0] = uint8_t(x * 255 / width * a / 255), p[1] = uint8_t(y * 255 / height * a / 255), p[2] = uint8_t(96 * a / 255), p[3] = a;
    }
  return bitmap;
}

// Scales, then turns about Y (radians), then moves, for row vectors: the scale multiplies whole
// rows and the translation sits in the fourth row.
TMatrix3D Place(float sx, float sy, float sz, float angleY, float x, float y, float z) {
  TMatrix3D m;
  float c = std::cos(angleY), s = std::sin(angleY);
  const float rows[3][3] = {{sx * c, 0, -sx * s}, {0, sy, 0}, {sz * s, 0, sz * c}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.M[i][j] = rows[i][j];
  m.M[3][0] = x, m.M[3][1] = y, m.M[3][2] = z;
  return m;
}

// Borrows its geometry and material, which must outlive it; in Run both cylinders share one of
// each.
struct TObject {
  const TGeometry* Geometry;
  TMaterial* Material;
  TMatrix3D Matrix;
};

struct TFigures {
  double MeanMs, MedianMs, P95Ms;
  double AllocationsPerFrame;
  // What the context reports after drawing, which may differ from the sample count asked for.
  bool Multisampled;
};

// Builds everything anew for one sample count, so the two runs share no GL objects. The frame
// count must be positive, since it divides the sums and indexes the sorted times.
TFigures Run(int samples, int frames) {
  TOffscreenGL gl(kWidth, kHeight, samples);
  if (!gl.Ok()) {
    std::fprintf(stderr, "offscreen GL: %s\n", gl.Error().c_str());
    std::exit(1);
  }
  // Declared after the offscreen GL and before textures and materials: destruction runs in
  // reverse, so materials go before the textures they point to, and the GL context goes last.
  TContextOpenGL context;
  const TGeometry plane = Plane(), cylinder = Cylinder(), mesh = Mesh();
  std::unique_ptr<TTexture> backdrop(context.BitmapToTexture(Picture(1920, 1200, false)));
  std::unique_ptr<TTexture> duck(context.BitmapToTexture(Picture(858, 420, false)));
  std::unique_ptr<TTexture> flash(context.BitmapToTexture(Picture(256, 256, true)));
  std::unique_ptr<TTestMaterial> backdropMaterial(New<TTestMaterial>(true)), duckMaterial(New<TTestMaterial>(true)),
      flashMaterial(New<TTestMaterial>(true));
  backdropMaterial->Texture = backdrop.get();
  duckMaterial->Texture = duck.get();
  flashMaterial->Texture = flash.get();
  std::unique_ptr<TLightMaterial> barrels(New<TLightMaterial>());
  barrels->SetDiffuse(0xFF808080);
  context.Lights = {{{10, -10, -15}, 0xFFF0EED3}};
  context.EyePosition = TCustomScene3D::EyePosition();

  // Drawn in this order; the blended plane comes last because blending needs the picture behind it
  // to be there already.
  const TObject objects[] = {
      {&plane, backdropMaterial.get(), Place(44, 36, 1, 0, 0, 2, 6)},
      {&cylinder, barrels.get(), Place(0.6f, 9, 0.6f, 0.5f, 5.5f, 5, -9)},
      {&cylinder, barrels.get(), Place(0.6f, 9, 0.6f, 0.5f, 6.5f, 5, -9)},
      {&mesh, duckMaterial.get(), Place(1.5f, 1.5f, 2.5f, 1.2f, -0.5f, -1, -2)},
      {&plane, flashMaterial.get(), Place(4, 4, 1, 0, 4.5f, 2.5f, -10)},
  };
  context.SetSize(kWidth, kHeight);
  context.SetCameraMatrix(TCustomScene3D::CameraMatrix(kWidth, kHeight));

  auto frame = [&] {
    context.Clear(0xFFFFFFFF, 1);
    for (const TObject& o : objects) {
      context.SetMatrix(o.Matrix);
      context.DrawTriangles(o.Geometry->Vertices.data(), int(o.Geometry->Vertices.size()), kFormat,
                            o.Geometry->Indices.data(), int(o.Geometry->Indices.size()), o.Material, 1);
    }
    // Resolved before the wait, so the cost of multisampling's resolve falls within the frame's
    // time. Without glFinish the clock could stop while the GPU still had work queued.
    gl.Resolve();
    glFinish();
  };
  // Untimed frames first, to keep one-time work of the first draws out of both the times and the
  // allocation count.
  for (int i = 0; i < 20; ++i) frame();

  std::vector<double> times;
  // Room for every time is taken before counting starts, so push_back does not add allocations to
  // the figure.
  times.reserve(frames);
  long before = AllocationCount();
  for (int i = 0; i < frames; ++i) {
    auto start = std::chrono::steady_clock::now();
    frame();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // Read before the copy and sort below, whose allocations are not the frames'.
  long allocations = AllocationCount() - before;
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double t : times) sum += t;
  // With 200 frames the median is sorted[100] and the 95th percentile sorted[190]; with 10 they
  // are sorted[5] and sorted[9].
  return {sum / frames, sorted[frames / 2], sorted[std::min(frames - 1, frames * 95 / 100)],
          double(allocations) / frames, context.Multisampled()};
}

}  // namespace

int main(int argc, char** argv) {
  // At least 10 frames: text that is no number makes atoi return 0 and so gives 10, while no
  // argument gives 200.
  int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  std::printf("scene: 1920x1200 backdrop, 2 lit cylinders, 1776-triangle mesh, blended plane; %dx%d, %d frames\n",
              kWidth, kHeight, frames);
  std::printf("%-14s %10s %10s %10s %8s %14s\n", "samples", "mean ms", "median ms", "p95 ms", "fps", "allocs/frame");
  for (int samples : {0, 4}) {
    TFigures f = Run(samples, frames);
    // The fps column comes from the mean, not the median: a mean of 5 ms prints as 200.
    std::printf("%-14s %10.2f %10.2f %10.2f %8.1f %14.2f\n", samples ? (f.Multisampled ? "4x" : "4x (refused)") : "none",
                f.MeanMs, f.MedianMs, f.P95Ms, 1000 / f.MeanMs, f.AllocationsPerFrame);
  }
  // Comes after both runs, whose offscreen GL objects are destroyed by the time Run returns.
  SDL_Quit();
  return 0;
}
