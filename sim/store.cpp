// The handheld's file store: handheld paths ("\KELVANHB\A.DBF", relative to the current folder when they
// do not start with '\') mapped onto a folder on disk.  Names compare without regard to case, as on the
// handheld's own file system.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

#include "sim/core.h"

namespace fs = std::filesystem;

namespace hhsim {

namespace {

std::string Upper(std::string s) {
    // The casting through unsigned char keeps toupper defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits a handheld path into its components, dropping a drive prefix, '.' and resolving '..'.
bool Components(const std::string& absolute, std::vector<std::string>& parts) {
    // A "C:"-style drive prefix is dropped, empty and "." parts are skipped, and ".." removes the
    // previous part. "\A\..\B\.\C" gives [B, C]. A ".." at the root returns false, and a NUL
    // character ends the path.
    std::string p = absolute;
    if (p.size() >= 2 && p[1] == ':') p = p.substr(2);
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else if (c == '\0') {
            break;
        } else {
            part.push_back(c);
        }
    }
    return flush();
}

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += "\\" + p;
    // No components gives the root "\".
    return s.empty() ? "\\" : s;
}

}  // namespace

// A '*' remembers where it stood. On a later mismatch the match goes back to just after the '*'
// and lets the star take one more character. For "A*.DBF" against "AB.DBF", the '*' first takes
// nothing and then takes "B" when '.' fails against 'B'.
bool WildMatch(const std::string& pattern, const std::string& name) {
    // '*' any run, '?' one character; "*.*" also matches names without a dot, as on the handheld.
    if (pattern == "*.*" || pattern == "*") return true;
    std::string p = Upper(pattern), n = Upper(name);
    std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::string TimeText18(fs::file_time_type time) {
    auto sys = std::chrono::file_clock::to_sys(time);
    std::time_t t = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The format gives exactly 18 characters, the date and time with no separator between them, in
    // local time: "2024-01-0512:30:45".
    return std::string(text, 18);
}

// Returns the normalized rooted form, or an empty string when the path climbs above the root. With
// current "\KELVANHB", "A.DBF" becomes "\KELVANHB\A.DBF".
std::string Store::Absolute(const std::string& path) const {
    std::string full = path;
    bool rooted = !full.empty() && (full[0] == '\\' || full[0] == '/');
    if (full.size() >= 2 && full[1] == ':') rooted = true;
    if (!rooted) full = current + "\\" + full;
    std::vector<std::string> parts;
    if (!Components(full, parts)) return {};
    return Join(parts);
}

// Maps each part to disk, using the exact name when it exists and otherwise the first entry whose
// name matches without regard to case. A part that is still missing keeps the spelling it was
// given, so new files are created as named. It succeeds whether or not the result exists.
bool Store::Resolve(const std::string& path, fs::path& out) const {
    std::string full = path;
    bool rooted = !full.empty() && (full[0] == '\\' || full[0] == '/');
    if (full.size() >= 2 && full[1] == ':') rooted = true;
    if (!rooted) full = current + "\\" + full;
    std::vector<std::string> parts;
    if (!Components(full, parts)) return false;
    fs::path at = root_;
    for (const auto& part : parts) {
        fs::path next = at / part;
        std::error_code ec;
        if (!fs::exists(next, ec) && fs::is_directory(at, ec)) {
            for (const auto& e : fs::directory_iterator(at, ec)) {
                if (Upper(e.path().filename().string()) == Upper(part)) {
                    next = e.path();
                    break;
                }
            }
        }
        at = next;
    }
    out = at;
    return true;
}

bool Store::IsFile(const std::string& path) const {
    fs::path p;
    std::error_code ec;
    return Resolve(path, p) && fs::is_regular_file(p, ec);
}

bool Store::IsFolder(const std::string& path) const {
    fs::path p;
    std::error_code ec;
    return Resolve(path, p) && fs::is_directory(p, ec);
}

bool Store::Read(const std::string& path, Bytes& out) const {
    fs::path p;
    std::error_code ec;
    if (!Resolve(path, p) || !fs::is_regular_file(p, ec)) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool Store::Write(const std::string& path, const Bytes& data, fs::path* stored) {
    fs::path p;
    std::error_code ec;
    // The parent folder must already exist, and the target must not be a folder.
    if (!Resolve(path, p) || fs::is_directory(p, ec) || !fs::is_directory(p.parent_path(), ec)) return false;
    // Written beside and renamed into place, so a demo's store never holds half a file.
    fs::path temp = p;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) return false;
    }
    fs::rename(temp, p, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    if (stored) *stored = p;
    return true;
}

bool Store::Delete(const std::string& path) {
    fs::path p;
    std::error_code ec;
    if (!Resolve(path, p) || !fs::is_regular_file(p, ec)) return false;
    return fs::remove(p, ec);
}

bool Store::MakeDir(const std::string& path) {
    fs::path p;
    std::error_code ec;
    if (!Resolve(path, p) || fs::exists(p, ec) || !fs::is_directory(p.parent_path(), ec)) return false;
    return fs::create_directory(p, ec);
}

bool Store::RemoveDir(const std::string& path) {
    fs::path p;
    std::error_code ec;
    // The root and folders that are not empty cannot be removed.
    if (!Resolve(path, p) || p == root_ || !fs::is_directory(p, ec) || !fs::is_empty(p, ec)) return false;
    std::string abs = Absolute(path);
    // Compares the upper-cased current path with the folder's absolute path. With current "\A\B",
    // removing "\A" is refused.
    if (Upper(current).rfind(Upper(abs), 0) == 0) return false;  // the current folder or one above it
    return fs::remove(p, ec);
}

bool Store::ChangeDir(const std::string& path) {
    if (!IsFolder(path)) return false;
    // Stores the normalized absolute form, so later relative paths build on it.
    current = Absolute(path);
    return true;
}

std::vector<Store::Entry> Store::Find(const std::string& pattern) const {
    std::vector<Entry> result;
    const std::size_t cut = pattern.find_last_of("\\/");
    // A pattern without a separator lists the current folder. A trailing separator lists all of
    // that folder, so "\KELVANHB\" is read as "\KELVANHB\*.*".
    std::string folder = cut == std::string::npos ? std::string(".") : pattern.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (base.empty()) base = "*.*";
    fs::path dir;
    std::error_code ec;
    if (!Resolve(folder, dir) || !fs::is_directory(dir, ec)) return result;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        // Files still being written by Write under a ".part" name are never listed.
        if (name.size() > 5 && name.substr(name.size() - 5) == ".part") continue;
        if (!WildMatch(base, name)) continue;
        Entry entry;
        entry.name = name;
        entry.folder = e.is_directory(ec);
        entry.size = entry.folder ? 0 : e.file_size(ec);
        entry.time = e.last_write_time(ec);
        result.push_back(entry);
    }
    // Sorted by byte value, so the order is case-sensitive even though matching is not.
    std::sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return result;
}

}  // namespace hhsim
