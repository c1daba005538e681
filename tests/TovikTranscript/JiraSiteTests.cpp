#include "TovikKit/transcript/JiraSite.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

TEST(JiraSite, BaseAddresses) {
  struct Row {
    const char* typed;
    std::optional<std::string> base;
  } rows[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"jira.example.com/a b", std::nullopt},
      {"jira.example.com", "https://jira.example.com"},
      {"  https://jira.example.com/  \n", "https://jira.example.com"},
      {"http://jira.example.com", std::nullopt},
      {"ftp://jira.example.com", std::nullopt},
      {"HTTPS://Jira.Example.COM/tracker", "https://jira.example.com/tracker"},
      {"jira.example.com?next=https://x.y", std::nullopt},
      {"jira", std::nullopt},
      {"https://.example.com", std::nullopt},
      {"https://example.com.", std::nullopt},
      {"https://me@jira.example.com", std::nullopt},
      {"https://me:secret@jira.example.com", std::nullopt},
      {"https://acme.atlassian.net/jira/software/projects/ABC/boards/1?x=1#top", "https://acme.atlassian.net"},
      {"https://acme.atlassian.net:8443/browse/ABC-1", "https://acme.atlassian.net:8443"},
      {"https://atlassian.net/browse/ABC-1", "https://atlassian.net"},
      {"https://jira.example.com/jira/browse/ABC-1", "https://jira.example.com/jira"},
      {"https://jira.example.com/browse/ABC-1", "https://jira.example.com"},
      {"https://jira.example.com/jira/software/projects/ABC/boards/1", "https://jira.example.com"},
      {"https://jira.example.com/tracker?q=1#frag", "https://jira.example.com/tracker"},
      {"https://jira.example.com/", "https://jira.example.com"},
      {"https://jira.example.com//", "https://jira.example.com"},
      {"https://jira.example.com/a/projects/x/browse/y", "https://jira.example.com/a"},
      {"https://jira.example.com/a/Browse/x", "https://jira.example.com/a/Browse/x"},
      {"https://jira.example.com/jira/browse", "https://jira.example.com/jira"},
      {"https://jira.example.com:8080/jira/secure/Dashboard.jspa", "https://jira.example.com:8080/jira"},
  };
  for (const auto& row : rows) EXPECT_EQ(JiraSite::base(row.typed), row.base) << row.typed;
}

TEST(JiraSite, BrowseAddresses) {
  EXPECT_EQ(JiraSite::address("ABC-12", "jira.example.com/jira/"), "https://jira.example.com/jira/browse/ABC-12");
  EXPECT_EQ(JiraSite::address("ABC-12", "https://acme.atlassian.net/wiki"), "https://acme.atlassian.net/browse/ABC-12");
  for (const char* bad : {"abc-12", "ABC-012", "ABC-12345678", "A-1", "ABCDEFGHIJK-1", "UTF-8", "ISO-9001", "ABC-12 "}) {
    EXPECT_EQ(JiraSite::address(bad, "jira.example.com"), std::nullopt) << bad;
  }
  EXPECT_EQ(JiraSite::address("ABC-12", ""), std::nullopt);
  EXPECT_EQ(JiraSite::address("ABC-12", "http://jira.example.com"), std::nullopt);
}

TEST(JiraSite, DetectsTheFirstCloudSiteUnderURLKeys) {
  EXPECT_EQ(JiraSite::detected("not json"), std::nullopt);
  EXPECT_EQ(JiraSite::detected(R"({"site":"https://acme.atlassian.net"})"), std::nullopt);
  EXPECT_EQ(JiraSite::detected(R"({"url":"http://acme.atlassian.net"})"), std::nullopt);
  EXPECT_EQ(JiraSite::detected(R"({"url":"https://jira.example.com"})"), std::nullopt);
  EXPECT_EQ(JiraSite::detected(R"([{"x":{"url":"HTTPS://Deep.Atlassian.net/browse/A-1"}}])"),
            "https://deep.atlassian.net");
  // The object's own "url" wins over one deeper inside; among members the first name wins.
  EXPECT_EQ(JiraSite::detected(
                R"({"b":{"url":"https://bee.atlassian.net"},"url":"https://own.atlassian.net","a":{"url":"https://ay.atlassian.net"}})"),
            "https://own.atlassian.net");
  EXPECT_EQ(JiraSite::detected(R"({"b":{"url":"https://bee.atlassian.net"},"a":[{"url":"https://ay.atlassian.net:444/x"}]})"),
            "https://ay.atlassian.net:444");
  // A "url" member is not searched further, whatever it holds.
  EXPECT_EQ(JiraSite::detected(R"({"url":{"url":"https://in.atlassian.net"}})"), std::nullopt);
}

}  // namespace
}  // namespace tovik
