// Fuzzes the profile functions with arbitrary profile files. An input is a query and a file: its
// first byte n, then n bytes "section\nkey", then the file's content. The key is looked up as a
// string (into a buffer of a size the query picks) and as an integer, and a second key is written
// into the same section: every other value must read the same afterwards, and the written one
// must read back. Built with clang as a libFuzzer target, and as a corpus replay in the tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

namespace {

constexpr const char* kWrittenKey = "fuzzed key";
constexpr const char* kWrittenValue = "written value";

// Names the profile format can hold as they are: no brackets, '=', quotes, comments, line breaks
// or surrounding blanks.
bool PlainName(const std::string& name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < ' ' || c >= 0x7f || strchr("[]=;\"'", c)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchFolder() + "fuzz.ini";
    if (size == 0) return 0;
    const size_t queryLength = std::min<size_t>(data[0], size - 1);
    const std::string query(reinterpret_cast<const char*>(data + 1), queryLength);
    const size_t split = query.find('\n');
    const std::string section = query.substr(0, split);
    const std::string key = split == std::string::npos ? "" : query.substr(split + 1);
    if (!fuzz::WriteInput(path, data + 1 + queryLength, size - 1 - queryLength)) return 0;

    char buffer[64];
    const uint32_t bufferSize = queryLength % sizeof buffer;
    const uint32_t copied = platform::GetPrivateProfileStringU8(
        section.c_str(), key.c_str(), "default", buffer, bufferSize, path.c_str());
    if (bufferSize > 0 && (copied >= bufferSize || buffer[copied] != '\0')) abort();
    const std::string before =
        platform::GetPrivateProfileStringU8(section.c_str(), key.c_str(), "", path.c_str());
    platform::GetPrivateProfileIntU8(section.c_str(), key.c_str(), -1, path.c_str());

    if (!PlainName(section) || strcasecmp(key.c_str(), kWrittenKey) == 0) return 0;
    if (!platform::WritePrivateProfileStringU8(section.c_str(), kWrittenKey, kWrittenValue,
                                               path.c_str()))
        return 0;
    if (platform::GetPrivateProfileStringU8(section.c_str(), kWrittenKey, "", path.c_str()) !=
        kWrittenValue)
        abort();
    if (platform::GetPrivateProfileStringU8(section.c_str(), key.c_str(), "", path.c_str()) !=
        before)
        abort();
    return 0;
}
