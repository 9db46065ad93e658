/*
 * Checks how a shortcut becomes the text of a Desktop Entry and how that text is saved. The text
 * is taken apart in two steps, as the format demands: readEntry first undoes the escapes that
 * apply to every value, then execArguments undoes the quoting that applies to Exec. Comparing the
 * resulting arguments with the original path leaves the writer free in how it quotes. The saving
 * tests work in a temporary folder and look at file names, modes and links as well.
 */
#include "platform/system/shelllink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "tempdir.h"

namespace tessaroy {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// A reader of Desktop Entries that follows the format's rules, independent of the writer.
std::map<std::string, std::string> readEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    // A non-fatal check is used since fatal ones cannot stand in a function that returns a value.
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(in, line)) {
        // The first equals sign separates, so a value may contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;
        for (std::size_t i = eq + 1; i < line.size(); ++i) {
            // A backslash that ends the line has nothing to escape and is kept.
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            const char c = line[++i];
            // Any character without a meaning of its own stands for itself, so a doubled backslash
            // becomes one. A backslash in a path is therefore written four times: this step leaves
            // two, and execArguments leaves one.
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        keys[line.substr(0, eq)] = value;
    }
    return keys;
}

// Splits an unescaped Exec value into its arguments as a launcher does.
std::vector<std::string> execArguments(const std::string& exec) {
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    // Tells an argument that is present but empty from no argument at all, which current alone
    // cannot.
    bool have = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Backslashes escape only between quotes; outside they fall through to the last branch as
        // plain characters.
        if (inQuotes && c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == '"') {
            inQuotes = !inQuotes;
            // Set at the quote itself, so that a pair of quotes with nothing between them yields
            // an empty argument.
            have = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            // A doubled percent sign stands for one, inside quotes and out. A single one passes
            // unchanged, so a writer that forgot to double it would still seem right for "100%/"
            // but not for a path that already holds two in a row.
            current += exec[++i];
        } else if (c == ' ' && !inQuotes) {
            // Several blanks in a row end one argument only once and add no empty ones.
            if (have) args.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have) args.push_back(current);
    return args;
}

TEST(ShellLink, ExecNamesEveryPathExactly) {
    // Each path holds characters that quoting, the shell, the field codes such as %f, or the
    // line-based file would otherwise act on.
    const std::vector<std::string> paths = {
        "/opt/Tessaroy/Tessaroy.exe",
        "/opt/My Apps/Tessaroy.exe",
        "/opt/a\"b/$HOME/`id`/x.exe",
        "/opt/back\\slash/;rm -rf ~ &|<>*?#()/x",
        "/opt/100%/%f %u/x",
        "/opt/tab\there/new\nline/x",
        "/opt/'single'/x",
    };
    for (const auto& path : paths) {
        ShellLink link;
        link.target = path;
        link.workingDirectory = "/opt/";
        // A program is started directly, while a document is handed to xdg-open; in both cases the
        // path must arrive as one argument.
        for (const bool program : {true, false}) {
            const auto entry = readEntry(desktopEntryText(link, "Tessaroy", program));
            const auto args = execArguments(entry.at("Exec"));
            const std::vector<std::string> expected =
                program ? std::vector<std::string>{path}
                        : std::vector<std::string>{"xdg-open", path};
            EXPECT_EQ(args, expected) << entry.at("Exec");
        }
    }
}

TEST(ShellLink, EntryCarriesOnlyTheFieldsThatAreSet) {
    ShellLink plain;
    plain.target = "/opt/Tessaroy/Tessaroy.exe";
    plain.workingDirectory = "/opt/Tessaroy/";
    auto entry = readEntry(desktopEntryText(plain, "Tessaroy", true));
    EXPECT_EQ(entry.at("Type"), "Application");
    EXPECT_EQ(entry.at("Name"), "Tessaroy");
    EXPECT_EQ(entry.at("Path"), "/opt/Tessaroy/");
    EXPECT_EQ(entry.at("Terminal"), "false");
    EXPECT_EQ(entry.count("Comment"), 0u);
    EXPECT_EQ(entry.count("X-Tessaroy-ShowCommand"), 0u);

    ShellLink full = plain;
    full.description = "start Tessaroy";
    full.showCommand = 1;
    // Setting the arguments to an empty string must not add an empty argument to the command.
    full.arguments = "";
    entry = readEntry(desktopEntryText(full, "Tessaroy", true));
    EXPECT_EQ(entry.at("Comment"), "start Tessaroy");
    EXPECT_EQ(entry.at("X-Tessaroy-ShowCommand"), "1");
    EXPECT_EQ(execArguments(entry.at("Exec")), std::vector<std::string>{plain.target});

    full.arguments = "--a b";
    entry = readEntry(desktopEntryText(full, "Tessaroy", true));
    // The text is passed on as one argument and is not split at its blank.
    EXPECT_EQ(execArguments(entry.at("Exec")), (std::vector<std::string>{plain.target, "--a b"}));
}

