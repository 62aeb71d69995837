// Charset converters to UTF-8 kept open between messages, and the text of a text part read
// through them. Private to src/mime.
//
// Opening a converter costs more than converting a typical message, and once the last converter
// of a charset closes, the C library unloads its conversion module, to load it again for the
// next message in that charset. So converters are lent out and taken back rather than opened and
// closed. Safe from several threads: a converter is lent to one caller at a time.
#pragma once

#include <gmime/gmime.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace wf::mime::detail {

// One converter lent from the cache; it goes back (or is closed) when the lease ends.
class ConverterLease {
  public:
    ConverterLease() = default;
    ConverterLease(ConverterLease&& other) noexcept;
    ConverterLease& operator=(ConverterLease&& other) noexcept;
    ConverterLease(const ConverterLease&) = delete;
    ConverterLease& operator=(const ConverterLease&) = delete;
    ~ConverterLease();

    bool valid() const { return cd_ != kNone; }
    iconv_t get() const { return cd_; }

  private:
    friend ConverterLease lease_converter(std::string_view charset);
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

    iconv_t cd_ = kNone;
    std::string key_;
};

// A converter from `charset` (a MIME label, any letter case, GMime's aliases) to UTF-8, in its
// initial state; not valid when no converter reads that label.
ConverterLease lease_converter(std::string_view charset);

// Keeps one converter of `charset` open when none is kept yet, so that GMime's own conversions
// in that charset (encoded words in headers) find the conversion module loaded.
void keep_converter(std::string_view charset);

// For benchmarks: false makes every lease open and close its own converter and keep_converter
// do nothing, as parsing did before the cache. Converters already kept stay open.
void set_converter_cache_enabled(bool enabled);

// The text of a text part, in UTF-8 unless the bytes are not valid in the labelled charset:
// the transfer encoding undone, the charset parameter converted (bytes the charset does not
// read are dropped), cut at the first NUL, as g_mime_text_part_get_text gives it. Without a
// charset parameter the bytes are given as they are. With a label that no converter reads,
// bytes that are not valid UTF-8 are read as windows-1252.
std::string text_of_part(GMimePart* part);

}  // namespace wf::mime::detail
