#include "gpu/ContextGL.h"

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Exceptions.h"
#include "core/Messaging.h"
#include "gpu/Bitmap.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace {

// Fixed attribute slots, bound before linking; slot 0 must be the position in a compatibility
// profile, where generic attribute 0 stands for the vertex.
constexpr GLuint kPositionSlot = 0;
constexpr GLuint kTexCoordSlot = 1;
constexpr GLuint kNormalSlot = 2;
constexpr int kMaxVectors = 64;  // largest uniform array written at once

GLuint MakeTexture(int width, int height, const void* pixels) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
#ifdef __EMSCRIPTEN__
  // WebGL 1 knows neither a level limit nor a row length (a texture without mipmaps sampled
  // linearly is complete without the limit), and takes only the unsized format.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
#else
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
#endif
  return name;
}

std::string InfoLog(GLuint object, bool program) {
  GLint length = 0;
  program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  std::string log(length > 0 ? length : 0, '\0');
  if (length > 0)
    program ? glGetProgramInfoLog(object, length, nullptr, log.data()) : glGetShaderInfoLog(object, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

std::vector<int32_t> UniformLocations(GLuint program, const TContextShaderSource& source) {
  std::vector<int32_t> locations;
  for (const TContextShaderVariable& variable : source.Variables)
    locations.push_back(glGetUniformLocation(program, ("_" + variable.Name).c_str()));
  return locations;
}

void BindAttribute(GLuint slot, bool used, int components, int offset, const uint8_t* base, int stride) {
  if (!used) return;
  if (offset >= 0) {
    glEnableVertexAttribArray(slot);
    glVertexAttribPointer(slot, components, GL_FLOAT, GL_FALSE, stride, base + offset);
  } else {
    glDisableVertexAttribArray(slot);
    glVertexAttrib4f(slot, 0, 0, 0, 1);
  }
}

}  // namespace

// ---- textures ----

class TTextureGL : public TTexture {
public:
  TTextureGL(TContextOpenGL* context, const TBitmap& bitmap)
      : TTexture(context, bitmap.Width(), bitmap.Height(), bitmap.Bits(), TContextOpenGL::kFragile) {
    context->FTextures.push_back(this);
    Upload(bitmap.Bits());
  }
  ~TTextureGL() override {
    if (auto* context = static_cast<TContextOpenGL*>(Context())) {
      context->ForgetTexture(this);
      DetachFromContext();
    }
  }

protected:
  uint32_t CreateResource(const uint8_t* pixels) override { return MakeTexture(Width(), Height(), pixels); }
  void ReleaseResource(uint32_t handle) override {
    GLuint name = handle;
    glDeleteTextures(1, &name);
  }
};

// ---- context ----

#ifdef __EMSCRIPTEN__
TContextOpenGL::TContextOpenGL() {
  // WebGL 1 or 2; the browser's own clip space (-1 to 1) stays.
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version == nullptr) throw EInvalidOperation("WebGL is required");
  // 32-bit indices: WebGL 2 has them, WebGL 1 through an extension the context enabled when it
  // has it; without it indices go as 16 bits, which every mesh here fits.
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  FIndices32 = std::string(version).rfind("OpenGL ES 3", 0) == 0 ||
               (extensions != nullptr && std::strstr(extensions, "OES_element_index_uint") != nullptr);
  FPrograms.reserve(8);
}
#else
TContextOpenGL::TContextOpenGL() {
  if (epoxy_gl_version() < 21) throw EInvalidOperation("OpenGL 2.1 is required");
  FDepthZeroToOne = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
  FPrograms.reserve(8);
}
#endif

TContextOpenGL::~TContextOpenGL() {
  // Textures may outlive the context (their owners free them later): leave them as shells.
  for (TTextureGL* texture : std::vector<TTextureGL*>(FTextures)) texture->DetachFromContext();
  FTextures.clear();
  ReleaseObjects();
}

void TContextOpenGL::SetSize(int width, int height) {
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  glViewport(0, 0, FWidth, FHeight);
}

void TContextOpenGL::Clear(TAlphaColor color, float depth) {
  SetFrameStates();
  glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
               (color >> 24) / 255.0f);
#ifdef __EMSCRIPTEN__
  glClearDepthf(depth);
#else
  glClearDepth(depth);
