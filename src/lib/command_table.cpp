/*
 * Ties command names to functions and runs calls against them. The constructor makes one unbound
 * entry per catalogue row; bind fills an entry only if the function agrees with its row, and
 * otherwise records an error. A call enters through dispatch_text, which parses the arguments, or
 * directly through dispatch. From there a sync command runs on the calling thread and an async one
 * on the blocking pool, both through run_guarded and deliver. The returned bool says whether the
 * name is bound, not whether the command succeeded.
 */
#include "lib/command_table.h"

#include <cassert>
#include <exception>

#include <fmt/format.h>

#include "lib/json.h"
#include "lib/thread_pools.h"

namespace zendrik {
namespace {

std::string_view mode_name(CommandMode mode) {
  return mode == CommandMode::Sync ? "sync" : "async";
}

std::string describe(const CatalogueParam::Kind kind, std::string_view type, bool optional) {
  switch (kind) {
    case CatalogueParam::Kind::App: return "the application handle";
    case CatalogueParam::Kind::Caller: return "the calling window";
    case CatalogueParam::Kind::State: return fmt::format("the state {}", type);
    case CatalogueParam::Kind::Json: break;
  }
  return optional ? fmt::format("optional {}", type) : std::string(type);
}

bool result_matches(std::string_view row_result, std::string_view fn_result) {
  // A command that always fails on this platform returns nothing.
  return row_result == fn_result || (row_result == "never" && fn_result == "null");
}

// Turns an exception into a failed answer, so the reply still gets one and nothing is thrown into
// the event loop or a pool thread. It covers reading the arguments as well as the function itself.
Answer run_guarded(const Invoker& invoke, const Call& call) {
  try {
    return invoke(call);
  } catch (const std::exception& e) {
    return {false, Json(e.what())};
  } catch (...) {
    return {false, Json("the command failed with an unknown error")};
  }
}

// Chooses the reply by the JSON kind of the value: a failure that is a string goes out as text,
// anything else as a record.
void deliver(Reply& reply, Answer answer) {
  if (answer.ok) {
    reply.resolve(std::move(answer.value));
  } else if (answer.value.is_string()) {
    reply.reject(answer.value.get_string());
  } else {
    reply.reject_record(std::move(answer.value));
  }
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_state_text(std::string_view param, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      param, command);
}

// Entries point into catalogue_.rows, so the rows must not be added to or replaced after this. The
// loop reads the member, because the parameter has been moved from.
CommandTable::CommandTable(Catalogue catalogue) : catalogue_(std::move(catalogue)) {
  for (const auto& row : catalogue_.rows) entries_.emplace(row.name, Entry{&row, {}});
}

bool CommandTable::is_bound(std::string_view name) const {
  const auto it = entries_.find(name);
  return it != entries_.end() && it->second.invoke;
}

std::size_t CommandTable::bound_count() const {
  std::size_t n = 0;
  for (const auto& [name, entry] : entries_) n += entry.invoke ? 1 : 0;
  return n;
}

void CommandTable::set_main_thread(std::thread::id id) {
  main_thread_ = id;
}

void CommandTable::bind(std::string_view name, CommandMode mode, const Signature& signature,
                        Invoker invoke) {
  // Collects the error instead of throwing, so one start-up can report several bad bindings. The
  // refused entry keeps what it had: nothing, or the first invoker if the name was bound twice.
  auto fail = [&](std::string why) {
    errors_.push_back(fmt::format("command `{}`: {}", name, why));
  };
  if (frozen_) return fail("bound after the table was frozen");
  const auto it = entries_.find(name);
  if (it == entries_.end()) return fail("not in the command catalogue");
  Entry& entry = it->second;
  const CatalogueRow& row = *entry.row;
  if (entry.invoke) return fail("bound twice");
  if (row.mode != mode)
    return fail(fmt::format("is {} in the catalogue but bound as {}", mode_name(row.mode),
                            mode_name(mode)));
  if (row.params.size() != signature.params.size())
    return fail(fmt::format("the catalogue lists {} parameters, the function takes {}",
                            row.params.size(), signature.params.size()));
  // The sizes are equal by now, so one index serves both lists. Parameters are compared by
  // position, and the error counts them from 1.
  for (std::size_t i = 0; i < row.params.size(); ++i) {
    const auto& want = row.params[i];
    const auto& have = signature.params[i];
    // The application handle and the caller have no type name, so their kind is enough. JSON and
    // state parameters must also agree in type name and in being optional.
    const bool same =
        want.kind == have.kind &&
        (want.kind == CatalogueParam::Kind::App || want.kind == CatalogueParam::Kind::Caller ||
         (want.type == have.type && want.optional == have.optional));
    if (!same)
      return fail(fmt::format("parameter {} is {} in the catalogue but {} in the function", i + 1,
                              describe(want.kind, want.type, want.optional),
                              describe(have.kind, have.type, have.optional)));
  }
  if (!result_matches(row.result, signature.result))
    return fail(fmt::format("the result is {} in the catalogue but {} in the function", row.result,
                            signature.result));
  // Empty on both sides means that both use text failures; a record on one side only, or two
  // different record names, is a mismatch.
  if (row.error_record != signature.error_record)
    return fail(fmt::format("the failure is {} in the catalogue but {} in the function",
                            row.error_record.value_or("text"),
                            signature.error_record.value_or("text")));
  // Stored last, after every check, so an entry with an invoker is one whose function agrees with
  // its row. invoke_with depends on that when it indexes the row's parameters.
  entry.invoke = std::move(invoke);
}

bool CommandTable::dispatch_text(AppHandle& app, std::string_view name, std::string_view args_json,
                                 const Caller& caller, Reply reply) const {
  auto args = parse_json(args_json);
  if (!args) {
    // An unbound name is reported as not found even when its arguments are also malformed, the
    // same answer dispatch would give.
    const bool known = is_bound(name);
    reply.reject(known ? fmt::format("invalid args for command `{}`: {}", name, args.error())
                       : not_found_text(name));
    return known;
  }
  return dispatch(app, name, std::move(*args), caller, std::move(reply));
}

bool CommandTable::dispatch(AppHandle& app, std::string_view name, Json args, const Caller& caller,
                            Reply reply) const {
  const auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.invoke) {
    reply.reject(not_found_text(name));
    return false;
  }
  const Entry& entry = it->second;
  // The interface passes an empty object, or nothing, when a command takes
  // no arguments.
  if (args.is_null()) args = boost::json::object();
  // invoke_with looks parameters up by key, so only an object will do. An array such as [1] is
  // rejected here, but the result is true because the command exists.
  if (!args.is_object()) {
    reply.reject(fmt::format("invalid args for command `{}`: expected an object, found {}", name,
                             json_kind_name(args)));
    return true;
  }
  if (entry.row->mode == CommandMode::Sync) {
    // A default-constructed id means set_main_thread was not called, and the check then lets any
    // thread through.
    assert(main_thread_ == std::thread::id() || main_thread_ == std::this_thread::get_id());
    // The call borrows `args` from this frame, which is enough because the function finishes
    // before dispatch returns.
    const Call call{app, caller, *entry.row, args.get_object()};
    deliver(reply, run_guarded(entry.invoke, call));
    return true;
  }
  // Async: the arguments are taken and the function runs on a blocking-pool
  // thread; the main thread returns at once.
  struct Job {
    // `app` and `entry` stay references, so the application handle and this table must outlive the
    // jobs still in the pool. The arguments, caller and reply are held by value, since dispatch's
    // own are gone once it returns.
    AppHandle& app;
    const Entry& entry;
    Json args;
    Caller caller;
    Reply reply;
  };
  auto job = std::make_shared<Job>(Job{app, entry, std::move(args), caller, std::move(reply)});
  // The closure copies only the shared pointer, and its share keeps the job alive while the
  // function reads from job->args.
  blocking_pool().spawn([job] {
    const Call call{job->app, job->caller, *job->entry.row, job->args.get_object()};
    deliver(job->reply, run_guarded(job->entry.invoke, call));
  });
  return true;
}

}  // namespace zendrik
