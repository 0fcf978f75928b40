// Chat store: import of the fixture through chat_store_import, saves of a
// long chat with only its last message changed, and a clear. References are
// measured with Debian's sqlite3 tool in the same run, on the same rows.
//
//   bench_chat_store [--chats N] [--rounds N] [--keep]
//
// The default is the developer's run (2,000 chats of 50 messages plus one of
// 1,000 messages of about 2 KB or more: 142,224 index rows in all); CTest
// runs a small smoke whose figures are not judged. Targets: import <= 1.3x
// the tool; save p95 <= 50 ms and <= 1.5x the tool.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "memory_store/commands.h"
#include "memory_store/stored_message.h"
#include "memory_store/text_rules.h"
#include "platform/process.h"
#include "sqlite/connection.h"
#include "support/figures.h"
#include "support/memory_fixture.h"

namespace {

namespace json = boost::json;
namespace ms = zendrik::memory_store;
using Clock = std::chrono::steady_clock;

// Applied in main while the batches are built; a single chat larger than this still goes out
// whole, in a call of its own.
constexpr std::size_t kBatchLimit = 4 * 1024 * 1024;  // bytes of JSON text per import call
// Put into JSON text without escaping and also used as a folder name in the store's path, so it
// must stay plain in both.
constexpr const char* kAccount = "bench";

struct Options {
  std::size_t chats = 2000;
  std::size_t rounds = 50;
  bool keep = false;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns the dispatcher's reply into something call can wait for. The promise takes one value and
// gives one future, so a second deliver or a second future() throws.
class FutureSink : public zendrik::ReplySink {
 public:
  void deliver(zendrik::Answer answer) override { promise_.set_value(std::move(answer)); }
  std::future<zendrik::Answer> future() { return promise_.get_future(); }

 private:
  std::promise<zendrik::Answer> promise_;
};

// One command through the dispatcher, as the shell calls it; exits on failure.
json::value call(const zendrik::CommandTable& table, zendrik::AppHandle& app, std::string_view name,
                 std::string_view args) {
  static const zendrik::Caller caller{"main", "main", "app://localhost/index.html"};
  auto sink = std::make_shared<FutureSink>();
  // The future is taken before the dispatch, so the answer may arrive on another thread or before
  // dispatch_text returns.
  auto answer = sink->future();
  table.dispatch_text(app, name, args, caller, zendrik::Reply(sink));
  // Blocks until the command answers. The local sink keeps the promise alive meanwhile, so each
  // command called here has to deliver an answer.
  zendrik::Answer a = answer.get();
  if (!a.ok) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                 zendrik::to_json(a.value).c_str());
    // std::exit skips the clean-up at the end of main, so the temporary folder stays behind after
    // a failure.
    std::exit(1);
  }
  return a.value;
}

// %Q adds the surrounding single quotes and doubles those inside: it's becomes 'it''s'. The buffer
// belongs to SQLite's allocator and must go back through sqlite3_free.
std::string quote(std::string_view text) {
  char* quoted = sqlite3_mprintf("%Q", std::string(text).c_str());
  std::string out(quoted);
  sqlite3_free(quoted);
  return out;
}

// An absent value becomes the bare word NULL, while an empty string becomes '', so the two stay
// distinct in the tool's table.
std::string quote_or_null(const std::optional<std::string>& text) {
  return text ? quote(*text) : "NULL";
}

std::string int_or_null(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "NULL";
}

// Runs the tool on a script file; returns its standard output and wall time.
std::pair<std::string, double> run_tool(const std::filesystem::path& db,
                                        const std::filesystem::path& script) {
  zendrik::platform::Command command("sqlite3");
  command.args({"-batch", db.string(), ".read " + script.string()});
  const auto start = Clock::now();
  auto run = zendrik::platform::output(std::move(command));
  // Taken before the status check. It covers the whole process: start, reading the script, running
  // it and exit.
  const double wall = seconds_since(start);
  if (!run || !run->status.success()) {
    std::fprintf(stderr, "sqlite3 failed: %s\n",
                 run ? run->stderr_text.c_str() : run.error().c_str());
    std::exit(1);
  }
  return {run->stdout_text, wall};
}

