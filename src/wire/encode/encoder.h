// Encoder<T>: the one writer of a record or enumeration that the back end returns as a command
// result or emits as an event payload. Each writer streams straight into a json::Writer: keys in
// the record's declared order, every key present, absent values as null.
//
//     wire::Encoder<Email>::write(w, email);      // into a writer already in use
//     std::string text = wire::encode(folders);   // a whole text (std::vector<Folder>)
//
// The headers beside this one (mail.h, account.h, ...) declare the specialisations; lists,
// optional values, pairs and text-keyed maps of encodable types are encodable too. The records
// also kept in database columns (addresses, flags, server settings, rule parts, ...) have one
// writer, their column codec in model/json_forms.h, which the records here use for those members.
// This header stays light: it names no JSON library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/writer.h"

namespace wf::wire {

template <class T>
struct Encoder;

template <class T>
concept Encodable = requires(json::Writer& w, const T& x) {
    Encoder<T>::write(w, x);
};

// [a,b,...]
template <class T>
requires Encodable<T>
struct Encoder<std::vector<T>> {
    static void write(json::Writer& w, const std::vector<T>& xs) {
        w.begin_array();
        for (const T& x : xs) Encoder<T>::write(w, x);
        w.end_array();
    }
};

// The value, or null.
template <class T>
requires Encodable<T>
struct Encoder<std::optional<T>> {
    static void write(json::Writer& w, const std::optional<T>& x) {
        if (x)
            Encoder<T>::write(w, *x);
        else
            w.null();
    }
};

// A pair is a two-element array: [first,second].
template <class A, class B>
requires(Encodable<A>&& Encodable<B>) struct Encoder<std::pair<A, B>> {
    static void write(json::Writer& w, const std::pair<A, B>& p) {
        w.begin_array();
        Encoder<A>::write(w, p.first);
        Encoder<B>::write(w, p.second);
        w.end_array();
    }
};

// An object from text keys to encodable values, in the map's order.
template <class T>
requires Encodable<T>
struct Encoder<std::map<std::string, T>> {
    static void write(json::Writer& w, const std::map<std::string, T>& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            Encoder<T>::write(w, v);
        }
        w.end_object();
    }
};

// Declares the writer of one type; the headers use it, the .cc files define write().
#define WF_DECLARE_ENCODER(...)                                       \
    template <>                                                       \
    struct Encoder<__VA_ARGS__> {                                     \
        static void write(json::Writer& w, const __VA_ARGS__& value); \
    }

// One value into a writer: by its Encoder, else by its json codec (the records kept in columns,
// model/json_forms.h, and the plain values, json/record_fields.h).
template <class T>
void write_value(json::Writer& w, const T& value) {
    if constexpr (Encodable<T>)
        Encoder<T>::write(w, value);
    else
        json::DefaultCodec<T>::write(w, value);
}

// The compact JSON text of one value.
template <class T>
std::string encode(const T& value) {
    json::Writer w;
    write_value(w, value);
    return std::move(w).take();
}

}  // namespace wf::wire
