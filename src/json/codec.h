// The light half of the record headers: enough to declare that a type has a codec, so a
// record's header can name it without pulling in nlohmann/json.
//
//     // address.h
//     struct AddressCodec {
//         using type = Address;
//         static json::Decoded<Address> from_value(const json::Value& v);
//         static json::Decoded<Address> from_text(json::TextReader& r);
//         static void write(json::Writer& w, const Address& a);
//     };
//     template <> struct json::DefaultCodec<Address> : AddressCodec {};
//
// The definitions (in the .cc, with record_reader.h) can forward to read_record /
// read_record_text / write_record over the record's field table.
#pragma once

#include "json/decode_error.h"
#include "json/value.h"

namespace wf::json {

class TextReader;
class Writer;

// The codec that field tables, command arguments and results use for T unless told otherwise.
template <class T>
struct DefaultCodec;

}  // namespace wf::json
