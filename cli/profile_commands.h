// korvane-mode's profile commands: save NAME, apply NAME [--test], profiles, forget NAME,
// each with --json. The profiles live in one file in the user's settings folder
// (profiles.h has its format), read whole and replaced in one step under a lock.
#pragma once

#include <string>
#include <vector>

#include "display_opener.h"
#include "outcome.h"
#include "profiles.h"

namespace korvane {

// True for save, apply, profiles and forget.
bool IsProfileCommand(const std::vector<std::string>& args);

// The profiles of the user's file, none when there is none yet; false and why when it
// cannot be read or is damaged (why then names its line). path gets the file's.
bool ReadProfiles(std::vector<Profile>& profiles, std::string& path, std::string& whyNot);

// Runs one of them (args without the program name).
Outcome RunProfileCommand(const std::vector<std::string>& args, const DisplayOpener& openDisplay);

}  // namespace korvane
