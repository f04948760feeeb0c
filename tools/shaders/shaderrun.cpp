// shaderrun: draws with every compiled variant, under Direct3D 11 (the DX10 and DX11 variants)
// and Direct3D 9 (DX9), and compares the pixels with the programs' rules worked out in double
// precision: the texture programs (position through the matrix, the texel at the coordinate)
// and the lit material's programs (the shading of gpu/LightMaterial.h, plain and textured).
// Cross-built with MinGW-w64 and run under Wine by tools/shaders/generate.py --run.
//
//   shaderrun <root>    (root holds material/shaders and platform/gpu/shaders)
//
// Every vertex is drawn as a point into a pixel of its own of a float render target, so a pixel
// holds one vertex's result with no interpolation. The world-view-projection matrix has a
// perspective part and must carry each vertex to its pixel; every other pixel must keep the
// clear value. Prints one line per draw; exit status 1 when any differs.
#include <windows.h>

#include <d3d11.h>
#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Draws eight points through each shader variant on a real device and checks the read-back floats
// against values computed on the CPU. MakeScene turns one lighting case into vertices, shader
// constants and three lists of expected pixels. The Direct3D 11 and 9 runners feed these to the
// device, and each of their Draw methods clears the target, draws and returns 8 x 8 RGBA floats.
// Compare judges those floats and counts draws and failures in two globals, from which main takes
// the exit status. LoadCode must find all five programs of a family before that family can run.
constexpr int kWidth = 8, kHeight = 8, kVertices = 8, kMaxLights = 8;
// Largest allowed absolute difference per channel, about half of one 8-bit step (1 / 255 is
// roughly 0.0039).
constexpr double kTolerance = 2e-3;

// ---- the model ----

struct TVec {
  double X, Y, Z;
  TVec operator+(TVec o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  TVec operator-(TVec o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  TVec operator*(double f) const { return {X * f, Y * f, Z * f}; }
  TVec operator*(TVec o) const { return {X * o.X, Y * o.Y, Z * o.Z}; }
  double Dot(TVec o) const { return X * o.X + Y * o.Y + Z * o.Z; }
  // Needs a vector of non-zero length, since the length is divided by without a test.
  TVec Unit() const { return *this * (1 / std::sqrt(Dot(*this))); }
  TVec Clamped() const { return {std::clamp(X, 0.0, 1.0), std::clamp(Y, 0.0, 1.0), std::clamp(Z, 0.0, 1.0)}; }
};

// Indexed row first and used with row vectors, so a translation sits in the last row, M[3][0] to
// M[3][2].
struct TMatrix {
  double M[4][4];
};

TMatrix Transpose(const TMatrix& a) {
  TMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.M[i][j] = a.M[j][i];
  return r;
}

// Gauss-Jordan elimination: the by-value copy a is reduced to the identity while r, starting as
// the identity, gets the same row operations and ends as the inverse. The matrix must be
// invertible, because the pivot is divided by without a test.
TMatrix Inverse(TMatrix a) {
  TMatrix r{};
  for (int i = 0; i < 4; ++i) r.M[i][i] = 1;
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    // Taking the row with the largest entry in this column avoids dividing by a zero or tiny pivot
    // and keeps rounding error low. Rows above c are already finished and stay out of the search.
    for (int i = c + 1; i < 4; ++i)
      if (std::fabs(a.M[i][c]) > std::fabs(a.M[pivot][c])) pivot = i;
    std::swap(a.M[c], a.M[pivot]);
    std::swap(r.M[c], r.M[pivot]);
    // Held in a copy because the loop below overwrites a.M[c][c] with 1 at j == c, and the later
    // columns still need the old value.
    const double d = a.M[c][c];
    for (int j = 0; j < 4; ++j) a.M[c][j] /= d, r.M[c][j] /= d;
    for (int i = 0; i < 4; ++i) {
      if (i == c) continue;
      // Copied for the same reason: a.M[i][c] becomes zero at j == c while later columns still
      // need the factor.
      const double f = a.M[i][c];
      for (int j = 0; j < 4; ++j) a.M[i][j] -= f * a.M[c][j], r.M[i][j] -= f * r.M[c][j];
    }
  }
  return r;
}

// The row vector p times m.
void Times(const double p[4], const TMatrix& m, double out[4]) {
  for (int j = 0; j < 4; ++j) {
    // Each output is cleared before p is read again, so out and p must be different arrays.
    out[j] = 0;
    for (int i = 0; i < 4; ++i) out[j] += p[i] * m.M[i][j];
  }
}

// One set of material and light settings. Lights indexes the light tables directly in MakeScene,
// so it must lie between 0 and kMaxLights.
struct TLitCase {
  int Lights;
  double Opacity;
  TVec Emissive, Ambient, Diffuse, Specular;
  double Shininess;
};

// World-space positions, matching the shading in MakeScene, which subtracts the vertex's world
// position from them.
const TVec kLightPositions[kMaxLights] = {{3, -4, -6}, {-5, 2, -3}, {0, 6, -2}, {4, 4, 4},
                                          {-3, -3, 5}, {6, 0, -1}, {-1, -6, 2}, {2, 1, -8}};
const TVec kLightColors[kMaxLights] = {{0.94, 0.93, 0.83}, {0.2, 0.3, 0.9}, {0.6, 0.1, 0.1}, {1, 1, 1},
                                       {0.3, 0.9, 0.3},    {0.5, 0.5, 0},   {0.1, 0.4, 0.4}, {0.7, 0.2, 0.6}};
const TVec kEye{0, -2, -20};
// A 2 x 2 RGBA picture; the vertices sample its texel centres.
const uint8_t kTexels[16] = {200, 100, 40, 255, 10, 250, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255};

// The layout the GPU reads: 32 bytes, with the normal at byte 12 and the texture coordinate at
// byte 24. Both runners write these offsets out in their vertex layouts and use the struct's size
// as the stride, so a change here must be made there too.
struct TVertex {
  float X, Y, Z, NX, NY, NZ, U, V;
};

// The pixel a vertex lands on and the colour it must leave there.
struct TExpected {
  int X, Y;
  double Rgba[4];
};

// One case's vertices, constants and expected pixels.
struct TScene {
  std::vector<TVertex> Vertices;
  // Float offsets: 0 world-view-projection, 16 world, 32 normal matrix, 48 eye, 52 eight light
  // positions, 84 eight light colours, 116 emissive, 120 ambient, 124 diffuse, 128 specular, then
  // 132 light count, 133 shininess and 134 opacity. The last float stays zero.
  float Constants[136] = {};  // the lit vertex program's cbPerObject, 544 bytes
  float Matrix[16] = {};      // the texture vertex program's cbPerObject
  // The three lists run parallel to Vertices and name the same pixels; they differ in the colour
  // alone.
  std::vector<TExpected> Texture, Lit, LitTextured;
};

// Stored row after row, so element (i, j) goes to float 4 * i + j and the translation ends up in
// floats 12 to 14.
void PutMatrix(float* to, const TMatrix& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) to[4 * i + j] = float(m.M[i][j]);
}

