// The inputs kept from fuzzing, replayed through the fuzz targets' own bodies: each must give
// exactly the outcome its folder's expected.txt records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzBodies.h"
#include "support/AllocationCounter.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TTarget {
  const char* Folder;
  std::string (*Body)(const uint8_t*, size_t);
};

const TTarget kTargets[] = {
    {"model", FuzzModelData},
    {"picture", FuzzPicture},
    {"definition", FuzzDefinitionText},
};

TEST(FuzzRegressions, EveryKeptInputGivesItsRecordedOutcome) {
  for (const TTarget& target : kTargets) {
    SCOPED_TRACE(target.Folder);
    const fs::path dir = fs::path(BF_FUZZ_DIR) / target.Folder / "regressions";
    std::ifstream list(dir / "expected.txt");
    ASSERT_TRUE(list) << "missing " << (dir / "expected.txt");
    int checked = 0;
    for (std::string line; std::getline(list, line);) {
      if (line.empty() || line[0] == '#') continue;
      const auto space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      const std::string file = line.substr(0, space), outcome = line.substr(space + 1);
      SCOPED_TRACE(file);
      ASSERT_TRUE(fs::is_regular_file(dir / file));
      const std::vector<uint8_t> bytes = FileBytes(dir / file);
      EXPECT_EQ(target.Body(bytes.data(), bytes.size()), outcome);
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }
}

// A picture whose header claims more than its bytes can hold is refused before the claimed
// pixels are allocated: 16384 x 16384 would be 1 GiB, 16000 x 16000 nearly as much.
TEST(FuzzRegressions, LyingPictureHeadersFailBeforeAllocating) {
  for (const char* file : {"lying_png_header.png", "lying_jpeg_header.jpg", "oversized_png.png"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = FileBytes(fs::path(BF_FUZZ_DIR) / "picture" / "regressions" / file);
    ASSERT_FALSE(bytes.empty());
    ResetLargestAllocation();
    EXPECT_EQ(FuzzPicture(bytes.data(), bytes.size()), "Loading bitmap failed.");
    EXPECT_LT(LargestAllocation(), size_t(1) << 20);
  }
}

}  // namespace
