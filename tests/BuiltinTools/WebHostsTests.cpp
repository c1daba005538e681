/*
 * Pins down which web addresses count as public. A table of URLs runs through WebHosts::isPublic,
 * separate tests read literal addresses and clean host names, and names are vetted through a
 * HostCheck whose resolve callback is scripted, so the answers don't depend on real DNS. The last
 * test covers webPageKind, which maps a content type to html, plain or nothing.
 */
#include <gtest/gtest.h>

#include "BuiltinTools/WebHosts.h"

namespace tovik {
namespace {

// The name becomes the test's suffix, so it must be unique in the table and hold only characters
// GoogleTest accepts in a test name.
struct HostCase {
  const char* name;
  const char* url;
  bool isPublic;
};

class PublicHostCases : public testing::TestWithParam<HostCase> {};

// No HostCheck is passed, so a plain name such as example.com is judged by its spelling and not by
// what it resolves to.
TEST_P(PublicHostCases, JudgesTheURLAlone) { EXPECT_EQ(WebHosts::isPublic(GetParam().url), GetParam().isPublic); }

INSTANTIATE_TEST_SUITE_P(
    Rows, PublicHostCases,
    testing::Values(
        HostCase{"publicName", "https://example.com/a", true}, HostCase{"upperScheme", "HTTP://example.com", true},
        HostCase{"ftp", "ftp://example.com/", false}, HostCase{"file", "file:///etc/passwd", false},
        HostCase{"noHost", "https://", false}, HostCase{"localhostDot", "http://LOCALHOST./", false},
        HostCase{"subLocalhost", "http://a.localhost/", false}, HostCase{"mdns", "http://printer.local/", false},
        HostCase{"loopback", "http://127.0.0.1/", false}, HostCase{"shortLoopback", "http://127.1/", false},
        HostCase{"octalLoopback", "http://0177.0.0.1/", false}, HostCase{"decimalLoopback", "http://2130706433/", false},
        HostCase{"hexLoopback", "http://0x7f000001/", false}, HostCase{"private10", "http://10.1.2.3/", false},
        HostCase{"private172", "http://172.16.0.1/", false}, HostCase{"public172", "http://172.32.0.1/", true},
        HostCase{"private192", "http://192.168.1.1/", false}, HostCase{"linkLocal", "http://169.254.169.254/", false},
        HostCase{"cgnatLow", "http://100.64.0.0/", false}, HostCase{"cgnatHigh", "http://100.127.255.255/", false},
        HostCase{"belowCgnat", "http://100.63.255.255/", true}, HostCase{"aboveCgnat", "http://100.128.0.0/", true},
        HostCase{"multicast", "http://224.0.0.1/", false}, HostCase{"broadcast", "http://255.255.255.255/", false},
        HostCase{"zero", "http://0.0.0.0/", false}, HostCase{"documentation", "http://192.0.2.1/", true},
        HostCase{"publicV4", "http://8.8.8.8/", true}, HostCase{"v6Loopback", "http://[::1]/", false},
        HostCase{"v6Unspecified", "http://[::]/", false}, HostCase{"mappedPrivate", "http://[::ffff:192.168.1.1]/", false},
        HostCase{"mappedLoopback", "http://[::ffff:127.0.0.1]/", false},
        HostCase{"mappedPublic", "http://[::ffff:8.8.8.8]/", true},
        HostCase{"compatibleLoopback", "http://[::127.0.0.1]/", false},
        HostCase{"v6LinkLocal", "http://[fe80::1]/", false}, HostCase{"uniqueLocal", "http://[fd00::1]/", false},
        HostCase{"v6Multicast", "http://[ff02::1]/", false}, HostCase{"nat64Private", "http://[64:ff9b::10.0.0.1]/", false},
        HostCase{"nat64Loopback", "http://[64:ff9b::7f00:1]/", false},
        HostCase{"nat64Public", "http://[64:ff9b::8.8.8.8]/", true},
        HostCase{"nat64LocalUse", "http://[64:ff9b:1::8.8.8.8]/", false},
        HostCase{"sixToFourPrivate", "http://[2002:c0a8:0101::1]/", false},
        HostCase{"sixToFourLoopback", "http://[2002:7f00:1::1]/", false},
        HostCase{"sixToFourPublic", "http://[2002:0808:0808::1]/", true},
        HostCase{"publicV6", "http://[2606:4700::1111]/", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebHosts, ReadsLiteralAddressesAndNames) {
  EXPECT_EQ(WebHosts::literalAddress("0x7f000001"), (WebHosts::Address{127, 0, 0, 1}));
  // No value means a name that needs a lookup, which is a different answer from an empty Address.
  EXPECT_EQ(WebHosts::literalAddress("example.com"), std::nullopt);
  // A colon that is no IPv6 address is an address, and not a public one.
  EXPECT_EQ(WebHosts::literalAddress("a:b:c"), WebHosts::Address{});
  // Neither zero nor three bytes make an IP address, and such lengths are not public. That turns
  // the empty result for "a:b:c" into a refusal.
  EXPECT_FALSE(WebHosts::isPublicAddress({}));
  EXPECT_FALSE(WebHosts::isPublicAddress({1, 2, 3}));
  EXPECT_EQ(WebHosts::cleanedHost("http://Example.COM../x"), "example.com");
}

TEST(WebHosts, VetsEveryAddressOfAName) {
  WebHosts::HostCheck check;
  int lookups = 0;
  // Any name but these two gets an empty list, and an empty list must be refused too.
  check.resolve = [&](const std::string& host) -> std::vector<WebHosts::Address> {
    ++lookups;
    if (host == "one.test") return {{93, 184, 216, 34}};
    if (host == "mixed.test") return {{93, 184, 216, 34}, {10, 0, 0, 1}};
    return {};
  };
  EXPECT_EQ(WebHosts::vettedAddress("https://one.test/", check), "93.184.216.34");
  // One private address is enough to refuse the name, even with a public one listed before it.
  EXPECT_FALSE(WebHosts::resolvesPublicly("https://mixed.test/", check));
  EXPECT_FALSE(WebHosts::resolvesPublicly("https://nowhere.test/", check));
  EXPECT_EQ(lookups, 3);
  // Literal addresses are judged as written, without a lookup.
  EXPECT_EQ(WebHosts::vettedAddress("https://8.8.8.8/", check), "8.8.8.8");
  EXPECT_FALSE(WebHosts::resolvesPublicly("https://127.0.0.1/", check));
  EXPECT_EQ(lookups, 3);
}

// Case is ignored and parameters after the semicolon are dropped, but a leading space is not
// trimmed and makes the type unknown.
TEST(WebPageKind, ClassifiesContentTypes) {
  EXPECT_EQ(webPageKind("text/html; charset=utf-8"), WebPageKind::html);
  EXPECT_EQ(webPageKind("TEXT/PLAIN"), WebPageKind::plain);
  EXPECT_EQ(webPageKind("application/xhtml+xml"), WebPageKind::html);
  EXPECT_EQ(webPageKind("application/json"), std::nullopt);
  EXPECT_EQ(webPageKind(""), std::nullopt);
  EXPECT_EQ(webPageKind(" text/html"), std::nullopt);
}

}  // namespace
}  // namespace tovik