#endif
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void TContextOpenGL::SetFrameStates() {
  glViewport(0, 0, FWidth, FHeight);
  // Our projections map depth to 0 at the near plane and 1 at the far one. GL's own clip space
  // runs from -1; where the driver can take 0 to 1 instead, the near plane clips as intended
  // and the whole depth range is used. Elsewhere depth still orders right, over half the range.
#ifndef __EMSCRIPTEN__
  if (FDepthZeroToOne) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
#endif
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  // Our projections keep the screen's up as +y in clip space, so GL's window orientation
  // matches the screen: a face clockwise on screen is clockwise to GL as well.
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  GLint sampleBuffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  FMultisampled = sampleBuffers > 0;
#ifndef __EMSCRIPTEN__
  // WebGL multisamples whenever its framebuffer has samples; draws there come from buffers.
  FMultisampled ? glEnable(GL_MULTISAMPLE) : glDisable(GL_MULTISAMPLE);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
#endif
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// ---- programs ----

const TContextShaderSource& TContextOpenGL::SourceFor(TContextShader* shader) const {
  const TContextShaderSource* source = shader->FindSource(ShaderArch());
  if (source == nullptr) throw ECannotFindShader(Format(Msg::CannotFindShader, {shader->Name()}));
  return *source;
}

uint32_t TContextOpenGL::ShaderObject(TContextShader* shader, const TContextShaderSource& source) {
  for (const TShaderObject& made : FShaderObjects)
    if (made.Shader == shader) return made.Object;
  GLuint object = glCreateShader(shader->Kind() == TContextShaderKind::VertexShader ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
#ifdef __EMSCRIPTEN__
  // GLSL ES wants a default precision for floats in fragment programs; the registered text
  // follows unchanged.
  static const char kPrecision[] =
      "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n";
  const GLchar* texts[2] = {kPrecision, reinterpret_cast<const GLchar*>(source.Code.data())};
  const GLint lengths[2] = {static_cast<GLint>(sizeof(kPrecision) - 1), static_cast<GLint>(source.Code.size())};
  glShaderSource(object, 2, texts, lengths);
#else
  const GLchar* text = reinterpret_cast<const GLchar*>(source.Code.data());
  GLint length = static_cast<GLint>(source.Code.size());
  glShaderSource(object, 1, &text, &length);
#endif
  glCompileShader(object);
  GLint compiled = GL_FALSE;
  glGetShaderiv(object, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    std::string log = InfoLog(object, false);
    glDeleteShader(object);
    throw EInvalidOperation(Format("Cannot compile the shader '%s': %s", {shader->Name(), log}));
  }
  FShaderObjects.push_back({shader, object});
  return object;
}

bool TContextOpenGL::HoldsProgram(const TContextShader* shader) const {
  return std::any_of(FShaderObjects.begin(), FShaderObjects.end(),
                     [&](const TShaderObject& made) { return made.Shader == shader; });
}

void TContextOpenGL::Link(TProgram& program, uint32_t vertexObject, uint32_t pixelObject) {
  GLuint object = glCreateProgram();
  glAttachShader(object, vertexObject);
  glAttachShader(object, pixelObject);
  glBindAttribLocation(object, kPositionSlot, "a_Position");
  glBindAttribLocation(object, kTexCoordSlot, "a_TexCoord0");
  glBindAttribLocation(object, kNormalSlot, "a_Normal");
  glLinkProgram(object);
  GLint linked = GL_FALSE;
  glGetProgramiv(object, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    std::string log = InfoLog(object, true);
    glDeleteProgram(object);
    throw EInvalidOperation(Format("Cannot link the shaders '%s' and '%s': %s",
                                   {program.Vertex->Name(), program.Pixel->Name(), log}));
  }
  program.Object = object;
  program.HasPosition = glGetAttribLocation(object, "a_Position") >= 0;
  program.HasTexCoord = glGetAttribLocation(object, "a_TexCoord0") >= 0;
  program.HasNormal = glGetAttribLocation(object, "a_Normal") >= 0;
  program.VertexUniforms = UniformLocations(object, *program.VertexSource);
  program.PixelUniforms = UniformLocations(object, *program.PixelSource);
}

void TContextOpenGL::SetShaders(TContextShader* vertexShader, TContextShader* pixelShader) {
  FCurrent = -1;
  if (vertexShader == nullptr || pixelShader == nullptr) {
    glUseProgram(0);
    return;
  }
  // The vertex program is looked up first, so its name is the one a failure reports.
  const TContextShaderSource& vertexSource = SourceFor(vertexShader);
  const TContextShaderSource& pixelSource = SourceFor(pixelShader);
  const uint32_t vertexObject = ShaderObject(vertexShader, vertexSource);
  const uint32_t pixelObject = ShaderObject(pixelShader, pixelSource);

  auto found = std::find_if(FPrograms.begin(), FPrograms.end(), [&](const TProgram& p) {
    return p.Vertex == vertexShader && p.Pixel == pixelShader;
  });
  if (found == FPrograms.end()) {
    FPrograms.push_back(TProgram{vertexShader, pixelShader, &vertexSource, &pixelSource, 0, false, false, false, {}, {}});
    found = FPrograms.end() - 1;
  }
  if (found->Object == 0) Link(*found, vertexObject, pixelObject);
  FCurrent = static_cast<int>(found - FPrograms.begin());
  glUseProgram(found->Object);
}

int32_t TContextOpenGL::FindUniform(const std::string& name, bool texture,
                                    const TContextShaderVariable*& variable) const {
  variable = nullptr;
  if (FCurrent < 0) return -1;
  const TProgram& program = FPrograms[FCurrent];
  TShaderVariableRef ref = FindShaderVariable(program.VertexSource, program.PixelSource, name, texture);
  if (ref.Variable == nullptr) return -1;
  variable = ref.Variable;
  const auto& locations = ref.Program == TContextShaderKind::VertexShader ? program.VertexUniforms : program.PixelUniforms;
  return locations[ref.Position];
}

void TContextOpenGL::SetShaderVariable(const std::string& name, const TMatrix3D& matrix) {
  const TContextShaderVariable* variable;
  GLint location = FindUniform(name, false, variable);
  if (location < 0 || (variable->Kind != TContextShaderVariableKind::Matrix &&
                       variable->Kind != TContextShaderVariableKind::Vector))
    return;
  // The programs compute (S0.p, S1.p, S2.p, S3.p); for that to be the row vector p times the
  // matrix, element j holds the matrix's column j.
  GLfloat columns[4][4];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) columns[j][i] = matrix.M[i][j];
  GLsizei count = variable->Size > 0 ? std::min(variable->Size, 4) : 4;
  glUniform4fv(location, count, &columns[0][0]);
}

void TContextOpenGL::SetShaderVariable(const std::string& name, const TVector3D* vectors, int count) {
  const TContextShaderVariable* variable;
  GLint location = FindUniform(name, false, variable);
  if (location < 0 || vectors == nullptr || count <= 0) return;
  int n = std::min({count, std::max(variable->Size, 1), kMaxVectors});
  if (variable->Kind == TContextShaderVariableKind::Integer) {
    GLint numbers[kMaxVectors];
    for (int i = 0; i < n; ++i) numbers[i] = ShaderInteger(vectors[i]);
    glUniform1iv(location, n, numbers);
    return;
  }
  GLfloat values[kMaxVectors * 4];
  int width = 4;
  switch (variable->Kind) {
    case TContextShaderVariableKind::Float: width = 1; break;
    case TContextShaderVariableKind::Float2: width = 2; break;
    case TContextShaderVariableKind::Float3: width = 3; break;
    default: width = 4; break;
  }
  for (int i = 0; i < n; ++i) {
    const GLfloat all[4] = {vectors[i].X, vectors[i].Y, vectors[i].Z, vectors[i].W};
    std::copy(all, all + width, values + i * width);
  }
  switch (width) {
    case 1: glUniform1fv(location, n, values); break;
    case 2: glUniform2fv(location, n, values); break;
    case 3: glUniform3fv(location, n, values); break;
    default: glUniform4fv(location, n, values); break;
  }
}

void TContextOpenGL::SetShaderVariable(const std::string& name, TTexture* texture) {
  const TContextShaderVariable* variable;
  GLint location = FindUniform(name, true, variable);
  if (location < 0) return;
  GLint unit = std::clamp(variable->Index, 0, 7);
  // An empty texture, or one this context did not make, samples as transparent black.
  GLuint handle = texture != nullptr && texture->Context() == this ? texture->Handle() : 0;
  if (handle == 0) handle = TransparentTexture();
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, handle);
  glUniform1i(location, unit);
}