void PutVector(float* to, TVec v, double w) {
  to[0] = float(v.X), to[1] = float(v.Y), to[2] = float(v.Z), to[3] = float(w);
}

// Direct3D 9 puts pixel centres at whole screen coordinates, Direct3D 11 half a pixel further.
TScene MakeScene(const TLitCase& c, bool d3d9) {
  TScene s;
  const double t = 20 * 3.14159265358979323846 / 180;
  // Stretched, turned and moved: normals need the inverse transpose.
  const TMatrix world{{{2 * std::cos(t), 0, -2 * std::sin(t), 0}, {0, 1, 0, 0}, {std::sin(t), 0, std::cos(t), 0}, {0.2, 0.1, 0.3, 1}}};
  // The last column makes the clip w depend on the position: 0.02 x + 0.03 y + 0.5 z + 2. The
  // matrix is independent of world, so the screen position and the shading position are tested
  // separately.
  const TMatrix wvp{{{0.9, 0.1, 0.05, 0.02}, {-0.2, 1.1, 0.1, 0.03}, {0.05, 0.02, 0.4, 0.5}, {0.1, -0.1, 0.3, 2.0}}};
  const TMatrix toModel = Inverse(wvp), normals = Transpose(Inverse(world));
  // Model-space normals, mostly not of unit length, so a program that leaves out the normalising
  // step gives a different brightness.
  const TVec directions[kVertices] = {{0, 0, -1}, {1, 0.3, -1}, {-1, 0, 0}, {0, -1, 0},
                                      {0.3, 0.3, 0.3}, {0, 0, 1}, {-0.5, -0.8, -0.2}, {0.7, -0.1, -0.7}};
  // Offset of a pixel's centre from its whole coordinate, used below to aim each point at the
  // middle of its pixel.
  const double half = d3d9 ? 0 : 0.5;

  PutMatrix(s.Constants, wvp);
  PutMatrix(s.Constants + 16, world);
  PutMatrix(s.Constants + 32, normals);
  PutVector(s.Constants + 48, kEye, 1);
  for (int i = 0; i < kMaxLights; ++i) {
    // Lights past the count hold something bright, which the programs must leave out.
    PutVector(s.Constants + 52 + 4 * i, i < c.Lights ? kLightPositions[i] : TVec{0.5, 0.5, -3}, 1);
    PutVector(s.Constants + 84 + 4 * i, i < c.Lights ? kLightColors[i] : TVec{50, 50, 50}, 1);
  }
  PutVector(s.Constants + 116, c.Emissive, 1);
  PutVector(s.Constants + 120, c.Ambient, 1);
  PutVector(s.Constants + 124, c.Diffuse, 1);
  PutVector(s.Constants + 128, c.Specular, 1);
  // These three share the last float4 row; the Direct3D 9 runner takes them apart again by the
  // same indices.
  s.Constants[132] = float(c.Lights), s.Constants[133] = float(c.Shininess), s.Constants[134] = float(c.Opacity);
  PutMatrix(s.Matrix, wvp);

  for (int k = 0; k < kVertices; ++k) {
    // Since 3 and 8 have no common factor, the rows come out as 0, 3, 6, 1, 4, 7, 2, 5, so each
    // vertex has a column and a row of its own. With more vertices than kWidth, px would leave the
    // target.
    const int px = k, py = (3 * k) % kHeight;
    // A clip position that lands on the pixel, back through the matrix to a position with w 1.
    const double w = 1.5 + 0.25 * k;
    // Undoes the viewport mapping, with y flipped because rows count downwards. For k = 1 under
    // Direct3D 11 the pixel is (1, 3), which gives x = 2 * 1.5 / 8 - 1 = -0.625 and y = 1 - 2 *
    // 3.5 / 8 = 0.125; under Direct3D 9 x is -0.75 and y is 0.25. Depth becomes 0.5, midway
    // between the clip planes.
    const double clip[4] = {(2 * (px + half) / kWidth - 1) * w, (1 - 2 * (py + half) / kHeight) * w, 0.5 * w, w};
    double p[4];
    Times(clip, toModel, p);
    const TVec n = directions[k];
    // Vertices 0 to 3 visit the four texels in order and 4 to 7 visit them again. At 0.25 and 0.75
    // the coordinates hit texel centres of a 2 x 2 picture, where linear filtering returns that
    // texel unmixed.
    const float u = k % 2 ? 0.75f : 0.25f, v = k % 4 >= 2 ? 0.75f : 0.25f;
    // Dividing by p[3] makes w 1, which is what the input stage supplies for a three-float
    // position. Scaling a homogeneous point does not move its projection, so it still lands on the
    // chosen pixel.
    s.Vertices.push_back({float(p[0] / p[3]), float(p[1] / p[3]), float(p[2] / p[3]), float(n.X), float(n.Y), float(n.Z), u, v});
    // Read back from the stored floats, so the expected values start from the rounded numbers the
    // GPU gets. The reference holds until the next push_back, which may move the vector's storage.
    const TVertex& vx = s.Vertices.back();

    // Row times two plus column: k = 1 has u 0.75 and v 0.25, so it takes texel 1, {10, 250, 128,
    // 128}.
    const uint8_t* texel = kTexels + 4 * ((v > 0.5f ? 2 : 0) + (u > 0.5f ? 1 : 0));
    const double tr = texel[0] / 255.0, tg = texel[1] / 255.0, tb = texel[2] / 255.0, ta = texel[3] / 255.0;
    s.Texture.push_back({px, py, {tr, tg, tb, ta}});

    // The shading rule: the GLSL variant's steps, in double precision.
    const double position[4] = {vx.X, vx.Y, vx.Z, 1}, normal[4] = {vx.NX, vx.NY, vx.NZ, 0};
    double wp[4], wn[4];
    Times(position, world, wp);
    Times(normal, normals, wn);
    // The normal is made unit length after the transform, because the stretch in world changes its
    // length.
    const TVec at{wp[0], wp[1], wp[2]}, unit = TVec{wn[0], wn[1], wn[2]}.Unit(), toEye = (kEye - at).Unit();
    TVec lit{0, 0, 0}, highlight{0, 0, 0};
    for (int i = 0; i < c.Lights; ++i) {
      const TVec l = (kLightPositions[i] - at).Unit();
      // Negative when the light is behind the surface. Such a light adds no diffuse part, and the
      // test below keeps it from adding a highlight, which the half vector alone could still
      // produce.
      const double nl = unit.Dot(l);
      lit = lit + kLightColors[i] * std::max(nl, 0.0);
      if (nl > 0) {
        const double nh = std::max(unit.Dot((l + toEye).Unit()), 0.0);
        // The highlight is not tinted by the light's colour; each light facing the surface adds
        // the specular colour scaled by the power term.
        if (nh > 0) highlight = highlight + c.Specular * std::pow(nh, c.Shininess);
      }
    }
    // Emissive and ambient are added once, outside the light loop, so they remain when there are
    // no lights.
    const TVec base = c.Emissive + c.Ambient + lit * c.Diffuse;
    // Clamping comes before the opacity, so at opacity 0.5 no channel exceeds 0.5 however bright
    // the sum. The plain program clamps the whole sum, while the textured one needs the lit part
    // and the highlight clamped separately.
    const TVec colour = (base + highlight).Clamped() * c.Opacity, litPart = base.Clamped() * c.Opacity,
               highPart = highlight.Clamped() * c.Opacity;
    // With no lights the colour is just emissive plus ambient; the last case in main gives {0.2,
    // 0.3, 0.4, 1} at each vertex.
    s.Lit.push_back({px, py, {colour.X, colour.Y, colour.Z, c.Opacity}});
    // The texel's colour scales the lit part but its alpha scales the highlight, so the all-zero
    // texel must give zero in all four channels. The two parts are not clamped again after adding
    // and may exceed 1, which a float target can hold.
    s.LitTextured.push_back({px, py, {litPart.X * tr + highPart.X * ta, litPart.Y * tg + highPart.Y * ta,
                                      litPart.Z * tb + highPart.Z * ta, c.Opacity * ta}});
  }
  return s;
}

