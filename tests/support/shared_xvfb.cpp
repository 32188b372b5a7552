/*
 * Keeps the suite's server in a static member: when SetUpTestSuite leaves it null, SetUp skips
 * each test with the text in whyNot_.
 */
#include "shared_xvfb.h"

namespace testsupport {

std::unique_ptr<XServer> SharedXvfbTest::server_;
std::string SharedXvfbTest::whyNot_;

void SharedXvfbTest::SetUpTestSuite() { server_ = XServer::StartXvfb(1024, 768, 24, &whyNot_); }

void SharedXvfbTest::TearDownTestSuite() { server_.reset(); }

void SharedXvfbTest::SetUp() {
  if (!server_) GTEST_SKIP() << "no Xvfb: " << whyNot_;
}

}  // namespace testsupport