// ---- start-up preparation ----

bool TContextOpenGL::BeginPreparation(int width, int height) {
  // Filling the whole frame would cost time and build nothing more.
  constexpr int kCorner = 16;
  SetSize(std::min(width, kCorner), std::min(height, kCorner));
  SetFrameStates();
  return true;
}

void TContextOpenGL::EndPreparation() {
  // Waits for the draws themselves too, which a software driver runs on threads of its own.
  glFinish();
}

// ---- textures ----

TTexture* TContextOpenGL::BitmapToTexture(const TBitmap& bitmap) { return new TTextureGL(this, bitmap); }

uint32_t TContextOpenGL::TransparentTexture() {
  static const uint8_t kTransparentBlack[4] = {0, 0, 0, 0};
  if (FTransparent == 0) FTransparent = MakeTexture(1, 1, kTransparentBlack);
  return FTransparent;
}

void TContextOpenGL::ForgetTexture(TTextureGL* texture) {
  FTextures.erase(std::remove(FTextures.begin(), FTextures.end(), texture), FTextures.end());
}

// ---- drawing ----

void TContextOpenGL::DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                                     const uint32_t* indices, int indexCount) {
  if (FCurrent < 0) return;
  const TProgram& program = FPrograms[FCurrent];
  if (!program.HasPosition || format.PositionOffset < 0) return;
#ifdef __EMSCRIPTEN__
  // WebGL draws only from buffers: the vertices and indices go into two streamed ones.
  if (FVertexBuffer == 0) glGenBuffers(1, &FVertexBuffer);
  if (FIndexBuffer == 0) glGenBuffers(1, &FIndexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, FVertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount) * format.Stride, vertices, GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FIndexBuffer);
  GLenum indexType = GL_UNSIGNED_INT;
  if (FIndices32) {
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount) * 4, indices, GL_STREAM_DRAW);
  } else {
    if (vertexCount > 65536) return;  // beyond 16-bit indices: nothing this context can draw
    FIndices16.assign(indices, indices + indexCount);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount) * 2, FIndices16.data(), GL_STREAM_DRAW);
    indexType = GL_UNSIGNED_SHORT;
  }
  const uint8_t* base = nullptr;  // offsets into the bound buffer
  BindAttribute(kPositionSlot, true, 3, format.PositionOffset, base, format.Stride);
  BindAttribute(kTexCoordSlot, program.HasTexCoord, 2, format.TexCoordOffset, base, format.Stride);
  BindAttribute(kNormalSlot, program.HasNormal, 3, format.NormalOffset, base, format.Stride);
  glDrawElements(GL_TRIANGLES, indexCount, indexType, nullptr);
