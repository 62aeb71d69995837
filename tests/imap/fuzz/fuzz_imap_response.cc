// Server bytes -> framing reader -> parser, with small caps so the limits are reached too; a
// FETCH's BODYSTRUCTURE is read on into a structure and judged for files.
#include <algorithm>
#include <cstdint>
#include <string>

#include "imap/body_structure.h"
#include "imap/wire/parser.h"
#include "imap/wire/reader.h"

namespace {

using namespace wf::imap::wire;

// Hands the input out in chunks whose sizes come from the input itself.
class FuzzSource : public ByteSource {
  public:
    FuzzSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    wf::Result<std::size_t, Failure> read_some(char* buf, std::size_t n, Wait) override {
        if (pos_ >= size_) return wf::Err{Failure::closed()};
        std::size_t chunk = 1 + (data_[pos_] % 61);
        std::size_t take = std::min({n, chunk, size_ - pos_});
        std::copy_n(reinterpret_cast<const char*>(data_ + pos_), take, buf);
        pos_ += take;
        return take;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Where the judgements go, so that none is optimised away.
volatile bool judged_files = false;

void read_on(const Response& r) {
    (void)describe(r);
    if (const auto* f = std::get_if<FetchData>(&r); f && f->bodystructure)
        if (auto s = wf::imap::read_body_structure(*f->bodystructure))
            judged_files = wf::imap::holds_files(*s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input as one response.
    auto whole = parse_response(std::string_view(reinterpret_cast<const char*>(data), size));
    if (whole.ok()) read_on(*whole);

    // The input as a stream of responses.
    FuzzSource source(data, size);
    ReaderLimits limits;
    limits.max_line = 4096;
    limits.max_literal = 8192;
    limits.max_response = 16384;
    ResponseReader reader(source, limits);
    for (int i = 0; i < 1000; ++i) {
        auto frame = reader.read_response(kNoDeadline);
        if (!frame.ok()) break;
        auto parsed = parse_response(*frame);
        if (parsed.ok()) read_on(*parsed);
    }
    return 0;
}
