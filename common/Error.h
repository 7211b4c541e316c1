// The one error type of Quorvel. Every failure that reaches the user is a
// QuorvelError whose message is the exact text to show; it is raised where
// the failure arises and shown in one place (the window's error box or the
// batch runner's standard error).
#pragma once

#include <stdexcept>
#include <string>

class QuorvelError : public std::runtime_error {
 public:
  explicit QuorvelError(const std::string& message) : std::runtime_error(message) {}
};
