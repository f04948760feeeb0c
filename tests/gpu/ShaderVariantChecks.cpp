/*
 * Compares registered shader programs with their committed files, and parses the compiled Direct3D
 * 9, 10 and 11 code to see that it agrees with the registered variable lists. The public checks
 * fetch a variant, decode it with the bytecode readers and pass the result to the helpers in the
 * unnamed namespace. Direct3D 9 token streams are first condensed by Sm2Use into sets of
 * registers, which are then compared with the registers the variables claim. Decoding runs inside
 * try blocks that turn an exception into a recorded failure. The checks keep no state between
 * calls, so they can run in any order.
 */
#include "ShaderVariantChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ShaderBytecode.h"
#include "core/SysUtils.h"

namespace {

const char* ArchName(TContextShaderArch arch) {
  switch (arch) {
    case TContextShaderArch::DX9: return "DX9";
    case TContextShaderArch::DX10: return "DX10";
    case TContextShaderArch::DX11: return "DX11";
    case TContextShaderArch::GLSL: return "GLSL";
    default: return "other";
  }
}

std::string Where(const TContextShader& program, TContextShaderArch arch) {
  return program.Name() + " " + ArchName(arch);
}

bool IsVertex(const TContextShader& program) { return program.Kind() == TContextShaderKind::VertexShader; }

bool IsNumber(const TContextShaderVariable& v) { return v.Kind != TContextShaderVariableKind::Texture; }

// Records the failure itself and still returns null, so callers only have to test the pointer and
// skip. It uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value.
const TContextShaderSource* Variant(const TContextShader& program, TContextShaderArch arch) {
  const TContextShaderSource* source = program.FindSource(arch);
  EXPECT_NE(source, nullptr) << Where(program, arch) << ": no such variant";
  return source;
}

// Tests the checksum routine as well as the file: a matching sum alone would not show which bytes
// it depends on, so copies are altered one byte at a time. The code must be longer than 20 bytes,
// or the index arithmetic below leaves the array.
void ExpectChecksum(const std::vector<uint8_t>& code, const TDxbc& dxbc) {
  EXPECT_EQ(DxbcChecksum(code), dxbc.StoredChecksum);
  // The sum covers every byte after its own field, and only those.
  std::vector<uint8_t> changed = code;
  // Picks the middle of the bytes after the 20-byte prefix: for 100 bytes of code this is 20 + 80
  // / 2 = 60. The last byte is tried separately, to catch a sum that stops short of the end.
  changed[20 + (changed.size() - 20) / 2] ^= 0x01;
  EXPECT_NE(DxbcChecksum(changed), dxbc.StoredChecksum);
  changed = code;
  changed.back() ^= 0x80;
  EXPECT_NE(DxbcChecksum(changed), dxbc.StoredChecksum);
  changed = code;
  // Byte 7 lies inside the stored checksum, which occupies bytes 4 to 19, so changing it must
  // leave the computed sum as it was.
  changed[7] ^= 0xFF;
  EXPECT_EQ(DxbcChecksum(changed), dxbc.StoredChecksum);
}

void ExpectChunks(const TDxbc& dxbc, TContextShaderArch arch) {
  std::vector<std::string> tags;
  for (const TDxbcChunk& chunk : dxbc.Chunks) tags.push_back(chunk.Tag);
  const std::vector<std::string> expected = {"RDEF", "ISGN", "OSGN",
                                             arch == TContextShaderArch::DX11 ? "SHEX" : "SHDR", "STAT"};
  // Comparing whole lists makes a missing, additional or misplaced chunk fail alike.
  EXPECT_EQ(tags, expected);
}

// Shader model 5 code declares first that the driver may reorder its arithmetic; the statistics
// count what the code holds, in the layout of the shader model (29 words for 4.0, 37 for 5.0).
void ExpectFlagsAndStatistics(const TDxbc& dxbc, TContextShaderArch arch) {
  // The ASSERT checks in this helper leave only the helper; the caller still goes on to the
  // version and layout checks.
  const TDxbcChunk* code = dxbc.Find(arch == TContextShaderArch::DX11 ? "SHEX" : "SHDR");
  const TDxbcChunk* stat = dxbc.Find("STAT");
  ASSERT_NE(code, nullptr);
  ASSERT_NE(stat, nullptr);
  const std::vector<TSm4Instruction> instructions = ReadSm4Instructions(*code);
  ASSERT_FALSE(instructions.empty());
  if (arch == TContextShaderArch::DX11) {
    EXPECT_EQ(instructions[0].Opcode, Sm4Op::DclGlobalFlags);
    EXPECT_NE(instructions[0].Tokens[0] & Sm4Op::RefactoringAllowed, 0u) << "refactoringAllowed";
  }
  uint32_t executed = 0, declarations = 0, temps = 0, moves = 0, samples = 0;
  for (const TSm4Instruction& in : instructions) {
    // Both opcode ranges hold declarations, the second one those added with shader model 5. They
    // describe registers and resources and do not run, so they must stay out of the instruction
    // count.
    const bool declaration = (in.Opcode >= 88 && in.Opcode <= 106) || (in.Opcode >= 143 && in.Opcode <= 162);
    // Counted ahead of the continue below, because input and output declarations also fall in the
    // first declaration range and would otherwise be skipped.
    if (in.Opcode >= Sm4Op::DclInput && in.Opcode <= Sm4Op::DclOutputSiv) ++declarations;
    // The token after the opcode holds the number of temporaries. Code without this declaration
    // leaves the count at 0, and a truncated one makes at() throw, which the caller records.
    if (in.Opcode == Sm4Op::DclTemps) temps = in.Tokens.at(1);
    if (declaration || in.Opcode == Sm4Op::Label || in.Opcode == Sm4Op::CustomData) continue;
    ++executed;
    // The comparison adds 1 when true and 0 when false.
    moves += in.Opcode == Sm4Op::Mov;
    samples += in.Opcode == Sm4Op::Sample;
  }
  const std::vector<uint32_t> words = ReadWords(*stat);
  // Has to stop here on a wrong size, since the fixed indexes below reach word 21.
  ASSERT_EQ(words.size(), arch == TContextShaderArch::DX11 ? 37u : 29u);
  EXPECT_EQ(words[0], executed) << "instructions";
  EXPECT_EQ(words[1], temps) << "temporary registers";
  EXPECT_EQ(words[3], declarations) << "input and output declarations";
  EXPECT_EQ(words[14], samples) << "sample instructions";
  EXPECT_EQ(words[19], moves) << "mov instructions";
  uint64_t classified = 0;
  // Each of these words counts one class of instruction, and an instruction belongs to at most
  // one. With 10 instructions in words[0], classes adding up to 11 would mean that one was counted
  // twice. The sum may be smaller, as some instructions have no class here.
  for (int i : {4, 5, 6, 7, 8, 14, 15, 16, 17, 18, 19, 20, 21}) classified += words[i];
  EXPECT_LE(classified, words[0]) << "instructions counted in more than one class";
  for (size_t i = 22; i < words.size(); ++i) EXPECT_EQ(words[i], 0u) << "word " << i << ": no stage of ours has it";
}

void ExpectVersions(const TContextShader& program, const TDxbc& dxbc, TContextShaderArch arch) {
  const uint32_t major = arch == TContextShaderArch::DX10 ? 4 : 5;
  // Accepts either code chunk, because ExpectChunks already checks that the tag suits the variant.
  const TDxbcChunk* code = dxbc.Find("SHEX") ? dxbc.Find("SHEX") : dxbc.Find("SHDR");
  ASSERT_NE(code, nullptr);
  const TCodeVersion version = ReadCodeVersion(*code);
  EXPECT_EQ(version.ProgramType, IsVertex(program) ? 1u : 0u);
  EXPECT_EQ(version.Major, major);
  EXPECT_EQ(version.Minor, 0u);
  // The length counts 32-bit words and includes the version and length words themselves, so 60
  // words must fill a chunk of exactly 240 bytes. Widening before the multiplication keeps a
  // corrupt length from wrapping round to a matching value.
  EXPECT_EQ(size_t(version.LengthInWords) * 4, code->Data.size());
  const TResourceDefinition rdef = ReadResourceDefinition(*dxbc.Find("RDEF"));
  // The resource chunk marks the program kind with other numbers than the code does: 0xFFFE for
  // vertex and 0xFFFF for pixel, against 1 and 0 above.
  EXPECT_EQ(rdef.ProgramType, IsVertex(program) ? 0xFFFEu : 0xFFFFu);
  EXPECT_EQ(rdef.Major, major);
  EXPECT_EQ(rdef.Minor, 0u);
}

// The type is part of the key because each kind of resource numbers its slots separately: b0, t0
// and s0 can all exist at once. The callers pass 0 for a constant buffer, 2 for a texture and 3
// for a sampler.
const TResourceDefinition::TBinding* FindBinding(const TResourceDefinition& rdef, uint32_t type, uint32_t point) {
  for (const TResourceDefinition::TBinding& b : rdef.Bindings)
    if (b.Type == type && b.BindPoint == point) return &b;
  return nullptr;
}

void ExpectLayout(const TContextShaderSource& variant, const TResourceDefinition& rdef) {
  std::vector<const TContextShaderVariable*> numbers, textures;
  // Splits the list in two, since numbers live in the constant buffer and textures in binding
  // slots, and Index means a byte offset for the first and a slot for the second.
  for (const TContextShaderVariable& v : variant.Variables) (IsNumber(v) ? numbers : textures).push_back(&v);

  if (numbers.empty()) {
    EXPECT_TRUE(rdef.Buffers.empty());
  } else {
    ASSERT_EQ(rdef.Buffers.size(), 1u);
    const TResourceDefinition::TConstantBuffer& buffer = rdef.Buffers[0];
    EXPECT_EQ(buffer.Name, "cbPerObject");
    const TResourceDefinition::TBinding* slot = FindBinding(rdef, 0, 0);
    ASSERT_NE(slot, nullptr) << "no constant buffer at b0";
    EXPECT_EQ(slot->Name, "cbPerObject");
    // Together with the lookup by name below, equal counts rule out a buffer variable that has no
    // registered counterpart.
    EXPECT_EQ(buffer.Variables.size(), numbers.size()) << "the buffer holds a value nobody sets";
    for (const TContextShaderVariable* v : numbers) {
      auto found = std::find_if(buffer.Variables.begin(), buffer.Variables.end(),
                                [&](const TResourceDefinition::TVariable& b) { return SameText(b.Name, v->Name); });
      // Must stop on a miss, because the next lines dereference the iterator.
      ASSERT_NE(found, buffer.Variables.end()) << v->Name << " is not in the buffer";
      // Widening both sides to a signed type keeps a negative Index from comparing equal to a
      // large unsigned offset.
      EXPECT_EQ(int64_t(found->Offset), v->Index) << v->Name;
      EXPECT_EQ(int64_t(found->Size), v->Size) << v->Name;
      EXPECT_LE(found->Offset + found->Size, buffer.Size) << v->Name;
    }
  }

  size_t bound = 0;
  for (const TResourceDefinition::TBinding& b : rdef.Bindings) bound += b.Type == 2;
  // The loop below finds registered textures that are not bound; this count finds bound textures
  // that are not registered.
  EXPECT_EQ(bound, textures.size());
  for (const TContextShaderVariable* v : textures) {
    const TResourceDefinition::TBinding* texture = FindBinding(rdef, 2, uint32_t(v->Index));
    ASSERT_NE(texture, nullptr) << v->Name << ": no texture at t" << v->Index;
    EXPECT_EQ(texture->Name, v->Name);
    // A texture and its sampler share one Index, so a texture at t1 needs a sampler at s1.
    EXPECT_NE(FindBinding(rdef, 3, uint32_t(v->Index)), nullptr) << v->Name << ": no sampler at s" << v->Index;
  }
}

// What a shader model 2 program reads and declares.
struct TSm2Use {
  std::set<uint32_t> Constants;      // read directly
  std::set<uint32_t> RelativeBases;  // read through an address register
  std::set<uint32_t> Defined;        // def constants
  std::map<uint32_t, uint32_t> DefinedIntegers;  // defi register -> its first value, a trip count
  std::set<uint32_t> SamplersDeclared, SamplersRead;
  std::set<uint32_t> TexturesDeclared;   // pixel program inputs t#
  std::set<uint32_t> TexCoordsWritten;   // vertex program outputs oT#
  std::vector<uint32_t> LoopRegisters;   // the integer register that counts each loop or rep
};

// Makes one pass over the instructions and sorts register numbers by how they are used. A constant
// can appear both as defined and as read; callers subtract the program's own constants themselves.
TSm2Use Sm2Use(const TSm2Program& program) {
  TSm2Use use;
  for (const TSm2Instruction& in : program.Instructions) {
    if (in.Opcode == Sm2Op::Def) use.Defined.insert(in.Destination.Number);
    // Only the first literal is kept. In defi it is the iteration count; the loop's start value
    // and step come after it.
    if (in.Opcode == Sm2Op::DefI) use.DefinedIntegers[in.Destination.Number] = in.Literals.at(0);
    if (in.Opcode == Sm2Op::Dcl && in.Destination.Type == Sm2Sampler) use.SamplersDeclared.insert(in.Destination.Number);
    if (in.Opcode == Sm2Op::Dcl && in.Destination.Type == Sm2Texture) use.TexturesDeclared.insert(in.Destination.Number);
    // A loop instruction names the loop counter register first and the integer constant second,
    // while rep has the integer constant as its only source.
    if (in.Opcode == Sm2Op::Loop) use.LoopRegisters.push_back(in.Sources.at(1).Number);
    if (in.Opcode == Sm2Op::Rep) use.LoopRegisters.push_back(in.Sources.at(0).Number);
    // A dcl also carries a destination but writes nothing, so it must not count as output.
    if (in.HasDestination && in.Opcode != Sm2Op::Dcl && in.Destination.Type == Sm2TexCoordOut)
      use.TexCoordsWritten.insert(in.Destination.Number);
    for (const TSm2Operand& s : in.Sources) {
      // A relative read such as c[a0.x + 5] is filed under its base, 5. The other registers it may
      // reach are unknown here, which is why the two sets are kept apart.
      if (s.Type == Sm2Const) (s.Relative ? use.RelativeBases : use.Constants).insert(s.Number);
      if (s.Type == Sm2Sampler) use.SamplersRead.insert(s.Number);
    }
  }
  return use;
}

// Throws where Variant would record a failure, because it has no pointer to hand back;
// ExpectLinked catches it.
TSm2Use Dx9Use(const TContextShader& program) {
  const TContextShaderSource* variant = program.FindSource(TContextShaderArch::DX9);
  if (variant == nullptr) throw std::runtime_error(program.Name() + " has no DX9 variant");
  return Sm2Use(ReadSm2(variant->Code));
}

const TDxbcChunk& Chunk(const TDxbc& dxbc, const char* tag) {
  const TDxbcChunk* chunk = dxbc.Find(tag);
  if (chunk == nullptr) throw std::runtime_error(std::string("no ") + tag + " chunk");
  return *chunk;
}

}  // namespace

