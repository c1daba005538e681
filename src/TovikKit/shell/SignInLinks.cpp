/*
 * Decides whether a link may go on to the account. judge() makes its checks in a fixed order and
 * returns the first reason against the link, and describe() turns the verdict into words for the
 * log.
 */
#include "TovikKit/shell/SignInLinks.h"

namespace tovik {

namespace SignInLinks {

std::string scheme(std::string_view link) {
  const size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string name;
  for (size_t i = 0; i < colon; ++i) {
    const char c = link[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // The first character must be a letter: "Ab+1:x" gives "ab+1", while "1a:x" gives an empty
    // string.
    if (!letter && !(i > 0 && other)) return {};
    name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return name;
}

Verdict judge(std::string_view link, const Account::State* account) {
  if (!account) return Verdict::noAccount;
  // Comes before the scheme scan, so an overlong link is not read through.
  if (link.size() > kMaxLength) return Verdict::tooLong;
  if (!Account::isLinkScheme(scheme(link))) return Verdict::notALink;
  if (account->isSignedIn() || !account->awaitingCode) return Verdict::notWaiting;
  return Verdict::handOver;
}

std::string_view describe(Verdict verdict) {
  switch (verdict) {
    case Verdict::handOver: return "handed to the account";
    case Verdict::noAccount: return "ignored: no account service";
    case Verdict::notALink: return "ignored: not a sign-in link";
    case Verdict::tooLong: return "ignored: too long";
    case Verdict::notWaiting: return "ignored: no sign-in started here waits for it";
  }
  return "ignored";
}

}  // namespace SignInLinks

}  // namespace tovik
