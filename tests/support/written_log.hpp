#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace kestovane::testing {

// Every write that reaches the sink, as it arrived, at level Trace.
class WrittenLog {
 public:
  WrittenLog();
  ~WrittenLog();
  WrittenLog(const WrittenLog&) = delete;
  WrittenLog& operator=(const WrittenLog&) = delete;
  std::vector<std::string> writes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
  log::Sink previous_;
};

// Why `write` is not one well-formed record in the launcher's layout (or a record and the
// one continuation line of a LoaderError's message); empty when it is one.
std::string record_fault(std::string_view write);

}  // namespace kestovane::testing
