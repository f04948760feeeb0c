// The texture material source and material without a GPU: pictures, programs, ownership.
#include <gtest/gtest.h>

#include "SimpleTextureMaterialSourceU.h"
#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"
#include "core/Messaging.h"
#include "gpu/Bitmap.h"
#include "gpu/Shaders.h"

namespace {

// Checks texture material sources with no GPU context. Each test names a picture on a source, then
// reads the result back through the source's material, with known picture sizes (1920 x 1200, 858
// x 420, 512 wide) telling which picture is held. Later tests check the shader programs the
// materials share, loading from a stored window definition, and the message subscriptions that
// must end with the sources. The reference returned here points into the material, so it is good
// only while the source lives.
const TBitmap& BitmapOf(TSimpleTextureMaterialSource* source) {
  return *static_cast<TSimpleTextureMaterial*>(source->Material())->Bitmap();
}

// Every test gets a fresh fixture, so no source or picture carries over from one test to the next.
class MaterialSourceTest : public ::testing::Test {
protected:
  // Owns the sources made by NewSource and frees them with the fixture, so the tests delete none
  // of those themselves.
  TComponent Owner{nullptr};
  TSimpleTextureMaterialSource* NewSource() { return New<TSimpleTextureMaterialSource>(&Owner); }
};

TEST_F(MaterialSourceTest, NamingAPictureDecodesItAtOnce) {
  TSimpleTextureMaterialSource* source = NewSource();
  EXPECT_EQ(source->ImageResName(), "");
  // A new source already has a material with a bitmap, merely an empty one, so BitmapOf can
  // dereference it before any picture is named.
  EXPECT_TRUE(BitmapOf(source).IsEmpty());
  // BitmapOf and the later tests use an unchecked static_cast to this type; this is the check that
  // the cast is right.
  ASSERT_NE(dynamic_cast<TSimpleTextureMaterial*>(source->Material()), nullptr);

  source->SetImageResName("jpgbackground");
  EXPECT_EQ(source->ImageResName(), "jpgbackground");
  EXPECT_EQ(BitmapOf(source).Width(), 1920);
  EXPECT_EQ(BitmapOf(source).Height(), 1200);

  // Any letter case names the same picture; a picture's name says nothing of its format.
  source->SetImageResName("PngFlash");
  EXPECT_EQ(BitmapOf(source).Width(), 512);
  // An empty name keeps the picture, though it is remembered.
  source->SetImageResName("");
  EXPECT_EQ(source->ImageResName(), "");
  EXPECT_EQ(BitmapOf(source).Width(), 512);
}

TEST_F(MaterialSourceTest, TheSameNameTwiceDecodesTwice) {
  TSimpleTextureMaterialSource* source = NewSource();
  source->SetImageResName("ducktexture");
  // Spoil the decoded picture: only a second decode can bring it back.
  auto* material = static_cast<TSimpleTextureMaterial*>(source->Material());
  // Kept by value, since the next load overwrites the pixel it came from.
  const TAlphaColor corner = material->Bitmap()->Pixel(100, 300);
  TMemoryStream nothing;
  // An empty stream clears the pixels but keeps the 858 x 420 size, so reading (100, 300) below is
  // still in range. The const_cast is needed because the material hands out its bitmap as const.
  const_cast<TBitmap*>(material->Bitmap())->LoadFromStream(nothing);
  // Shows that the pixel really changed; otherwise the final comparison would pass without a
  // second decode.
  ASSERT_NE(material->Bitmap()->Pixel(100, 300), corner);
  source->SetImageResName("ducktexture");
  EXPECT_EQ(material->Bitmap()->Pixel(100, 300), corner);
}

// Covers the two ways a load fails: the name has no resource, or the resource is there but does
// not decode.
TEST_F(MaterialSourceTest, FailedLoadsRaiseAndKeepThePreviousPicture) {
  struct TCase {
    const char* Name;
    const char* Class;
    const char* Message;
  };
  const TCase cases[] = {
      {"NoSuchPicture", "EResNotFound", "Resource NoSuchPicture not found"},
      {"notapicture", "EBitmapLoadingFailed", "Loading bitmap failed."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new source for each case, so the picture loaded at the end of one case cannot hide a
    // failure in the next.
    TSimpleTextureMaterialSource* source = NewSource();
    source->SetImageResName("pngflash");
    try {
      source->SetImageResName(c.Name);
      // Records the failure without leaving the test, so the checks after the try block still run.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The handler catches the base class, so the exact class is compared by name.
      EXPECT_STREQ(e.ClassName(), c.Class);
      EXPECT_EQ(e.Message(), c.Message);
    }
    // The width alone proves little, as a cleared bitmap keeps its size. The pixel check settles
    // it: the top byte is alpha, which a cleared pixel would give as 0.
    EXPECT_EQ(BitmapOf(source).Width(), 512);
    EXPECT_GT(BitmapOf(source).Pixel(256, 256) >> 24, 240u);  // still the flash's core
    // The source stays usable.
    source->SetImageResName("ducktexture");
    EXPECT_EQ(BitmapOf(source).Width(), 858);
  }
}

TEST_F(MaterialSourceTest, AZeroBytePictureClearsButKeepsTheSize) {
  TSimpleTextureMaterialSource* fresh = NewSource();
  fresh->SetImageResName("emptypicture");
  // With no earlier picture there is no size to keep, so the bitmap stays empty.
  EXPECT_TRUE(BitmapOf(fresh).IsEmpty());

  TSimpleTextureMaterialSource* used = NewSource();
  used->SetImageResName("ducktexture");
  used->SetImageResName("emptypicture");
  EXPECT_EQ(BitmapOf(used).Width(), 858);
  EXPECT_EQ(BitmapOf(used).Height(), 420);
  // Zero is transparent black: the duck's pixels are gone although its size remains.
  EXPECT_EQ(BitmapOf(used).Pixel(400, 300), 0u);
}

TEST_F(MaterialSourceTest, OnlyTheProjectionMatrixIsNamed) {
  TMaterial* material = NewSource()->Material();
  // The name must match the vertex program's matrix variable, which the registration test below
  // checks under the same spelling.
  EXPECT_EQ(material->GetMaterialProperty(TMaterial::TProperty::ModelViewProjection), "g_mWorldViewProjection");
  EXPECT_EQ(material->GetMaterialProperty(TMaterial::TProperty::ModelView), "");
  EXPECT_EQ(material->GetMaterialProperty(TMaterial::TProperty::ModelViewInverseTranspose), "");
}

TEST_F(MaterialSourceTest, EveryMaterialSharesOneRegisteredPairOfPrograms) {
  std::vector<TSimpleTextureMaterial*> materials;
  for (int i = 0; i < 4; ++i) materials.push_back(static_cast<TSimpleTextureMaterial*>(NewSource()->Material()));
  // Counted after four materials exist, so whatever the first one registers is already included
  // and the fifth must add nothing.
  const int programs = TShaderManager::ShaderCount();
  materials.push_back(static_cast<TSimpleTextureMaterial*>(NewSource()->Material()));
  EXPECT_EQ(TShaderManager::ShaderCount(), programs);
  for (TSimpleTextureMaterial* m : materials) {
    EXPECT_EQ(m->VertexShader(), materials[0]->VertexShader());
    EXPECT_EQ(m->PixelShader(), materials[0]->PixelShader());
  }
  // Guards against both accessors returning the same program, which the loop above would not
  // notice.
  EXPECT_NE(materials[0]->VertexShader(), materials[0]->PixelShader());
}

// The programs as registered: names, kinds, the exact texts and each variant's one variable.
TEST_F(MaterialSourceTest, TheProgramsAreRegisteredWithTheirTextsAndVariables) {
  auto* material = static_cast<TSimpleTextureMaterial*>(NewSource()->Material());
  struct TProgramCase {
    TContextShader* Program;
    const char* Name;
    TContextShaderKind Kind;
    size_t SourceLength;
    size_t GlslLength;
    const char* Variable;
    TContextShaderVariableKind VariableKind;
    // Counted in vec4 elements for the matrix, hence 4 and not 64 bytes; 0 for a texture.
    int32_t GlslSize;
  };
  const TProgramCase cases[] = {
      {material->VertexShader(), "SimpleTextureDX.vs", TContextShaderKind::VertexShader, 470, 613,
       "g_mWorldViewProjection", TContextShaderVariableKind::Matrix, 4},
      {material->PixelShader(), "SimpleTextureDX.ps", TContextShaderKind::PixelShader, 255, 180, "g_txDiffuse",
       TContextShaderVariableKind::Texture, 0},
  };
  for (const TProgramCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Program->Name(), c.Name);
    EXPECT_EQ(c.Program->Kind(), c.Kind);
    // The length pins the text cheaply: a changed line ending or a lost character shows up here.
    EXPECT_EQ(c.Program->OriginalSource().size(), c.SourceLength);
    const TContextShaderSource* glsl = c.Program->FindSource(TContextShaderArch::GLSL);
    ASSERT_NE(glsl, nullptr);
    EXPECT_EQ(glsl->Code.size(), c.GlslLength);
    // An assertion, because Variables[0] is read next and must exist.
    ASSERT_EQ(glsl->Variables.size(), 1u);
    EXPECT_EQ(glsl->Variables[0].Name, c.Variable);
    EXPECT_EQ(glsl->Variables[0].Kind, c.VariableKind);
    EXPECT_EQ(glsl->Variables[0].Index, 0);
    EXPECT_EQ(glsl->Variables[0].Size, c.GlslSize);
    // Every variant lists exactly one variable, and the variants come in back-end order.
    for (const TContextShaderSource& variant : c.Program->Sources()) EXPECT_EQ(variant.Variables.size(), 1u);
    EXPECT_EQ(c.Program->Sources().back().Arch, TContextShaderArch::GLSL);
  }
  // Lines joined by CR LF; the fragment text ends with "} " and CR LF, the others without one.
  const auto& vs = material->VertexShader()->FindSource(TContextShaderArch::GLSL)->Code;
  const auto& ps = material->PixelShader()->FindSource(TContextShaderArch::GLSL)->Code;
  // The declaration is 27 characters, and CR LF makes 29.
  EXPECT_EQ(std::string(vs.begin(), vs.begin() + 29), "attribute vec2 a_TexCoord0;\r\n");
  EXPECT_EQ(std::string(vs.end() - 4, vs.end()), ";\r\n}");
  EXPECT_EQ(std::string(ps.end() - 4, ps.end()), "} \r\n");
  const std::string& hlsl = material->VertexShader()->OriginalSource();
  EXPECT_NE(hlsl.find("\tmatrix\t\tg_mWorldViewProjection\t: packoffset( c0 );\r\n"), std::string::npos);
  EXPECT_EQ(hlsl.back(), '}');
}

// A window definition naming texture material sources, stored and read back as the platform
// reads a window: the class is known to the streams and ImageResName decodes at once.
TEST_F(MaterialSourceTest, AStoredDefinitionNamesSourcesAndTheirPictures) {
  // Writes a form with two sources to a stream and reads it back with Owner as the owner.
  // BackgroundMat comes first and has a good picture in every case; only OtherMat's value varies.
  auto load = [&](const TPropValue& name) {
    const TStoredComponent definition{
        "TForm3D",
        "frmTest",
        {},
        {{"TSimpleTextureMaterialSource", "BackgroundMat", {{"ImageResName", TPropValue::String("jpgbackground")}}, {}},
         {"TSimpleTextureMaterialSource", "OtherMat", {{"ImageResName", name}}, {}}}};
    TMemoryStream stored;
    WriteComponentRecord(stored, definition);
    TCustomMemoryStream in(stored.Bytes().data(), stored.Bytes().size());
    TReader(&Owner, nullptr).LoadRoot(ReadComponentRecord(in));
  };
  const struct {
    const char* Label;
    TPropValue Name;
    // Picture errors arrive with their own text, while a value of the wrong type is reported with
    // the component and property it was meant for.
    const char* Message;  // empty: loads
    int Width;            // of OtherMat's picture
  } cases[] = {
      {"a picture", TPropValue::String("PngFlash"), "", 512},
      {"an identifier", TPropValue::Ident("ducktexture"), "", 858},
      {"the empty name", TPropValue::String(""), "", 0},
      {"a missing picture", TPropValue::String("NoSuchPicture"), "Resource NoSuchPicture not found", 0},
      {"not a picture", TPropValue::String("notapicture"), "Loading bitmap failed.", 0},
      {"a number", TPropValue::Integer(7), "Error reading OtherMat.ImageResName: Invalid property value: string expected", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    while (Owner.ComponentCount() > 0) delete Owner.Components(0);
    // Stays empty when the load succeeds, which is what an empty Message in the table expects.
    std::string message;
    try {
      load(c.Name);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.Message);
    // Looked up after failed loads too: the components read so far stay with Owner, which is why
    // each round starts by deleting them.
    auto* background = dynamic_cast<TSimpleTextureMaterialSource*>(Owner.FindComponent("BackgroundMat"));
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->ImageResName(), "jpgbackground");
    EXPECT_EQ(BitmapOf(background).Width(), 1920);
    auto* other = dynamic_cast<TSimpleTextureMaterialSource*>(Owner.FindComponent("OtherMat"));
    ASSERT_NE(other, nullptr);
    // A failed load leaves 0 here, as OtherMat had no earlier picture to keep.
    EXPECT_EQ(BitmapOf(other).Width(), c.Width);
    if (c.Message[0] == '\0') {
      // Str holds the text of both a string and an identifier, so one comparison serves both.
      EXPECT_EQ(other->ImageResName(), c.Name.Str);
    }
  }
}

TEST_F(MaterialSourceTest, FreeingTheOwnerEndsEverySubscription) {
  TMessageManager& manager = TMessageManager::DefaultManager();
  // A baseline rather than zero, since the manager is shared by the whole process and may have
  // other subscribers.
  const size_t before = manager.SubscriberCount();
  {
    // Lives in its own block, so the four sources are freed before the count is taken again.
    TComponent owner(nullptr);
    for (int i = 0; i < 4; ++i) New<TSimpleTextureMaterialSource>(&owner)->SetImageResName("pngflash");
    EXPECT_EQ(manager.SubscriberCount(), before + 4);
    // A reset while they live reaches them and changes nothing.
    manager.SendMessage(nullptr, TContextResetMessage());
  }
  EXPECT_EQ(manager.SubscriberCount(), before);
  manager.SendMessage(nullptr, TContextResetMessage());  // reaches no freed source
}

}  // namespace