// Writes the schema of `db` and every chat's stored rows as a script for the
// tool: one transaction per chat, values quoted with %Q.
void write_import_script(zendrik::sqlite::Connection& db, std::ofstream& out) {
  // In WAL mode with synchronous at NORMAL, a commit does not wait for a sync of the log; syncs
  // come with checkpoints. This matters here because the script commits once per chat.
  out << "pragma journal_mode = WAL;\npragma synchronous = NORMAL;\n";
  {
    // Creating the memory_fts virtual table also creates its memory_fts_... shadow tables, so
    // writing those out too would make the tool fail on existing tables. Automatic indexes have
    // null sql and are skipped as well. The rowid order puts a table before the indexes and
    // triggers made on it later. As the schema precedes the rows, the tool pays for index and
    // trigger work during the inserts.
    auto schema = db.prepare(
        "select sql from sqlite_master where sql is not null and name not like 'memory_fts_%' "
        "order by rowid");
    while (schema->step().value()) out << schema->column_text(0) << ";\n";
  }
  auto chats = db.prepare("select chat_id, updated_at, message_count from chat order by rowid");
  while (chats->step().value()) {
    const std::string chat_id(chats->column_text(0));
    out << "BEGIN;\n";
    auto messages = db.cached(
        "select position, message_id, role, created_at, hash, body from chat_message "
        "where chat_id = ?1 order by position");
    messages->bind(1, chat_id);
    while (messages->step().value()) {
      // No column list is given, so the values must follow the table's own column order. A column
      // added to chat_message or moved has to be matched here and in the select above.
      out << "insert into chat_message values (" << quote(chat_id) << ", "
          << messages->column_int64(0) << ", "
          << (messages->is_null(1) ? "NULL" : quote(messages->column_text(1))) << ", "
          << (messages->is_null(2) ? "NULL" : quote(messages->column_text(2))) << ", "
          << (messages->is_null(3) ? "NULL" : std::to_string(messages->column_int64(3))) << ", "
          << quote(messages->column_text(4)) << ", " << quote(messages->column_text(5)) << ");\n";
    }
    auto pieces = db.cached(
        "select pos, piece, role, created_at, text from memory_chunk "
        "where kind = 'chat' and source_id = ?1 order by pos, piece");
    pieces->bind(1, chat_id);
    while (pieces->step().value()) {
      // Columns are named here, so any column left out takes its default in the tool's database.
      out << "insert into memory_chunk (kind, source_id, pos, piece, role, created_at, title, "
             "text) values ('chat', "
          << quote(chat_id) << ", " << pieces->column_int64(0) << ", " << pieces->column_int64(1)
          << ", " << (pieces->is_null(2) ? "NULL" : quote(pieces->column_text(2))) << ", "
          << (pieces->is_null(3) ? "NULL" : std::to_string(pieces->column_int64(3))) << ", NULL, "
          << quote(pieces->column_text(4)) << ");\n";
    }
    // The chat's own row closes its transaction, again in the table's column order: id, time,
    // message count.
    out << "insert into chat values (" << quote(chat_id) << ", " << chats->column_int64(1) << ", "
        << chats->column_int64(2) << ");\nCOMMIT;\n";
  }
}

