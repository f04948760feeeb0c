#include "FuzzBodies.h"

#include <cstdlib>
#include <vector>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"
#include "defc/DefinitionCompiler.h"
#include "gpu/Bitmap.h"
#include "gpu/LightMaterial.h"
#include "gpu/PictureDecoder.h"
#include "scene/Objects3D.h"

namespace {

void Require(bool promise) {
  if (!promise) std::abort();
}

// The window a model's meshes name their material in, made once.
TComponent& ModelRoot() {
  static TComponent* root = [] {
    auto* window = new TComponent(nullptr);
    window->SetName("frmShootingRange");
    New<TLightMaterialSource>(window)->SetName("DuckModelMat02");
    return window;
  }();
  return *root;
}

}  // namespace

std::string FuzzModelData(const uint8_t* data, size_t size) {
  TComponent& root = ModelRoot();
  TModel3D* model = New<TModel3D>(&root);
  std::string outcome = "OK";
  TReader reader(&root, nullptr);
  try {
    model->ReadProperty("Data", TPropValue::Binary(std::vector<uint8_t>(data, data + size)), reader);
  } catch (const Exception& e) {
    outcome = e.Message();
    // A failed read leaves no half-read meshes behind.
    Require(model->MeshCollection().empty());
  }
  if (outcome == "OK") {
    // What reads is drawable: every index names a vertex, every mesh sits in the model.
    Require(size >= 2 && model->MeshCollection().size() == size_t(data[0] | data[1] << 8));
    for (const TMesh* mesh : model->MeshCollection()) {
      Require(mesh->Owner() == model && mesh->VertexData().size() % TMesh::kVertexSize == 0);
      for (uint32_t index : mesh->Indices()) Require(index < static_cast<uint32_t>(mesh->VertexCount()));
    }
    // The material references are resolved once the whole window is read, as the loader does.
    try {
      reader.ResolveReferences();
    } catch (const Exception& e) {
      outcome = e.Message();
    }
  }
  delete model;
  return outcome;
}

std::string FuzzPicture(const uint8_t* data, size_t size) {
  TBitmap bitmap(3, 2);
  TCustomMemoryStream stream(data, size);
  try {
    bitmap.LoadFromStream(stream);
  } catch (const EBitmapLoadingFailed& e) {
    Require(bitmap.Width() == 3 && bitmap.Height() == 2);  // the previous picture stays
    return e.Message();
  }
  Require(PictureSizeAccepted(bitmap.Width(), bitmap.Height()) || (size == 0 && bitmap.Width() == 3));
  // Premultiplied: no colour exceeds its alpha.
  const uint8_t* p = bitmap.Bits();
  for (int64_t i = 0; i < int64_t(bitmap.Width()) * bitmap.Height(); ++i, p += 4)
    Require(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]);
  return "OK";
}

std::string FuzzDefinitionText(const uint8_t* data, size_t size) {
  TDefinitionSource source;
  source.Text.assign(reinterpret_cast<const char*>(data), size);
  source.FileName = "fuzz.txt";
  source.Folder = ".";
  source.ReadDataFile = [](const std::string&) { return std::vector<uint8_t>{1, 0, 'T', 'P', 'F', '0'}; };
  TCompiledDefinition compiled;
  try {
    compiled = CompileDefinition(source);
  } catch (const EDefinitionError& e) {
    return e.Message();
  }
  // Whatever compiles can be stored, and reads back the same.
  TMemoryStream written;
  try {
    WriteComponentRecord(written, compiled.Root);
  } catch (const EWriteError&) {
    std::abort();
  }
  TCustomMemoryStream again(written.Bytes().data(), written.Bytes().size());
  Require(ReadComponentRecord(again) == compiled.Root);
  return "OK";
}
