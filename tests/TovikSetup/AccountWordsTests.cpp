// The account pane's storage line, counted 1,024 bytes to the kilobyte.

#include <gtest/gtest.h>

#include "TovikKit/setup/AccountWords.h"

namespace tovik::testing {
namespace {

TEST(AccountWords, StorageAmounts) {
  const std::vector<std::pair<int64_t, std::string>> rows{
      {0, "Zero KB"},           {1, "1 byte"},        {1023, "1023 bytes"},     {1024, "1 KB"},
      {1536, "2 KB"},           {1048576, "1 MB"},    {1572864, "1.5 MB"},      {1073741824, "1 GB"},
      {1181116006, "1.1 GB"},   {1288490189, "1.2 GB"}, {5497558138880, "5 TB"}, {1024 * 1000, "1000 KB"},
  };
  for (const auto& [bytes, words] : rows) EXPECT_EQ(AccountWords::amount(bytes), words) << bytes;
  EXPECT_EQ(AccountWords::storage(1572864, 1073741824), "1.5 MB of 1 GB");
  EXPECT_EQ(AccountWords::storage(0, 1073741824), "Zero KB of 1 GB");
}

}  // namespace
}  // namespace tovik::testing
