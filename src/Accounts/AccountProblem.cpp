/*
 * Turns a problem's kind into the sentence shown to the user, filling in the address, message or
 * number that some kinds carry.
 */
#include "AccountProblem.h"

namespace tovik {

std::string AccountProblem::message() const {
  switch (kind) {
    case Kind::notSent:
      return "A code could not be sent to " + text + ". Check the address is right, or try another one.";
    case Kind::unreached:
      return "Can't reach the account service (" + std::to_string(code) +
             "). Check your internet connection and try again.";
    case Kind::unavailable:
      return "The account service is having trouble (" + std::to_string(code) + "). Try again in a moment.";
    // The text is itself a whole message, so the result nests: one made from unavailable(503) ends
    // "(The account service is having trouble (503). Try again in a moment.)".
    case Kind::notRenewed:
      return "Your sign-in could not be renewed just now. You are still signed in: try again in a moment. (" + text +
             ")";
    case Kind::failed: return text;
    case Kind::badEmail: return "That doesn't look like an email address.";
    case Kind::badCode: return "That code is wrong or has run out. Ask for a new one.";
    case Kind::tooSoon: return "A code was just sent. Wait a minute before asking for another.";
    case Kind::offline: return "Can't reach the account service. Check your internet connection.";
  }
  // Reached only when kind holds a value outside the enumeration.
  return text;
}

}  // namespace tovik
