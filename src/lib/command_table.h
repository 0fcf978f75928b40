// The command table: the catalogue's rows bound to the owners' functions,
// and the dispatcher that answers one invocation.
//
// A command function is a plain function whose parameters are, in catalogue
// order, context arguments (`AppHandle&`, `const Caller&`, a managed state as
// `std::shared_ptr<S>`) and JSON arguments (types of command_types.h,
// `std::optional<T>` when optional). It returns `std::expected<R, E>`, E being
// std::string or the owner's error record. Binding derives those types and
// checks them against the row; mistakes are collected as registration errors,
// which stop start-up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/app_context.h"
#include "lib/catalogue.h"
#include "lib/command_invoke.h"
#include "lib/reply.h"

namespace zendrik {

class CommandTable {
 public:
  explicit CommandTable(Catalogue catalogue);
  // Entries point into the catalogue's rows: the table never moves.
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  template <class F>
  void sync(std::string_view name, F fn) {
    bind(name, CommandMode::Sync, describe_signature<F>(), make_invoker(std::move(fn)));
  }
  template <class F>
  void async(std::string_view name, F fn) {
    bind(name, CommandMode::Async, describe_signature<F>(), make_invoker(std::move(fn)));
  }

  // Errors of the bindings so far (unknown name, second binding, wrong mode
  // or types), in the order they happened.
  const std::vector<std::string>& errors() const { return errors_; }
  const Catalogue& catalogue() const { return catalogue_; }
  bool is_bound(std::string_view name) const;
  std::size_t bound_count() const;

  // After freeze() no binding is accepted; dispatch() may then be called
  // from the main thread while async commands run on the blocking pool.
  void freeze() { frozen_ = true; }

  // Sync commands must run on this thread (checked in debug builds).
  void set_main_thread(std::thread::id id);

  // Answers the call exactly once through `reply`. Returns false when the
  // name is not a bound command (the answer is then "Command {} not found").
  // A sync command has been answered when this returns.
  bool dispatch(AppHandle& app, std::string_view name, Json args, const Caller& caller,
                Reply reply) const;
  // The same with the arguments as IPC text.
  bool dispatch_text(AppHandle& app, std::string_view name, std::string_view args_json,
                     const Caller& caller, Reply reply) const;

 private:
  struct Entry {
    const CatalogueRow* row = nullptr;
    Invoker invoke;  // empty until bound
  };

  void bind(std::string_view name, CommandMode mode, const Signature& signature, Invoker invoke);

  Catalogue catalogue_;
  std::unordered_map<std::string_view, Entry> entries_;
  std::vector<std::string> errors_;
  bool frozen_ = false;
  std::thread::id main_thread_;
};

// The texts with which the dispatcher rejects a call on its own.
std::string not_found_text(std::string_view name);

}  // namespace zendrik