TEST(ShellLink, OddWorkingFoldersAndNamesReadBack) {
    ShellLink link;
    link.target = "/x";
    link.workingDirectory = " /lead blank\\/";
    // Unescaped, the break would start a new line in the file; that line has no equals sign, so
    // the reader would skip it and the comment would end at "two".
    link.description = "two\nlines";
    const auto entry = readEntry(desktopEntryText(link, " Readme", true));
    EXPECT_EQ(entry.at("Path"), " /lead blank\\/");
    EXPECT_EQ(entry.at("Comment"), "two\nlines");
    EXPECT_EQ(entry.at("Name"), " Readme");
}

// Desktops and menus take only ".desktop" files: a shortcut's link name maps to one.
TEST(ShellLink, LinkNamesMapToDesktopEntryFiles) {
    // Only the last suffix is replaced, so x.lnk.lnk keeps its first one. A name without the
    // suffix gets .desktop added, and one that is nothing but the suffix turns into .desktop
    // alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/Desktop/Tessaroy.lnk", "/home/u/Desktop/Tessaroy.desktop"},
        {"/a/Tessaroy/Uninstall.lnk", "/a/Tessaroy/Uninstall.desktop"},
        {"/a/x.lnk.lnk", "/a/x.lnk.desktop"},
        {"/a/NoSuffix", "/a/NoSuffix.desktop"},
        {"/a/.lnk", "/a/.desktop"},
    };
    for (const auto& [link, entry] : cases) EXPECT_EQ(desktopEntryFile(link), entry) << link;
}

TEST(ShellLink, SaveWritesTheDesktopEntryAndTellsProgramsFromDocuments) {
    TempDir dir;
    const std::string program = dir.write("app/Tessaroy.exe", "elf");
    // No flag tells saveShellLink what the target is, so it has to find out from the file. The
    // program gets execute permission here as an installed one has.
    fs::permissions(program, fs::perms::owner_all);
    const std::string help = dir.write("app/readme.chm", "ITSF");

    ShellLink toProgram;
    toProgram.target = program;
    toProgram.workingDirectory = dir.file("app/");
    toProgram.icon = "example.brenvik.Tessaroy";
    toProgram.categories = "AudioVideo;Video;";
    ASSERT_TRUE(saveShellLink(toProgram, dir.file("Tessaroy.lnk")));
    // The link name only serves to form the entry's name; no file appears under it.
    EXPECT_FALSE(fs::exists(dir.file("Tessaroy.lnk")));
    auto entry = readEntry(readFile(dir.file("Tessaroy.desktop")));
    EXPECT_EQ(entry.at("Name"), "Tessaroy");
    EXPECT_EQ(entry.at("Icon"), "example.brenvik.Tessaroy");
    EXPECT_EQ(entry.at("Categories"), "AudioVideo;Video;");
    EXPECT_EQ(execArguments(entry.at("Exec")), std::vector<std::string>{program});

    ShellLink toHelp = toProgram;
    toHelp.target = help;
    // The third argument asks for an executable entry, which the mode checks below compare with
    // the one saved without it.
    ASSERT_TRUE(saveShellLink(toHelp, dir.file("Readme.lnk"), true));
    entry = readEntry(readFile(dir.file("Readme.desktop")));
    EXPECT_EQ(entry.at("Name"), "Readme");
    EXPECT_EQ(execArguments(entry.at("Exec")), (std::vector<std::string>{"xdg-open", help}));

    // Desktops start a launcher only when it is executable; menu entries need not be.
    const auto mode = [&](const char* name) {
        return fs::status(dir.file(name)).permissions() & fs::perms::all;
    };
    EXPECT_EQ(mode("Readme.desktop") & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(mode("Tessaroy.desktop") & fs::perms::owner_exec, fs::perms::none);
}

TEST(ShellLink, SaveReplacesALinkInsteadOfFollowingIt) {
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me");
    // The link stands at the very name the save will use. Writing through it would overwrite the
    // victim, so the save has to put a new file in the link's place.
    fs::create_symlink(victim, dir.file("Tessaroy.desktop"));
    ShellLink link;
    link.target = "/opt/Tessaroy/Tessaroy.exe";
    link.workingDirectory = "/opt/Tessaroy/";
    ASSERT_TRUE(saveShellLink(link, dir.file("Tessaroy.lnk")));
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir.file("Tessaroy.desktop")));
    EXPECT_NE(readFile(dir.file("Tessaroy.desktop")).find("[Desktop Entry]"), std::string::npos);
}

TEST(ShellLink, SaveIntoAMissingFolderFails) {
    TempDir dir;
    ShellLink link;
    link.target = "/x";
    // The folder is not created on the way, and the failure comes back as false, not as an
    // exception.
    EXPECT_FALSE(saveShellLink(link, dir.file("missing/Tessaroy.lnk")));
}

}  // namespace
}  // namespace tessaroy