// The statements one save runs, with literal values, for the tool.
void write_save_round(std::ofstream& out, std::string_view chat_id,
                      const std::vector<json::value>& messages, std::size_t changed) {
  const std::string id = quote(chat_id);
  // Prints the time as Unix milliseconds. 2440587.5 is the Julian day of 1970-01-01 00:00 UTC and
  // a day has 86400000 ms, so Julian day 2440588.5 gives 86400000. A second mark follows the
  // COMMIT, and main subtracts the two, which leaves the tool's process start out of the figure.
  out << "select 'mark', cast((julianday('now') - 2440587.5) * 86400000.0 as integer);\n";
  out << "BEGIN DEFERRED;\n";
  for (std::size_t p = 0; p < messages.size(); ++p) {
    const auto m = ms::stored_message(messages[p]);
    // Every message is sent, but the where clause on the hash turns the upsert into a no-op for an
    // unchanged row. With 1,000 messages and one edit, 1,000 statements run and one row is
    // rewritten.
    out << "insert into chat_message (chat_id, position, message_id, role, created_at, hash, "
           "body) values ("
        << id << ", " << p << ", " << quote_or_null(m.message_id) << ", " << quote_or_null(m.role)
        << ", " << int_or_null(m.created_at) << ", " << quote(m.hash) << ", " << quote(m.body)
        << ") on conflict (chat_id, position) do update set message_id = excluded.message_id, "
           "role = excluded.role, created_at = excluded.created_at, hash = excluded.hash, "
           "body = excluded.body where chat_message.hash <> excluded.hash;\n";
    if (p != changed) continue;
    // The old pieces go first, because the new text may split into fewer pieces and leave stale
    // ones behind, and the new ones are numbered from 0 again.
    out << "delete from memory_chunk where kind = 'chat' and source_id = " << id
        << " and pos = " << p << ";\n";
    const auto texts = ms::pieces(ms::message_text(messages[p]));
    for (std::size_t k = 0; k < texts.size(); ++k)
      out << "insert into memory_chunk (kind, source_id, pos, piece, role, created_at, title, "
             "text) values ('chat', "
          << id << ", " << p << ", " << k << ", " << quote_or_null(m.role) << ", "
          << int_or_null(m.created_at) << ", NULL, " << quote(texts[k]) << ");\n";
  }
  // Removes what lies past the end of a chat that became shorter: with n = 1000, positions 0 to
  // 999 stay. In this benchmark the length does not change, so both deletes find nothing, but
  // their cost is still counted.
  const std::size_t n = messages.size();
  out << "delete from chat_message where chat_id = " << id << " and position >= " << n << ";\n"
      << "delete from memory_chunk where kind = 'chat' and source_id = " << id
      << " and pos >= " << n << ";\n"
      << "insert into chat (chat_id, updated_at, message_count) values (" << id
      << ", cast((julianday('now') - 2440587.5) * 86400000.0 as integer), " << n
      << ") on conflict (chat_id) do update set updated_at = excluded.updated_at, "
         "message_count = excluded.message_count;\nCOMMIT;\n"
      << "select 'mark', cast((julianday('now') - 2440587.5) * 86400000.0 as integer);\n";
}

