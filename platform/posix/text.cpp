#include "platform/text.h"

#include <iconv.h>

#include <cstdio>

namespace platform {

bool Utf8ToCodePage(std::string_view utf8, uint32_t codePage, std::string* out) {
    char name[16];
    snprintf(name, sizeof name, "CP%u", unsigned(codePage));
    iconv_t cd = iconv_open(name, "UTF-8");
    if (cd == iconv_t(-1)) return false;
    size_t inLeft = utf8.size();
    // No 8-bit code page needs more bytes than UTF-8 for the same text.
    out->assign(inLeft, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* outPtr = out->data();
    size_t outLeft = out->size();
    bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1);
    iconv_close(cd);
    out->resize(out->size() - outLeft);
    return ok;
}

}  // namespace platform
