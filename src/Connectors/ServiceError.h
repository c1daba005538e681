#pragma once
// ServiceError: the refusal of "service_actions" or "service_call"; its message is the
// sentence the model reads.

#include <string>

namespace tovik {

struct ServiceError {
  std::string message;
  const std::string& description() const { return message; }
  bool operator==(const ServiceError&) const = default;
};

}  // namespace tovik
