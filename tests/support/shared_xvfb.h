// A test suite whose tests share one Xvfb screen, 1024 x 768 at depth 24: started before
// the suite's first test and stopped after its last, as a server per test would cost
// more than most of the tests. Each test is skipped, with the reason, when it cannot
// start; a fixture that overrides SetUp calls this one first and returns when
// IsSkipped().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xorg_server.h"

namespace testsupport {

class SharedXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static XServer& Server() { return *server_; }

 private:
  static std::unique_ptr<XServer> server_;
  static std::string whyNot_;
};

}  // namespace testsupport
