// selvaro-cli: shows and changes the database server's settings of this
// machine through libselvaro.so, loaded the way a host program loads it.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Version.h"
#include "selvaro/selvaro.h"

namespace {

constexpr const char* kUsage =
    "Usage: selvaro-cli [--library FILE] COMMAND [ARGS] [COMMAND [ARGS]]...\n"
    "       selvaro-cli --version\n"
    "Checks and changes the database server's settings of this machine.\n"
    "Commands run in order in one load of the library, so a set-path or force-*\n"
    "holds for the commands after it.\n"
    "\n"
    "  scan                          look for the server's systemd unit\n"
    "  type                          0 none, 1 qorvsrv, 2 qvdbsrv\n"
    "  path                          the server's folder\n"
    "  set-path DIR                  use DIR as the server's folder\n"
    "  read-srv NAME                 read a server parameter\n"
    "  write-srv NAME VALUE          write a server parameter\n"
    "  read-svc SERVICE NAME         read a database service's parameter\n"
    "  write-svc SERVICE NAME VALUE  write a database service's parameter\n"
    "  force-xml | force-reg         keep parameters in qorvsrv.xml | the registry\n"
    "  force-scan                    let the server type decide again\n"
    "  is-xml                        1 parameters in qorvsrv.xml, 0 in the registry\n"
    "  error CODE                    the text of a result code\n"
    "\n"
    "The library is FILE, else $SELVARO_LIBRARY, else libselvaro.so beside this\n"
    "program, else libselvaro.so from the loader's path.\n"
    "Exit status: 0 every command succeeded, 1 a command failed, 2 usage or\n"
    "library error.\n";

using NoArgs = int (*)();
using OneText = int (*)(const char*);
using Buffer = int (*)(char*);
using TextBuffer = int (*)(const char*, char*);
using TwoTexts = int (*)(const char*, const char*);
using TwoTextsBuffer = int (*)(const char*, const char*, char*);
using ThreeTexts = int (*)(const char*, const char*, const char*);
using CodeBuffer = int (*)(int, char*);

// Owns the handle from dlopen and closes it when destroyed; copying is deleted so the handle is
// closed exactly once.
class Library {
public:
    explicit Library(void* handle) : handle_(handle) {}
    ~Library() { dlclose(handle_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename Function>
    Function Get(const char* name) const
    {
        // A missing export throws; main catches it and exits with 2, after the commands before it
        // have already run and printed.
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("the library lacks ") + name);
        // Nothing checks that Function matches the export's real signature; each call site must
        // name the right alias.
        return reinterpret_cast<Function>(symbol);
    }

    std::string Message(int code) const
    {
        // Zero-filled, so if GetErrorMsg writes nothing the message is an empty string.
        std::vector<char> buffer(SELVARO_BUFFER_SIZE, '\0');
        Get<CodeBuffer>("GetErrorMsg")(code, buffer.data());
        return buffer.data();
    }

private:
    void* handle_;
};

std::string BesideThisProgram()
{
    char self[PATH_MAX];
    // readlink adds no terminator, so the string is built from the length; a failure answers empty
    // and the next source is tried.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<std::size_t>(length));
    // "/usr/bin/selvaro-cli" gives "/usr/bin/libselvaro.so"; with no slash, rfind's npos plus one
    // wraps to 0 and only the bare name remains.
    return path.substr(0, path.rfind('/') + 1) + "libselvaro.so";
}

void* OpenLibrary(const std::string& named)
{
    // An explicit file has no fallback: if it fails to load, the run stops.
    if (!named.empty())
        return dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A set, non-empty SELVARO_LIBRARY likewise wins outright, with no fallback.
    if (const char* fromEnvironment = std::getenv("SELVARO_LIBRARY"); fromEnvironment != nullptr && *fromEnvironment) {
        return dlopen(fromEnvironment, RTLD_NOW | RTLD_LOCAL);
    }
    // Checked first so that a missing file beside the program falls through to the loader's
    // search; RTLD_NOW makes an unresolved symbol fail here, at load.
    if (const std::string beside = BesideThisProgram(); !beside.empty() && access(beside.c_str(), F_OK) == 0) {
        return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return dlopen("libselvaro.so", RTLD_NOW | RTLD_LOCAL);
}

// arguments is how many words after the name the command takes.
struct Command {
    const char* name;
    int arguments;
};

// Used only by main to check the command line; Run dispatches by name on its own, so a new command
// needs both.
constexpr Command kCommands[] = {
    {"scan", 0},       {"type", 0},     {"path", 0},      {"set-path", 1},  {"read-srv", 1},
    {"write-srv", 2},  {"read-svc", 2}, {"write-svc", 3}, {"force-xml", 0}, {"force-reg", 0},
    {"force-scan", 0}, {"is-xml", 0},   {"error", 1},
};

// The whole word must be a base-10 number that fits an int: "-3" gives -3; "", "12x" and values
// beyond int are refused. errno is reset so that a range error from strtol shows.
std::optional<int> ResultCode(const std::string& word)
{
    char* end = nullptr;
    errno = 0;
    const long code = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno != 0 || code < INT_MIN || code > INT_MAX)
        return std::nullopt;
    return static_cast<int>(code);
}

// Runs one command and prints its answer; answers whether it succeeded.
bool Run(const Library& library, const std::string& name, const std::vector<std::string>& args)
{
    std::vector<char> buffer(SELVARO_BUFFER_SIZE, '\0');
    // Prints the command with its arguments, the code and its message; the buffer's value only on
    // code 0, which is also what counts as success.
    const auto report = [&](int code, bool withValue) {
        std::cout << name;
        for (const std::string& arg : args)
            std::cout << ' ' << arg;
        std::cout << ": " << code << ' ' << library.Message(code) << '\n';
        if (withValue && code == 0)
            std::cout << "  " << buffer.data() << '\n';
        return code == 0;
    };
    if (name == "scan")
        return report(library.Get<NoArgs>("ScanServer")(), false);
    if (name == "path")
        return report(library.Get<Buffer>("GetServerPath")(buffer.data()), true);
    if (name == "set-path")
        return report(library.Get<OneText>("SetServerPath")(args[0].c_str()), false);
    if (name == "read-srv")
        return report(library.Get<TextBuffer>("ReadSrvParam")(args[0].c_str(), buffer.data()), true);
    if (name == "write-srv") {
        return report(library.Get<TwoTexts>("WriteSrvParam")(args[0].c_str(), args[1].c_str()), false);
    }
    if (name == "read-svc") {
        return report(library.Get<TwoTextsBuffer>("ReadServiceParam")(args[0].c_str(), args[1].c_str(), buffer.data()),
                      true);
    }
    if (name == "write-svc") {
        return report(library.Get<ThreeTexts>("WriteServiceParam")(args[0].c_str(), args[1].c_str(), args[2].c_str()),
                      false);
    }
    if (name == "force-xml")
        return report(library.Get<NoArgs>("ForceXML")(), false);
    if (name == "force-reg")
        return report(library.Get<NoArgs>("ForceReg")(), false);
    if (name == "force-scan")
        return report(library.Get<NoArgs>("ForceScan")(), false);
    if (name == "type") {
        const int type = library.Get<NoArgs>("GetServerType")();
        // 10 is printed through report as an error code with its message and counts as a failure;
        // any other value is printed as a type, with its name for 0 to 2 or "?" beyond, and counts
        // as success.
        if (type == 10)
            return report(type, false);
        static constexpr const char* kTypes[] = {"no server known", "qorvsrv", "qvdbsrv"};
        std::cout << "type: " << type << ' ' << (type >= 0 && type <= 2 ? kTypes[type] : "?") << '\n';
        return true;
    }
    if (name == "is-xml") {
        const int xml = library.Get<NoArgs>("IsXMLConfig")();
        // Always a success; any answer other than 1 is shown as the registry.
        std::cout << "is-xml: " << xml << ' ' << (xml == 1 ? "qorvsrv.xml" : "registry") << '\n';
        return true;
    }
    // error CODE, checked before anything ran
    const int code = *ResultCode(args[0]);
    std::cout << "error " << code << ": " << library.Message(code) << '\n';
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string libraryFile;
    std::size_t next = 0;
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        std::cout << kUsage;
        // No arguments is a usage error (2); asking for help is not (0).
        return words.empty() ? 2 : 0;
    }
    if (words[0] == "--version") {
        std::cout << "selvaro-cli " << build::kVersion << '\n';
        return 0;
    }
    // --library is recognised only as the very first word.
    if (words[0] == "--library") {
        if (words.size() < 2) {
            std::cerr << "selvaro-cli: --library needs a file\n";
            return 2;
        }
        libraryFile = words[1];
        next = 2;
    }