// ---- comparison ----

int gDraws = 0, gFailures = 0;

// Walks the whole target: a pixel named in expected is measured against its colour, and any other
// must still hold the clear value in all four channels.
void Compare(const std::string& what, const std::vector<float>& pixels, const std::vector<TExpected>& expected,
             float clear) {
  double worst = 0;
  int stray = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float* p = &pixels[4 * (y * kWidth + x)];
      auto e = std::find_if(expected.begin(), expected.end(), [&](const TExpected& c) { return c.X == x && c.Y == y; });
      if (e == expected.end()) {
        // The comparison is exact, so clear must be the very float the device writes when
        // clearing. The expression adds 1 for a touched pixel, whichever channels changed.
        stray += p[0] != clear || p[1] != clear || p[2] != clear || p[3] != clear;
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        const double d = std::fabs(p[i] - e->Rgba[i]);
        if (!(d <= worst)) worst = d;  // NaN counts as worst
      }
    }
  const bool ok = worst < kTolerance && stray == 0;
  ++gDraws;
  gFailures += !ok;
  printf("%-36s %s  largest difference %.1e, stray pixels %d\n", what.c_str(), ok ? "ok  " : "FAIL", worst, stray);
  // A failed draw lists the expected pixels with what was drawn there; stray pixels appear in the
  // count alone.
  if (!ok)
    for (const TExpected& e : expected) {
      const float* p = &pixels[4 * (e.Y * kWidth + e.X)];
      printf("  (%d, %d) drawn %.4f %.4f %.4f %.4f, expected %.4f %.4f %.4f %.4f\n", e.X, e.Y, p[0], p[1], p[2], p[3],
             e.Rgba[0], e.Rgba[1], e.Rgba[2], e.Rgba[3]);
    }
}

