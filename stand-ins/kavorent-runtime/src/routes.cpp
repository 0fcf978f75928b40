/*
 * Answers the runtime's HTTP interface: system and model management under /api, and a chat API
 * under /v1. install_routes binds each path to a handler that reads or changes the one shared
 * StandInState, with its mutex held around the registry, the downloads and the loaded-model
 * fields. Loading a model is bookkeeping only: it sets current_model, loaded_context and the time
 * stamps, which later answers report. The mode file is read anew per request, before the mutex is
 * taken or after it is released. A shutdown is answered before routing and carried out by the
 * logger, after the answer is written.
 */
#include "routes.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <httplib.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "chat.h"
#include "cors.h"
#include "modes.h"
#include "sha256.h"

namespace zendrik::runtime_stand_in {
namespace json = boost::json;
namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

// Formats in UTC, as the trailing Z promises, and drops fractions of a second: the epoch gives
// "1970-01-01T00:00:00Z". That is 20 characters, so the 32-byte buffer has room to spare.
std::string iso_time(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

void send_json(Response& res, int status, const json::value& body) {
  res.status = status;
  res.set_content(json::serialize(body), "application/json");
}

void send_error(Response& res, int status, std::string_view message) {
  send_json(res, status, json::object{{"error", message}});
}

// The request body as a JSON object; an empty body counts as {}.
std::optional<json::object> body_object(const Request& req) {
  if (req.body.empty()) return json::object{};
  json::error_code ec;
  json::value value = json::parse(req.body, ec);
  // Valid JSON of another kind, such as [1] or "x", is turned down like a syntax error, so callers
  // can look up keys without checking the type again.
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

// The parser stores integers as int64 and uses uint64 only for those too large for it, so both are
// checked. Zero, negative numbers, 4096.0 (a double) and "4096" (a string) all give nullopt, and
// the caller's fallback applies.
std::optional<std::uint64_t> positive(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64() && value->get_int64() > 0) return value->get_int64();
  if (value->is_uint64() && value->get_uint64() > 0) return value->get_uint64();
  return std::nullopt;
}

// Keeps the key in the answer with a null value when there is no text, so clients see the same set
// of keys either way.
json::value optional_text(const std::optional<std::string>& text) {
  if (text) return json::string(*text);
  return nullptr;
}

// Unloads a model left idle longer than the idle time-out. Under the lock.
void expire_idle(StandInState& state) {
  // No timer does this: the model is dropped when a request that calls this function arrives. A
  // time-out of 0 turns it off. With 300 seconds, a model last used 299 seconds ago stays and one
  // at 300 goes.
  if (!state.current_model || state.config.idle_timeout_seconds == 0) return;
  auto idle = std::chrono::steady_clock::now() - state.last_use;
  if (idle < std::chrono::seconds(state.config.idle_timeout_seconds)) return;
  state.log.out("kavorent-runtime: unloaded " + *state.current_model + " after idle time-out");
  state.current_model.reset();
  state.loaded_context = 0;
}

json::object system_answer(StandInState& state) {
  // "busy" and "foreign" are read afresh, so tests can switch them live.
  Modes modes = read_modes(state.config.mode_file());
  // Taken after the mode file has been read, so file access does not hold up other requests. From
  // here on the model fields stay consistent with each other, because expire_idle may clear them
  // just before they are reported.
  std::lock_guard lock(state.mutex);
  expire_idle(state);
  json::object env;
  for (const auto& [name, value] : state.config.echoed_env) env[name] = value;
  json::value gpu = nullptr;
  if (state.config.variant == "vulkan") {
    gpu = json::object{{"backend", "vulkan"}, {"name", "Stand-in Vulkan device"}};
  }
  pid_t worker = state.worker_pid.load();
  // A busy mode wins over the real state: the answer says "generating" even when no model is
  // loaded.
  std::string engine = modes.busy ? "generating" : state.current_model ? "ready" : "idle";
  return {
      {"service", modes.foreign ? "other-model-server" : "kavorent-runtime"},
      {"version", kVersion},
      {"buildCommit", kBuildCommit},
      {"llamaCppCommit", kLlamaCppCommit},
      {"variant", state.config.variant},
      {"engine_state", engine},
      {"queue_depth", modes.busy ? 3 : 0},
      {"models_dir", state.config.models_dir.string()},
      {"runtime_sha256", optional_text(state.runtime_sha256)},
      {"worker_sha256", optional_text(state.worker_sha256)},
      {"context_size", state.current_model ? state.loaded_context : state.config.ctx_size},
      {"current_model", optional_text(state.current_model)},
      {"cpu_count", std::max(1u, std::thread::hardware_concurrency())},
      {"gpu", gpu},
      {"pid", ::getpid()},
      {"worker_pid", worker > 0 ? json::value(worker) : json::value(nullptr)},
      {"idle_timeout_seconds", state.config.idle_timeout_seconds},
      {"auto_fit", state.config.auto_fit},
      {"allow_memory_overcommit", state.config.allow_memory_overcommit},
      {"log_level", state.config.log_level},
      {"env", std::move(env)},
  };
}

// Records the model as loaded, replacing whichever was loaded before without a separate unload.
// The checks come first, so a 400, 404 or 409 leaves the current model as it was.
void load_model(StandInState& state, const Request& req, Response& res) {
  auto body = body_object(req);
  if (!body) return send_error(res, 400, "body must be a JSON object");
  std::string id = req.matches[1];
  std::lock_guard lock(state.mutex);
  // The pointer leads into the registry's own array and holds only while the lock keeps other
  // requests from changing it.
  json::object* entry = state.registry.find(id);
  if (entry == nullptr) return send_error(res, 404, "model not found");
  const json::value* status = entry->if_contains("status");
  if (status == nullptr || !status->is_string() || status->get_string() != "ready") {
    return send_error(res, 409, "model is not ready");
  }

  // Explicit sizes count only outside "auto". For the seed entry, {"context_size": 100000} loads
  // with 100000, but adding "context_mode": "auto" discards that number and takes the recommended
  // 4096.
  std::uint64_t context = positive(*body, "context_size").value_or(state.config.ctx_size);
  const json::value* mode = body->if_contains("context_mode");
  if (mode && mode->is_string() && mode->get_string() == "auto") {
    // "auto" takes the model's recommended window, else its training window.
    context = state.config.ctx_size;
    // training_context is consulted only when the entry has no settings object; settings without a
    // usable context_size leave the configured ctx_size in place.
    if (const json::value* settings = entry->if_contains("recommended_settings");
        settings && settings->is_object()) {
      context = positive(settings->get_object(), "context_size").value_or(context);
    } else {
      context = positive(*entry, "training_context").value_or(context);
    }
  }
  std::int64_t gpu_layers = -1;
  if (const json::value* layers = body->if_contains("gpu_layers"); layers && layers->is_int64()) {
    gpu_layers = layers->get_int64();
  }
  // Comes after the request's value is read, so the cpu variant reports 0 whatever the client
  // asked for.
  if (state.config.variant == "cpu") gpu_layers = 0;

  state.current_model = id;
  state.loaded_at = std::chrono::system_clock::now();
  // Clamping before the cast keeps large values from wrapping: 5000000000 becomes 4294967295,
  // where a bare cast would give 705032704.
  state.loaded_context = static_cast<std::uint32_t>(std::min<std::uint64_t>(context, UINT32_MAX));
  // Loading counts as use; without this the next expire_idle would measure from an older time and
  // could unload the model at once.
  state.last_use = std::chrono::steady_clock::now();
  state.log.out("kavorent-runtime: loaded " + id + " with context " +
                std::to_string(state.loaded_context));
  send_json(res, 200,
            json::object{{"id", id},
                         {"status", "loaded"},
                         {"context_size", state.loaded_context},
                         {"gpu_layers", gpu_layers},
                         {"variant", state.config.variant}});
}

// Unloading a known model that is not the loaded one also answers 200 and changes nothing, so a
// client may repeat the call.
void unload_model(StandInState& state, const Request& req, Response& res) {
  std::string id = req.matches[1];
  std::lock_guard lock(state.mutex);
  if (state.registry.find(id) == nullptr) return send_error(res, 404, "model not found");
  if (state.current_model == id) {
    state.current_model.reset();
    state.loaded_context = 0;
    state.log.out("kavorent-runtime: unloaded " + id);
  }
  send_json(res, 200, json::object{{"id", id}, {"status", "unloaded"}});
}

void model_status(StandInState& state, const Request& req, Response& res) {
  std::string id = req.matches[1];
  std::lock_guard lock(state.mutex);
  // Runs before `loaded` is worked out, so a model past its idle time is not reported as loaded
  // once more.
  expire_idle(state);
  json::object* entry = state.registry.find(id);
  if (entry == nullptr) return send_error(res, 404, "model not found");
  bool loaded = state.current_model == id;
  json::object answer{{"id", id}, {"status", entry->at("status")}, {"loaded", loaded}};
  answer["context_size"] = loaded ? json::value(state.loaded_context) : json::value(nullptr);
  add_download_status(state, *entry, answer);
  send_json(res, 200, answer);
}

void delete_model(StandInState& state, const Request& req, Response& res) {
  std::string id = req.matches[1];
  std::lock_guard lock(state.mutex);
  // A running download stops and its partial file goes with the entry.
  if (state.downloads.cancel(id)) {
    std::error_code ignored;
    fs::remove(state.config.models_dir / partial_file_name(id), ignored);
  }
  // The result has two layers: an error means the registry could not be written (500), while a
  // false value means no entry had this id (404).
  auto removed = state.registry.remove(id);
  if (!removed) return send_error(res, 500, removed.error());
  if (!*removed) return send_error(res, 404, "model not found");
  if (state.current_model == id) state.current_model.reset();
  send_json(res, 200, json::object{{"deleted", id}});
}

// Pull. With a source_url on this machine the file is downloaded in the
// background (downloads.h). Without one the stand-in has no network: it
// writes a file whose bytes derive from the model's id, and refuses when a
// given sha256 does not match them.
void pull_model(StandInState& state, const Request& req, Response& res) {
  auto body = body_object(req);
  const json::value* name = body ? body->if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string() || name->get_string().empty()) {
    return send_error(res, 400, "name is required");
  }
  // The id decides the file name as well: "Echo Two" with quantization "Q4_K_M" gives
  // "echo-two-q4-k-m" and "echo-two-q4-k-m.gguf". Names that differ only in case or punctuation
  // therefore share one entry.
  std::string id = model_slug(name->get_string());
  if (const json::value* quant = body->if_contains("quantization"); quant && quant->is_string()) {
    id += "-" + model_slug(quant->get_string());
  }
  std::string given;
  if (const json::value* expected = body->if_contains("sha256");
      expected && expected->is_string()) {
    given = expected->get_string();
    // Lower-casing lets a hash given in capitals match. The cast to unsigned char is needed
    // because tolower is undefined for negative values, which a plain char can hold.
    for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::string filename = id + ".gguf";
  json::object entry = chat_entry(id, name->get_string(), "filename", filename);
  // These overwrite what chat_entry filled in, such as the family. Values that are not strings are
  // ignored rather than refused.
  for (std::string_view key : {"source_url", "quantization", "family", "parameters", "template"}) {
    if (const json::value* v = body->if_contains(key); v && v->is_string()) entry[key] = *v;
  }
  // Taken in whatever JSON type they come, and replaced whole, not merged: a "capabilities" object
  // with only "chat" in it loses the three default flags.
  for (std::string_view key : {"stop_tokens", "capabilities", "recommended_settings"}) {
    if (const json::value* v = body->if_contains(key); v && !v->is_null()) entry[key] = *v;
  }
  // An empty source_url counts as none and falls through to the generated file. `source` points
  // into the body, not into `entry`, so it stays valid when the entry is moved into the call.
  if (const json::value* source = body->if_contains("source_url");
      source && source->is_string() && !source->get_string().empty()) {
    PullAnswer answer = start_download(state, std::move(entry), source->get_string(), given);
    return send_json(res, answer.status, answer.body);
  }

  std::string bytes = model_file_bytes(id);
  std::string hash = sha256_bytes(bytes);
  // Compared before the lock and before anything is written, so a mismatch leaves the folder and
  // the registry untouched.
  if (!given.empty() && given != hash) return send_error(res, 422, "sha256 mismatch");
  entry["sha256"] = hash;

  std::lock_guard lock(state.mutex);
  // Checked under the lock, so that this pull does not write a model file and entry for an id
  // whose download is still under way.
  if (state.downloads.find(id)) return send_error(res, 409, "model " + id + " is downloading");
  std::error_code ec;
  // The error code is not looked at here: if the folder is missing, the stream below fails to open
  // and the request ends in a 500.
  fs::create_directories(state.config.models_dir, ec);
  {
    std::ofstream out(state.config.models_dir / filename, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return send_error(res, 500, "cannot write the model file");
  }
  entry["size_bytes"] = bytes.size();
  // Passes a copy because the entry is needed again for the answer. It is registered only after
  // the block above has closed the file, so no entry names a file still being written.
  if (auto put = state.registry.put(entry); !put) return send_error(res, 500, put.error());
  state.log.out("kavorent-runtime: pulled " + id);
  send_json(res, 200, state.registry.listed(entry));
}

// Import: a .gguf file, or every .gguf file directly in a folder, registered
// where it lies (absolute file_path).
void import_models(StandInState& state, const Request& req, Response& res) {
  auto body = body_object(req);
  const json::value* path = body ? body->if_contains("path") : nullptr;
  if (path == nullptr || !path->is_string() || path->get_string().empty()) {
    return send_error(res, 400, "path is required");
  }
  fs::path source(std::string(path->get_string()));
  std::error_code ec;
  // Made absolute because the path is stored in the registry and must not depend on the working
  // directory of a later run.
  source = fs::absolute(source, ec);
  std::vector<fs::path> files;
  if (fs::is_regular_file(source, ec)) {
    files.push_back(source);
  } else if (fs::is_directory(source, ec)) {
    // Subfolders are not searched, and the extension must match exactly: "a.GGUF" is passed over.
    for (const auto& item : fs::directory_iterator(source, ec)) {
      if (item.path().extension() == ".gguf" && item.is_regular_file(ec)) {
        files.push_back(item.path());
      }
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It matters when two
    // names give one id: "Echo 1.gguf" and "echo-1.gguf" both become "echo-1", and the later one
    // in this order keeps the entry.
    std::sort(files.begin(), files.end());
  } else {
    return send_error(res, 404, "path not found");
  }
  if (files.empty()) return send_error(res, 400, "no .gguf file to import");

  std::lock_guard lock(state.mutex);
  json::array imported;
  for (const fs::path& file : files) {
    // Storing the location under "file_path" instead of "filename" is what makes Registry::remove
    // leave the user's file in place.
    json::object entry = chat_entry(model_slug(file.stem().string()), file.stem().string(),
                                    "file_path", file.string());
    entry["size_bytes"] = fs::file_size(file, ec);
    // Each put writes the registry, so when one fails the files before it stay imported although
    // the answer is a 500.
    if (auto put = state.registry.put(entry); !put) return send_error(res, 500, put.error());
    imported.push_back(std::move(entry));
  }
  send_json(res, 200, json::object{{"imported", std::move(imported)}});
}

// Errors here are an object with "message" and "type", unlike the plain string send_error writes
// for the /api routes. An empty body is also an error here, since it does not go through
// body_object.
void chat_completion(StandInState& state, const Request& req, Response& res) {
  // A failing model server: every chat request answers the status, before
  // its body is looked at.
  if (auto status = read_modes(state.config.mode_file()).chat_status) {
    return send_json(res, *status,
                     json::object{{"error",
                                   {{"message", "stand-in chat status " + std::to_string(*status)},
                                    {"type", "server_error"}}}});
  }
  json::error_code ec;
  json::value body = json::parse(req.body, ec);
  if (ec || !body.is_object()) {
    return send_json(res, 400,
                     json::object{{"error",
                                   {{"message", "request body must be a JSON object"},
                                    {"type", "invalid_request_error"}}}});
  }
  std::string default_model;
  std::uint64_t number;
  {
    std::lock_guard lock(state.mutex);
    // Must come before last_use is renewed, or a chat would revive a model whose idle time had
    // already run out. With no model loaded the seed's id is only the default name; the chat does
    // not load it.
    expire_idle(state);
    default_model = state.current_model.value_or(std::string(kSeedModelId));
    state.last_use = std::chrono::steady_clock::now();
    // Counting under the lock gives simultaneous chats different numbers, and so different
    // completion ids. The lock ends with this block, so a slow stream does not hold up other
    // requests.
    number = ++state.completions;
  }
  auto reply = plan_reply(body.get_object(), default_model,
                          read_modes(state.config.mode_file()).output_limit);
  if (!reply) {
    return send_json(
        res, 400,
        json::object{{"error", {{"message", reply.error()}, {"type", "invalid_request_error"}}}});
  }
  std::string id = "chatcmpl-stand-in-" + std::to_string(number);
  auto created = static_cast<std::int64_t>(std::time(nullptr));
  if (!reply->stream) return send_json(res, 200, whole_completion(*reply, id, created));

  // The provider runs after this handler has returned, when its locals are gone. It therefore
  // captures by value, and the shared pointer spares copying the events along with it.
  auto events = std::make_shared<std::vector<std::string>>(stream_events(*reply, id, created));
  // The reasoning events follow the role chunk; the token events follow
  // them (and the tool call's chunk). A pause comes before each of both.
  std::size_t end_reasoning = 1 + reply->reasoning.size();
  // With 3 reasoning events, a tool call and 5 tokens, end_reasoning is 4, first_token 5 and
  // end_token 10. Events 1 to 3 and 5 to 9 are then paced, while the role chunk (0), the tool call
  // (4) and whatever follows the tokens go out at once.
  std::size_t first_token = end_reasoning + (reply->tool_call ? 1 : 0);
  std::size_t end_token = first_token + reply->tokens.size();
  // Read once per stream, so changing the mode file affects the next chat and not one already
  // running.
  auto pause = read_modes(state.config.mode_file()).token_delay;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [events, end_reasoning, first_token, end_token, pause](std::size_t, httplib::DataSink& sink) {
        for (std::size_t index = 0; index < events->size(); ++index) {
          bool paced =
              (index >= 1 && index < end_reasoning) || (index >= first_token && index < end_token);
          if (pause.count() > 0 && paced) {
            std::this_thread::sleep_for(pause);
          }
          const std::string& event = (*events)[index];
          // A failed write means the client can no longer be reached; returning false ends the
          // stream instead of sleeping through the remaining events.
          if (!sink.write(event.data(), event.size())) return false;
        }
        // Marks the end of the chunked body. Without it the library would call the provider again
        // and the events would be sent a second time.
        sink.done();
        return true;
      });
}

}  // namespace

// Handlers keep a reference to `state` and run on the server's threads, so it must outlive the
// server, and whatever they share there needs the mutex.
void install_routes(httplib::Server& server, StandInState& state) {
  // Before routing (and before a request body is read): CORS, and the
  // shutdown, which needs no body and must not wait for one.
  server.set_pre_routing_handler([&state](const Request& req, Response& res) {
    // CORS goes first, so a request it has already answered gets neither the shutdown answer nor a
    // route.
    if (apply_cors(state.cors, req, res)) return httplib::Server::HandlerResponse::Handled;
    if (req.method == "POST" && req.path == "/api/shutdown") {
      send_json(res, 200, json::object{{"status", "shutting_down"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/api/system", [&state](const Request&, Response& res) {
    send_json(res, 200, system_answer(state));
  });
  server.Get("/api/status", [&state](const Request&, Response& res) {
    Modes modes = read_modes(state.config.mode_file());
    std::lock_guard lock(state.mutex);
    expire_idle(state);
    // The steady clock keeps the uptime right when the system's wall clock is set.
    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - state.started);
    send_json(res, 200,
              json::object{{"status", "ok"},
                           {"engine_state", modes.busy            ? "generating"
                                            : state.current_model ? "ready"
                                                                  : "idle"},
                           {"queue_depth", modes.busy ? 3 : 0},
                           {"current_model", optional_text(state.current_model)},
                           {"model", optional_text(state.current_model)},
                           {"contextSize", state.current_model ? json::value(state.loaded_context)
                                                               : json::value(nullptr)},
                           {"loadedAt", state.current_model ? json::value(iso_time(state.loaded_at))
                                                            : json::value(nullptr)},
                           {"state", state.current_model ? "loaded" : "idle"},
                           {"uptime_seconds", uptime.count()}});
  });
  server.Get("/api/logs", [&state](const Request& req, Response& res) {
    std::uint64_t n = 100;
    if (req.has_param("n")) {
      auto value = parse_decimal(req.get_param_value("n"), UINT32_MAX);
      if (!value) return send_error(res, 400, "n must be a whole number");
      n = *value;
    }
    json::array lines;
    for (std::string& line :
         state.log.last(static_cast<std::size_t>(std::min<std::uint64_t>(n, LogLines::kKept)))) {
      lines.emplace_back(std::move(line));
    }
    send_json(res, 200, json::object{{"lines", std::move(lines)}});
  });

  server.Get("/api/models", [&state](const Request&, Response& res) {
    std::lock_guard lock(state.mutex);
    json::array listed;
    for (const json::value& entry : state.registry.models()) {
      json::object shown = state.registry.listed(entry.get_object());
      // The progress is added to the copy made by listed, so it appears in this answer without
      // being saved in the registry.
      if (auto live = state.downloads.find(shown.at("id").get_string())) {
        shown["download_progress"] = download_percent(*live);
      }
      listed.push_back(std::move(shown));
    }
    send_json(res, 200, listed);
  });
  server.Post("/api/models/pull",
              [&state](const Request& req, Response& res) { pull_model(state, req, res); });
  server.Post("/api/models/import",
              [&state](const Request& req, Response& res) { import_models(state, req, res); });
  // The group becomes matches[1], so /api/models/echo-1/load yields "echo-1". It excludes slashes,
  // which keeps the id to a single path segment.
  server.Post(R"(/api/models/([^/]+)/load)",
              [&state](const Request& req, Response& res) { load_model(state, req, res); });
  server.Post(R"(/api/models/([^/]+)/unload)",
              [&state](const Request& req, Response& res) { unload_model(state, req, res); });
  server.Get(R"(/api/models/([^/]+)/status)",
             [&state](const Request& req, Response& res) { model_status(state, req, res); });
  server.Delete(R"(/api/models/([^/]+))",
                [&state](const Request& req, Response& res) { delete_model(state, req, res); });

  server.Get("/v1/models", [&state](const Request&, Response& res) {
    std::lock_guard lock(state.mutex);
    json::array data;
    for (const json::value& entry : state.registry.models()) {
      const json::object& object = entry.get_object();
      const json::value* status = object.if_contains("status");
      // Lists only what load_model would accept; an entry with a missing or different status still
      // shows up under /api/models.
      if (status == nullptr || !status->is_string() || status->get_string() != "ready") continue;
      data.push_back(json::object{
          {"id", object.at("id")}, {"object", "model"}, {"created", 0}, {"owned_by", "kavorent"}});
    }
    send_json(res, 200, json::object{{"object", "list"}, {"data", std::move(data)}});
  });
  server.Post("/v1/chat/completions",
              [&state](const Request& req, Response& res) { chat_completion(state, req, res); });

  // Catches what a handler throws, for instance when at() misses a key in an entry. The client
  // gets a fixed text without the exception's details.
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    send_error(res, 500, "internal error");
  });
  // Runs after each answer has been written: the request log, and the exit
  // once the shutdown answer has reached the client.
  server.set_logger([&state](const Request& req, const Response& res) {
    if (state.config.debug()) {
      state.log.err("kavorent-runtime: " + req.method + " " + req.path + " " +
                    std::to_string(res.status));
    }
    // Checking the status as well means that a shutdown request answered with anything but 200
    // does not stop the program.
    if (req.method == "POST" && req.path == "/api/shutdown" && res.status == 200 &&
        state.on_shutdown) {
      state.on_shutdown();
    }
  });
}

}  // namespace zendrik::runtime_stand_in
