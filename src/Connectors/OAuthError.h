#pragma once
// OAuthError: the error of every sign-in and refresh operation. A plain value.

#include <string>

namespace tovik {

struct OAuthError {
  enum class Code {
    refused,        // the service, or the exchange with it, turned the sign-in down; `text` says why
    noSignIn,       // the service offers no usable browser sign-in
    needsClientID,  // no client id: none given and none could be registered
    cancelled,      // the user did not finish: access denied, or no redirect in time
    portBusy,       // the redirect receiver could not listen on its port
    stopped,        // the caller's stop token was requested
    unsafePage,     // the service's sign-in page is not a secure address
    unreachable,    // nothing answered at the service's address
  };

  Code code = Code::refused;
  std::string text;  // only for `refused`: one sentence

  static OAuthError refused(std::string sentence) { return {Code::refused, std::move(sentence)}; }
  static OAuthError noSignIn() { return {Code::noSignIn, {}}; }
  static OAuthError needsClientID() { return {Code::needsClientID, {}}; }
  static OAuthError cancelled() { return {Code::cancelled, {}}; }
  static OAuthError portBusy() { return {Code::portBusy, {}}; }
  static OAuthError stopped() { return {Code::stopped, {}}; }
  static OAuthError unsafePage() { return {Code::unsafePage, {}}; }
  static OAuthError unreachable() { return {Code::unreachable, {}}; }

  bool operator==(const OAuthError&) const = default;
};

}  // namespace tovik