// Opened in binary mode so that line endings are not translated and sizes match the registered
// code exactly. ExpectVariantsAreTheFiles does not catch the exception, so a file that cannot be
// opened ends the calling test.
std::vector<uint8_t> SourceTreeFile(const std::string& path) {
  std::ifstream in(std::string(BF_SOURCE_DIR) + "/" + path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ExpectVariantsAreTheFiles(const TContextShader& program, const std::string& folder) {
  SCOPED_TRACE(program.Name());
  const struct {
    TContextShaderArch Arch;
    const char* Kind;
  } order[] = {{TContextShaderArch::DX9, "dx9"}, {TContextShaderArch::DX10, "dx10"},
               {TContextShaderArch::DX11, "dx11"}, {TContextShaderArch::GLSL, "glsl"}};
  const std::vector<TContextShaderSource>& variants = program.Sources();
  // Stops on a different count, because the loop indexes order by the variant's position.
  ASSERT_EQ(variants.size(), std::size(order));
  const std::string base = folder + "/" + program.Name();
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(order[i].Kind);
    EXPECT_EQ(variants[i].Arch, order[i].Arch);
    const std::vector<uint8_t> file = SourceTreeFile(base + "." + order[i].Kind);
    EXPECT_EQ(variants[i].Code.size(), file.size());
    // Compared as a plain truth value so that a mismatch does not print the byte arrays.
    EXPECT_TRUE(variants[i].Code == file) << "the code is not the committed file";
    // The first variant, DX9, is the reference for the others. Equal lengths keep j within both
    // lists.
    ASSERT_EQ(variants[i].Variables.size(), variants[0].Variables.size());
    for (size_t j = 0; j < variants[i].Variables.size(); ++j) {
      const TContextShaderVariable &a = variants[i].Variables[j], &dx9 = variants[0].Variables[j];
      EXPECT_EQ(a.Name, dx9.Name);
      // A number the Direct3D 9 variant counts a loop with is an integer there alone.
      const bool loopCount = dx9.Kind == TContextShaderVariableKind::Integer && i > 0;
      // An Integer in the DX9 list must be a Float in the three later variants; any other kind
      // must be the same in all four.
      EXPECT_EQ(a.Kind, loopCount ? TContextShaderVariableKind::Float : dx9.Kind) << a.Name;
    }
  }
  const std::vector<uint8_t> hlsl = SourceTreeFile(base + ".hlsl");
  EXPECT_EQ(program.OriginalSource(), std::string(hlsl.begin(), hlsl.end()));
}

void ExpectSoundDxbcVariants(const TContextShader& program) {
  for (TContextShaderArch arch : {TContextShaderArch::DX10, TContextShaderArch::DX11}) {
    SCOPED_TRACE(Where(program, arch));
    const TContextShaderSource* variant = Variant(program, arch);
    if (variant == nullptr) continue;
    // The try block sits inside the loop, so a DX10 variant that cannot be decoded does not keep
    // the DX11 variant from being checked.
    try {
      const TDxbc dxbc = ReadDxbc(variant->Code);
      ExpectChecksum(variant->Code, dxbc);
      ExpectChunks(dxbc, arch);
      ExpectFlagsAndStatistics(dxbc, arch);
      ExpectVersions(program, dxbc, arch);
      ExpectLayout(*variant, ReadResourceDefinition(Chunk(dxbc, "RDEF")));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

void ExpectDx9ReadsTheRegisteredRegisters(const TContextShader& program) {
  SCOPED_TRACE(Where(program, TContextShaderArch::DX9));
  const TContextShaderSource* variant = Variant(program, TContextShaderArch::DX9);
  if (variant == nullptr) return;
  try {
    const TSm2Program code = ReadSm2(variant->Code);
    // The high half of the version token gives the program kind, the low half the version: 0x0201
    // is major 2, minor 1, the form written as 2_x.
    EXPECT_EQ(code.Version, IsVertex(program) ? 0xFFFE0201u : 0xFFFF0201u);
    const TSm2Use use = Sm2Use(code);

    std::set<uint32_t> registered, integers, read = use.Constants, stages;
    // What remains in read are the directly read constants that the application has to supply.
    for (uint32_t r : use.Defined) read.erase(r);
    for (const TContextShaderVariable& v : variant->Variables) {
      if (!IsNumber(v)) {
        stages.insert(uint32_t(v.Index));
        continue;
      }
      EXPECT_EQ(v.Size % 16, 0) << v.Name << ": a register holds 16 bytes";
      // A matrix with Index 4 and Size 64 takes 64 / 16 = 4 registers, c4 to c7.
      const uint32_t first = uint32_t(v.Index), count = uint32_t(v.Size / 16);
      if (v.Kind == TContextShaderVariableKind::Integer) {
        for (uint32_t r = first; r < first + count; ++r) {
          // Integer registers are numbered apart from the float constants, so i0 and c0 do not
          // clash and each kind has its own set. insert reports false when an earlier variable
          // already holds the register.
          EXPECT_TRUE(integers.insert(r).second) << v.Name << " shares i" << r;
          EXPECT_FALSE(use.DefinedIntegers.count(r)) << v.Name << ": i" << r << " is the program's own";
          EXPECT_NE(std::count(use.LoopRegisters.begin(), use.LoopRegisters.end(), r), 0) << v.Name << " counts no loop";
        }
        continue;
      }
      bool used = false;
      for (uint32_t r = first; r < first + count; ++r) {
        EXPECT_TRUE(registered.insert(r).second) << v.Name << " shares c" << r;
        EXPECT_FALSE(use.Defined.count(r)) << v.Name << ": c" << r << " is the program's own";
        // One register of the run is enough, so a matrix with a row the program leaves unread
        // still passes.
        used = used || read.count(r);
      }
      // Only a base equal to the variable's first register counts as walking it from its start.
      if (use.RelativeBases.count(first)) {
        // Walked by loops: each counted by the context's integer or by a constant of the
        // array's length.
        EXPECT_FALSE(use.LoopRegisters.empty()) << v.Name << " is indexed outside a loop";
        for (uint32_t r : use.LoopRegisters) {
          const auto defined = use.DefinedIntegers.find(r);
          if (defined != use.DefinedIntegers.end()) {
            // Applies to each loop register of the program that has a defi, not just those around
            // this array. With an array of 8 registers, a loop counted by a defi of 6 fails even
            // if it walks something else.
            EXPECT_EQ(defined->second, count) << v.Name << " walked by i" << r;
          }
        }
        used = true;
      }
      EXPECT_TRUE(used) << v.Name << " is never read";
    }
    for (uint32_t r : use.LoopRegisters)
      EXPECT_TRUE(integers.count(r) || use.DefinedIntegers.count(r)) << "i" << r << " counts a loop but nothing sets it";
    for (uint32_t base : use.RelativeBases) EXPECT_TRUE(registered.count(base)) << "c" << base << " walked but not registered";
    // Closes the check from the other side: if the program reads c0 to c3 and c9 but only c0 to c3
    // are registered, c9 fails here.
    for (uint32_t r : read) EXPECT_TRUE(registered.count(r)) << "c" << r << " is read but no variable sets it";
    // Equal sets mean that a texture without a sampler and a sampler without a texture both fail,
    // as does one that is declared but not sampled.
    EXPECT_EQ(use.SamplersDeclared, stages);
    EXPECT_EQ(use.SamplersRead, stages);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// The version token is 2_x, which permits more than 2.0 does, so the limits are checked
// instruction by instruction.
void ExpectDx9RunsOnShaderModel2Hardware(const TContextShader& program) {
  SCOPED_TRACE(Where(program, TContextShaderArch::DX9));
  const TContextShaderSource* variant = Variant(program, TContextShaderArch::DX9);
  if (variant == nullptr) return;
  // What vs_2_0 and ps_2_0 have (the instruction references of Direct3D 9), by opcode. Vertex
  // programs: arithmetic, mova, and static flow control only (call, callnz and if on a boolean
  // constant; loop and rep counted by an integer constant). Pixel programs: arithmetic, cmp,
  // dp2add, texld (with its b and p forms) and texkill; no flow control at all.
  static const std::set<uint32_t> kVertex = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                             19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                                             38, 39, 40, 42, 43, 46, 47, 48, 78, 79, 81};
  static const std::set<uint32_t> kPixel = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 14, 15, 18, 19, 20,
                                            21, 22, 23, 24, 31, 32, 33, 35, 36, 37, 65, 66, 81, 88, 90};
  const std::set<uint32_t>& allowed = IsVertex(program) ? kVertex : kPixel;
  try {
    const TSm2Program code = ReadSm2(variant->Code);
    int loopDepth = 0;
    for (const TSm2Instruction& in : code.Instructions) {
      EXPECT_TRUE(allowed.count(in.Opcode)) << "instruction " << in.Opcode << " is beyond shader model 2.0";
      // if, callnz: on a boolean constant, not on a predicate
      if (in.Opcode == 40 || in.Opcode == 26) {
        // callnz lists its label before the condition and if has the condition alone, so the last
        // source is the condition in both.
        EXPECT_EQ(in.Sources.back().Type, uint32_t(Sm2ConstBool)) << "instruction " << in.Opcode << " tests a computed value";
      }
      if (in.Opcode == Sm2Op::Loop || in.Opcode == Sm2Op::Rep) {
        // Raised before the comparison: a loop on its own gives 1 and passes, one inside another
        // gives 2 and fails. Loops in sequence pass because the end instruction lowers the depth
        // again.
        EXPECT_LE(++loopDepth, 1) << "loops nested";
      }
      if (in.Opcode == 29 || in.Opcode == 39) --loopDepth;  // endloop, endrep
      const auto temp = [&](const TSm2Operand& o) {
        EXPECT_NE(o.Type, uint32_t(Sm2Predicate)) << "a predicate register";
        if (o.Type == Sm2Temp) {
          EXPECT_LT(o.Number, 12u) << "r" << o.Number << ": shader model 2.0 has 12 temporaries";
        }
      };
      if (in.HasDestination) temp(in.Destination);
      for (const TSm2Operand& o : in.Sources) temp(o);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void ExpectLinked(const TContextShader& vertex, const TContextShader& pixel) {
  SCOPED_TRACE(vertex.Name() + " -> " + pixel.Name());
  try {
    for (TContextShaderArch arch : {TContextShaderArch::DX10, TContextShaderArch::DX11}) {
      SCOPED_TRACE(ArchName(arch));
      const TContextShaderSource* vs = Variant(vertex, arch);
      const TContextShaderSource* ps = Variant(pixel, arch);
      if (vs == nullptr || ps == nullptr) continue;
      // The decoded container is a temporary that lasts until the end of this statement, so the
      // reference from Chunk must be used up within it.
      const std::vector<TSignatureElement> out = ReadSignature(Chunk(ReadDxbc(vs->Code), "OSGN"));
      const std::vector<TSignatureElement> in = ReadSignature(Chunk(ReadDxbc(ps->Code), "ISGN"));
      EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const TSignatureElement& e) { return e.SystemValue == 1; }), 1)
          << "one SV_POSITION";
      for (const TSignatureElement& e : in) {
        auto match = std::find_if(out.begin(), out.end(), [&](const TSignatureElement& o) {
          return SameText(o.Semantic, e.Semantic) && o.SemanticIndex == e.SemanticIndex;
        });
        // Leaves the whole function on a miss, since match is dereferenced next; the remaining
        // variants are then not compared.
        ASSERT_NE(match, out.end()) << e.Semantic << e.SemanticIndex << " is not written";
        EXPECT_EQ(match->Register, e.Register) << e.Semantic << e.SemanticIndex;
        // Masks have one bit per component. Reading xyzw (15) where only xy (3) is written leaves
        // 15 & ~3 = 12 and fails; reading xy of a written xyzw leaves 0.
        EXPECT_EQ(e.Mask & ~match->Mask, 0) << e.Semantic << e.SemanticIndex << " reads components not written";
      }
    }
    const TSm2Use vs = Dx9Use(vertex), ps = Dx9Use(pixel);
    // Only the register numbers are compared here, not the components.
    for (uint32_t t : ps.TexturesDeclared) EXPECT_TRUE(vs.TexCoordsWritten.count(t)) << "DX9: t" << t << " is not written";
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}
