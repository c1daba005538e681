// The XSETTINGS property read for the desktop's wish for less motion.
#include "TovikKit/shell/ReducedMotion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik {
namespace {

// Builds a property as an XSETTINGS manager writes it.
class Property {
 public:
  explicit Property(bool bigEndian) : m_big(bigEndian) {
    m_bytes.push_back(bigEndian ? 1 : 0);
    m_bytes.append(3, '\0');
    number(7, 4);   // serial
    m_countAt = m_bytes.size();
    number(0, 4);
  }
  Property& integer(const std::string& name, int32_t value) {
    head(0, name);
    number(static_cast<uint32_t>(value), 4);
    return count();
  }
  Property& text(const std::string& name, const std::string& value) {
    head(1, name);
    number(static_cast<uint32_t>(value.size()), 4);
    m_bytes += value;
    pad();
    return count();
  }
  Property& colour(const std::string& name) {
    head(2, name);
    m_bytes.append(8, '\x7f');
    return count();
  }
  std::string bytes() const { return m_bytes; }

 private:
  void number(uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (m_big ? width - 1 - i : i);
      m_bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
  void pad() { m_bytes.append((4 - m_bytes.size() % 4) % 4, '\0'); }
  void head(uint8_t type, const std::string& name) {
    m_bytes.push_back(static_cast<char>(type));
    m_bytes.push_back('\0');
    number(static_cast<uint32_t>(name.size()), 2);
    m_bytes += name;
    pad();
    number(3, 4);  // last change
  }
  Property& count() {
    ++m_count;
    std::string counted;
    const bool big = m_big;
    for (size_t i = 0; i < 4; ++i) {
      const size_t shift = 8 * (big ? 3 - i : i);
      counted.push_back(static_cast<char>((m_count >> shift) & 0xFF));
    }
    m_bytes.replace(m_countAt, 4, counted);
    return *this;
  }

  bool m_big;
  std::string m_bytes;
  size_t m_countAt = 0;
  uint32_t m_count = 0;
};

struct Case {
  const char* name;
  std::string bytes;
  std::optional<bool> expected;
};

class XSettingsTest : public testing::TestWithParam<Case> {};

TEST_P(XSettingsTest, ReadsEnableAnimations) {
  EXPECT_EQ(ReducedMotion::enableAnimations(GetParam().bytes), GetParam().expected);
}

std::string cut(std::string bytes, size_t keep) { return bytes.substr(0, keep); }

INSTANTIATE_TEST_SUITE_P(
    Properties, XSettingsTest,
    testing::Values(
        Case{"offLittleEndian", Property(false).integer("Gtk/EnableAnimations", 0).bytes(), false},
        Case{"onBigEndian", Property(true).integer("Gtk/EnableAnimations", 1).bytes(), true},
        Case{"afterOtherKinds",
             Property(false).text("Net/ThemeName", "Adwaita").colour("Gtk/Colour").integer("Gtk/EnableAnimations", 0)
                 .integer("Xft/DPI", 98304).bytes(),
             false},
        Case{"absent", Property(false).text("Net/ThemeName", "Adwaita").bytes(), std::nullopt},
        Case{"cutShort", cut(Property(false).integer("Gtk/EnableAnimations", 0).bytes(), 30), std::nullopt},
        Case{"stringLongerThanProperty",
             cut(Property(false).text("Net/ThemeName", std::string(200, 'x')).bytes(), 60), std::nullopt},
        Case{"empty", std::string(), std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovik
