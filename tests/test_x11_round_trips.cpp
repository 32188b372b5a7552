// How often the programs wait for the X server. Every wait costs a distant display (ssh,
// VNC, a thin client) its network's latency, so the counts are held under ceilings here;
// the times they cost are measured in bench/, never here. A relay between the programs and
// a dummy Xorg counts the server's replies and the waits for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "x_relay.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

namespace {

using testsupport::ModeSpec;
using testsupport::ProgramRun;
using testsupport::ScreenMode;
using testsupport::XRelay;
using testsupport::XServer;

const std::vector<ModeSpec> kModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::StartDummy(kModes, 24, &why);
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  }

  std::unique_ptr<XRelay> Relay() {
    std::string why;
    auto relay = XRelay::Forward(server_->DisplayName(), XRelay::kNoCut, &why);
    EXPECT_NE(relay, nullptr) << why;
    return relay;
  }

  std::unique_ptr<XServer> server_;
};

// The relay's own counting, on requests whose waits are known: atoms asked for together
// are one wait, atoms asked for one by one are a wait each.
TEST_F(RoundTripTest, TheRelayCountsABatchAsOneWaitAndEachLoneRequestAsOne) {
  const auto relay = Relay();
  ASSERT_NE(relay, nullptr);
  Display* dpy = XOpenDisplay(relay->DisplayName().c_str());
  ASSERT_NE(dpy, nullptr);
  XSync(dpy, False);  // whatever XOpenDisplay asked is answered
  const std::size_t replies = relay->Replies();
  const std::size_t waits = relay->RoundTrips();
  ASSERT_GE(waits, 1u);  // the connection's set-up at least

  const char* names[] = {"KORVANE_A", "KORVANE_B", "KORVANE_C", "KORVANE_D", "KORVANE_E"};
  Atom atoms[5];
  XInternAtoms(dpy, const_cast<char**>(names), 5, False, atoms);
  EXPECT_EQ(relay->Replies() - replies, 5u);
  EXPECT_EQ(relay->RoundTrips() - waits, 1u);

  // Xlib remembers atoms it has interned: these are new names.
  for (const char* name : {"KORVANE_F", "KORVANE_G", "KORVANE_H", "KORVANE_I", "KORVANE_J"})
    XInternAtom(dpy, name, False);
  EXPECT_EQ(relay->Replies() - replies, 10u);
  EXPECT_EQ(relay->RoundTrips() - waits, 6u);

  // Requests without replies cost no wait until one is asked for.
  for (int i = 0; i < 3; ++i) XNoOp(dpy);
  XSync(dpy, False);
  EXPECT_EQ(relay->Replies() - replies, 11u);
  EXPECT_EQ(relay->RoundTrips() - waits, 7u);
  XCloseDisplay(dpy);
}

struct CountCase {
  const char* name;
  std::vector<std::string> argv;
  // Ceilings with room to spare over what the programs need today; a regression that
  // brings back a read per call or a sync per request goes well past them.
  std::size_t maxWaits;
  std::size_t maxReplies;
  ScreenMode after;
};
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class RoundTripCountTest : public RoundTripTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(RoundTripCountTest, StaysUnderItsCeiling) {
  const CountCase& c = GetParam();
  const auto relay = Relay();
  ASSERT_NE(relay, nullptr);
  const ProgramRun run = testsupport::RunProgramOnDisplay(c.argv, relay->DisplayName());
  ASSERT_EQ(run.status, 0) << run.err;
  // The work was done: counts of a run that did nothing would prove nothing.
  EXPECT_EQ(testsupport::QueryScreenMode(server_->DisplayName()), c.after);
  const std::size_t waits = relay->RoundTrips();
  const std::size_t replies = relay->Replies();
  std::cout << c.name << ": " << waits << " waits, " << replies << " replies\n";
  EXPECT_LE(waits, c.maxWaits);
  EXPECT_LE(replies, c.maxReplies);
  EXPECT_GE(replies, waits);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RoundTripCountTest,
    ::testing::Values(CountCase{"whole_run", {KORVANE_PATH}, 28, 70, {640, 480, 43, 32}},
                      CountCase{"list", {KORVANE_MODE_PATH, "list"}, 17, 18, {1024, 768, 47, 32}},
                      CountCase{"current", {KORVANE_MODE_PATH, "current"}, 17, 18, {1024, 768, 47, 32}},
                      CountCase{"set", {KORVANE_MODE_PATH, "set", "800x600 32 b"}, 17, 40, {800, 600, 53, 32}},
                      CountCase{"outputs", {KORVANE_MODE_PATH, "outputs"}, 16, 52, {1024, 768, 47, 32}}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

}  // namespace