#else
  const auto* base = static_cast<const uint8_t*>(vertices);
  BindAttribute(kPositionSlot, true, 3, format.PositionOffset, base, format.Stride);
  BindAttribute(kTexCoordSlot, program.HasTexCoord, 2, format.TexCoordOffset, base, format.Stride);
  BindAttribute(kNormalSlot, program.HasNormal, 3, format.NormalOffset, base, format.Stride);
  glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, indices);
#endif
}

// ---- lost and reset ----

void TContextOpenGL::ReleaseObjects() {
  for (TProgram& program : FPrograms)
    if (program.Object != 0) glDeleteProgram(program.Object);
  FPrograms.clear();
  FCurrent = -1;
  for (const TShaderObject& made : FShaderObjects) glDeleteShader(made.Object);
  FShaderObjects.clear();
  if (FTransparent != 0) glDeleteTextures(1, &FTransparent);
  FTransparent = 0;
  if (FVertexBuffer != 0) glDeleteBuffers(1, &FVertexBuffer);
  if (FIndexBuffer != 0) glDeleteBuffers(1, &FIndexBuffer);
  FVertexBuffer = FIndexBuffer = 0;
  glUseProgram(0);
}

void TContextOpenGL::AnnounceContextLost() {
  TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextLostMessage());
  ReleaseObjects();
}

void TContextOpenGL::AnnounceContextReset() {
  TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextResetMessage());
}
