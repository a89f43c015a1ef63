#include "ShellLink.h"

#include <cstdlib>

namespace {

// Escapes a string value of a desktop entry: backslash, and the control characters that
// have escapes; other control characters cannot be expressed and become spaces.
std::string EscapeValue(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// One argument of the Exec key: always double-quoted, with ", `, $ and \ escaped by a
// backslash, and % doubled. The result is then escaped as a string value.
std::string QuoteExecArgument(const std::string& arg)
{
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

}  // namespace

std::string BuildDesktopEntry(const std::string& name, const std::string& targetPath,
                              const std::string& workingDir, const std::string& iconPath)
{
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.0\n";
    out += "Name=" + EscapeValue(name) + "\n";
    // GLib looks for the program named first in Exec before it expands "%%", so it
    // refuses a launcher whose program path holds a "%". Such a path goes to a
    // shell as a separate argument, where it is never read as a command.
    if (targetPath.find('%') == std::string::npos)
        out += "Exec=" + QuoteExecArgument(targetPath) + "\n";
    else
        out += "Exec=/bin/sh -c " + QuoteExecArgument("exec \"$0\"") + " " + QuoteExecArgument(targetPath) +
               "\n";
    out += "Path=" + EscapeValue(workingDir) + "\n";
    if (!iconPath.empty())
        out += "Icon=" + EscapeValue(iconPath) + "\n";
    out += "Terminal=false\n";
    out += "Categories=Game;\n";
    return out;
}

std::string GetApplicationsFolder()
{
    // XDG_DATA_HOME counts only as an absolute path; a relative one is ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/applications";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.local/share/applications";
}
