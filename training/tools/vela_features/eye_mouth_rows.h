// vela_features subcommands of the eye and mouth searches: window rows cut exactly as the
// searches cut them, the searches' own answers for mining and evaluation.
#pragma once
#include <string>
#include <vector>

namespace vela_tools {

// Runs `command` when it is one of these subcommands (args: what follows it on the command
// line); returns its exit code, or -1 when the command is not one of them.
int runEyeMouthCommand(const std::string& command, const std::vector<std::string>& args);

// The usage lines of these subcommands.
const char* eyeMouthUsage();

}  // namespace vela_tools