std::string ReadFile(const std::string& path) {
  // Binary mode matters on Windows, where text mode would translate line ends and could stop early
  // inside compiled code.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Turns a failed call into an exception, which ends the run in main with the call's name and code.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char text[160];
    snprintf(text, sizeof text, "%s failed (0x%08lx)", what, static_cast<unsigned long>(hr));
    throw std::runtime_error(text);
  }
}

// Releases a COM object when it goes.
template <typename T>
class TRef {
public:
  TRef() = default;
  // A copy would release the same object a second time, so references cannot be copied.
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  ~TRef() {
    if (FObject != nullptr) FObject->Release();
  }
  // Gives creation calls the slot to fill. It does not release an object already held, so fill
  // each reference once.
  T** operator&() { return &FObject; }
  T* operator->() const { return FObject; }
  // Lets a reference be passed where the API wants a plain pointer, and be compared with nullptr.
  operator T*() const { return FObject; }

private:
  T* FObject = nullptr;
};

// The five programs' code for one variant family.
struct TCode {
  std::string TextureVs, TexturePs, LitVs, LitPs, LitTexturedPs;
};

TCode LoadCode(const std::string& root, const std::string& kind) {
  const std::string material = root + "/material/shaders/", gpu = root + "/platform/gpu/shaders/";
  // The order must follow TCode's fields: all are strings, so a swapped pair would still compile.
  return {ReadFile(material + "SimpleTextureDX.vs." + kind), ReadFile(material + "SimpleTextureDX.ps." + kind),
          ReadFile(gpu + "LightMaterial.vs." + kind), ReadFile(gpu + "LightMaterial.ps." + kind),
          ReadFile(gpu + "LightMaterialTextured.ps." + kind)};
}