    // Check the whole command line before anything runs, so a typo changes nothing.
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;
    while (next < words.size()) {
        const std::string& name = words[next];
        const Command* command = nullptr;
        // Names in the table are unique, so at most one entry matches.
        for (const Command& known : kCommands) {
            if (name == known.name)
                command = &known;
        }
        if (command == nullptr) {
            std::cerr << "selvaro-cli: unknown command \"" << name << "\" (see --help)\n";
            return 2;
        }
        const auto count = static_cast<std::size_t>(command->arguments);
        // next is below size, so this cannot wrap: "write-srv a" gives 2 - 0 - 1 = 1, fewer than
        // 2, and is refused.
        if (words.size() - next - 1 < count) {
            std::cerr << "selvaro-cli: " << name << " needs " << count << " argument(s) (see --help)\n";
            return 2;
        }
        // words[next + 1] exists here, because error's one argument passed the count check.
        if (name == "error" && !ResultCode(words[next + 1])) {
            std::cerr << "selvaro-cli: error needs a whole number, not \"" << words[next + 1] << "\"\n";
            return 2;
        }
        // The command's arguments are the count words after its name; next then jumps past them to
        // the next command.
        commands.emplace_back(name, std::vector<std::string>(words.begin() + static_cast<long>(next) + 1,
                                                             words.begin() + static_cast<long>(next + 1 + count)));
        next += 1 + count;
    }

    void* handle = OpenLibrary(libraryFile);
    if (handle == nullptr) {
        std::cerr << "selvaro-cli: cannot load the library: " << dlerror() << '\n';
        return 2;
    }
    try {
        // Built inside the try, so on a throw the handle is closed before main answers 2.
        const Library library(handle);
        bool allSucceeded = true;
        for (const auto& [name, args] : commands)
            allSucceeded = Run(library, name, args) && allSucceeded;
        return allSucceeded ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "selvaro-cli: " << error.what() << '\n';
        return 2;
    }
}
