#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/inifile.h"
#include "platform/posixfile.h"

namespace tessaroy {

namespace {

// The hive's text: empty when there is no hive yet, nothing when it exists but cannot be
// read (a change must then not replace it).
std::optional<IniDocument> readHive(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0 && errno == ENOENT) return IniDocument{};
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return IniDocument::parse(text.str());
}

// For reading, a hive that cannot be read is like a key that cannot be opened.
IniDocument loadHive(const std::string& file) {
    return readHive(file).value_or(IniDocument{});
}

// Written beside the old hive and renamed over it, so a failed write never leaves half a hive.
bool saveHive(const std::string& file, const IniDocument& doc) {
    const auto slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(file.substr(0, slash), {}))
        return false;
    return replaceFile(file, doc.text(), 0644, true) == 0;
}

IniDocument withSection(const IniDocument& doc, std::string_view key) {
    return IniDocument::parse(doc.text() + "[" + std::string(key) + "]\r\n");
}

// A key path that the INI form could not hold as a section name.
bool validKey(std::string_view key) {
    return !key.empty() && key.find_first_of("]\r\n") == std::string_view::npos;
}

bool validValueName(std::string_view name) {
    return !name.empty() && name.front() != '[' &&
           name.find_first_of("=\r\n") == std::string_view::npos &&
           name.find_first_not_of(" \t") != std::string_view::npos;
}

}  // namespace

RegistryHives defaultRegistryHives(const UserFolders& folders) {
    return {"/var/lib/tessaroy/hklm.ini", folders.configHome + "/tessaroy/hkcu.ini",
            folders.desktop, folders.startMenu, folders.programs};
}

Registry::Registry(RegistryHives hives) : hives_(std::move(hives)) {}

const std::string& Registry::hiveFile(RegistryRoot root) const {
    return root == RegistryRoot::LocalMachine ? hives_.localMachine : hives_.currentUser;
}

std::optional<std::string> Registry::shellFolder(RegistryRoot root, std::string_view key,
                                                 std::string_view name) const {
    if (root != RegistryRoot::CurrentUser || !equalsIgnoringAsciiCase(key, kShellFoldersKey))
        return std::nullopt;
    const std::array<std::pair<std::string_view, const std::string*>, 3> values{{
        {"Desktop", &hives_.desktop},
        {"Start Menu", &hives_.startMenu},
        {"Programs", &hives_.programs},
    }};
    for (const auto& [valueName, folder] : values)
        if (equalsIgnoringAsciiCase(name, valueName)) return *folder;
    return std::nullopt;
}

bool Registry::keyExists(RegistryRoot root, std::string_view key) const {
    if (root == RegistryRoot::CurrentUser && equalsIgnoringAsciiCase(key, kShellFoldersKey))
        return true;
    return validKey(key) && loadHive(hiveFile(root)).hasSection(key);
}

std::optional<std::string> Registry::readString(RegistryRoot root, std::string_view key,
                                                std::string_view name) const {
    if (auto folder = shellFolder(root, key, name)) return folder;
    if (!validKey(key) || !validValueName(name)) return std::nullopt;
    return loadHive(hiveFile(root)).value(key, name);
}

void Registry::writeString(RegistryRoot root, std::string_view key, std::string_view name,
                           std::string_view value) {
    const std::string& file = hiveFile(root);
    const auto failedKey = [&] {
        return RegistryError("Failed to create key " + std::string(key));
    };
    auto hive = readHive(file);
    if (!hive || !validKey(key)) throw failedKey();
    IniDocument doc = std::move(*hive);
    if (!doc.hasSection(key)) {
        doc = withSection(doc, key);
        if (!saveHive(file, doc)) throw failedKey();
    }
    const auto failedValue = [&] {
        return RegistryError("Failed to set data for '" + std::string(name) + "'");
    };
    // A line break would end the value's line early; the quotes keep outer blanks and
    // quotes of the value itself, since reading strips exactly one pair.
    if (!validValueName(name) || value.find_first_of("\r\n") != std::string_view::npos)
        throw failedValue();
    doc.setValue(key, name, "\"" + std::string(value) + "\"");
    if (!saveHive(file, doc)) throw failedValue();
}

bool Registry::deleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
    if (shellFolder(root, key, name) || !validKey(key) || !validValueName(name)) return false;
    const std::string& file = hiveFile(root);
    auto doc = readHive(file);
    return doc && doc->removeKey(key, name) && saveHive(file, *doc);
}

bool Registry::deleteKey(RegistryRoot root, std::string_view key) {
    if (!validKey(key)) return false;
    const std::string& file = hiveFile(root);
    auto doc = readHive(file);
    return doc && doc->removeSection(key) && saveHive(file, *doc);
}

}  // namespace tessaroy