// ---- Direct3D 11 ----

class TD3D11Runner {
public:
  TD3D11Runner() {
    D3D_FEATURE_LEVEL level;
    Check(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &FDevice,
                            &level, &FContext),
          "D3D11CreateDevice");
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = kWidth, desc.Height = kHeight, desc.MipLevels = 1, desc.ArraySize = 1;
    // A float format keeps the clear value of -1 and colours above 1, which an 8-bit target would
    // clamp or round.
    desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT, desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    Check(FDevice->CreateTexture2D(&desc, nullptr, &FTarget), "CreateTexture2D (target)");
    Check(FDevice->CreateRenderTargetView(FTarget, nullptr, &FTargetView), "CreateRenderTargetView");
    // The same description is reused because CopyResource needs matching size and format. A
    // staging texture may not have bind flags, so they are cleared.
    desc.BindFlags = 0, desc.Usage = D3D11_USAGE_STAGING, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Check(FDevice->CreateTexture2D(&desc, nullptr, &FStaging), "CreateTexture2D (staging)");
    // As the back end gives every slot it binds: linear filtering, clamped addressing.
    D3D11_SAMPLER_DESC sampler{};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.MaxLOD = D3D11_FLOAT32_MAX;
    Check(FDevice->CreateSamplerState(&sampler, &FSampler), "CreateSamplerState");
    D3D11_TEXTURE2D_DESC picture{};
    picture.Width = 2, picture.Height = 2, picture.MipLevels = 1, picture.ArraySize = 1;
    picture.Format = DXGI_FORMAT_R8G8B8A8_UNORM, picture.SampleDesc.Count = 1;
    picture.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The 8 is the row pitch: two texels of four bytes.
    const D3D11_SUBRESOURCE_DATA texels{kTexels, 8, 0};
    Check(FDevice->CreateTexture2D(&picture, &texels, &FPicture), "CreateTexture2D (picture)");
    Check(FDevice->CreateShaderResourceView(FPicture, nullptr, &FPictureView), "CreateShaderResourceView");
  }

  // Creates the programs and layouts once for the family, then builds new buffers for each case,
  // draws and compares.
  void Run(const TCode& code, const std::string& family, const std::vector<TLitCase>& cases) {
    TRef<ID3D11VertexShader> textureVs, litVs;
    TRef<ID3D11PixelShader> texturePs, litPs, litTexturedPs;
    Check(FDevice->CreateVertexShader(code.TextureVs.data(), code.TextureVs.size(), nullptr, &textureVs), "CreateVertexShader");
    Check(FDevice->CreatePixelShader(code.TexturePs.data(), code.TexturePs.size(), nullptr, &texturePs), "CreatePixelShader");
    Check(FDevice->CreateVertexShader(code.LitVs.data(), code.LitVs.size(), nullptr, &litVs), "CreateVertexShader");
    Check(FDevice->CreatePixelShader(code.LitPs.data(), code.LitPs.size(), nullptr, &litPs), "CreatePixelShader");
    Check(FDevice->CreatePixelShader(code.LitTexturedPs.data(), code.LitTexturedPs.size(), nullptr, &litTexturedPs),
          "CreatePixelShader");
    // Three floats of position: the input stage gives w = 1.
    const D3D11_INPUT_ELEMENT_DESC lit[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    // Keeps the explicit byte offset 24 for the coordinate, so the texture program reads the same
    // vertex buffer and just skips the normal.
    const D3D11_INPUT_ELEMENT_DESC texture[] = {lit[0], lit[2]};
    TRef<ID3D11InputLayout> litLayout, textureLayout;
    // The layout is checked against the input signature inside the vertex program, so it is
    // created with that program's own code.
    Check(FDevice->CreateInputLayout(lit, 3, code.LitVs.data(), code.LitVs.size(), &litLayout), "CreateInputLayout");
    Check(FDevice->CreateInputLayout(texture, 2, code.TextureVs.data(), code.TextureVs.size(), &textureLayout),
          "CreateInputLayout");

    for (const TLitCase& c : cases) {
      const TScene scene = MakeScene(c, false);
      TRef<ID3D11Buffer> vertices, litConstants, textureConstants;
      MakeBuffer(scene.Vertices.data(), UINT(sizeof(TVertex) * scene.Vertices.size()), D3D11_BIND_VERTEX_BUFFER, &vertices);
      // Constant buffers must be a multiple of 16 bytes; this one is 544 (34 rows) and the matrix
      // below is 64.
      MakeBuffer(scene.Constants, sizeof scene.Constants, D3D11_BIND_CONSTANT_BUFFER, &litConstants);
      MakeBuffer(scene.Matrix, sizeof scene.Matrix, D3D11_BIND_CONSTANT_BUFFER, &textureConstants);
      const std::string lights = " (" + std::to_string(c.Lights) + " lights)";
      // The texture programs use nothing from the lighting case, so one draw per family is enough.
      // The address test relies on the loop variable being a reference into cases.
      if (&c == &cases.front())
        Compare(family + " texture", Draw(textureVs, texturePs, textureLayout, textureConstants, vertices), scene.Texture, -1);
      Compare(family + " lit" + lights, Draw(litVs, litPs, litLayout, litConstants, vertices), scene.Lit, -1);
      Compare(family + " lit textured" + lights, Draw(litVs, litTexturedPs, litLayout, litConstants, vertices),
              scene.LitTextured, -1);
    }
  }

private:
  void MakeBuffer(const void* data, UINT bytes, UINT bind, ID3D11Buffer** buffer) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = bytes, desc.BindFlags = bind, desc.Usage = D3D11_USAGE_DEFAULT;
    const D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    Check(FDevice->CreateBuffer(&desc, &init, buffer), "CreateBuffer");
  }

  std::vector<float> Draw(ID3D11VertexShader* vs, ID3D11PixelShader* ps, ID3D11InputLayout* layout,
                          ID3D11Buffer* constants, ID3D11Buffer* vertices) {
    // Expected channels are all zero or more, so -1 cannot be confused with a drawn colour.
    const float clear[4] = {-1, -1, -1, -1};
    ID3D11RenderTargetView* targets[1] = {FTargetView};
    FContext->OMSetRenderTargets(1, targets, nullptr);
    FContext->ClearRenderTargetView(FTargetView, clear);
    const D3D11_VIEWPORT viewport{0, 0, kWidth, kHeight, 0, 1};
    FContext->RSSetViewports(1, &viewport);
    FContext->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    FContext->IASetInputLayout(layout);
    const UINT stride = sizeof(TVertex), offset = 0;
    ID3D11Buffer* streams[1] = {vertices};
    FContext->IASetVertexBuffers(0, 1, streams, &stride, &offset);
    FContext->VSSetShader(vs, nullptr, 0);
    FContext->PSSetShader(ps, nullptr, 0);
    ID3D11Buffer* buffers[1] = {constants};
    // Constants go to the vertex stage alone; the pixel programs get just the picture and the
    // sampler.
    FContext->VSSetConstantBuffers(0, 1, buffers);
    ID3D11ShaderResourceView* views[1] = {FPictureView};
    FContext->PSSetShaderResources(0, 1, views);
    ID3D11SamplerState* samplers[1] = {FSampler};
    FContext->PSSetSamplers(0, 1, samplers);
    FContext->Draw(kVertices, 0);
    // The CPU cannot map the render target itself, so the result goes through the staging copy;
    // Map then waits until the GPU has finished.
    FContext->CopyResource(FStaging, FTarget);
    D3D11_MAPPED_SUBRESOURCE mapped;
    Check(FContext->Map(FStaging, 0, D3D11_MAP_READ, 0, &mapped), "Map");
    std::vector<float> pixels(4 * kWidth * kHeight);
    // Copied row by row because the driver's RowPitch may be larger than the 128 bytes of eight
    // RGBA float pixels.
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&pixels[4 * kWidth * y], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch, 16 * kWidth);
    FContext->Unmap(FStaging, 0);
    return pixels;
  }

  // Members are destroyed in reverse order, so the device reference is let go last.
  TRef<ID3D11Device> FDevice;
  TRef<ID3D11DeviceContext> FContext;
  TRef<ID3D11Texture2D> FTarget, FStaging, FPicture;
  TRef<ID3D11RenderTargetView> FTargetView;
  TRef<ID3D11ShaderResourceView> FPictureView;
  TRef<ID3D11SamplerState> FSampler;
};

