// How command arguments are read from JSON and results written back, per C++
// type. Each type also has the catalogue's name for it, so that binding a
// function can check its parameter and result types against the catalogue.
//
// Reading rules: text only from JSON strings, booleans only from true/false,
// unsigned integers only from JSON integers in range (2.0, 1e3 and negative
// numbers are refused), a record from an object with camelCase keys (extra
// keys ignored, null counts as absent) or from an array of exactly its field
// count.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "lib/json.h"

namespace zendrik {

using Json = boost::json::value;

// The JSON kind of a value, as reasons name it ("found a string").
std::string_view json_kind_name(const Json& value);

namespace detail {
// Names only the kind of the value, not its content: reading a string from 5 gives "expected a
// string, found an integer".
inline std::string expected_found(std::string_view wanted, const Json& value) {
  return fmt::format("expected {}, found {}", wanted, json_kind_name(value));
}
}  // namespace detail

// Left undefined on purpose: a type without a specialisation makes JsonReadable false, and direct
// use of it does not compile.
template <class T>
struct JsonType;  // specialised below for every supported type

// Recognises a record by its shape, a name plus record_fields(), so a new record type needs no
// JsonType specialisation of its own.
template <class T>
concept Record = requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
  T::record_fields();
};

// Checks the name and the reader only; write() is not required here. The name may be a view or, as
// for vectors, a string built on the spot.
template <class T>
concept JsonReadable = requires(const Json& v) {
  { JsonType<T>::name() } -> std::convertible_to<std::string_view>;
  { JsonType<T>::read(v) } -> std::same_as<std::expected<T, std::string>>;
};

template <>
struct JsonType<std::string> {
  static std::string_view name() { return "string"; }
  [[nodiscard]] static std::expected<std::string, std::string> read(const Json& v) {
    if (!v.is_string()) return std::unexpected(detail::expected_found("a string", v));
    return std::string(v.get_string());
  }
  static Json write(const std::string& s) { return Json(s); }
};

template <>
struct JsonType<bool> {
  static std::string_view name() { return "bool"; }
  [[nodiscard]] static std::expected<bool, std::string> read(const Json& v) {
    if (!v.is_bool()) return std::unexpected(detail::expected_found("a boolean", v));
    return v.get_bool();
  }
  static Json write(bool b) { return Json(b); }
};

// One specialisation serves each unsigned width. The standard trait also counts bool as unsigned,
// so bool is excluded here and keeps its own reader.
template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) struct JsonType<U> {
  static constexpr unsigned kBits = sizeof(U) * 8;
  static std::string_view name() {
    if constexpr (kBits == 8) return "u8";
    if constexpr (kBits == 16) return "u16";
    if constexpr (kBits == 32) return "u32";
    return "u64";
  }
  [[nodiscard]] static std::expected<U, std::string> read(const Json& v) {
    constexpr auto max = std::numeric_limits<U>::max();
    // A JSON integer may be stored as signed or unsigned, so both forms are tried. The range test
    // comes before the cast, which would otherwise wrap: 300 read as u8 would become 44.
    if (v.is_uint64() && v.get_uint64() <= max) return static_cast<U>(v.get_uint64());
    // The sign is tested first, because -1 cast to uint64 would turn into the largest value and
    // pass the limit for u64.
    if (v.is_int64() && v.get_int64() >= 0 && static_cast<std::uint64_t>(v.get_int64()) <= max)
      return static_cast<U>(v.get_int64());
    const auto wanted = fmt::format("an unsigned {}-bit integer", kBits);
    // An integer that reaches this point is out of range, so the reason shows the number itself:
    // 300 for a u8 gives "expected an unsigned 8-bit integer, found 300". Other kinds, 2.0
    // included, are only named by kind.
    if (v.is_int64() || v.is_uint64())
      return std::unexpected(fmt::format("expected {}, found {}", wanted, to_json(v)));
    return std::unexpected(detail::expected_found(wanted, v));
  }
  static Json write(U u) { return Json(static_cast<std::uint64_t>(u)); }
};

