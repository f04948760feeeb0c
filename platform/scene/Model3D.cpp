// Meshes and the model that holds them, read from the model's stored data.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "scene/Objects3D.h"

static_assert(std::endian::native == std::endian::little,
              "stored vertex records are little-endian and are drawn as they are");

namespace {

// Little-endian reads over a byte range that check what is left before every read.
class TByteReader {
public:
  explicit TByteReader(const std::vector<uint8_t>& data) : FData(data) {}
  size_t Remaining() const { return FData.size() - FPos; }
  int32_t ReadInt32() {
    const uint8_t* p = Take(4);
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
  }
  const uint8_t* Take(size_t count) {
    if (count > Remaining()) throw EReadError(Msg::ReadError);
    const uint8_t* p = FData.data() + FPos;
    FPos += count;
    return p;
  }
  // A stored count of items of the given size, checked against the bytes that remain before
  // anything is allocated for it.
  size_t ReadCount(size_t itemSize) {
    int32_t count = ReadInt32();
    if (count < 0 || static_cast<uint64_t>(count) * itemSize > Remaining())
      throw EReadError(Msg::ReadError);
    return static_cast<size_t>(count);
  }

private:
  const std::vector<uint8_t>& FData;
  size_t FPos = 0;
};

}  // namespace

// ---- TMesh ----

TMesh::TMesh(TComponent* owner) : TShape3D(owner) { SetHitTest(false); }

void TMesh::ReadGeometry(const std::vector<uint8_t>& data) {
  TByteReader in(data);
  size_t vertexCount = in.ReadCount(kVertexSize);
  const uint8_t* vertexBytes = in.Take(vertexCount * kVertexSize);
  size_t indexCount = in.ReadCount(sizeof(uint32_t));
  const uint8_t* indexBytes = in.Take(indexCount * sizeof(uint32_t));

  std::vector<uint32_t> indices(indexCount);
  if (indexCount > 0) std::memcpy(indices.data(), indexBytes, indexCount * sizeof(uint32_t));
  // An index past the vertices would make the draw read outside the vertex buffer.
  for (uint32_t index : indices)
    if (index >= vertexCount) throw EReadError(Msg::InvalidImage);

  FVertices.assign(vertexBytes, vertexBytes + vertexCount * kVertexSize);
  FIndices = std::move(indices);
  Repaint();
}

TGeometryView TMesh::Geometry() const {
  TGeometryView view;
  view.Vertices = FVertices.data();
  view.VertexCount = VertexCount();
  view.Format.Stride = kVertexSize;
  view.Format.PositionOffset = 0;
  view.Format.NormalOffset = 12;
  view.Format.TexCoordOffset = 24;
  view.Indices = FIndices.data();
  view.IndexCount = static_cast<int>(FIndices.size());
  return view;
}

bool TMesh::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (SameText(name, "Data.Mesh")) {
    if (value.Type != TValueType::vaBinary)
      InvalidPropertyValue(this, name);
    ReadGeometry(value.Bytes);
    return true;
  }
  return TShape3D::ReadProperty(name, value, reader);
}

// ---- TModel3D ----

TModel3D::~TModel3D() { FreeMeshes(); }

void TModel3D::FreeMeshes() {
  std::vector<TMesh*> meshes;
  meshes.swap(FMeshes);
  for (TMesh* mesh : meshes) delete mesh;
  if (!meshes.empty()) Repaint();
}

void TModel3D::RemoveObject(TControl3D* child) {
  FMeshes.erase(std::remove(FMeshes.begin(), FMeshes.end(), child), FMeshes.end());
  TControl3D::RemoveObject(child);
}

// A new mesh owned by the model, whatever class name its record gives.
TMesh* TModel3D::AddMesh(const std::vector<TStoredProperty>& properties, TReader& reader) {
  TMesh* mesh = New<TMesh>(this);
  FMeshes.push_back(mesh);
  reader.ApplyProperties(mesh, properties);
  return mesh;
}

// Meshes take no pointer input, stay where the model puts them, and move, turn and hide with it.
void TModel3D::AdoptMeshes(size_t first) {
  for (size_t i = first; i < FMeshes.size(); ++i) {
    TMesh* mesh = FMeshes[i];
    mesh->SetHitTest(false);
    mesh->SetLocked(true);
    AddObject(mesh);
  }
}

void TModel3D::ReadModelData(const std::vector<uint8_t>& data, TReader& reader) {
  FreeMeshes();
  try {
    TCustomMemoryStream stream(data.data(), data.size());
    uint8_t countBytes[2];
    stream.ReadBuffer(countBytes, sizeof countBytes);
    int count = countBytes[0] | countBytes[1] << 8;
    // Each record takes at least "TPF0", two empty names and two end bytes: a count the data
    // cannot hold fails before any mesh is made for it.
    constexpr int64_t kSmallestRecord = 8;
    if (count * kSmallestRecord > stream.Size() - stream.Position()) throw EReadError(Msg::ReadError);
    for (int i = 0; i < count; ++i) AddMesh(ReadComponentRecord(stream).Properties, reader);
  } catch (...) {
    FreeMeshes();
    throw;
  }
  AdoptMeshes(0);
}

bool TModel3D::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (SameText(name, "Data")) {
    if (value.Type != TValueType::vaBinary)
      InvalidPropertyValue(this, name);
    ReadModelData(value.Bytes, reader);
    return true;
  }
  if (SameText(name, "MeshCollection")) {
    // The meshes a designer lists item by item; an empty list adds none.
    if (value.Type != TValueType::vaCollection && value.Type != TValueType::vaNil)
      InvalidPropertyValue(this, name);
    size_t first = FMeshes.size();
    try {
      for (const auto& item : value.Items) AddMesh(item, reader);
    } catch (...) {
      while (FMeshes.size() > first) {
        delete FMeshes.back();
        FMeshes.pop_back();
      }
      throw;
    }
    AdoptMeshes(first);
    return true;
  }
  return TControl3D::ReadProperty(name, value, reader);
}