// ---- Direct3D 9 ----

// The hidden window a Direct3D 9 device needs; made first, destroyed last.
class TWindow {
public:
  TWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "shaderrun";
    // The result is not tested here; if the class is missing, CreateWindowA returns null and the
    // test below reports it.
    RegisterClassA(&windowClass);
    FHandle = CreateWindowA("shaderrun", "shaderrun", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                            windowClass.hInstance, nullptr);
    if (FHandle == nullptr) throw std::runtime_error("CreateWindow failed");
  }
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  ~TWindow() { DestroyWindow(FHandle); }
  HWND Handle() const { return FHandle; }

private:
  HWND FHandle = nullptr;
};

class TD3D9Runner {
public:
  TD3D9Runner() {
    *&FDirect3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (FDirect3D == nullptr) throw std::runtime_error("Direct3DCreate9 failed");
    D3DPRESENT_PARAMETERS present{};
    present.Windowed = TRUE, present.SwapEffect = D3DSWAPEFFECT_DISCARD, present.hDeviceWindow = FWindow.Handle();
    // Drawing goes to FTarget and nothing is presented, so this size has no bearing on the 8 x 8
    // results.
    present.BackBufferWidth = 64, present.BackBufferHeight = 64;
    Check(FDirect3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, FWindow.Handle(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &present, &FDevice),
          "CreateDevice");
    Check(FDevice->CreateRenderTarget(kWidth, kHeight, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0, FALSE, &FTarget, nullptr),
          "CreateRenderTarget");
    // GetRenderTargetData copies into a system-memory surface of the same size and format; the
    // target is created without lock access, so its pixels are read here.
    Check(FDevice->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A32B32G32R32F, D3DPOOL_SYSTEMMEM, &FCopy, nullptr),
          "CreateOffscreenPlainSurface");
    Check(FDevice->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &FPicture, nullptr), "CreateTexture");
    D3DLOCKED_RECT locked;
    Check(FPicture->LockRect(0, &locked, nullptr, 0), "LockRect");
    for (int i = 0; i < 4; ++i) {
      // Row i / 2 and column i % 2, stepping by the driver's pitch: texel 3 goes to locked.Pitch +
      // 4.
      uint8_t* to = static_cast<uint8_t*>(locked.pBits) + (i / 2) * locked.Pitch + 4 * (i % 2);
      const uint8_t* from = kTexels + 4 * i;
      to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];  // BGRA in memory
    }
    FPicture->UnlockRect(0);
  }

  void Run(const TCode& code, const std::vector<TLitCase>& cases) {
    TRef<IDirect3DVertexShader9> textureVs, litVs;
    TRef<IDirect3DPixelShader9> texturePs, litPs, litTexturedPs;
    Check(FDevice->CreateVertexShader(Tokens(code.TextureVs), &textureVs), "CreateVertexShader");
    Check(FDevice->CreatePixelShader(Tokens(code.TexturePs), &texturePs), "CreatePixelShader");
    Check(FDevice->CreateVertexShader(Tokens(code.LitVs), &litVs), "CreateVertexShader");
    Check(FDevice->CreatePixelShader(Tokens(code.LitPs), &litPs), "CreatePixelShader");
    Check(FDevice->CreatePixelShader(Tokens(code.LitTexturedPs), &litTexturedPs), "CreatePixelShader");
    const D3DVERTEXELEMENT9 lit[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                     {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                     D3DDECL_END()};
    const D3DVERTEXELEMENT9 texture[] = {lit[0], lit[2], D3DDECL_END()};
    TRef<IDirect3DVertexDeclaration9> litDeclaration, textureDeclaration;
    Check(FDevice->CreateVertexDeclaration(lit, &litDeclaration), "CreateVertexDeclaration");
    Check(FDevice->CreateVertexDeclaration(texture, &textureDeclaration), "CreateVertexDeclaration");

    for (const TLitCase& c : cases) {
      // Asks for whole-coordinate pixel centres; with the Direct3D 11 offset the points would land
      // on pixel corners.
      const TScene scene = MakeScene(c, true);
      // The registers of LightMaterial.vs.asm: the buffer's first 33 float4 rows as they are,
      // then the shininess and the opacity in registers of their own; the light count is the
      // loop's integer constant i0.
      float registers[35 * 4] = {};
      // Copies 528 bytes, rows 0 to 32, which end with the specular colour at floats 128 to 131.
      // Row 33 of the buffer is left out because its values are passed separately below.
      std::memcpy(registers, scene.Constants, 33 * 16);
      // Each value sits in the first component of its register, and the other three stay zero.
      registers[33 * 4] = scene.Constants[133], registers[34 * 4] = scene.Constants[134];
      const int lightCount[4] = {c.Lights, 0, 0, 0};
      const std::string lights = " (" + std::to_string(c.Lights) + " lights)";
      if (&c == &cases.front())
        Compare("DX9 texture", Draw(textureVs, texturePs, textureDeclaration, scene.Matrix, 4, scene), scene.Texture, kClear);
      Compare("DX9 lit" + lights, Draw(litVs, litPs, litDeclaration, registers, 35, scene, lightCount), scene.Lit, kClear);
      Compare("DX9 lit textured" + lights, Draw(litVs, litTexturedPs, litDeclaration, registers, 35, scene, lightCount),
              scene.LitTextured, kClear);
    }
  }

private:
  // A D3DCOLOR cannot say -1: the clear value is 128 / 255, which no expected pixel holds.
  static constexpr D3DCOLOR kClearColor = 0x80808080;
  // Must equal the float the device stores for 0x80, since Compare tests for it exactly. One value
  // serves all four channels because the clear colour repeats the same byte.
  static constexpr float kClear = 128 / 255.0f;

  // The Direct3D 9 creation calls take no length: the token stream marks its own end.
  static const DWORD* Tokens(const std::string& code) { return reinterpret_cast<const DWORD*>(code.data()); }

  // The registers argument counts float4 rows, 4 for the matrix and 35 for the lit program. The
  // texture program has no light loop, so its draw passes no integers.
  std::vector<float> Draw(IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps, IDirect3DVertexDeclaration9* declaration,
                          const float* constants, UINT registers, const TScene& scene, const int* integers = nullptr) {
    // Setting a render target resets the viewport, and Clear works within the viewport, so the
    // three calls must stay in this order.
    Check(FDevice->SetRenderTarget(0, FTarget), "SetRenderTarget");
    const D3DVIEWPORT9 viewport{0, 0, kWidth, kHeight, 0, 1};
    FDevice->SetViewport(&viewport);
    Check(FDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 1, 0), "Clear");
    FDevice->SetRenderState(D3DRS_ZENABLE, FALSE);
    FDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Blending would mix the colour with the clear value wherever alpha is below 1, as in the
    // half-opacity case.
    FDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Check(FDevice->BeginScene(), "BeginScene");
    FDevice->SetVertexDeclaration(declaration);
    FDevice->SetVertexShader(vs);
    FDevice->SetPixelShader(ps);
    Check(FDevice->SetVertexShaderConstantF(0, constants, registers), "SetVertexShaderConstantF");
    if (integers != nullptr) Check(FDevice->SetVertexShaderConstantI(0, integers, 1), "SetVertexShaderConstantI");
    FDevice->SetTexture(0, FPicture);
    for (D3DSAMPLERSTATETYPE filter : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
      FDevice->SetSamplerState(0, filter, D3DTEXF_LINEAR);
    FDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    FDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // Takes the points straight from memory, one primitive per vertex, so no vertex buffer is
    // needed.
    Check(FDevice->DrawPrimitiveUP(D3DPT_POINTLIST, UINT(scene.Vertices.size()), scene.Vertices.data(), sizeof(TVertex)),
          "DrawPrimitiveUP");
    Check(FDevice->EndScene(), "EndScene");
    // Comes after EndScene so that the finished draw is copied; the lock below then reads the
    // system-memory copy.
    Check(FDevice->GetRenderTargetData(FTarget, FCopy), "GetRenderTargetData");
    D3DLOCKED_RECT locked;
    Check(FCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY), "LockRect");
    std::vector<float> pixels(4 * kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&pixels[4 * kWidth * y], static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch, 16 * kWidth);
    FCopy->UnlockRect();
    return pixels;
  }

  TWindow FWindow;
  TRef<IDirect3D9> FDirect3D;
  TRef<IDirect3DDevice9> FDevice;
  TRef<IDirect3DSurface9> FTarget, FCopy;
  TRef<IDirect3DTexture9> FPicture;
};

}  // namespace

