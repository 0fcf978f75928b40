// Turns a typed command function into an invoker: takes its arguments out
// of the JSON object in parameter order, calls it, and shapes its result or
// failure as the call's answer. Also derives the function's signature so the
// command table can check it against the catalogue.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/app_context.h"
#include "lib/catalogue.h"
#include "lib/command_types.h"
#include "lib/reply.h"
#include "lib/state_registry.h"

namespace zendrik {

// What one C++ parameter looks like to CommandTable::bind. It has no key, since a function type
// does not carry its parameters' names; keys come from the catalogue row, matched by position.
struct ParamSignature {
  CatalogueParam::Kind kind = CatalogueParam::Kind::Json;
  std::string type;  // Json: type name; State: state type name
  bool optional = false;
};

// Derived from the function's type alone by describe_signature and compared with the catalogue
// row. An empty error_record means that failures are plain texts.
struct Signature {
  std::vector<ParamSignature> params;
  std::string result;
  std::optional<std::string> error_record;
};

// One call as the invoker sees it.
struct Call {
  // All four members are borrowed. Whoever builds a Call must keep them alive until the invoker
  // returns; CommandTable uses its own locals for a sync call and a shared job for an async one.
  AppHandle& app;
  const Caller& caller;
  const CatalogueRow& row;
  const boost::json::object& args;
};

using Invoker = std::function<Answer(const Call&)>;

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_state_text(std::string_view param, std::string_view command);

// ---- Parameters --------------------------------------------------------------

template <class T>
concept ManagedState = requires {
  { T::kStateName } -> std::convertible_to<std::string_view>;
};

// The general case: a value read from the JSON arguments by JsonType. For std::optional<X> the
// signature carries X's type name with the optional flag set, so the catalogue lists the inner
// type and not the wrapper.
template <class T>
struct JsonParam {
  using Holder = T;
  static ParamSignature signature() {
    if constexpr (IsOptional<T>::value)
      return {CatalogueParam::Kind::Json,
              std::string(JsonType<typename IsOptional<T>::Inner>::name()), true};
    else
      return {CatalogueParam::Kind::Json, std::string(JsonType<T>::name()), false};
  }
  [[nodiscard]] static std::expected<Holder, std::string> take(const Call& call,
                                                               const CatalogueParam& p) {
    const auto* v = call.args.if_contains(p.key);
    if constexpr (IsOptional<T>::value) {
      // An absent key and an explicit null both mean "no value" for an optional parameter. For a
      // required one, only an absent key gives the missing-key text; a null goes to
      // JsonType<T>::read like any other value.
      if (v == nullptr || v->is_null()) return T{};
      auto value = JsonType<typename IsOptional<T>::Inner>::read(*v);
      if (!value) return std::unexpected(invalid_args_text(p.key, call.row.name, value.error()));
      return T{std::move(*value)};
    } else {
      if (v == nullptr) return std::unexpected(missing_key_text(call.row.name, p.key));
      auto value = JsonType<T>::read(*v);
      if (!value) return std::unexpected(invalid_args_text(p.key, call.row.name, value.error()));
      return std::move(*value);
    }
  }
  // Moves the value out of its holder, so it may be called once per call, as invoke_with does. A
  // function can declare the parameter as T, const T& or T&&, but a non-const T& does not bind to
  // the result and fails to compile.
  static T&& get(Holder& h) { return std::move(h); }
};

// Picks how a parameter is filled from its declared type. Whatever has no specialization below is
// a JSON argument, with const and reference stripped: `const std::string&` is read as std::string
// and held in the invoker's frame.
template <class P>
struct ParamTraits : JsonParam<std::remove_cvref_t<P>> {};

// The holder is a pointer because std::optional, in which invoke_with keeps holders, cannot store
// a reference. This specialization matches `AppHandle&` exactly; another spelling would fall to
// the JSON case.
template <>
struct ParamTraits<AppHandle&> {
  using Holder = AppHandle*;
  static ParamSignature signature() { return {CatalogueParam::Kind::App, {}, false}; }
  [[nodiscard]] static std::expected<Holder, std::string> take(const Call& call,
                                                               const CatalogueParam&) {
    return &call.app;
  }
  static AppHandle& get(Holder h) { return *h; }
};

template <>
struct ParamTraits<const Caller&> {
  using Holder = const Caller*;
  static ParamSignature signature() { return {CatalogueParam::Kind::Caller, {}, false}; }
  [[nodiscard]] static std::expected<Holder, std::string> take(const Call& call,
                                                               const CatalogueParam&) {
    return &call.caller;
  }
  static const Caller& get(Holder h) { return *h; }
};

// A JSON argument the function only reads is borrowed from the call's
// arguments, which outlive the call, instead of copied: a payload of many
// kilobytes (a usage batch, a document) would otherwise be copied whole and
// freed again on every call.
template <>
struct ParamTraits<const Json&> {
  using Holder = const Json*;
  static ParamSignature signature() {
    return {CatalogueParam::Kind::Json, std::string(JsonType<Json>::name()), false};
  }
  [[nodiscard]] static std::expected<Holder, std::string> take(const Call& call,
                                                               const CatalogueParam& p) {
    const auto* v = call.args.if_contains(p.key);
    // Only an absent key is refused. A key whose value is null passes, and the function sees a
    // JSON null.
    if (v == nullptr) return std::unexpected(missing_key_text(call.row.name, p.key));
    return v;
  }
  static const Json& get(Holder h) { return *h; }
};

// The holder is a shared_ptr, so the state stays alive until the function has returned, even if
// the registry lets go of it meanwhile. A state that was not registered rejects the call before
// the function runs.
template <ManagedState S>
struct StateParam {
  using Holder = std::shared_ptr<S>;
  static ParamSignature signature() {
    return {CatalogueParam::Kind::State, std::string(S::kStateName), false};
  }
  [[nodiscard]] static std::expected<Holder, std::string> take(const Call& call,
                                                               const CatalogueParam& p) {
    auto state = call.app.states().template get<S>();
    if (!state) return std::unexpected(missing_state_text(p.name, call.row.name));
    return state;
  }
  static Holder get(Holder& h) { return h; }
};
template <ManagedState S>
struct ParamTraits<std::shared_ptr<S>> : StateParam<S> {};
template <ManagedState S>
struct ParamTraits<const std::shared_ptr<S>&> : StateParam<S> {};

// ---- Results -----------------------------------------------------------------

template <class T>
struct Outcome;  // std::expected<R, E> only
// Reads the catalogue's result and failure names off the return type and turns the outcome into an
// Answer. For example, std::expected<void, std::string> has the result "null" and no error record;
// success answers with JSON null, failure with the text. Any other error type must supply
// kRecordName and a JsonType that can write it.
template <class R, class E>
struct Outcome<std::expected<R, E>> {
  static std::string result_name() {
    if constexpr (std::is_void_v<R>)
      return "null";
    else
      return std::string(JsonType<R>::name());
  }
  static std::optional<std::string> error_record() {
    if constexpr (std::is_same_v<E, std::string>)
      return std::nullopt;
    else
      return std::string(E::kRecordName);
  }
  static Answer answer(std::expected<R, E>&& outcome) {
    if (!outcome) {
      if constexpr (std::is_same_v<E, std::string>)
        return {false, Json(outcome.error())};
      else
        return {false, JsonType<E>::write(outcome.error())};
    }
    if constexpr (std::is_void_v<R>)
      return {true, Json(nullptr)};
    else if constexpr (std::is_same_v<R, Json>)
      return {true, std::move(*outcome)};  // a tool's whole result: moved, not copied
    else
      return {true, JsonType<R>::write(*outcome)};
  }
};

// ---- Callables ---------------------------------------------------------------

template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
// The form the others reduce to. A lambda goes through its operator() to one of the
// member-function cases below, which drop the class and land here. A generic lambda does not
// compile, because its operator() is a template with no single address.
template <class R, class... A>
struct CallableTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> : CallableTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (*)(A...)> {};

namespace detail {

// The tuple pointer is null and is never read; it only lets the compiler deduce the parameter
// types.
template <class... A>
std::vector<ParamSignature> param_signatures(std::tuple<A...>*) {
  return {ParamTraits<A>::signature()...};
}

// Fills one slot, or sets `error` and returns false. The index into row.params is not checked
// here: it relies on CommandTable::bind having refused a function whose parameter count differs
// from the row's.
template <class P>
bool take_one(std::optional<typename ParamTraits<P>::Holder>& slot, const Call& call,
              std::size_t index, std::string& error) {
  auto holder = ParamTraits<P>::take(call, call.row.params[index]);
  if (!holder) {
    error = std::move(holder.error());
    return false;
  }
  slot.emplace(std::move(*holder));
  return true;
}

// Takes the arguments in parameter order; the first failure rejects the
// call and the function does not run.
template <class F, class... A, std::size_t... I>
Answer invoke_with(const F& fn, const Call& call, std::tuple<A...>*, std::index_sequence<I...>) {
  // One slot per parameter, empty until taken, so holders need no default constructor. For a
  // function taking (AppHandle&, const Json&), slot 0 gets a pointer to the handle and slot 1 a
  // pointer to the argument stored under params[1].key.
  std::tuple<std::optional<typename ParamTraits<A>::Holder>...> holders;
  std::string error;
  // The && fold runs left to right and stops at the first false, which is what gives the order and
  // leaves `error` with the first failure. With no parameters it is true.
  const bool taken = (take_one<A>(std::get<I>(holders), call, I, error) && ...);
  if (!taken) return {false, Json(error)};
  using R = typename CallableTraits<std::decay_t<F>>::Result;
  // Every slot is filled by now, so the dereferences are valid. The holders live in this frame, so
  // references handed to the function last until it returns; it must not keep them longer.
  return Outcome<R>::answer(fn(ParamTraits<A>::get(*std::get<I>(holders))...));
}

}  // namespace detail

// Works on types only: no function is called and no instance is needed.
template <class F>
Signature describe_signature() {
  using Traits = CallableTraits<std::decay_t<F>>;
  using Args = typename Traits::Args;
  return {detail::param_signatures(static_cast<Args*>(nullptr)),
          Outcome<typename Traits::Result>::result_name(),
          Outcome<typename Traits::Result>::error_record()};
}

// The function is stored in the closure and called as const, so a mutable lambda does not compile
// here. It must also be copyable, as std::function requires.
template <class F>
Invoker make_invoker(F fn) {
  using Args = typename CallableTraits<std::decay_t<F>>::Args;
  return [fn = std::move(fn)](const Call& call) -> Answer {
    return detail::invoke_with(fn, call, static_cast<Args*>(nullptr),
                               std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
}

}  // namespace zendrik
