#pragma once
// AccountProblem: every failure the account reports, each with its one sentence for the user.
// A plain value.

#include <cstdint>
#include <string>

namespace tovik {

struct AccountProblem {
  enum class Kind { notSent, unreached, unavailable, notRenewed, failed, badEmail, badCode, tooSoon, offline };
  Kind kind = Kind::failed;
  std::string text;  // notSent: the address; notRenewed: the stopping problem's message; failed: the sentence
  int64_t code = 0;  // unreached: the transport error's code; unavailable: the HTTP status

  static AccountProblem notSent(std::string address) { return {Kind::notSent, std::move(address), 0}; }
  static AccountProblem unreached(int64_t code) { return {Kind::unreached, {}, code}; }
  static AccountProblem unavailable(int64_t status) { return {Kind::unavailable, {}, status}; }
  static AccountProblem notRenewed(std::string message) { return {Kind::notRenewed, std::move(message), 0}; }
  static AccountProblem failed(std::string text) { return {Kind::failed, std::move(text), 0}; }
  static AccountProblem badEmail() { return {Kind::badEmail, {}, 0}; }
  static AccountProblem badCode() { return {Kind::badCode, {}, 0}; }
  static AccountProblem tooSoon() { return {Kind::tooSoon, {}, 0}; }
  static AccountProblem offline() { return {Kind::offline, {}, 0}; }

  // The sentence to show.
  std::string message() const;
  // True only for notRenewed: the user is still signed in.
  bool mayBeRenewedLater() const { return kind == Kind::notRenewed; }

  bool operator==(const AccountProblem&) const = default;
};

}  // namespace tovik
