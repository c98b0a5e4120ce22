/*
 * Decodes GB18030 through the shared iconv conversion, so one bad sequence rejects the whole text.
 */
#include "tsclib/codecs/gb18030.h"

#include "tsclib/codecs/iconv_convert.h"

namespace tsclib {

std::optional<std::u32string> decode_gb18030(std::string_view bytes) {
    return characters_of(bytes, "GB18030");
}

}  // namespace tsclib
