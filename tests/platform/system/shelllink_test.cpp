/*
 * Checks how a ShellLink turns into the text, and then the file, of a Desktop Entry. Text from
 * desktopEntryText goes through readEntry, which undoes the value escapes, and its Exec value then
 * through execArguments, which undoes quoting and doubled percent signs; the order matters because
 * Exec carries both layers. The later tests save into a TempDir and look at the name, mode and
 * content of the result. One of them also hands saved entries to desktop-file-validate and GLib,
 * and skips itself where those tools do not run.
 */
#include "platform/system/shelllink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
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
    // A wrong header is recorded but parsing goes on: the fatal ASSERT form works only in
    // functions that return void.
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(in, line)) {
        // Only the first "=" splits the line, so a value may hold more of them.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;
        for (std::size_t i = eq + 1; i < line.size(); ++i) {
            // A backslash that ends the line has nothing to escape and is kept as it is.
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            const char c = line[++i];
            // Any character other than s, n, t and r stands for itself, so four backslashes in the
            // file come out as two. Inside quotes execArguments then turns those two into one,
            // which is why the writer has to escape Exec twice.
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
    // Tells an empty quoted argument from no argument: "" sets it and yields one empty string,
    // while a run of blanks leaves it unset and yields nothing.
    bool have = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Has to come before the quote test, or an escaped quote inside an argument would end the
        // quoting early.
        if (inQuotes && c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += exec[++i];
        } else if (c == ' ' && !inQuotes) {
            if (have) args.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    // The last argument has no blank after it, so the loop has not stored it yet.
    if (have) args.push_back(current);
    return args;
}

TEST(ShellLink, ExecNamesEveryPathExactly) {
    // Between them these paths hold what an Exec value could lose or misread: blanks, both kinds
    // of quotes, dollar signs, backticks, backslashes, shell operators, field codes, a tab and a
    // newline.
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
        for (const bool program : {true, false}) {
            const auto entry = readEntry(desktopEntryText(link, "Tessaroy", program));
            const auto args = execArguments(entry.at("Exec"));
            // A program whose path holds "%" starts through env (GLib would not find it).
            const bool percent = path.find('%') != std::string::npos;
            // The document case is decided first, so "%" matters only for programs: "/opt/100%/%f
            // %u/x" is expected behind /usr/bin/env as a program, but behind xdg-open as a
            // document.
            const std::vector<std::string> expected =
                !program  ? std::vector<std::string>{"xdg-open", path}
                : percent ? std::vector<std::string>{"/usr/bin/env", path}
                          : std::vector<std::string>{path};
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
    // An unset field must leave its key out altogether; an empty value would still be counted
    // here.
    EXPECT_EQ(entry.count("Comment"), 0u);
    EXPECT_EQ(entry.count("X-Tessaroy-ShowCommand"), 0u);
    EXPECT_EQ(entry.count("MimeType"), 0u);
    EXPECT_EQ(entry.count("NoDisplay"), 0u);
    // No field code may appear while takesFiles is unset.
    EXPECT_EQ(entry.at("Exec").find('%'), std::string::npos);

    ShellLink full = plain;
    full.description = "start Tessaroy";
    full.showCommand = 1;
    // Empty arguments must not become an empty argument after the path, so the Exec below still
    // splits into the target alone.
    full.arguments = "";
    entry = readEntry(desktopEntryText(full, "Tessaroy", true));
    EXPECT_EQ(entry.at("Comment"), "start Tessaroy");
    EXPECT_EQ(entry.at("X-Tessaroy-ShowCommand"), "1");
    EXPECT_EQ(execArguments(entry.at("Exec")), std::vector<std::string>{plain.target});

    // The whole string travels as one argument; its blank does not split it in two.
    full.arguments = "--a b";
    entry = readEntry(desktopEntryText(full, "Tessaroy", true));
    EXPECT_EQ(execArguments(entry.at("Exec")), (std::vector<std::string>{plain.target, "--a b"}));

    full.takesFiles = true;
    full.mimeTypes = "video/mpeg;audio/mpeg;";
    full.hidden = true;
    entry = readEntry(desktopEntryText(full, "Tessaroy", true));
    // Compared as raw text because execArguments drops the quotes: a quoted "%F" would look the
    // same there, yet the field code has to stand outside quotes.
    EXPECT_EQ(entry.at("Exec"), "\"/opt/Tessaroy/Tessaroy.exe\" \"--a b\" %F");
    EXPECT_EQ(entry.at("MimeType"), "video/mpeg;audio/mpeg;");
    EXPECT_EQ(entry.at("NoDisplay"), "true");
}

TEST(ShellLink, OddWorkingFoldersAndNamesReadBack) {
    ShellLink link;
    link.target = "/x";
    // The blank in front, the backslash and, below, the newline each have to survive a format of
    // one line per key. Written raw, the newline would cut Comment short, and readEntry would
    // return just "two".
    link.workingDirectory = " /lead blank\\/";
    link.description = "two\nlines";
    const auto entry = readEntry(desktopEntryText(link, " Readme", true));
    EXPECT_EQ(entry.at("Path"), " /lead blank\\/");
    EXPECT_EQ(entry.at("Comment"), "two\nlines");
    EXPECT_EQ(entry.at("Name"), " Readme");
}

// Desktops and menus take only ".desktop" files: a shortcut's link name maps to one.
TEST(ShellLink, LinkNamesMapToDesktopEntryFiles) {
    // One ".lnk" at the end is replaced, so "/a/x.lnk.lnk" keeps its inner one. A name without
    // that ending gets ".desktop" appended, and "/a/.lnk" keeps its empty stem.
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
    // Only this target is given the execute bit. It is expected to be started directly, the readme
    // through xdg-open.
    fs::permissions(program, fs::perms::owner_all);
    const std::string help = dir.write("app/readme.chm", "ITSF");

    ShellLink toProgram;
    toProgram.target = program;
    toProgram.workingDirectory = dir.file("app/");
    toProgram.icon = "example.brenvik.Tessaroy";
    toProgram.categories = "AudioVideo;Video;";
    ASSERT_TRUE(saveShellLink(toProgram, dir.file("Tessaroy.lnk")));
    // The name passed in is only mapped; nothing may appear under it.
    EXPECT_FALSE(fs::exists(dir.file("Tessaroy.lnk")));
    auto entry = readEntry(readFile(dir.file("Tessaroy.desktop")));
    // Name comes from the link's file name without its ending, not from the target: readme.chm
    // saved as Readme.lnk is called "Readme" below.
    EXPECT_EQ(entry.at("Name"), "Tessaroy");
    EXPECT_EQ(entry.at("Icon"), "example.brenvik.Tessaroy");
    EXPECT_EQ(entry.at("Categories"), "AudioVideo;Video;");
    EXPECT_EQ(execArguments(entry.at("Exec")), std::vector<std::string>{program});

    ShellLink toHelp = toProgram;
    toHelp.target = help;
    // The third argument asks for an executable entry. The first save leaves it out, and the mode
    // checks at the end compare the two.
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

// Folder names may hold "%", which Exec doubles: desktop-file-validate and GLib must both
// take every such entry, and GLib must start the very file.
TEST(ShellLink, EntriesForFoldersWithPercentSignsAreTakenByTheDesktop) {
    if (std::system("desktop-file-validate --help >/dev/null 2>&1") != 0 ||
        std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0)
        GTEST_SKIP() << "no desktop-file-validate or python3-gi";
    TempDir dir;
    // "a%%b/" already holds a doubled sign, which has to read "a%%%%b/" in Exec, and "%f %u/"
    // looks like field codes but is a plain folder name.
    for (const char* folder : {"100%/", "a%%b/", "%f %u/"}) {
        const std::string program = dir.write(std::string(folder) + "Tessaroy.exe", "elf");
        fs::permissions(program, fs::perms::owner_all);
        const std::string help = dir.write(std::string(folder) + "readme.chm", "ITSF");
        for (const std::string& target : {program, help}) {
            ShellLink link;
            link.target = target;
            link.workingDirectory = dir.file(folder);
            link.icon = "example.brenvik.Tessaroy";
            link.categories = "AudioVideo;Video;";
            link.takesFiles = target == program;
            link.mimeTypes = link.takesFiles ? "video/mpeg;" : "";
            // The name that "entry.lnk" maps to. Each round saves over the entry of the round
            // before.
            const std::string entry = dir.file("entry.desktop");
            ASSERT_TRUE(saveShellLink(link, dir.file("entry.lnk")));
            EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0)
                << readFile(entry);
            // GLib's own view of the entry: its Exec with the field codes expanded.
            const std::string check =
                "/usr/bin/python3 -c 'import sys, gi; gi.require_version(\"Gio\", \"2.0\"); "
                "from gi.repository import Gio; "
                "a = Gio.DesktopAppInfo.new_from_filename(sys.argv[1]); "
                "sys.exit(0 if a and sys.argv[2] in a.get_commandline().replace(\"%%\", \"%\") "
                "else 1)' '" +
                entry + "' '" + target + "'";
            EXPECT_EQ(std::system(check.c_str()), 0) << readFile(entry);
        }
    }
}

TEST(ShellLink, SaveReplacesALinkInsteadOfFollowingIt) {
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me");
    // Writing through this link would overwrite the file it points to. The save must put a plain
    // file in the link's place and leave the link's target untouched.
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
    // The parent folder is not created on the way, so a caller has to make it beforehand.
    EXPECT_FALSE(saveShellLink(link, dir.file("missing/Tessaroy.lnk")));
}

}  // namespace
}  // namespace tessaroy
