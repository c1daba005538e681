#pragma once
// TurnScope: which chat and assistant the running turn belongs to. Bound per thread: the
// code that starts work for a turn binds the scope at the top of each thread it starts,
// so every tool of the turn reads the same value. Threads not started for a turn see none.

#include <optional>
#include <string>

namespace tovik {

struct TurnScope {
  std::string chat;
  std::string assistant;
  bool operator==(const TurnScope&) const = default;

  // The scope bound to the calling thread, or none.
  static std::optional<TurnScope> current();

};

// Binds a scope to the calling thread for the binding's life, restoring the previous one.
class TurnScopeBinding {
 public:
  explicit TurnScopeBinding(std::optional<TurnScope> scope);
  ~TurnScopeBinding();
  TurnScopeBinding(const TurnScopeBinding&) = delete;
  TurnScopeBinding& operator=(const TurnScopeBinding&) = delete;

 private:
  std::optional<TurnScope> m_previous;
};

}  // namespace tovik
