// Readers for compiled shader code, written from the formats' public descriptions so that tests
// can check what the compiler made: the DXBC container of shader models 4 and 5 (its checksum,
// chunks, signatures and resource definitions) and the token stream of shader model 2.
// Malformed input raises std::runtime_error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---- checksums ----

// Plain MD5 (RFC 1321), to check the compression function against the standard's vectors.
std::array<uint8_t, 16> Md5(std::span<const uint8_t> data);

// The DXBC checksum: MD5's compression over the bytes after the checksum field (offset 20 on),
// with a final block of its own: the bit count as the first word, the last partial block's
// bytes, 0x80, zeros, and (2 * byte count) | 1 as the last word. When the remainder is 56 bytes
// or more it is padded out with 0x80 and zeros into a block of its own first, and the final
// block holds only the two words. The result is the four state words.
std::array<uint32_t, 4> DxbcChecksum(std::span<const uint8_t> container);

// ---- DXBC containers ----

struct TDxbcChunk {
  std::string Tag;  // "RDEF", "ISGN", "OSGN", "SHDR", "SHEX", "STAT", ...
  std::span<const uint8_t> Data;
};

struct TDxbc {
  std::array<uint32_t, 4> StoredChecksum;
  std::vector<TDxbcChunk> Chunks;  // in container order
  const TDxbcChunk* Find(const std::string& tag) const;
};

// Checks the header (magic, version 1, total size) and that every chunk lies inside.
TDxbc ReadDxbc(std::span<const uint8_t> container);

struct TSignatureElement {
  std::string Semantic;
  uint32_t SemanticIndex;
  uint32_t SystemValue;  // 0 none, 1 position, ...
  uint32_t Register;
  uint8_t Mask;
};
std::vector<TSignatureElement> ReadSignature(const TDxbcChunk& chunk);  // ISGN or OSGN

struct TResourceDefinition {
  struct TVariable {
    std::string Name;
    uint32_t Offset, Size;
  };
  struct TConstantBuffer {
    std::string Name;
    uint32_t Size;
    std::vector<TVariable> Variables;
  };
  struct TBinding {
    std::string Name;
    uint32_t Type;  // 0 constant buffer, 2 texture, 3 sampler
    uint32_t BindPoint, BindCount;
  };
  uint32_t ProgramType;  // 0xFFFE vertex, 0xFFFF pixel
  uint32_t Major, Minor;
  std::vector<TConstantBuffer> Buffers;
  std::vector<TBinding> Bindings;
};
TResourceDefinition ReadResourceDefinition(const TDxbcChunk& chunk);  // RDEF

// The version token of a code chunk (SHDR/SHEX): program type 0 pixel, 1 vertex.
struct TCodeVersion {
  uint32_t ProgramType, Major, Minor;
  uint32_t LengthInWords;  // the chunk's own count, this token included
};
TCodeVersion ReadCodeVersion(const TDxbcChunk& chunk);

// The tokens of a code chunk (SHDR/SHEX) after its version and length tokens, one entry an
// instruction (its opcode token first), by the lengths the instructions carry.
struct TSm4Instruction {
  uint32_t Opcode;  // bits 0-10 of the opcode token
  std::vector<uint32_t> Tokens;
};
std::vector<TSm4Instruction> ReadSm4Instructions(const TDxbcChunk& chunk);

namespace Sm4Op {
constexpr uint32_t Label = 44, CustomData = 53, Mov = 54, Sample = 69, DclInput = 95, DclOutputSiv = 103,
                   DclTemps = 104, DclGlobalFlags = 106;
constexpr uint32_t RefactoringAllowed = 1u << 11;  // of dcl_globalFlags
}  // namespace Sm4Op

// A chunk as little-endian words (STAT).
std::vector<uint32_t> ReadWords(const TDxbcChunk& chunk);

// ---- shader model 2 token streams ----

// Register types as the tokens encode them.
enum TSm2RegisterType : uint32_t {
  Sm2Temp = 0, Sm2Input = 1, Sm2Const = 2, Sm2Texture = 3 /* a0 in vertex programs */, Sm2RastOut = 4,
  Sm2AttrOut = 5, Sm2TexCoordOut = 6, Sm2ConstInt = 7, Sm2ColorOut = 8, Sm2Sampler = 10, Sm2ConstBool = 14,
  Sm2Loop = 15, Sm2Predicate = 19,
};

struct TSm2Operand {
  uint32_t Type;
  uint32_t Number;
  bool Relative;  // indexed by an address register (a0, aL): Number is the base
};

struct TSm2Instruction {
  uint32_t Opcode;
  uint32_t Control;                 // bits 16-23 of the instruction token
  bool HasDestination;
  TSm2Operand Destination;          // when HasDestination
  std::vector<TSm2Operand> Sources;
  std::vector<uint32_t> Literals;   // def / defi / defb values, dcl's usage token
};

struct TSm2Program {
  uint32_t Version;  // 0xFFFE0201 vs_2_x (vs_2_a's code), 0xFFFF0201 ps_2_x
  std::vector<TSm2Instruction> Instructions;
};

// Walks the stream to its end token by the instruction lengths; comments are skipped.
TSm2Program ReadSm2(std::span<const uint8_t> code);

namespace Sm2Op {
constexpr uint32_t Loop = 27, Dcl = 31, Rep = 38, DefB = 47, DefI = 48, TexLd = 66, Def = 81;
}
