#include "mode_tool.h"

#include "commands.h"
#include "outcome.h"
#include "profile_commands.h"
#include "watch.h"
#include "safe_switch.h"

namespace korvane {

int RunModeTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DisplayOpener& openDisplay) {
  if (IsSafeSwitchCommand(args)) {
    // run's lines from before its program starts are said before it starts, and a
    // guarded switch's before it asks.
    const auto sayNow = [&out, &err](Outcome& o) {
      if (o.json) return;
      err << SaidText(o);
      o.says.clear();
      out << o.out;
      out.flush();
      o.out.clear();
    };
    return Render(RunSafeSwitchCommand(args, openDisplay, sayNow), out, err);
  }
  if (IsWatchCommand(args)) {
    const auto say = [&err](const std::string& line) { err << kProgram << ": " << line << '\n' << std::flush; };
    return Render(RunWatch(args, openDisplay, say), out, err);
  }
  if (IsProfileCommand(args)) return Render(RunProfileCommand(args, openDisplay), out, err);
  return Render(RunCommand(args, openDisplay), out, err);
}

}  // namespace korvane
