#include "core/HttpResponse.h"

namespace kxsrv {

void HttpHeaderList::GetValue(TextBuffer& value, const HttpHeaderList& list, const char* name) {
    for (size_t i = 0; i < list.Count(); ++i) {
        const TextBufferPair& pair = list.At(i);
        if (pair.first.CompareNoCase(name) == 0) {
            value.Assign(pair.second);
            return;
        }
    }
    value.Clear();
}

}  // namespace kxsrv
