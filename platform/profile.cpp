#include "platform/profile.h"

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace platform {
namespace {

struct Line {
    std::string text;  // without the line ending
};

struct ProfileFile {
    std::vector<Line> lines;
    std::string eol = "\n";
    bool finalEol = true;
};

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Whole names: a name in the file with a NUL byte in it is not the name before the NUL (reading
// matches whole names too, so a value written under it would never be read back).
bool EqualNoCase(const std::string& a, const char* b) {
    return a.size() == strlen(b) && platform::EqualNoCase(a.c_str(), b);
}

// The section name of a "[name]" line, or nothing when the line is not a section header.
std::optional<std::string> SectionName(const std::string& line) {
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    size_t close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Splits "key = value"; comment lines and lines without '=' are no keys.
bool KeyValue(const std::string& line, std::string* key, std::string* value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
    if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') &&
        value->back() == value->front())
        *value = value->substr(1, value->size() - 2);
    return true;
}

bool ReadProfile(const std::string& path, ProfileFile* file) {
    std::string content;
    if (!ReadWholeFile(path, &content)) return false;
    file->eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    file->finalEol = content.empty() || content.back() == '\n';
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        std::string text = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        file->lines.push_back({text});
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return true;
}

// Index of the first header line of the section, or -1.
long FindSection(const ProfileFile& file, const char* section) {
    for (size_t i = 0; i < file.lines.size(); ++i) {
        auto name = SectionName(file.lines[i].text);
        if (name && EqualNoCase(*name, section)) return static_cast<long>(i);
    }
    return -1;
}

// One past the last line that belongs to the section starting at header.
size_t SectionEnd(const ProfileFile& file, size_t header) {
    size_t i = header + 1;
    while (i < file.lines.size() && !SectionName(file.lines[i].text)) ++i;
    return i;
}

// What a lookup needs of one profile file: its text, and where the body of the first section of
// each name lies in it (by lower-case name). Keys are looked for in that body only.
struct ProfileIndex {
    std::string content;
    std::map<std::string, std::pair<size_t, size_t>> sections;
};

std::string Lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

ProfileIndex IndexProfile(std::string content) {
    ProfileIndex index;
    index.content = std::move(content);
    const std::string& text = index.content;
    std::pair<size_t, size_t>* current = nullptr;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t next = nl == std::string::npos ? text.size() : nl + 1;
        size_t first = text.find_first_not_of(" \t", pos);
        if (first < next && text[first] == '[') {
            if (current) current->second = pos;
            auto name = SectionName(text.substr(pos, (nl == std::string::npos ? next : nl) - pos));
            // Only the first section of a name counts; the keys of a repeated one are not seen.
            auto [it, fresh] = index.sections.try_emplace(Lower(*name), next, text.size());
            current = fresh ? &it->second : nullptr;
        }
        pos = next;
    }
    return index;
}

std::optional<std::string> FindKey(const ProfileIndex& index, const char* section, const char* key) {
    auto s = index.sections.find(Lower(section));
    if (s == index.sections.end()) return std::nullopt;
    const std::string& text = index.content;
    for (size_t pos = s->second.first; pos < s->second.second;) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos || nl >= s->second.second ? s->second.second : nl;
        std::string k, v;
        if (KeyValue(text.substr(pos, end - pos), &k, &v) && EqualNoCase(k, key)) return v;
        pos = end + 1;
    }
    return std::nullopt;
}

// A scan asks for dozens of keys: each profile file is read and indexed once, and again only
// when it has changed (another inode, size or time: writes replace the file).
struct CachedProfile {
    FileStamp stamp;
    std::shared_ptr<const ProfileIndex> index;
};

std::shared_ptr<const ProfileIndex> IndexOf(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, CachedProfile> cache;
    FileStamp stamp;
    if (!GetFileStamp(path, &stamp)) return nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(path);
        if (it != cache.end() && it->second.stamp == stamp) return it->second.index;
    }
    const UnixTime now = GetUnixTime();
    std::string content;
    if (!ReadWholeFile(path, &content)) return nullptr;
    auto index = std::make_shared<const ProfileIndex>(IndexProfile(std::move(content)));
    // File times tick in steps of a few milliseconds: a file changed that recently could change
    // again without a new time, so it is not kept until it has aged.
    const int64_t age = (now.seconds - stamp.written.seconds) * 1000000000 +
                        (now.nanoseconds - stamp.written.nanoseconds);
    std::lock_guard lock(mutex);
    if (age < 50000000) {
        cache.erase(path);
        return index;
    }
    if (cache.size() >= 16) cache.clear();  // a process uses a handful of profiles
    cache[path] = CachedProfile{stamp, index};
    return index;
}