template <>
struct JsonType<std::int64_t> {
  static std::string_view name() { return "i64"; }
  [[nodiscard]] static std::expected<std::int64_t, std::string> read(const Json& v) {
    if (v.is_int64()) return v.get_int64();
    // The unsigned form is accepted up to 9223372036854775807; one more would not fit the result
    // and is refused.
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v.get_uint64());
    return std::unexpected(detail::expected_found("a signed 64-bit integer", v));
  }
  static Json write(std::int64_t i) { return Json(i); }
};

template <>
struct JsonType<double> {
  static std::string_view name() { return "f64"; }
  [[nodiscard]] static std::expected<double, std::string> read(const Json& v) {
    if (v.is_double()) return v.get_double();
    // Integers are accepted as numbers too, so 2 reads as 2.0. Beyond 2^53 the conversion may
    // round: 9007199254740993 becomes 9007199254740992.
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    return std::unexpected(detail::expected_found("a number", v));
  }
  static Json write(double d) { return Json(d); }
};

template <>
struct JsonType<Json> {
  static std::string_view name() { return "json"; }
  // Accepts every kind, null included, and so cannot fail.
  [[nodiscard]] static std::expected<Json, std::string> read(const Json& v) { return v; }
  static Json write(const Json& v) { return v; }
};

template <>
struct JsonType<boost::json::object> {
  static std::string_view name() { return "object"; }
  [[nodiscard]] static std::expected<boost::json::object, std::string> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(detail::expected_found("an object", v));
    return v.get_object();
  }
  static Json write(const boost::json::object& o) { return Json(o); }
};

