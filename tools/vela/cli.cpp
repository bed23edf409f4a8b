#include "cli.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "vela/vela.h"

namespace vela_tool {

namespace {

std::vector<Command>& commandTable() {
    static std::vector<Command> table;
    return table;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

bool registerCommand(Command command) {
    commandTable().push_back(std::move(command));
    return true;
}

const std::vector<Command>& commands() { return commandTable(); }

bool ParsedArguments::has(const std::string& name) const {
    for (const auto& option : options)
        if (option.first == name) return true;
    return false;
}

std::optional<std::string> ParsedArguments::value(const std::string& name) const {
    std::optional<std::string> found;
    for (const auto& option : options)
        if (option.first == name) found = option.second;
    return found;
}

ParsedArguments parseArguments(const Arguments& args, const std::vector<std::string>& flags,
                               const std::vector<std::string>& valued) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg, value;
        const size_t equals = arg.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (contains(flags, name) && !inlineValue) {
            parsed.options.emplace_back(name, "");
        } else if (contains(valued, name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
                value = args[++i];
            }
            parsed.options.emplace_back(name, value);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return parsed;
}

std::string statusName(int32_t status) {
    switch (status) {
        case VELA_OK: return "VELA_OK";
        case VELA_ERROR: return "VELA_ERROR";
        case VELA_BUFFER_TOO_SMALL: return "VELA_BUFFER_TOO_SMALL";
        case VELA_NOT_OWNED: return "VELA_NOT_OWNED";
        case VELA_NO_FACE: return "VELA_NO_FACE";
        default: return "status " + std::to_string(status);
    }
}

std::string failureReason(int32_t status) {
    std::string reason = statusName(status);
    const int32_t length = status == VELA_ERROR ? VELA_GetLastError(nullptr, 0) : 0;
    if (length > 0) {
        std::string message(size_t(length) + 1, '\0');
        VELA_GetLastError(&message[0], length + 1);
        message.resize(size_t(length));
        reason += ": " + message;
    }
    return reason;
}

std::string formatNumber(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::vector<unsigned char> readFileBytes(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw InputError(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw InputError(path, "is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, std::strerror(errno));
    // Read in one go when the size is known (a regular file), else byte by byte.
    if (S_ISREG(info.st_mode)) {
        std::vector<unsigned char> bytes(size_t(info.st_size));
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        if (in.bad() || size_t(in.gcount()) != bytes.size()) throw InputError(path, "read error");
        return bytes;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw InputError(path, "read error");
    return bytes;
}

namespace {

// The folder holding a path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name of a path inside its folder.
std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files of a write to TARGET are named TARGET.vela-tmp.PID.XXXXXX (PID: the writing
// process, XXXXXX: mkstemp's six characters), so a file left by a killed writer can be told from
// everything else and from the files of writers still running.
const char kTemporaryMark[] = ".vela-tmp.";

// The writer's process id of a temporary file of `target` (a name in the same folder), or 0
// when the name is not one.
pid_t temporaryWriter(const std::string& name, const std::string& target) {
    const std::string prefix = target + kTemporaryMark;
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    // Then 1 to 10 digits, a dot and six characters.
    const std::string rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10 || rest.size() != dot + 7) return 0;
    long long pid = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid > 0 && pid <= INT32_MAX ? pid_t(pid) : 0;
}

// Removes the temporary files that writers of `path` left when they were killed: only regular
// files named as temporaries of this very target whose writer process no longer exists (a
// running writer's file, or one whose id a new process has taken, stays until a later write).
// Best effort: a failure leaves the file where it is.
void removeLeftTemporaries(const std::string& path) {
    const std::string folder = folderOf(path), target = nameOf(path);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const pid_t writer = temporaryWriter(name, target);
        if (writer == 0 || writer == ::getpid()) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
        const std::string leftover = folder + "/" + name;
        struct stat info;
        if (::lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(leftover.c_str());
    }
    ::closedir(listing);
}

// Closes a descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void writeFileBytes(const std::string& path, const void* data, size_t size) {
    // A temporary file in the same folder, flushed to the disk and renamed over the target:
    // the target is the old file or the new one whenever the process stops.
    std::string temporary = path + kTemporaryMark + std::to_string(::getpid()) + ".XXXXXX";
    Descriptor out{::mkstemp(&temporary[0])};
    if (out.fd < 0) throw InputError(path, std::string("cannot write: ") + std::strerror(errno));
    auto fail = [&](const std::string& what) {
        const std::string reason = what + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        throw InputError(path, reason);
    };
    struct stat existing;
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
    if (::fchmod(out.fd, mode) != 0) fail("cannot set the permissions");
    const char* bytes = static_cast<const char*>(data);
    for (size_t written = 0; written < size;) {
        const ssize_t n = ::write(out.fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write error");
        written += size_t(n);
    }
    if (::fsync(out.fd) != 0) fail("cannot flush to the disk");
    if (::close(out.fd) != 0) {
        out.fd = -1;
        fail("write error");
    }
    out.fd = -1;
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace the file");
    // The rename itself reaches the disk with the folder.
    Descriptor folder{::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY)};
    if (folder.fd >= 0) ::fsync(folder.fd);
    removeLeftTemporaries(path);
}

}  // namespace vela_tool
