// Writes the decode bombs of tests/support/PictureBombs.h into a folder, for program tests:
// one "bomb.<format>" for each picture format the program takes that this Qt reads, and a
// line "<format> <side> <path>" for each on standard output. Fails when a format taken has
// no bomb.
//
//   PictureBombMaker FOLDER

#include <cstdio>
#include <fstream>

#include "support/PictureBombs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: PictureBombMaker FOLDER\n", stderr);
    return 64;
  }
  const auto& bombs = tovik::test::pictureBombs();
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() || bombs.empty()) return 1;
  for (const tovik::test::PictureBomb& bomb : bombs) {
    const std::string path = std::string(argv[1]) + "/bomb." + bomb.format;
    std::ofstream out(path, std::ios::binary);
    out.write(bomb.bytes.data(), static_cast<std::streamsize>(bomb.bytes.size()));
    if (!out.flush()) return 1;
    std::printf("%s %d %s\n", bomb.format.c_str(), bomb.side, path.c_str());
  }
  return 0;
}
