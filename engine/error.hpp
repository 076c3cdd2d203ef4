// The one error of the engine program's readers (settings, account line, audio texts,
// command parameters, the control link): a sentence for the program or the log.
#pragma once

#include <string>

struct ReadError {
  std::string message;
  const std::string& display() const { return message; }
};
