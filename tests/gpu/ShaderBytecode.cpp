/*
 * Decodes compiled shader code held in memory and computes its checksums. The DXBC path starts at
 * ReadDxbc, which validates the container and cuts it into chunks; the signature, resource,
 * version and instruction readers then each take one chunk. Shader model 2 code has no container,
 * so ReadSm2 walks the raw token stream itself. Both checksums share Compress and CompressBlocks
 * and differ only in how they build the last blocks. The chunks are views into the caller's bytes,
 * so that buffer must outlive them.
 */
#include "ShaderBytecode.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of the
// offset matters. The bounds check here is what turns a truncated field into an exception for the
// readers below.
uint32_t Word(std::span<const uint8_t> bytes, size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

void PutWord(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = uint8_t(value >> (8 * i));
}

// Names are zero-terminated inside the chunk. Reaching the end of the span before a zero byte
// throws, so a bad name offset cannot run on into other memory.
std::string Text(std::span<const uint8_t> bytes, size_t at) {
  std::string text;
  for (;; ++at) {
    if (at >= bytes.size()) throw std::runtime_error("unterminated name");
    if (bytes[at] == 0) return text;
    text.push_back(char(bytes[at]));
  }
}

// ---- MD5's compression function (RFC 1321, section 3.4) ----

using TState = std::array<uint32_t, 4>;
constexpr TState kInitialState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// n must lie in 1 to 31, because a shift by 32 is undefined; the kShift values run from 4 to 23.
uint32_t Rotate(uint32_t x, int n) { return x << n | x >> (32 - n); }

// Mixes one 64-byte block into state; the caller must supply all 64 bytes.
void Compress(TState& state, const uint8_t* block) {
  // T[i] = floor(2^32 * |sin(i + 1)|), as the standard defines its table.
  static const std::array<uint32_t, 64> kSine = [] {
    std::array<uint32_t, 64> t{};
    for (int i = 0; i < 64; ++i) t[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
    return t;
  }();
  static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Word({block, 64}, 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    // Each round visits the sixteen words in its own order. Step 16 reads word (5 * 16 + 1) % 16 =
    // 1, and step 32 reads word (3 * 32 + 5) % 16 = 5.
    switch (round) {
      case 0: f = (b & c) | (~b & d), k = i; break;
      case 1: f = (b & d) | (c & ~d), k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d, k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d), k = (7 * i) % 16; break;
    }
    // The sum needs the old a, so it is taken before the four variables shift along. After the
    // shift, b still holds its old value, which the next statement adds to.
    const uint32_t sum = a + f + kSine[i] + x[k];
    a = d, d = c, c = b;
    b = b + Rotate(sum, kShift[round][i % 4]);
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

// Every whole block of data; returns where the remainder starts.
size_t CompressBlocks(TState& state, std::span<const uint8_t> data) {
  size_t at = 0;
  for (; at + 64 <= data.size(); at += 64) Compress(state, data.data() + at);
  return at;
}

}  // namespace

std::array<uint8_t, 16> Md5(std::span<const uint8_t> data) {
  TState state = kInitialState;
  const size_t rest = CompressBlocks(state, data);
  // Two blocks are the most the padding can need: up to 63 leftover bytes, the 0x80 marker and the
  // 8-byte length.
  uint8_t tail[128] = {};
  const size_t left = data.size() - rest;
  std::memcpy(tail, data.data() + rest, left);
  tail[left] = 0x80;
  // With 55 bytes left the marker lands at 55 and the length fits at 56, so one block is enough.
  // With 56 left the marker would overlap the length, which moves to offset 120 in a second block.
  const size_t blocks = left < 56 ? 1 : 2;
  const uint64_t bits = uint64_t(data.size()) * 8;
  PutWord(tail + 64 * blocks - 8, uint32_t(bits));
  PutWord(tail + 64 * blocks - 4, uint32_t(bits >> 32));
  for (size_t i = 0; i < blocks; ++i) Compress(state, tail + 64 * i);
  std::array<uint8_t, 16> digest;
  for (int i = 0; i < 4; ++i) PutWord(digest.data() + 4 * i, state[i]);
  return digest;
}

std::array<uint32_t, 4> DxbcChecksum(std::span<const uint8_t> container) {
  if (container.size() < 20) throw std::runtime_error("too short for a DXBC container");
  const std::span<const uint8_t> data = container.subspan(20);
  TState state = kInitialState;
  const size_t rest = CompressBlocks(state, data);
  const size_t left = data.size() - rest;
  const uint32_t bytes = uint32_t(data.size());
  uint8_t block[64] = {};
  // The closing block has room for 55 data bytes between its two words: the data then ends at 58
  // and the marker sits at 59, just before the last word at 60.
  if (left >= 56) {
    std::memcpy(block, data.data() + rest, left);
    block[left] = 0x80;
    Compress(state, block);
    // The closing block must start from zeros again, since the leftover bytes have already been
    // mixed in.
    std::memset(block, 0, sizeof block);
  } else {
    std::memcpy(block + 4, data.data() + rest, left);
    block[4 + left] = 0x80;
  }
  PutWord(block, bytes * 8);
  // For 74 bytes of data the first word is 592 and this one is 149.
  PutWord(block + 60, bytes * 2 | 1);
  Compress(state, block);
  return state;
}

// ---- DXBC ----

const TDxbcChunk* TDxbc::Find(const std::string& tag) const {
  // Gives the first chunk with this tag, or null if there is none. The pointer refers into Chunks,
  // so it lasts only as long as this object and its unchanged vector.
  for (const TDxbcChunk& chunk : Chunks)
    if (chunk.Tag == tag) return &chunk;
  return nullptr;
}

TDxbc ReadDxbc(std::span<const uint8_t> container) {
  if (container.size() < 32 || std::memcmp(container.data(), "DXBC", 4) != 0)
    throw std::runtime_error("not a DXBC container");
  if (Word(container, 20) != 1) throw std::runtime_error("container version is not 1");
  if (Word(container, 24) != container.size()) throw std::runtime_error("total size does not match the length");
  TDxbc dxbc;
  for (int i = 0; i < 4; ++i) dxbc.StoredChecksum[i] = Word(container, 4 + 4 * i);
  const uint32_t count = Word(container, 28);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = Word(container, 32 + 4 * i);
    const uint32_t size = Word(container, at + 4);
    // The sum is widened to 64 bits so that a huge offset or size cannot wrap around and pass the
    // check.
    if (uint64_t(at) + 8 + size > container.size()) throw std::runtime_error("chunk past the end");
    dxbc.Chunks.push_back({std::string(reinterpret_cast<const char*>(container.data() + at), 4),
                           container.subspan(at + 8, size)});
  }
  return dxbc;
}

std::vector<TSignatureElement> ReadSignature(const TDxbcChunk& chunk) {
  std::vector<TSignatureElement> elements;
  const uint32_t count = Word(chunk.Data, 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Elements are 24 bytes each and follow an 8-byte header. Their name offsets count from the
    // start of the chunk's data.
    const size_t at = 8 + 24 * size_t(i);
    if (at + 24 > chunk.Data.size()) throw std::runtime_error("signature element past the end");
    elements.push_back({Text(chunk.Data, Word(chunk.Data, at)), Word(chunk.Data, at + 4), Word(chunk.Data, at + 8),
                        Word(chunk.Data, at + 16), chunk.Data[at + 20]});
  }
  return elements;
}

TResourceDefinition ReadResourceDefinition(const TDxbcChunk& chunk) {
  const std::span<const uint8_t> d = chunk.Data;
  TResourceDefinition rdef;
  const uint32_t target = Word(d, 16);
  // A target word of 0xFFFE0500 gives program type 0xFFFE, major 5 and minor 0.
  rdef.Minor = target & 0xFF;
  rdef.Major = (target >> 8) & 0xFF;
  rdef.ProgramType = target >> 16;
  // Shader model 5 adds an "RD11" block to the header and longer variable records.
  size_t variableRecord = 24;
  if (rdef.Major >= 5) {
    if (Word(d, 28) != 0x31314452) throw std::runtime_error("shader model 5 RDEF without RD11");
    variableRecord = Word(d, 28 + 16);
  }
  const uint32_t buffers = Word(d, 0), buffersAt = Word(d, 4), bindings = Word(d, 8), bindingsAt = Word(d, 12);
  for (uint32_t i = 0; i < bindings; ++i) {
    const size_t at = bindingsAt + 32 * size_t(i);
    rdef.Bindings.push_back({Text(d, Word(d, at)), Word(d, at + 4), Word(d, at + 20), Word(d, at + 24)});
  }
  for (uint32_t i = 0; i < buffers; ++i) {
    const size_t at = buffersAt + 24 * size_t(i);
    TResourceDefinition::TConstantBuffer buffer{Text(d, Word(d, at)), Word(d, at + 12), {}};
    const uint32_t variables = Word(d, at + 4), variablesAt = Word(d, at + 8);
    for (uint32_t j = 0; j < variables; ++j) {
      // The stride comes from the header for model 5, so the extra fields at the end of each
      // longer record are stepped over.
      const size_t v = variablesAt + variableRecord * j;
      buffer.Variables.push_back({Text(d, Word(d, v)), Word(d, v + 4), Word(d, v + 8)});
    }
    rdef.Buffers.push_back(buffer);
  }
  return rdef;
}

TCodeVersion ReadCodeVersion(const TDxbcChunk& chunk) {
  // A version word of 0x00010050 reads as program type 1, version 5.0.
  const uint32_t version = Word(chunk.Data, 0);
  return {version >> 16, (version >> 4) & 0xF, version & 0xF, Word(chunk.Data, 4)};
}

std::vector<TSm4Instruction> ReadSm4Instructions(const TDxbcChunk& chunk) {
  const std::span<const uint8_t> d = chunk.Data;
  const size_t words = d.size() / 4;
  if (words < 2 || Word(d, 4) != words) throw std::runtime_error("the code's length token does not match its chunk");
  std::vector<TSm4Instruction> found;
  for (size_t at = 2; at < words;) {
    const uint32_t token = Word(d, 4 * at);
    const uint32_t opcode = token & 0x7FF;
    // customdata says its length in the token after its opcode
    const size_t length = opcode == Sm4Op::CustomData && at + 1 < words ? Word(d, 4 * (at + 1)) : (token >> 24) & 0x7F;
    // The length counts the opcode token itself, so zero is never valid and would keep this loop
    // from advancing.
    if (length == 0 || at + length > words) throw std::runtime_error("instruction past the end of the code");
    TSm4Instruction instruction{opcode, {}};
    for (size_t i = 0; i < length; ++i) instruction.Tokens.push_back(Word(d, 4 * (at + i)));
    found.push_back(std::move(instruction));
    at += length;
  }
  return found;
}

std::vector<uint32_t> ReadWords(const TDxbcChunk& chunk) {
  if (chunk.Data.size() % 4 != 0) throw std::runtime_error(chunk.Tag + " is not whole words");
  std::vector<uint32_t> words;
  for (size_t at = 0; at < chunk.Data.size(); at += 4) words.push_back(Word(chunk.Data, at));
  return words;
}

// ---- shader model 2 ----

namespace {

constexpr uint32_t kEndToken = 0x0000FFFF, kCommentOpcode = 0xFFFE;

// The token 0xA0E40800 gives 2 from the upper bits and 8 from the lower ones, hence type 10, a
// sampler, with number 0.
TSm2Operand Operand(uint32_t token) {
  // The type is split: bits 28-30 and, above them, bits 11-12.
  return {((token >> 28) & 0x7) | ((token >> 8) & 0x18), token & 0x7FF, (token & (1u << 13)) != 0};
}

// Instructions whose operands are all read (flow control).
bool HasNoDestination(uint32_t opcode) {
  switch (opcode) {
    case 25: case 26: case 27: case 28: case 29: case 30:  // call, callnz, loop, ret, endloop, label
    case 38: case 39: case 40: case 41: case 42: case 43:  // rep, endrep, if, ifc, else, endif
    case 44: case 45: case 96:                             // break, breakc, breakp
      return true;
    default:
      return false;
  }
}

}  // namespace

TSm2Program ReadSm2(std::span<const uint8_t> code) {
  TSm2Program program{Word(code, 0), {}};
  if ((program.Version >> 16) != 0xFFFE && (program.Version >> 16) != 0xFFFF)
    throw std::runtime_error("not a shader model 2 program");
  size_t at = 4;
  for (;;) {
    const uint32_t token = Word(code, at);
    at += 4;
    if (token == kEndToken) break;
    const uint32_t opcode = token & 0xFFFF;
    if (opcode == kCommentOpcode) {
      // A comment's length is a 15-bit count of words in the upper half of its token. If it leads
      // past the end, the next Word call throws.
      at += 4 * size_t((token >> 16) & 0x7FFF);
      continue;
    }
    // Unlike the model 4 and 5 lengths, this one leaves out the instruction token.
    const size_t length = (token >> 24) & 0xF;
    const size_t end = at + 4 * length;
    if (end > code.size()) throw std::runtime_error("instruction past the end");
    TSm2Instruction instruction{opcode, (token >> 16) & 0xFF, false, {}, {}, {}};
    // The usage token of dcl comes before its register, so it is taken out before the operand loop
    // can decode it as a destination.
    if (opcode == Sm2Op::Dcl) {
      instruction.Literals.push_back(Word(code, at));
      at += 4;
    }
    bool first = !HasNoDestination(opcode);
    while (at < end) {
      const uint32_t parameter = Word(code, at);
      at += 4;
      const TSm2Operand operand = Operand(parameter);
      if (first) {
        instruction.HasDestination = true;
        instruction.Destination = operand;
        first = false;
        // What follows the destination of a def is raw values, not register tokens, so it is
        // copied undecoded.
        if (opcode == Sm2Op::Def || opcode == Sm2Op::DefI || opcode == Sm2Op::DefB || opcode == Sm2Op::Dcl) {
          for (; at < end; at += 4) instruction.Literals.push_back(Word(code, at));
        }
        continue;
      }
      instruction.Sources.push_back(operand);
      if (operand.Relative) at += 4;  // the address register's own token follows
    }
    // A skipped address token or a dcl without operands can carry the position beyond the end,
    // which is caught here.
    if (at != end) throw std::runtime_error("operands do not fill the instruction");
    program.Instructions.push_back(instruction);
  }
  if (at != code.size()) throw std::runtime_error("bytes after the end token");
  return program;
}
