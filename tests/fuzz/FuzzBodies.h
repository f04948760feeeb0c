// What each fuzz target does with one input, shared by the libFuzzer programs and the unit test
// that replays the kept inputs. Each returns "OK" or the message of the platform's exception
// that refused the input; anything else (a crash, a sanitizer report, another exception, a
// broken promise of the reader) aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The model's stored data (TModel3D Data, with each mesh's Data.Mesh geometry inside).
std::string FuzzModelData(const uint8_t* data, size_t size);
// A picture through TBitmap::LoadFromStream (PNG or JPEG, told by the data).
std::string FuzzPicture(const uint8_t* data, size_t size);
// The definition compiler's text; file('...') takes a fixed small blob and opens no file.
std::string FuzzDefinitionText(const uint8_t* data, size_t size);
