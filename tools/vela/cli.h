// The pieces every subcommand of the `vela` tool shares: the command table, exit codes, the
// error that names a file and a reason, and small argument helpers.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vela_tool {

// Exit codes of every subcommand.
enum ExitCode {
    EXIT_OK = 0,            // done (a photo that fails a requirement too, unless --strict)
    EXIT_FAILS = 1,         // with --strict: a photo fails a requirement
    EXIT_BAD_INPUT = 2,     // bad arguments or a file that cannot be read, decoded or used
};

// Bad input: a subject (usually a file) and the reason, printed as "vela: SUBJECT: REASON".
class InputError : public std::runtime_error {
public:
    InputError(std::string subject, std::string reason)
        : std::runtime_error(subject + ": " + reason), m_subject(std::move(subject)), m_reason(std::move(reason)) {}
    const std::string& subject() const { return m_subject; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_subject;
    std::string m_reason;
};

// Bad usage of the command line (printed with the command's synopsis).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Arguments = std::vector<std::string>;

// A subcommand. A source file that defines one registers it with VELA_TOOL_COMMAND; the build
// compiles a command only when the library exports everything it calls.
struct Command {
    std::string name;
    std::string synopsis;   // e.g. "analyse IMAGE... [--json]"
    std::string summary;    // one line for the command list
    std::string help;       // the options, one per line
    std::function<int(const Arguments&)> run;
};

bool registerCommand(Command command);
const std::vector<Command>& commands();

#define VELA_TOOL_CONCAT2(a, b) a##b
#define VELA_TOOL_CONCAT(a, b) VELA_TOOL_CONCAT2(a, b)
#define VELA_TOOL_COMMAND(...) \
    static const bool VELA_TOOL_CONCAT(registered_, __LINE__) = ::vela_tool::registerCommand(__VA_ARGS__)

// Splits arguments into positional ones and options. Options are "--name" or "--name VALUE";
// `valued` lists the options that take a value. Unknown options raise UsageError.
struct ParsedArguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in the order given

    bool has(const std::string& name) const;
    std::optional<std::string> value(const std::string& name) const;  // the last one given
};
ParsedArguments parseArguments(const Arguments& args, const std::vector<std::string>& flags,
                               const std::vector<std::string>& valued);

// The name of a status code of the library ("VELA_NO_FACE"), or "status N".
std::string statusName(int32_t status);

// Why a library call just failed: the status's name and, after a -1, the calling thread's
// message from VELA_GetLastError ("VELA_ERROR: VELA_CropPicture: ...").
std::string failureReason(int32_t status);

// A finite float for text and JSON output (NaN and infinities become 0 with a note elsewhere).
std::string formatNumber(double value, int decimals);

// Reads a whole file; raises InputError naming the file and the reason.
std::vector<unsigned char> readFileBytes(const std::string& path);
// Writes a whole file through a temporary file in the same folder, flushed and renamed over the
// target (then the folder flushed): a kill at any moment leaves the old file or the new one,
// never a cut one. Keeps an existing file's permissions (a new file gets 0644). Raises
// InputError naming the file and the reason; the temporary file is removed on failure.
// The temporary file is PATH.vela-tmp.PID.XXXXXX; one left by a killed writer is removed by the
// next successful write of the same path, once no process with that PID exists.
void writeFileBytes(const std::string& path, const void* data, size_t size);

}  // namespace vela_tool
