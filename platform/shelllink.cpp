/*
 * Turns a link's fields into Desktop Entry text and puts it in place of the destination file.
 * saveShellLink takes the entry's name from the file path and checks the target on disk, then
 * desktopEntryText builds the lines in memory. Each text field passes through escapeValue, so a
 * line break in one cannot begin a new line of the entry.
 */
#include "platform/shelllink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posixfile.h"

namespace tessaroy {

namespace {

// The escapes of a Desktop Entry string value.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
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
                out += c;
        }
    }
    return out;
}

// A leading blank would be dropped by readers of the entry.
std::string escapeLeadingBlank(std::string value) {
    // Has to run after escapeValue, which would double the backslash of \s. Two blanks before "a"
    // become "\s a".
    if (!value.empty() && value.front() == ' ') value.replace(0, 1, "\\s");
    return value;
}

std::string baseName(const std::string& file) {
    const auto slash = file.rfind('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    constexpr std::string_view kSuffix = ".lnk";
    // The strict comparison keeps a file named just ".lnk" from ending up with an empty name.
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix))
        name.resize(name.size() - kSuffix.size());
    return name;
}

}  // namespace

std::string desktopEntryExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // A reader undoes the two layers in reverse, so quoting comes first: one backslash in the
    // argument is two in `quoted` and four in the result.
    return escapeValue(quoted);
}

std::string desktopEntryText(const ShellLink& link, std::string_view name, bool targetIsProgram) {
    std::string exec = targetIsProgram ? std::string() : desktopEntryExecArgument("xdg-open") + " ";
    exec += desktopEntryExecArgument(link.target);
    if (link.arguments && !link.arguments->empty())
        exec += " " + desktopEntryExecArgument(*link.arguments);

    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escapeLeadingBlank(escapeValue(name)) + "\n";
    text += "Exec=" + exec + "\n";
    text += "Path=" + escapeLeadingBlank(escapeValue(link.workingDirectory)) + "\n";
    if (link.description)
        text += "Comment=" + escapeLeadingBlank(escapeValue(*link.description)) + "\n";
    text += "Terminal=false\n";
    if (link.showCommand)
        text += "X-Tessaroy-ShowCommand=" + std::to_string(*link.showCommand) + "\n";
    return text;
}

bool isProgramFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a program counts; a target that cannot be examined
    // gives false.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool saveShellLink(const ShellLink& link, const std::string& file) {
    const std::string text = desktopEntryText(link, baseName(file), isProgramFile(link.target));
    return replaceFile(file, text, 0644, false) == 0;
}

}  // namespace tessaroy