// Exit status 0 means that all draws matched, 1 that some differed, and 2 bad usage or a run that
// could not finish.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: shaderrun <root>\n");
    return 2;
  }
  // Three lights with the material's own values; all eight, half opacity, emissive past 1 and a
  // low exponent; none at all.
  const std::vector<TLitCase> cases = {
      {3, 1.0, {0, 0, 0}, {0.125, 0.125, 0.125}, {0.5, 0.5, 0.5}, {0.376, 0.376, 0.376}, 30},
      {8, 0.5, {0.44, 0, 0}, {0.125, 0.125, 0.125}, {0.8, 0.6, 0.4}, {0.376, 0.5, 0.6}, 2},
      {0, 1.0, {0.1, 0.2, 0.3}, {0.1, 0.1, 0.1}, {1, 1, 1}, {1, 1, 1}, 30},
  };
  try {
    TD3D11Runner d3d11;
    d3d11.Run(LoadCode(argv[1], "dx10"), "DX10", cases);
    d3d11.Run(LoadCode(argv[1], "dx11"), "DX11", cases);
    // Made after both Direct3D 11 families have run, so if this device cannot be created their
    // lines are already printed, though the total is not.
    TD3D9Runner d3d9;
    d3d9.Run(LoadCode(argv[1], "dx9"), cases);
  } catch (const std::exception& e) {
    fprintf(stderr, "shaderrun: %s\n", e.what());
    return 2;
  }
  // A full run makes 21 draws: for each of three families one texture draw, plus a plain and a
  // textured lit draw for each of three cases.
  printf("%d of %d draws differ\n", gFailures, gDraws);
  return gFailures == 0 ? 0 : 1;
}
