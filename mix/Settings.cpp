#include "mix/Settings.h"

#include "platform/Escape.h"
#include "platform/ReplacingFile.h"
#include "mix/SmallFile.h"
#include "platform/WideText.h"

#include "mix/TomlText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace tonarium {

namespace {

// A settings file is a few lines; anything larger is something else.
constexpr std::size_t kMaxSettingsBytes = 64 << 10;
// Far beyond any desktop, yet a window placed there is still on none.
constexpr int kMinWindowCoordinate = -1000000;
constexpr int kMaxWindowCoordinate = 1000000;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// `path` without trailing separators, but a root stays a root.
std::string TrimSeparators(std::string path) {
    while (path.size() > 1 && std::strchr(kSeparators, path.back())) path.pop_back();
    return path;
}

// `name` inside `folder`, with one separator between them whatever `folder` ends with.
std::string Join(std::string folder, const char* separator, const std::string& name) {
    while (!folder.empty() && std::strchr(kSeparators, folder.back())) folder.pop_back();
    return folder + separator + name;
}

#ifdef _WIN32

bool IsFolder(const std::string& path) {
    const DWORD a = GetFileAttributesW(platform::Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Nullopt when made or already there, else the reason.
std::optional<std::string> MakeOne(const std::string& folder, bool& parentMissing) {
    if (CreateDirectoryW(platform::Wide(folder).c_str(), nullptr)) return std::nullopt;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS && IsFolder(folder)) return std::nullopt;
    parentMissing = e == ERROR_PATH_NOT_FOUND;
    return e == ERROR_ALREADY_EXISTS ? "a file of that name is in the way" : platform::SystemText(e);
}

// The names of the regular files in `folder` ("" for the current one).
std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const std::string pattern = (folder.empty() ? std::string(".") : folder) + "\\*";
    HANDLE h = FindFirstFileW(platform::Wide(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(platform::Utf8(found.cFileName));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

#else

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> MakeOne(const std::string& folder, bool& parentMissing) {
    // Private: settings and the last mix are no one else's business.
    if (mkdir(folder.c_str(), 0700) == 0) return std::nullopt;
    const int e = errno;
    if (e == EEXIST && IsFolder(folder)) return std::nullopt;
    parentMissing = e == ENOENT;
    return e == EEXIST ? "a file of that name is in the way" : std::strerror(e);
}

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        // Through links, as opening the mix would.
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

#endif

std::optional<std::string> MakeFolders(const std::string& folder) {
    bool parentMissing = false;
    auto error = MakeOne(folder, parentMissing);
    if (error && parentMissing) {
        const auto cut = folder.find_last_of(kSeparators);
        if (cut != std::string::npos && cut > 0) {
            const std::string parent = TrimSeparators(folder.substr(0, cut));
            if (parent.size() < folder.size()) {
                if (auto parentError = MakeFolders(parent)) return parentError;
                error = MakeOne(folder, parentMissing);
            }
        }
    }
    if (error) return "cannot make the folder " + Escape(folder) + ": " + *error;
    return std::nullopt;
}

// Bytes as unsigned, so UTF-8 names sort after ASCII ones as their code points do.
unsigned char Folded(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Name order as a file list shows it: letters of either case together, then
// the bytes, so the order is total and the same on every system. (Only ASCII
// letters fold: other scripts' case rules would need tables and differ by
// system.)
bool NameBefore(const std::string& a, const std::string& b) {
    const auto folded = [](char x, char y) { return Folded(x) < Folded(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
    return a < b;
}

bool IsMixName(const std::string& name) {
    static constexpr std::string_view kExtension = ".tonmix";
    if (name.size() < kExtension.size()) return false;
    return std::equal(kExtension.begin(), kExtension.end(), name.end() - kExtension.size(),
                      [](char e, char c) { return e == Folded(c); });
}

const char* TypeName(const toml::value& value) {
    switch (value.type()) {
        case toml::value_t::string: return "a string";
        case toml::value_t::integer:
        case toml::value_t::floating: return "a number";
        case toml::value_t::array: return "a list";
        case toml::value_t::table: return "a table";
        default: return "a date or time";
    }
}

// The settings in `text`, or the error that makes them all defaults.
std::variant<Settings, std::string> ParseSettings(const std::string& text, const std::string& shown) {
    int badLine = 0;
    if (!IsUtf8(text, badLine)) return shown + ":" + std::to_string(badLine) + ": not UTF-8 text; not a settings file";
    auto parsed = ParseToml(text, "a settings file");
    if (const auto* fault = std::get_if<TomlFault>(&parsed)) return Describe(*fault, shown);
    const TomlDocument& doc = std::get<TomlDocument>(parsed);
    Settings s;
    const std::pair<const char*, bool Settings::*> keys[] = {
        {"start-with-last-mix", &Settings::startWithLastMix},
        {"suspend-after-sleep-timer", &Settings::suspendAfterSleepTimer},
    };
    for (const auto& [key, field] : keys) {
        const auto found = doc.Root().find(key);
        if (found == doc.Root().end()) continue;
        const toml::value& value = found->second;
        if (!value.is_boolean())
            return shown + ":" + std::to_string(doc.LineOf(value)) + ": key '" + key +
                   "': expected true or false, got " + TypeName(value);
        s.*field = value.as_boolean();
    }
    if (const auto found = doc.Root().find("last-folder"); found != doc.Root().end()) {
        const toml::value& value = found->second;
        if (!value.is_string())
            return shown + ":" + std::to_string(doc.LineOf(value)) + ": key 'last-folder': expected a string, got " +
                   TypeName(value);
        s.lastFolder = value.as_string().str;
    }
    const std::pair<const char*, std::optional<int> Settings::*> places[] = {
        {"window-x", &Settings::windowX},
        {"window-y", &Settings::windowY},
    };
    for (const auto& [key, field] : places) {
        const auto found = doc.Root().find(key);
        if (found == doc.Root().end()) continue;
        const toml::value& value = found->second;
        if (!value.is_integer() || value.as_integer() < kMinWindowCoordinate ||
            value.as_integer() > kMaxWindowCoordinate)
            return shown + ":" + std::to_string(doc.LineOf(value)) + ": key '" + key +
                   "': expected a whole number from " + std::to_string(kMinWindowCoordinate) + " to " +
                   std::to_string(kMaxWindowCoordinate) + ", got " +
                   (value.is_integer() ? TomlDocument::SourceText(value) : std::string(TypeName(value)));
        s.*field = static_cast<int>(value.as_integer());
    }
    // Half a place is no place: the window opens centred.
    if (!s.windowX || !s.windowY) s.windowX = s.windowY = std::nullopt;
    return s;
}

// A TOML basic string: quotes, backslashes (every Windows path has them) and
// control characters escaped.
std::string TomlString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string ConfigFolder() {
#ifdef _WIN32
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData || !*appData) return {};
    return Join(platform::Utf8(appData), "\\", "Tonarium");
#else
    // A relative value is to be ignored: it would move with the working folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return Join(config, "/", "tonarium");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return Join(home, "/", ".config/tonarium");
    return {};
#endif
}

std::optional<std::string> MakeFolder(const std::string& folder) {
    if (folder.empty()) return "no folder to make";
    return MakeFolders(TrimSeparators(folder));
}

Settings ReadSettings(const std::string& path, std::string* error) {
    if (error) error->clear();
    const std::string shown = Escape(path);
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return Settings{};
    };
    std::string text;
    if (const auto e = ReadSmallFile(path, kMaxSettingsBytes, text))
        return e->missing ? Settings{} : fail(shown + ": " + e->reason);
    if (text.size() > kMaxSettingsBytes)
        return fail(shown + ": larger than " + std::to_string(kMaxSettingsBytes >> 10) + " KiB; not a settings file");
    auto parsed = ParseSettings(text, shown);
    if (auto* why = std::get_if<std::string>(&parsed)) return fail(*why);
    return std::get<Settings>(parsed);
}

std::optional<std::string> WriteSettings(const std::string& path, const Settings& settings) {
    auto flag = [](bool b) { return b ? "true\n" : "false\n"; };
    std::string text = std::string("# Tonarium settings\n") +
                       "start-with-last-mix = " + flag(settings.startWithLastMix) +
                       "suspend-after-sleep-timer = " + flag(settings.suspendAfterSleepTimer);
    // A folder whose name is not UTF-8 would make the whole file unreadable;
    // it is left out, and the dialogs start where they do the first time.
    int badLine = 0;
    if (!settings.lastFolder.empty() && IsUtf8(settings.lastFolder, badLine))
        text += "last-folder = " + TomlString(settings.lastFolder) + "\n";
    if (settings.windowX && settings.windowY)
        text += "window-x = " + std::to_string(*settings.windowX) +
                "\nwindow-y = " + std::to_string(*settings.windowY) + "\n";
    ReplacingFile file(path);
    if (!file.IsOpen() || !file.Write(text.data(), text.size()) || !file.Commit())
        return "cannot write " + Escape(path) + ": " + file.Error();
    return std::nullopt;
}

std::string NeighbourMix(const std::string& path, int step) {
    const auto cut = path.find_last_of(kSeparators);
    const std::string prefix = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::vector<std::string> mixes = FileNames(prefix.empty() ? "" : TrimSeparators(prefix));
    std::erase_if(mixes, [](const std::string& n) { return !IsMixName(n); });
    std::sort(mixes.begin(), mixes.end(), NameBefore);

    // Where `name` stands; a name no longer there counts as between its
    // neighbours, so a step either way lands on the nearest one.
    const auto at = std::lower_bound(mixes.begin(), mixes.end(), name, NameBefore);
    const bool present = at != mixes.end() && *at == name;
    const long long here = at - mixes.begin();
    long long want = here + step;
    if (!present) {
        if (step == 0) return {};
        if (step > 0) --want;
    }
    if (want < 0 || want >= static_cast<long long>(mixes.size())) return {};
    return prefix + mixes[static_cast<std::size_t>(want)];
}

}  // namespace tonarium