template <class T>
struct JsonType<std::vector<T>> {
  // Returned by value because the text is composed here: a vector of strings is "string[]", a
  // vector of those "string[][]".
  static std::string name() { return std::string(JsonType<T>::name()) + "[]"; }
  [[nodiscard]] static std::expected<std::vector<T>, std::string> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(detail::expected_found("an array", v));
    std::vector<T> out;
    out.reserve(v.get_array().size());
    for (std::size_t i = 0; i < v.get_array().size(); ++i) {
      auto item = JsonType<T>::read(v.get_array()[i]);
      // The first bad item ends the read and no partial list is returned. The index counts from 0
      // and nested reasons chain, as in "item 2: expected a string, found null".
      if (!item) return std::unexpected(fmt::format("item {}: {}", i, item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
  static Json write(const std::vector<T>& items) {
    boost::json::array a;
    for (const auto& item : items) a.push_back(JsonType<T>::write(item));
    return a;
  }
};

template <>
struct JsonType<std::map<std::string, std::string>> {
  static std::string_view name() { return "map<string,string>"; }
  [[nodiscard]] static std::expected<std::map<std::string, std::string>, std::string> read(
      const Json& v) {
    if (!v.is_object()) return std::unexpected(detail::expected_found("an object", v));
    std::map<std::string, std::string> out;
    for (const auto& [key, item] : v.get_object()) {
      // Values are not converted: a number or null under any key refuses the whole map, and the
      // reason names that key.
      if (!item.is_string())
        return std::unexpected(fmt::format("key `{}`: {}", std::string_view(key),
                                           detail::expected_found("a string", item)));
      out.emplace(key, item.get_string());
    }
    return out;
  }
  static Json write(const std::map<std::string, std::string>& m) {
    boost::json::object o;
    // The map iterates in sorted key order, so equal maps are written with their keys in the same
    // order.
    for (const auto& [k, v] : m) o[k] = v;
    return o;
  }
};

// ---- Records ---------------------------------------------------------------
// A record type declares its catalogue name and its fields in order:
//   struct TrayState {
//     static constexpr std::string_view kRecordName = "TrayState";
//     std::string status; std::optional<std::string> model;
//     static constexpr auto record_fields() {
//       return std::tuple{field("status", &TrayState::status),
//                         field("model", &TrayState::model)};
//     }
//   };
// A std::optional member is optional: absent or null gives none.

template <class R, class M>
struct Field {
  // A view, not a copy: the text must outlive the field description, as the string literals passed
  // to field() do.
  std::string_view key;
  M R::*member;
};

// Deduces the record and member types, so record_fields() can list fields of different types in
// one tuple without spelling them out.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

template <class T>
struct IsOptional : std::false_type {};
// Inner exists only for optionals, so it may be named only inside a branch that has checked value
// at compile time.
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// Reads one member, where a null pointer means that the key is absent. An optional member turns
// both absence and JSON null into none, but a present value of the wrong type is still an error.
template <class M>
[[nodiscard]] std::expected<M, std::string> read_member(const Json* v) {
  if constexpr (IsOptional<M>::value) {
    if (v == nullptr || v->is_null()) return M{};
    auto inner = JsonType<typename IsOptional<M>::Inner>::read(*v);
    if (!inner) return std::unexpected(inner.error());
    return M{std::move(*inner)};
  } else {
    // Only a missing key is reported this way. An explicit null goes on to the member's own
    // reader, so a string field answers "expected a string, found null" while a Json field accepts
    // it.
    if (v == nullptr) return std::unexpected(std::string("missing field"));
    return JsonType<M>::read(*v);
  }
}

// Counterpart of read_member: an empty optional is written as null, which reads back as none.
template <class M>
Json write_member(const M& m) {
  if constexpr (IsOptional<M>::value) {
    return m ? JsonType<typename IsOptional<M>::Inner>::write(*m) : Json(nullptr);
  } else {
    return JsonType<M>::write(m);
  }
}

template <Record R>
struct JsonType<R> {
  static std::string_view name() { return R::kRecordName; }

  [[nodiscard]] static std::expected<R, std::string> read(const Json& v) {
    // Evaluated at compile time, so a record's record_fields() must be constexpr; the number of
    // fields follows from the tuple's type.
    constexpr auto fields = R::record_fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    // Members start value-initialised, which requires a record that can be built from empty
    // braces. They are then filled one at a time by read_into.
    R out{};
    // Empty means no failure so far. Once a field sets it, the folds below skip the remaining
    // fields, so the caller gets the first error in declaration order.
    std::string error;
    if (v.is_object()) {
      const auto& obj = v.get_object();
      std::apply(
          [&](const auto&... f) {
            ((error.empty() ? void(read_into(out, f, obj.if_contains(f.key), f.key, error))
                            : void()),
             ...);
          },
          fields);
    } else if (v.is_array()) {
      const auto& arr = v.get_array();
      // Must come before the fold, which indexes the array once per field without a check of its
      // own. Optional fields count too: a record of two fields refuses a one-item array and needs
      // null in the second place.
      if (arr.size() != count)
        return std::unexpected(
            fmt::format("expected an array of {} fields, found {} items", count, arr.size()));
      // Position in the array, matched to declaration order: item 0 goes to the first field. It
      // advances after every field, even a skipped one, so reordering record_fields() changes what
      // an array means.
      std::size_t i = 0;
      std::apply(
          [&](const auto&... f) {
            ((error.empty() ? void(read_into(out, f, &arr[i], f.key, error)) : void(), ++i), ...);
          },
          fields);
    } else {
      return std::unexpected(detail::expected_found(fmt::format("a {} record", R::kRecordName), v));
    }
    if (!error.empty()) return std::unexpected(std::move(error));
    return out;
  }

  // Always writes the object form, with one key per declared field in declaration order. Empty
  // optionals appear as null and are not left out.
  static Json write(const R& r) {
    boost::json::object o;
    std::apply([&](const auto&... f) { ((o[f.key] = write_member(r.*(f.member))), ...); },
               R::record_fields());
    return o;
  }

 private:
  // Reads one field into its member, with M deduced from the field description. On failure the
  // member keeps its initial value and the error gains the key, so nested records give a path:
  // "field `a`: field `b`: missing field".
  template <class M>
  static void read_into(R& out, const Field<R, M>& f, const Json* v, std::string_view key,
                        std::string& error) {
    auto value = read_member<M>(v);
    if (value) {
      out.*(f.member) = std::move(*value);
    } else {
      error = fmt::format("field `{}`: {}", key, value.error());
    }
  }
};

}  // namespace zendrik
