#pragma once
// SignInLinks: which links handed to the app (by the desktop or a second start) may reach the
// account. A sign-in link is acted on only while a sign-in that this app started waits for it
// (a code was asked for here and nobody is signed in yet), so a web page cannot sign the user
// in to someone else's account. Everything else is ignored with a log line. Pure.

#include <cstddef>
#include <string>
#include <string_view>

#include "Accounts/Account.h"

namespace tovik {

namespace SignInLinks {

// The longest link taken.
inline constexpr size_t kMaxLength = 2048;

enum class Verdict { handOver, noAccount, notALink, tooLong, notWaiting };

// `account` is none without an account service.
Verdict judge(std::string_view link, const Account::State* account);
// The link's scheme in lower case; empty when it has none.
std::string scheme(std::string_view link);
// A short reason for the log.
std::string_view describe(Verdict verdict);

}  // namespace SignInLinks

}  // namespace tovik
