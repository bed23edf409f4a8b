// vela — examines face photographs for identity documents from the command line.
// Each subcommand lives in its own cmd_*.cpp and registers itself; only the commands whose
// library functions exist are built.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <string>

#include "cli.h"
#include "not_built.h"
#include "vela/vela.h"

using namespace vela_tool;

namespace {

// Prints the synopsis and summary, then the longer help only when the command has any.
void printCommandUsage(FILE* out, const Command& command) {
    std::fprintf(out, "usage: vela %s\n%s\n", command.synopsis.c_str(), command.summary.c_str());
    if (!command.help.empty()) std::fprintf(out, "\n%s\n", command.help.c_str());
}

void printUsage(FILE* out) {
    std::fprintf(out, "usage: vela COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const Command& command : commands())
        std::fprintf(out, "  vela %s\n      %s\n", command.synopsis.c_str(), command.summary.c_str());
    // kNotBuilt ends with an entry whose command is null, so the list is printed only when at
    // least one command is missing.
    if (kNotBuilt[0].command) {
        std::fprintf(out, "\nnot in this build (the library does not declare what they call yet):");
        for (const NotBuilt* n = kNotBuilt; n->command; ++n) std::fprintf(out, " %s", n->command);
        std::fprintf(out, "\n");
    }
    std::fprintf(out,
                 "\n`vela help COMMAND` shows a command's options; `vela --version` the version. Exit codes: 0 done, 1 a photo fails a "
                 "requirement (with --strict), 2 bad input.\n");
}

// The tool's version, and the library file this process loaded with the version in its name
// (libvela.so.MAJOR.MINOR.PATCH as installed), so a tool that finds another library says so.
void printVersion() {
    std::printf("vela %s\n", VELA_VERSION);
    Dl_info info{};
    // dladdr on a library function's address names the shared object that defined it. When that
    // fails, only the tool's version is printed.
    if (::dladdr(reinterpret_cast<void*>(&VELA_FlushMemory), &info) == 0 || !info.dli_fname) return;
    char resolved[PATH_MAX];
    // realpath follows links such as libvela.so to the versioned file, so the suffix shows. If it
    // fails, the path as loaded is used.
    const std::string file = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t so = file.rfind(".so.");
    // "libvela.so.MAJOR.MINOR.PATCH" yields "MAJOR.MINOR.PATCH". A path without ".so." gives an
    // empty version, and only the path is printed.
    const std::string version = so == std::string::npos ? "" : file.substr(so + 4);
    std::printf("library %s%s\n", version.empty() ? "" : (version + ", ").c_str(), file.c_str());
}

const Command* findCommand(const std::string& name) {
    for (const Command& command : commands())
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments all(argv + 1, argv + argc);
    // With no arguments, usage goes to stderr and the exit code reports bad input. An explicit
    // request for help goes to stdout and exits 0.
    if (all.empty() || all[0] == "--help" || all[0] == "-h" || (all[0] == "help" && all.size() == 1)) {
        printUsage(all.empty() ? stderr : stdout);
        return all.empty() ? EXIT_BAD_INPUT : EXIT_OK;
    }
    if (all[0] == "--version") {
        printVersion();
        return EXIT_OK;
    }
    const bool askingHelp = all[0] == "help";
    // all[1] exists here because a lone "help" was handled above.
    const std::string name = askingHelp ? all[1] : all[0];
    const Command* command = findCommand(name);
    if (!command) {
        // A command left out of this build gets its own message, naming what it needs, instead of
        // "unknown command".
        for (const NotBuilt* n = kNotBuilt; n->command; ++n)
            if (name == n->command) {
                std::fprintf(stderr,
                             "vela: the command '%s' is not in this build: it needs %s, which the library does "
                             "not all declare yet\n",
                             name.c_str(), n->needs);
                return EXIT_BAD_INPUT;
            }
        std::fprintf(stderr, "vela: unknown command '%s'\n\n", name.c_str());
        printUsage(stderr);
        return EXIT_BAD_INPUT;
    }
    // Drops the command name, and also "help" in "vela help COMMAND", so a command sees only its
    // own arguments.
    const Arguments args(all.begin() + 1 + (askingHelp ? 1 : 0), all.end());
    // Only a first argument of --help or -h asks for help; later ones are left for the command to
    // handle.
    if (askingHelp || (!args.empty() && (args[0] == "--help" || args[0] == "-h"))) {
        printCommandUsage(stdout, *command);
        return EXIT_OK;
    }
    // A UsageError also reprints the command's usage. An InputError names the file or value at
    // fault. Any other exception reports the command name. All three exit with the bad-input code.
    try {
        return command->run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vela %s: %s\n", name.c_str(), e.what());
        printCommandUsage(stderr, *command);
        return EXIT_BAD_INPUT;
    } catch (const InputError& e) {
        std::fprintf(stderr, "vela: %s: %s\n", e.subject().c_str(), e.reason().c_str());
        return EXIT_BAD_INPUT;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vela %s: %s\n", name.c_str(), e.what());
        return EXIT_BAD_INPUT;
    }
}
