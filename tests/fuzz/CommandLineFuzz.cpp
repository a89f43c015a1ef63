// libFuzzer target for the split of a Windows command line into arguments
// (SplitWindowsCommandLine) and the quiet install's reading of it. Built and
// run by scripts/fuzz.sh.
//
// The input is a vector of arguments, separated by NUL bytes (no argument can
// hold one). Quoted as a program that starts another quotes them, and split as
// the C run-time splits, they come back as they were; the first one also as
// the program's name, by the name's own rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "QuietInstall.h"

namespace {

// The standard quoting of one argument: bare when nothing in it needs quotes;
// else in quotes, each backslash run before a quote (or the closing quote)
// doubled, and a quote in it escaped. Only what the run-time's rules need is
// quoted: a line end, for one, stays bare.
std::string QuoteArgument(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::string JoinQuoted(const std::vector<std::string>& args, size_t from)
{
    std::string line;
    for (size_t i = from; i < args.size(); ++i)
        line += (i > from ? " " : "") + QuoteArgument(args[i]);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args(1);
    for (char c : bytes) {
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += c;
    }

    // The arguments after the program's name.
    FUZZ_CHECK(SplitWindowsCommandLine(JoinQuoted(args, 0)) == args);

    // A whole command line: a file name holds no quote; it is quoted when it
    // is empty or holds a blank, and always in the second form.
    std::vector<std::string> program = args;
    std::string name;
    for (char c : program[0])
        if (c != '"')
            name += c;
    program[0] = name;
    const std::string rest = program.size() > 1 ? " " + JoinQuoted(program, 1) : "";
    const bool bare = !name.empty() && name.find_first_of(" \t") == std::string::npos;
    if (bare)
        FUZZ_CHECK(SplitWindowsCommandLine(name + rest, true) == program);
    FUZZ_CHECK(SplitWindowsCommandLine("\"" + name + "\"" + rest, true) == program);

    // The quiet install's "/D=" takes the rest of the line as the folder: after
    // the quoted arguments, the last one is found whatever the others hold
    // (unless one starts with "/D=" itself), since the scan for it agrees with
    // the split on what is inside quotes.
    bool folderBefore = false;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        folderBefore = folderBefore || args[i].compare(0, 3, "/D=") == 0;
    if (!folderBefore) {
        std::vector<std::string> options(args.begin(), args.end() - 1);
        std::string folder = args.back();
        const std::string line = JoinQuoted(options, 0) + (options.empty() ? "/D=" : " /D=") + folder;
        while (!folder.empty() && std::strchr(" \t\r\n", folder.back()))
            folder.pop_back();
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        FUZZ_CHECK(ParseWindowsCommandLine(line).dir == folder);
    }

    // The raw bytes as a command line: what the split gives, quoted again,
    // splits the same; the quiet install reads it without a fault.
    const std::vector<std::string> split = SplitWindowsCommandLine(bytes);
    FUZZ_CHECK(SplitWindowsCommandLine(JoinQuoted(split, 0)) == split);
    ParseWindowsCommandLine(bytes);
    return 0;
}
