#pragma once

#include "support/fake_http_server.hpp"
#include "support/isolated_machine.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"

namespace kestovane::testing {

// An isolated machine for one run of the runtime step, with a content server on loopback.
struct Machine : IsolatedMachine {
  FakeHttpServer server;
  RecordingShell shell;
  LogCapture capture{log::Level::Trace};
};

}  // namespace kestovane::testing
