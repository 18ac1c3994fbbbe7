#include "redfish/providers/RedfishProviderStores.h"

#include <zlib.h>

#include "model/CBmxModel.h"
#include "redfish/CRedfishStore.h"

namespace bmxemu {

namespace {

// what one un-gzipped document may grow to
constexpr size_t kMaxDocumentBytes = 16 * 1024 * 1024;

// what arrives here the controller already took as JSON, un-gzipped where
// it came compressed (RedfishRequestBody.h); the store keeps it
void putDocument(CBmxModel& model, const RedfishRequest& request, RedfishAnswer& answer) {
    model.redfish().handle(request, answer);
}

}  // namespace

bool gunzip(const std::string& compressed, std::string& plain) {
    z_stream stream{};
    // 16: a gzip header and trailer around the deflate data
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    std::string out;
    int result = Z_OK;
    char buffer[16384];
    while (result == Z_OK && out.size() <= kMaxDocumentBytes) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || stream.avail_in != 0) {
        return false;
    }
    plain = std::move(out);
    return true;
}

void registerProviderStores(CBmxModel& model) {
    model.registerRoute("PUT", "/redfish/v1/registrystore/registries/{}/{}", putDocument);
    model.registerRoute("PUT", "/redfish/v1/schemastore/{}/{}", putDocument);
}

}  // namespace bmxemu