std::optional<std::string> Lookup(const char* section, const char* key, const char* fileName) {
    if (!section || !key || !fileName) return std::nullopt;
    std::shared_ptr<const ProfileIndex> index = IndexOf(ResolveProfilePath(fileName));
    if (!index) return std::nullopt;
    return FindKey(*index, section, key);
}

}  // namespace

bool ParseProfileInt(const std::string& text, int32_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint32_t v = 0;
    size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10u + uint32_t(text[i++] - '0');
    if (i == first) return false;
    *value = static_cast<int32_t>(negative ? 0u - v : v);
    return true;
}

std::string ResolveProfilePath(const char* fileName) {
    std::string name = fileName ? fileName : "";
    if (name.find('/') != std::string::npos) return name;
    // Without a configuration folder there is no file: never one in the current folder.
    const std::string folder = GetConfigFolder();
    return folder.empty() ? "" : folder + name;
}

int32_t GetPrivateProfileIntU8(const char* section, const char* key, int32_t defaultValue,
                               const char* fileName) {
    auto text = Lookup(section, key, fileName);
    int32_t value;
    if (text && ParseProfileInt(*text, &value)) return value;
    return defaultValue;
}

std::string GetPrivateProfileStringU8(const char* section, const char* key,
                                      const char* defaultValue, const char* fileName) {
    auto text = Lookup(section, key, fileName);
    if (text) return *text;
    return defaultValue ? defaultValue : "";
}

uint32_t GetPrivateProfileStringU8(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, uint32_t size, const char* fileName) {
    if (!buffer || size == 0) return 0;
    std::string value = GetPrivateProfileStringU8(section, key, defaultValue, fileName);
    size_t n = std::min<size_t>(value.size(), size - 1);
    memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

bool WritePrivateProfileStringU8(const char* section, const char* key, const char* value,
                                 const char* fileName) {
    if (!section || !key || !value || !fileName) return false;
    std::string path = ResolveProfilePath(fileName);
    if (path.empty()) return false;
    ProfileFile file;
    bool exists = ReadProfile(path, &file);
    if (exists && IsFileReadOnly(path)) return false;

    std::string newLine = std::string(key) + "=" + value;
    long header = FindSection(file, section);
    if (header < 0) {
        if (!file.lines.empty() && !Trim(file.lines.back().text).empty()) file.lines.push_back({""});
        std::string sectionLine = "[";
        sectionLine.append(section).append("]");
        file.lines.push_back({sectionLine});
        file.lines.push_back({newLine});
    } else {
        size_t end = SectionEnd(file, static_cast<size_t>(header));
        size_t insertAt = static_cast<size_t>(header) + 1;
        bool replaced = false;
        for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
            std::string k, v;
            if (KeyValue(file.lines[i].text, &k, &v) && EqualNoCase(k, key)) {
                // Keep the key as the file spells it.
                file.lines[i].text = k + "=" + value;
                replaced = true;
                break;
            }
            if (!Trim(file.lines[i].text).empty()) insertAt = i + 1;
        }
        if (!replaced) file.lines.insert(file.lines.begin() + long(insertAt), {newLine});
    }

    std::string content;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        content += file.lines[i].text;
        if (i + 1 < file.lines.size() || file.finalEol) content += file.eol;
    }
    return ReplaceFileContents(path, content);
}

}  // namespace platform
