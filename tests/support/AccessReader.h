// What a screen reader sees of this program's windows: a reader's own
// library (pyatspi, in access_tree.py beside this file) reads them through
// AT-SPI while the main loop goes on answering it. The program runs on a
// private session bus (CTest starts it under dbus-run-session), where GTK's
// bridge starts the accessibility bus and its registry on demand.
// The program defines ORVANE_ATSPI_PYTHON and ORVANE_ACCESS_SCRIPT.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "GuiTestSupport.h"
#include "Process.h"
#include "TempDir.h"

namespace accessreader {

// One object as the reader printed it.
struct Seen {
    int depth = 0;
    std::string role, name, states, value, relations, actions, description;
    bool Has(const std::string& state) const
    {
        return ("," + states + ",").find("," + state + ",") != std::string::npos;
    }
};

inline std::vector<std::string> Split(const std::string& line, const std::string& separator)
{
    std::vector<std::string> out;
    size_t start = 0, at;
    while ((at = line.find(separator, start)) != std::string::npos) {
        out.push_back(line.substr(start, at - start));
        start = at + separator.size();
    }
    out.push_back(line.substr(start));
    return out;
}

struct ReaderRun {
    int exitCode = -1;
    std::string output;
    std::vector<Seen> objects;
    std::vector<std::string> events;  // "type | source | detail1 | extra"

    // The object of that role and name; fails the test when there is none.
    Seen Object(const std::string& role, const std::string& name) const
    {
        for (const Seen& s : objects)
            if (s.role == role && s.name == name)
                return s;
        ADD_FAILURE() << "the reader saw no " << role << " named \"" << name << "\"\n" << output;
        return Seen();
    }
    bool HeardEvent(const std::string& event) const
    {
        for (const std::string& e : events)
            if (e.rfind(event, 0) == 0)
                return true;
        return false;
    }
};

// A reader started on this program; FinishReader waits for it.
struct StartedReader {
    pid_t pid = -1;
    std::string outputPath;  // what it printed so far, read as it goes
    std::unique_ptr<TempDir> dir;
};

// Starts the reader on this program (extraArgs: what it is to do); the main
// loop must go on answering it.
inline StartedReader StartReader(const std::vector<std::string>& extraArgs = {})
{
    StartedReader reader;
    reader.dir = std::make_unique<TempDir>();
    reader.outputPath = (reader.dir->path() / "reader.txt").string();
    std::vector<std::string> args{ORVANE_ATSPI_PYTHON, ORVANE_ACCESS_SCRIPT, std::to_string(getpid())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    reader.pid = SpawnWithOutput(args, reader.outputPath);
    EXPECT_GT(reader.pid, 0);
    return reader;
}

// Runs the main loop until the reader ends, and gives what it saw.
inline ReaderRun FinishReader(StartedReader& reader)
{
    ReaderRun run;
    int status = 0;
    bool ended =
        guitest::PumpUntil([&] { return waitpid(reader.pid, &status, WNOHANG) == reader.pid; }, 60000);
    if (!ended) {
        kill(reader.pid, SIGKILL);
        waitpid(reader.pid, &status, 0);
    }
    run.exitCode = ended ? ExitStatus(status) : -1;
    run.output = ReadFile(reader.outputPath);
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("event ", 0) == 0) {
            run.events.push_back(line.substr(6));
            continue;
        }
        std::vector<std::string> f = Split(line, " | ");
        size_t space = f[0].find(' ');
        if (f.size() != 7 || space == std::string::npos)
            continue;
        Seen s;
        s.depth = std::atoi(f[0].c_str());
        s.role = f[0].substr(space + 1);
        s.name = f[1];
        s.states = f[2];
        s.value = f[3];
        s.relations = f[4];
        s.actions = f[5];
        s.description = f[6];
        run.objects.push_back(s);
    }
    return run;
}

// Runs the reader on this program (extraArgs: the button to press) while the
// main loop goes on answering it.
inline ReaderRun RunReader(const std::vector<std::string>& extraArgs = {})
{
    StartedReader reader = StartReader(extraArgs);
    return FinishReader(reader);
}

}  // namespace accessreader

#define REQUIRE_ACCESSIBILITY_BUS()                                                             \
    do {                                                                                        \
        REQUIRE_DISPLAY();                                                                      \
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                                           \
            GTEST_SKIP() << "no session bus (the test runs under dbus-run-session from CTest)"; \
    } while (0)

#define SKIP_WITHOUT_READER(run)                                                    \
    do {                                                                            \
        if ((run).exitCode == 77)                                                   \
            GTEST_SKIP() << "the accessibility bus is not there: " << (run).output; \
    } while (0)
