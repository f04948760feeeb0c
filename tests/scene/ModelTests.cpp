// The model's stored data: mesh records and their geometry, well formed and not.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "SceneFixtures.h"
#include "core/Exceptions.h"
#include "core/Streams.h"

namespace {

// Builds a model's stored data in memory, reads it into a model and checks the meshes that result.
// The data is made in layers: Geometry lays out vertices and indices, MeshRecord wraps them in a
// component record, and ModelData puts the mesh count in front of the records. The fixture's Read
// then applies the bytes as the model's Data property. The malformed cases each damage one of
// these layers, and the last test reads the duck from an asset file instead.
void PutInt32(std::vector<uint8_t>& out, int32_t value) {
  // Low byte first: 258 becomes 02 01 00 00. The unsigned cast makes the shift well defined for
  // negative values, so -1 becomes four FF bytes.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// Geometry as stored: vertex count, 56-byte records (vertex k at (k, 2k, 3k), uv (k/10, 1)),
// index count, indices.
std::vector<uint8_t> Geometry(int vertices, const std::vector<uint32_t>& indices) {
  std::vector<uint8_t> out;
  PutInt32(out, vertices);
  // A negative count writes no records but is still stored as given, which one malformed case
  // relies on.
  for (int k = 0; k < vertices; ++k) {
    // Position, normal and texture coordinate take the first 8 floats; the other 6 are
    // zero-filled, making 14 x 4 = 56 bytes. Vertex 2 is at (2, 4, 6) with u = 0.2.
    float record[14] = {float(k), float(2 * k), float(3 * k), 0, 0, -1, k / 10.0f, 1};
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    out.insert(out.end(), bytes, bytes + sizeof record);
  }
  PutInt32(out, static_cast<int32_t>(indices.size()));
  for (uint32_t index : indices) PutInt32(out, static_cast<int32_t>(index));
  return out;
}

// The material reference names the scene and source set up by ModelTest, so it resolves only
// against a scene with those names. Another className shows what the model does with a foreign
// class.
TStoredComponent MeshRecord(std::vector<uint8_t> geometry, const std::string& className = "TMesh") {
  return {className,
          "",
          {{"Locked", TPropValue::Boolean(true)},
           Float("Width", 1),
           Float("Height", 1),
           Float("Depth", 1),
           {"HitTest", TPropValue::Boolean(false)},
           {"Data.Mesh", TPropValue::Binary(std::move(geometry))},
           {"MaterialSource", TPropValue::Ident("frmShootingRange.DuckModelMat02")}},
          {}};
}

// A negative count means the real number of meshes; any other value is stored as it is, so the
// header can disagree with the records that follow.
std::vector<uint8_t> ModelData(const std::vector<TStoredComponent>& meshes, int count = -1) {
  TMemoryStream stream;
  uint16_t n = static_cast<uint16_t>(count < 0 ? meshes.size() : count);
  // Two bytes, low one first: 2 meshes give 02 00.
  uint8_t head[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  stream.WriteBuffer(head, 2);
  for (const auto& mesh : meshes) WriteComponentRecord(stream, mesh);
  return stream.Bytes();
}

class ModelTest : public ::testing::Test {
protected:
  // Both names must be set before a test calls Read, because the stored records find their
  // material through them.
  void SetUp() override {
    scene = std::make_unique<TCountingScene>(nullptr);
    scene->SetName("frmShootingRange");
    material = New<TTestMaterialSource>(scene.get());
    material->SetName("DuckModelMat02");
    model = New<TModel3D>(scene.get());
    scene->AddObject(model);
  }
  void Read(const std::vector<uint8_t>& data) {
    ApplyStored(scene.get(), model, {{"Data", TPropValue::Binary(data)}});
  }
  // Owns the material and the model, so the two plain pointers below are valid for as long as the
  // scene is.
  std::unique_ptr<TCountingScene> scene;
  TMaterialSource* material = nullptr;
  TModel3D* model = nullptr;
};

TEST_F(ModelTest, ReadsMeshesWithGeometryFlagsAndMaterialReference) {
  std::vector<uint8_t> geometry = Geometry(3, {0, 1, 2, 2, 1, 0});
  Read(ModelData({MeshRecord(geometry), MeshRecord(Geometry(4, {3, 2, 1}), "TSomethingElse")}));

  ASSERT_EQ(model->MeshCollection().size(), 2u);
  EXPECT_EQ(model->Children().size(), 2u);
  const TMesh* mesh = model->MeshCollection()[0];
  // The record said TSomethingElse, yet the model makes a TMesh: the stored class name does not
  // choose the class.
  EXPECT_STREQ(model->MeshCollection()[1]->ClassName(), "TMesh");
  EXPECT_EQ(model->MeshCollection()[1]->VertexCount(), 4);
  EXPECT_EQ(mesh->VertexCount(), 3);
  EXPECT_EQ(mesh->Indices(), (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
  // The records are kept byte for byte, and drawn with the stored layout.
  EXPECT_EQ(0, std::memcmp(mesh->VertexData().data(), geometry.data() + 4, 3 * 56));
  TGeometryView view = mesh->Geometry();
  EXPECT_EQ(view.Format.Stride, 56);
  EXPECT_EQ(view.Format.NormalOffset, 12);
  EXPECT_EQ(view.Format.TexCoordOffset, 24);
  float u;
  // Byte 2 x 56 + 24 = 136 is u of vertex 2, stored as 2 / 10. Copying the bytes avoids reading a
  // float through a byte pointer.
  std::memcpy(&u, static_cast<const uint8_t*>(view.Vertices) + 2 * 56 + 24, 4);
  EXPECT_FLOAT_EQ(u, 0.2f);

  EXPECT_FALSE(mesh->HitTest());
  EXPECT_TRUE(mesh->Locked());
  EXPECT_EQ(mesh->Parent(), model);
  EXPECT_EQ(mesh->Scene(), scene.get());
  EXPECT_EQ(mesh->MaterialSource(), material);
  EXPECT_EQ(mesh->Width(), 1);
}

TEST_F(ModelTest, NewDataReplacesTheMeshesAndZeroMeshesIsAnEmptyModel) {
  Read(ModelData({MeshRecord(Geometry(3, {0, 1, 2}))}));
  ASSERT_EQ(model->MeshCollection().size(), 1u);
  // The data is just the two zero bytes of the count, which is valid and not an error.
  Read(ModelData({}));
  EXPECT_TRUE(model->MeshCollection().empty());
  EXPECT_TRUE(model->Children().empty());
  EXPECT_EQ(model->ComponentCount(), 0);  // the old meshes are freed, not only unhooked
}

TEST_F(ModelTest, MalformedDataFailsWithoutReadingPastItsEnd) {
  // 4 + 2 x 56 + 4 = 120 bytes; dropping the last 4 ends the data right after the vertices.
  std::vector<uint8_t> noIndexCount = Geometry(2, {});
  noIndexCount.resize(noIndexCount.size() - 4);
  // Cuts the last index in half, so the count of 3 is intact but only 10 of its 12 bytes follow.
  std::vector<uint8_t> shortIndices = Geometry(3, {0, 1, 2});
  shortIndices.resize(shortIndices.size() - 2);
  std::vector<uint8_t> shortVertices = Geometry(3, {0, 1, 2});
  // The extra 4 bytes still leave too little: after 3 records 20 bytes remain, and the claimed
  // fourth needs 56.
  PutInt32(shortVertices, 0);
  std::memcpy(shortVertices.data(), "\x04\x00\x00\x00", 4);  // claims 4 records, holds 3
  std::vector<uint8_t> badSignature = ModelData({MeshRecord(Geometry(1, {0, 0, 0}))});
  // Skips the two-byte mesh count and changes the fourth byte of the first record's signature.
  badSignature[2 + 3] = '1';

  // Each case must end in a read error, even the huge count of 2147483647 vertices, whose size in
  // bytes does not fit in 32 bits. The last case is complete but names vertex 3, where three
  // vertices allow 0 to 2.
  struct Case {
    const char* What;
    std::vector<uint8_t> Data;
    const char* Message;
  } cases[] = {
      {"half a mesh count", {1}, "Stream read error"},
      {"more meshes counted than stored", ModelData({MeshRecord(Geometry(1, {0, 0, 0}))}, 2), "Stream read error"},
      {"wrong signature", badSignature, "Invalid stream format"},
      {"vertex count past the end", ModelData({MeshRecord(Geometry(-1, {}))}), "Stream read error"},
      {"vertex records cut short", ModelData({MeshRecord(shortVertices)}), "Stream read error"},
      {"huge vertex count", ModelData({MeshRecord({0xFF, 0xFF, 0xFF, 0x7F})}), "Stream read error"},
      {"index count missing", ModelData({MeshRecord(noIndexCount)}), "Stream read error"},
      {"indices cut short", ModelData({MeshRecord(shortIndices)}), "Stream read error"},
      {"index names no vertex", ModelData({MeshRecord(Geometry(3, {0, 1, 3}))}), "Invalid stream format"},
  };
  for (const Case& c : cases) {
    Read(ModelData({MeshRecord(Geometry(3, {0, 1, 2}))}));  // something to replace
    try {
      Read(c.Data);
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.What;
    }
    // The good mesh read just before is gone as well: failed data leaves an empty model, neither
    // the old meshes nor half of the new ones.
    EXPECT_TRUE(model->MeshCollection().empty()) << c.What;
    EXPECT_EQ(model->ComponentCount(), 0) << c.What;
  }
}

TEST_F(ModelTest, CarriedDuckIsOneOutwardFacingMeshNamingItsMaterial) {
  std::ifstream file(BF_ASSETS_DIR "/duckmodel.bin", std::ios::binary);
  ASSERT_TRUE(file) << "duckmodel.bin";
  Read({std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
  ASSERT_EQ(model->MeshCollection().size(), 1u);
  const TMesh* mesh = model->MeshCollection()[0];
  EXPECT_EQ(mesh->VertexCount(), 963);
  // Three indices for each of 1776 triangles.
  EXPECT_EQ(mesh->Indices().size(), 3u * 1776);
  EXPECT_EQ(mesh->MaterialSource(), material);
  EXPECT_FALSE(mesh->HitTest());
  EXPECT_EQ(mesh->Width() * mesh->Height() * mesh->Depth(), 1);
  // In the game's pose the side the camera sees is the outside.
  model->SetScale({0.6975501179695129f, 0.6975501179695129f, 0.6975501179695129f});
  // The pose must be set before the checks below, which all go through the mesh's absolute matrix.
  model->SetPosition(kDuckPosition);
  model->SetRotationAngle(kDuckAngles);
  ExpectFrontFacesClockwiseOnScreen(mesh->Geometry(), mesh->AbsoluteMatrix(), "duck");
  // Upright, beak (largest z) to the right of the tail, head (largest y) above the feet.
  TGeometryView g = mesh->Geometry();
  // All four start at vertex 0 and move whenever a vertex lies further out, so they end as indices
  // of the extreme points in the model's own coordinates.
  int beak = 0, tail = 0, head = 0, feet = 0;
  for (int v = 0; v < g.VertexCount; ++v) {
    TPoint3D p = ReadPoint(g, v, 0);
    if (p.Z > ReadPoint(g, beak, 0).Z) beak = v;
    if (p.Z < ReadPoint(g, tail, 0).Z) tail = v;
    if (p.Y > ReadPoint(g, head, 0).Y) head = v;
    if (p.Y < ReadPoint(g, feet, 0).Y) feet = v;
  }
  // Takes a vertex from the mesh's own space through the pose into the scene, then through the
  // default camera to a pixel of a 640 x 480 view.
  auto onScreen = [&](int v) { return ToPixel(TransformPoint(ReadPoint(g, v, 0), mesh->AbsoluteMatrix()), 640, 480); };
  EXPECT_GT(onScreen(beak).X, onScreen(tail).X + 20);
  // Pixel rows count downward, so the head being above the feet means a smaller Y. The 20 pixels
  // keep a nearly flat pose from passing.
  EXPECT_LT(onScreen(head).Y, onScreen(feet).Y - 20);
}

}  // namespace
