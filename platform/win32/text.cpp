/*
 * Turns UTF-8 into the bytes of a Windows code page by way of UTF-16, all or nothing: an invalid
 * page, malformed input or a character the page lacks gives false and leaves out empty.
 */
#include "platform/text.h"

#include "platform/win32/windows_api.h"

namespace platform {

bool Utf8ToCodePage(std::string_view utf8, uint32_t codePage, std::string* out) {
    out->clear();
    if (!IsValidCodePage(codePage)) return false;
    // MultiByteToWideChar takes a zero length for an error, so empty text succeeds here.
    if (utf8.empty()) return true;
    const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                             int(utf8.size()), nullptr, 0);
    if (wideSize == 0) return false;
    std::wstring wide(size_t(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                        wideSize);
    // No best fit: a character the code page lacks is a failure, not a look-alike.
    BOOL lost = FALSE;
    // This pass only measures; out grows after it succeeds.
    const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize,
                                         nullptr, 0, nullptr, &lost);
    if (size == 0 || lost) return false;
    out->assign(size_t(size), '\0');
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize, out->data(), size,
                        nullptr, nullptr);
    return true;
}

}  // namespace platform
