#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShaderBytecode.h"
#include "ShaderVariantChecks.h"
#include "gpu/ShaderFiles.h"

namespace {

std::string Hex(const std::array<uint8_t, 16>& digest) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The DXBC checksum is built on MD5's compression function; the standard's own test suite
// (RFC 1321, appendix A.5) shows that part right, across one and two final blocks.
TEST(ShaderBytecode, Md5MatchesTheStandardsTestSuite) {
  const struct {
    std::string Text;
    const char* Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Md5(Bytes(c.Text))), c.Digest) << '"' << c.Text << '"';
}

// The final block is not MD5's: the bit count leads, the remainder follows, and the last word is
// twice the byte count plus one. Remainders on both sides of 56 bytes take the two paths; the
// compiled programs' containers, checked against their stored sums, cover both as well.
TEST(ShaderBytecode, DxbcChecksumSkipsItsFieldAndCountsTheLength) {
  for (size_t rest : {0, 10, 55, 56, 63}) {
    SCOPED_TRACE(rest);
    std::vector<uint8_t> container(20 + 64 + rest);
    for (size_t i = 0; i < container.size(); ++i) container[i] = uint8_t(i * 7);
    const std::array<uint32_t, 4> sum = DxbcChecksum(container);
    const std::array<uint8_t, 16> md5 = Md5(std::span<const uint8_t>(container).subspan(20));
    EXPECT_NE(std::memcmp(sum.data(), md5.data(), 16), 0);
    std::vector<uint8_t> header = container;
    std::memset(header.data(), 0xAB, 20);
    EXPECT_EQ(DxbcChecksum(header), sum);
    std::vector<uint8_t> longer = container;
    longer.push_back(0);
    EXPECT_NE(DxbcChecksum(longer), sum);
  }
  EXPECT_THROW(DxbcChecksum(std::vector<uint8_t>(19)), std::runtime_error);
}

// Containers Wine's compiler made, kept as it made them: the checksum it stored is the one
// computed here, on both paths of the final block (32 and 56 bytes remain).
TEST(ShaderBytecode, DxbcChecksumIsTheOneWinesCompilerStores) {
  for (const char* name : {"wine-SimpleTextureDX.ps.dx11", "wine-LightMaterial.vs.dx10"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> container = SourceTreeFile(std::string("tests/gpu/data/") + name);
    EXPECT_EQ(DxbcChecksum(container), ReadDxbc(container).StoredChecksum);
  }
}

TEST(ShaderFiles, VariantsComeInBackEndOrderAndSkipMissingFamilies) {
  static const unsigned char kA[] = {1, 2, 3}, kB[] = {4}, kC[] = {5, 6}, kText[] = {'t', 'x', 't'};
  const TShaderFile files[] = {
      {"P.vs", "glsl", kA, 3}, {"P.vs", "dx11", kB, 1}, {"Q.vs", "dx10", kB, 1},
      {"P.vs", "hlsl", kText, 3}, {"P.vs", "dx9", kC, 2},
  };
  std::vector<TContextShaderArch> asked;
  const auto variants = ShaderVariants(files, "P.vs", [&](TContextShaderArch arch) {
    asked.push_back(arch);
    return std::vector<TContextShaderVariable>(arch == TContextShaderArch::GLSL ? 2 : 1);
  });
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_EQ(variants[0].Arch, TContextShaderArch::DX9);
  EXPECT_EQ(variants[0].Code, (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(variants[1].Arch, TContextShaderArch::DX11);
  EXPECT_EQ(variants[1].Code, (std::vector<uint8_t>{4}));
  EXPECT_EQ(variants[2].Arch, TContextShaderArch::GLSL);
  EXPECT_EQ(variants[2].Variables.size(), 2u);
  EXPECT_EQ(asked, (std::vector<TContextShaderArch>{TContextShaderArch::DX9, TContextShaderArch::DX11,
                                                     TContextShaderArch::GLSL}));
  EXPECT_EQ(ShaderSourceText(files, "P.vs"), "txt");
  EXPECT_EQ(ShaderSourceText(files, "Q.vs"), "");
  EXPECT_TRUE(ShaderVariants(files, "R.vs", [](TContextShaderArch) { return std::vector<TContextShaderVariable>{}; })
                  .empty());
}
