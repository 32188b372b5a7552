// The X11 backends' error trap on the shared Xvfb: which failing requests a trap takes,
// which error it reports, and that what it takes is printed nowhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared_xvfb.h"
#include "x11_connection.h"  // private to the backends: their connections and error trap

namespace {

using platform::x11::Connection;
using platform::x11::ErrorTrap;

// Requests that fail for certain: each names an id of this client's own range that it
// never created, so the server answers BadWindow or BadPixmap.
void MapNoWindow(Display* display) { XMapWindow(display, XAllocID(display)); }
void FreeNoPixmap(Display* display) { XFreePixmap(display, XAllocID(display)); }
void Harmless(Display* display) { XNoOp(display); }

class X11ErrorTrapTest : public testsupport::SharedXvfbTest {
 protected:
  void SetUp() override {
    SharedXvfbTest::SetUp();
    if (IsSkipped()) return;
    connection_ = Connection::Open(Server().DisplayName().c_str());
    ASSERT_TRUE(connection_);
  }
  std::unique_ptr<Connection> connection_;
};

TEST_F(X11ErrorTrapTest, TakesTheErrorOfItsFirstRequestAndReportsTheFirstErrorOnly) {
  struct Case {
    const char* what;
    std::vector<void (*)(Display*)> requests;
    int reported;
    unsigned long failedAt;  // which request failed first, counted from 0
  };
  const Case cases[] = {
      {"the first request fails", {MapNoWindow}, BadWindow, 0},
      {"the first of two fails", {MapNoWindow, Harmless}, BadWindow, 0},
      {"both fail", {MapNoWindow, FreeNoPixmap}, BadWindow, 0},
      {"both fail, the other way round", {FreeNoPixmap, MapNoWindow}, BadPixmap, 0},
      {"two fail after one that does not", {Harmless, FreeNoPixmap, MapNoWindow}, BadPixmap, 1},
  };
  Display* display = connection_->Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XSync(display, False);  // nothing earlier is still on its way
    testing::internal::CaptureStderr();
    int reported = 0;
    unsigned long failedSerial = 0;
    const unsigned long first = NextRequest(display);
    {
      ErrorTrap trap(display);
      for (auto request : c.requests) request(display);
      reported = trap.Sync();
      failedSerial = trap.ErrorSerial();
    }
    XSync(display, False);  // an error the trap let go would be printed by now
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(failedSerial, first + c.failedAt);
  }
  EXPECT_FALSE(connection_->Lost());
}

}  // namespace
