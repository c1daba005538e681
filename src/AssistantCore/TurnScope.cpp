/*
 * Keeps one optional scope per thread; nested bindings each hold the value they replaced and must
 * end in reverse order.
 */
#include "TurnScope.h"

namespace tovik {

namespace {
thread_local std::optional<TurnScope> t_scope;
}

std::optional<TurnScope> TurnScope::current() { return t_scope; }

TurnScopeBinding::TurnScopeBinding(std::optional<TurnScope> scope) : m_previous(std::move(t_scope)) { t_scope = std::move(scope); }

TurnScopeBinding::~TurnScopeBinding() { t_scope = std::move(m_previous); }

}  // namespace tovik
