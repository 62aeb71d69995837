// An avatar cache entry's metadata file.
#include "fuzz_support.h"
#include "json/core_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view bytes = fuzz::as_text(data, size);
    auto meta = deserialize_cache_meta_json(bytes);
    if (!meta) {
        fuzz::require_placed(meta.error(), bytes);
        return 0;
    }
    auto again = deserialize_cache_meta_json(serialize_cache_meta(*meta));
    fuzz::require(again.ok() && *again == *meta, "the written file reads back");
    return 0;
}