// Picks the sample nearest the wanted rank, without interpolation. For 50 samples and p = 0.95,
// 0.95 * 49 + 0.5 = 47.05 gives index 47, the 48th smallest. The vector is taken by value, so
// sorting leaves the caller's order alone. It must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A flag that lacks its value falls through to the usage message and exit status 2. A value
    // that is not a number makes std::stoul throw.
    if (arg == "--chats" && i + 1 < argc) {
      options.chats = std::stoul(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      // At least one round, so --rounds 0 still runs one.
      options.rounds = std::max<std::size_t>(1, std::stoul(argv[++i]));
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr, "usage: bench_chat_store [--chats N] [--rounds N] [--keep]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "zendrik-chat-bench-XXXXXX");
  // mkdtemp replaces the X characters in place, so pattern must be writable, and root is copied
  // from it only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  zendrik::StateRegistry states;
  ms::register_states(states);
  zendrik::HeadlessApp app(states);
  auto table =
      zendrik::build_command_table(zendrik::builtin_catalogue_text(), ms::register_commands);
  if (!table) return std::fprintf(stderr, "%s\n", table.error().c_str()), 1;

  const zendrik::fixture::ChatFixture fixture(
      zendrik::fixture::memory_fixture_options(options.chats));

  // Import batches of at most kBatchLimit bytes of JSON text.
  std::vector<std::string> batches;
  {
    // Doubled braces are fmt's escape for single ones, so head reads {"account":"bench","chats":[
    // and a batch becomes valid JSON once "]}" is added.
    const std::string head = fmt::format(R"({{"account":"{}","chats":[)", kAccount);
    std::string batch = head;
    for (std::size_t i = 0; i < fixture.chat_count(); ++i) {
      auto chat = fixture.chat(i);
      json::object element{{"chatId", chat.chat_id},
                           {"messages", json::array(chat.messages.begin(), chat.messages.end())}};
      const std::string text = zendrik::to_json(element);
      // A batch longer than head already holds a chat. Without that first test, a chat above the
      // limit would first push out a batch with no chats.
      if (batch.size() > head.size() && batch.size() + text.size() + 2 > kBatchLimit) {
        batches.push_back(batch + "]}");
        batch = head;
      }
      if (batch.size() > head.size()) batch += ',';
      batch += text;
    }
    // The loop sends out a batch only when the next chat does not fit, so the last one is still
    // open here. With no chats at all, this gives one call with an empty list.
    batches.push_back(batch + "]}");
  }

  // The JSON text is ready by now, so the time covers the calls and not the making of the fixture.
  auto start = Clock::now();
  for (const auto& batch : batches) call(**table, app, "chat_store_import", batch);
  const double ours_import = seconds_since(start);

  // Must match where the store puts its file below XDG_DATA_HOME, which was pointed at root before
  // any command ran.
  const auto ours_file =
      root / "data" / "com.zendrik.desktop" / "memory" / kAccount / "memory.sqlite";
  // Without SQLITE_OPEN_CREATE a wrong path is an error rather than a new, empty database.
  auto ours = zendrik::sqlite::Connection::open(ours_file, SQLITE_OPEN_READWRITE);
  if (!ours) return std::fprintf(stderr, "%s\n", ours.error().c_str()), 1;
  std::int64_t piece_count = 0;
  {
    auto q = ours->prepare("select count(*) from memory_chunk");
    if (q && q->step().value_or(false)) piece_count = q->column_int64(0);
  }
  const auto import_script = root / "import.sql";
  {
    // The block ends the stream's life, which flushes the script to disk before the tool reads it.
    std::ofstream out(import_script, std::ios::binary);
    write_import_script(*ours, out);
  }
  // The tool creates this file during the import and uses it again for the saves, so its saves
  // also meet a database that already holds the long chat.
  const auto reference_file = root / "reference.sqlite";
  const double tool_import = run_tool(reference_file, import_script).second;

  // Saves of the long chat with only its last message changed.
  const auto long_chat = fixture.chat(fixture.long_chat_index());
  std::vector<double> ours_save;
  std::vector<double> tool_save;
  if (!long_chat.messages.empty()) {
    const auto save_script = root / "save.sql";
    std::ofstream out(save_script, std::ios::binary);
    auto messages = long_chat.messages;
    const std::size_t last = messages.size() - 1;
    // Copied out, because the loop overwrites the content. Each round appends to this original
    // text, so the message does not grow from round to round.
    const std::string original(messages[last].at("content").as_string());
    for (std::size_t round = 0; round < options.rounds; ++round) {
      // The round number makes the text differ each time; an equal text would keep its hash, and
      // the save would have nothing to rewrite.
      messages[last].as_object()["content"] = fmt::format("{} (edit {})", original, round);
      const std::string args = zendrik::to_json(
          json::object{{"account", kAccount},
                       {"chatId", long_chat.chat_id},
                       {"messages", json::array(messages.begin(), messages.end())}});
      start = Clock::now();
      call(**table, app, "chat_store_write", args);
      ours_save.push_back(seconds_since(start) * 1000);
      // Only written here. All rounds run later in one tool process, after our own saves, so the
      // two sides do not compete for the disk.
      write_save_round(out, long_chat.chat_id, messages, last);
    }
    out.close();
    std::istringstream marks(run_tool(reference_file, save_script).first);
    std::string line;
    // -1 means no round is open; marks come in pairs. The lines mark|1000 and mark|1012 give one
    // sample of 12 ms. Samples are whole milliseconds, so a very fast save can come out as 0.
    std::int64_t opened = -1;
    while (std::getline(marks, line)) {
      if (!line.starts_with("mark|")) continue;
      const std::int64_t at = std::stoll(line.substr(5));
      if (opened < 0) {
        opened = at;
      } else {
        tool_save.push_back(static_cast<double>(at - opened));
        opened = -1;
      }
    }
  }

  // Clearing comes last, since the import script and the saves both need the imported rows.
  start = Clock::now();
  call(**table, app, "chat_store_clear", fmt::format(R"({{"account":"{}"}})", kAccount));
  const double ours_clear = seconds_since(start);

  std::printf("chat store, %zu messages in %zu chats (%zu import calls of <= 4 MiB)\n",
              fixture.message_count(), fixture.chat_count(), batches.size());
  std::printf("  import: ours %.2f s (%lld pieces), sqlite3 tool %.2f s, ratio %.2f\n", ours_import,
              static_cast<long long>(piece_count), tool_import, ours_import / tool_import);
  const double import_ratio = ours_import / tool_import;
  zendrik::bench::print_target("import of the fixture, ratio",
                               fmt::format("{:.2f} x", import_ratio), "<= 1.3 x",
                               import_ratio <= 1.3,
                               {zendrik::bench::latency_by({ours_import}, percentile),
                                zendrik::bench::latency_by({tool_import}, percentile), "s"});
  // Both lists are empty when the long chat has no messages; percentile must not be called then.
  if (!ours_save.empty() && !tool_save.empty()) {
    const double p50 = percentile(ours_save, 0.5), p95 = percentile(ours_save, 0.95);
    const double t50 = percentile(tool_save, 0.5), t95 = percentile(tool_save, 0.95);
    // A tool p95 of 0 cannot be divided by. The ratio is then printed as 0.0, and the target below
    // also asks for t95 > 0, so that 0.0 does not count as met.
    const double save_ratio = t95 > 0 ? p95 / t95 : 0.0;
    std::printf(
        "  save of %zu messages, last one changed, %zu rounds: ours p50 %.1f ms p95 %.1f ms, "
        "sqlite3 tool p50 %.1f ms p95 %.1f ms, ratio p95 %.2f\n",
        long_chat.messages.size(), ours_save.size(), p50, p95, t50, t95, save_ratio);
    const zendrik::bench::Sides save_sides{zendrik::bench::latency_by(ours_save, percentile),
                                           zendrik::bench::latency_by(tool_save, percentile)};
    // An absolute limit on our side only, so no figure is given for the tool.
    zendrik::bench::print_target(
        "save of the long chat, p95", fmt::format("{:.1f} ms", p95), "<= 50 ms", p95 <= 50,
        {zendrik::bench::latency_by(ours_save, percentile), std::nullopt, "ms"});
    zendrik::bench::print_target("save of the long chat, p95 ratio",
                                 fmt::format("{:.2f} x", save_ratio), "<= 1.5 x",
                                 t95 > 0 && save_ratio <= 1.5, save_sides);
  }
  zendrik::bench::print_figure(
      "clear, ours", fmt::format("{:.2f} s", ours_clear),
      {zendrik::bench::latency_by({ours_clear}, percentile), std::nullopt, "s"});

  if (options.keep) {
    std::printf("  files kept in %s\n", root.c_str());
  } else {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing after the figures have been
    // printed.
    std::filesystem::remove_all(root, ignored);
  }
  return 0;
}
