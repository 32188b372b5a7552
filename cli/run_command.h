// korvane-mode run: a program run in a mode that is put back when it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "display_opener.h"
#include "outcome.h"

namespace korvane {

// run [--mode TEXT | --custom WxH[@HZ]] [--output NAME] [--json] [--] PROGRAM [ARGS...]
// (args without the program name). sayNow gets the outcome just before PROGRAM starts.
Outcome RunProgram(const std::vector<std::string>& args, const DisplayOpener& openDisplay, bool json,
                   const std::function<void(Outcome&)>& sayNow);

}  // namespace korvane
