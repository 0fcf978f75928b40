// Memory search on the chat fixture (101,000 messages and exactly 142,224
// index rows by default), warm, 8 hits wanted. Ours goes through
// memory_store::memory_search (store lock, document step, match expression,
// ranked query); the reference is one sqlite3 tool process, in the same run,
// on the same file, with the read settings of our connection (page cache,
// memory map, temporary store, sorter threads), running the same statement
// with the same match expression under `.timer on`.
//
//   bench_memory_search [--chats N] [--words N] [--keep]
//
// Measures and targets:
// - one word, N (200) fixed-seed words whose document frequency lies between
//   0.01 % and 5 % of the pieces: our p95 <= 30 ms and <= 1.3x the tool's;
// - the 10 most frequent words: <= 1.3x the tool (SQLite's own cost);
// - a pasted 1,000-word text: ours (first 32 stems, "ё" variants) against
//   the tool on the same expression, <= 1.3x; the tool on the uncapped plain
//   expression is printed beside it.
// Printed without a goal: ours as the store opens the file against ours with
// the file memory-mapped (`pragma mmap_size`, set on the same live
// connection), in alternating passes over the same queries, so the cost of
// reading pages with read() rather than through a map is seen in one run.
// CTest runs a 10,000-message smoke (--chats 180) whose figures are not
// judged.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "lib/headless_app.h"
#include "memory_store/chat_store.h"
#include "memory_store/commands.h"
#include "memory_store/match_expression.h"
#include "memory_store/schema.h"
#include "memory_store/search.h"
#include "memory_store/store_access.h"
#include "platform/process.h"
#include "sqlite/connection.h"
#include "support/figures.h"
#include "support/memory_fixture.h"

namespace {

namespace json = boost::json;
namespace ms = zendrik::memory_store;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "bench";
constexpr std::uint64_t kLimit = 8;
constexpr std::size_t kImportBatch = 50;  // chats per chat_store_import call
constexpr std::size_t kRepeats = 3;       // timed runs of each heavy query

struct Options {
  std::size_t chats = 2000;
  std::size_t words = 200;
  bool keep = false;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double median(const std::vector<double>& values) {
  return percentile(values, 0.5);
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// splitmix64, for a fixed choice of words.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The tool's script: each expression is bound as ?1, the candidate count as
// ?2, then the search statement runs under the timer, `runs` times.
class ToolScript {
 public:
  // Statements run before everything else (our connection's settings).
  void set_up(std::string statements) { set_up_ = std::move(statements); }

  void add(std::string_view expression, std::size_t runs) {
    out_ << "delete from temp.sqlite_parameters;\n"
         << "insert into temp.sqlite_parameters values ('?1', " << sql_quote(expression)
         << "), ('?2', " << kLimit * ms::kCandidatesPerHit << ");\n";
    for (std::size_t i = 0; i < runs; ++i)
      out_ << ".timer on\n" << ms::kSearchStatement << ";\n.timer off\n";
    runs_.push_back(runs);
  }

  // Runs the script; per expression added, the wall times (ms) the tool
  // reported.
  std::vector<std::vector<double>> run(const std::filesystem::path& db,
                                       const std::filesystem::path& file) const {
    {
      std::ofstream script(file, std::ios::binary);
      script << set_up_ << ".output /dev/null\n.parameter init\n" << out_.str();
    }
    zendrik::platform::Command command("sqlite3");
    command.args({"-batch", db.string(), ".read " + file.string()});
    auto run = zendrik::platform::output(std::move(command));
    if (!run || !run->status.success())
      fail("sqlite3 failed: " + (run ? run->stderr_text : run.error()));
    std::vector<double> times;
    std::istringstream lines(run->stdout_text);
    std::string line;
    while (std::getline(lines, line))
      if (line.starts_with("Run Time: real ")) times.push_back(std::stod(line.substr(15)) * 1000);
    std::vector<std::vector<double>> out;
    std::size_t at = 0;
    for (const std::size_t runs : runs_) {
      if (at + runs > times.size()) fail("sqlite3 printed fewer timings than statements");
      out.emplace_back(times.begin() + static_cast<std::ptrdiff_t>(at),
                       times.begin() + static_cast<std::ptrdiff_t>(at + runs));
      at += runs;
    }
    return out;
  }

 private:
  std::string set_up_;
  std::ostringstream out_;
  std::vector<std::size_t> runs_;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--chats" && i + 1 < argc) {
      options.chats = std::stoul(argv[++i]);
    } else if (arg == "--words" && i + 1 < argc) {
      options.words = std::max<std::size_t>(1, std::stoul(argv[++i]));
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr, "usage: bench_memory_search [--chats N] [--words N] [--keep]\n");
      std::exit(2);
    }
  }
  return options;
}

struct Vocabulary {
  std::vector<std::string> mid;       // document frequency 0.01 % … 5 % of pieces
  std::vector<std::string> frequent;  // most frequent first
  std::int64_t pieces = 0;
};

// Indexed terms from an fts5vocab table, keeping only words that give a
// match expression.
Vocabulary read_vocabulary(zendrik::sqlite::Connection& db) {
  Vocabulary v;
  if (auto q = db.prepare("select count(*) from memory_chunk"); q && q->step().value_or(false))
    v.pieces = q->column_int64(0);
  if (auto done = db.execute(
          "create virtual table if not exists temp.vocab using fts5vocab(main, memory_fts, row)");
      !done)
    fail(done.error());
  auto terms = db.prepare("select term, doc from temp.vocab order by doc desc, term");
  if (!terms) fail(terms.error());
  const double low = static_cast<double>(v.pieces) * 0.0001;
  const double high = static_cast<double>(v.pieces) * 0.05;
  while (terms->step().value_or(false)) {
    const std::string term(terms->column_text(0));
    if (ms::match_expression_for(term).empty()) continue;
    const auto doc = static_cast<double>(terms->column_int64(1));
    if (v.frequent.size() < 10) v.frequent.push_back(term);
    if (doc >= low && doc <= high) v.mid.push_back(term);
  }
  return v;
}

// The settings of our own connection that bear on a read, as the statements
// that give the tool the same.
struct ReadSetting {
  const char* name;
  zendrik::sqlite::Sql query;
};
constexpr ReadSetting kReadSettings[] = {
    {"cache_size", "pragma cache_size"},   {"mmap_size", "pragma mmap_size"},
    {"temp_store", "pragma temp_store"},   {"threads", "pragma threads"},
    {"cache_spill", "pragma cache_spill"}, {"automatic_index", "pragma automatic_index"},
};

std::string our_read_settings(zendrik::AppHandle& app) {
  auto settings = ms::with_connection(
      app, kAccount,
      [](zendrik::sqlite::Connection& db) -> std::expected<std::string, std::string> {
        std::string out;
        for (const auto& setting : kReadSettings) {
          auto query = db.prepare(setting.query);
          if (!query) return std::unexpected(query.error());
          auto row = query->step();
          if (!row) return std::unexpected(row.error());
          if (*row) out += fmt::format("pragma {} = {};\n", setting.name, query->column_int64(0));
        }
        return out;
      });
  if (!settings) fail(settings.error());
  return *settings;
}

void import_fixture(zendrik::AppHandle& app, const zendrik::fixture::ChatFixture& fixture) {
  std::vector<json::value> batch;
  for (std::size_t i = 0; i < fixture.chat_count(); ++i) {
    auto chat = fixture.chat(i);
    batch.push_back(
        json::object{{"chatId", chat.chat_id},
                     {"messages", json::array(chat.messages.begin(), chat.messages.end())}});
    if (batch.size() == kImportBatch || i + 1 == fixture.chat_count()) {
      if (auto done = ms::chat_store_import(app, kAccount, std::move(batch)); !done)
        fail(done.error());
      batch.clear();
    }
  }
}

// Our time (ms) for one search; exits on failure.
double our_search(zendrik::AppHandle& app, std::string_view query) {
  const auto start = Clock::now();
  auto hits = ms::memory_search(app, kAccount, query, {}, std::nullopt, kLimit);
  const double took = ms_since(start);
  if (!hits) fail(hits.error());
  return took;
}

// A memory map of the file up to 1 GiB, as the store once had; a read of a
// file cut short underneath then faults with SIGBUS rather than failing.
constexpr zendrik::sqlite::Sql kMappedPragma = "pragma mmap_size = 1073741824";

void set_read_setting(zendrik::AppHandle& app, zendrik::sqlite::Sql pragma) {
  auto done = ms::with_connection(
      app, kAccount, [&](zendrik::sqlite::Connection& db) { return db.execute(pragma); });
  if (!done) fail(done.error());
}

// One variant's samples over the same queries as the timed rows.
struct Pass {
  std::vector<double> word;
  std::vector<std::vector<double>> frequent;  // per word, every run
  std::vector<double> pasted;
};

void run_pass(zendrik::AppHandle& app, const std::vector<std::string>& words,
              const std::vector<std::string>& frequent, const std::string& pasted, Pass& pass) {
  for (const auto& w : words) pass.word.push_back(our_search(app, w));
  pass.frequent.resize(frequent.size());
  for (std::size_t i = 0; i < frequent.size(); ++i)
    pass.frequent[i].push_back(our_search(app, frequent[i]));
  pass.pasted.push_back(our_search(app, pasted));
}

double summed_medians(const std::vector<std::vector<double>>& runs) {
  double total = 0;
  for (const auto& r : runs) total += median(r);
  return total;
}

// Ours as the store opens the file against ours with the file mapped: a
// warm-up pass of each, then `rounds` alternating timed passes.
void compare_memory_map(zendrik::AppHandle& app, const std::vector<std::string>& words,
                        const std::vector<std::string>& frequent, const std::string& pasted) {
  constexpr std::size_t kRounds = 3;
  Pass plain, mapped, warm;
  set_read_setting(app, kMappedPragma);
  run_pass(app, words, frequent, pasted, warm);
  set_read_setting(app, ms::kMemoryMapPragma);
  run_pass(app, words, frequent, pasted, warm);
  for (std::size_t round = 0; round < kRounds; ++round) {
    run_pass(app, words, frequent, pasted, plain);
    set_read_setting(app, kMappedPragma);
    run_pass(app, words, frequent, pasted, mapped);
    set_read_setting(app, ms::kMemoryMapPragma);
  }
  const auto sides = [](const std::vector<double>& ours, const std::vector<double>& other) {
    return zendrik::bench::Sides{zendrik::bench::latency_by(ours, percentile),
                                 zendrik::bench::latency_by(other, percentile)};
  };
  const double word_ratio =
      zendrik::bench::ratio(percentile(plain.word, 0.95), percentile(mapped.word, 0.95));
  std::printf(
      "  as opened (%s) against the file mapped (%s), %zu alternating passes: one word p50 %.2f "
      "/ %.2f ms, p95 %.2f / %.2f ms; 10 most frequent words summed %.0f / %.0f ms; pasted text "
      "%.0f / %.0f ms\n",
      ms::kMemoryMapPragma.c_str(), kMappedPragma.c_str(), kRounds, percentile(plain.word, 0.5),
      percentile(mapped.word, 0.5), percentile(plain.word, 0.95), percentile(mapped.word, 0.95),
      summed_medians(plain.frequent), summed_medians(mapped.frequent), median(plain.pasted),
      median(mapped.pasted));
  zendrik::bench::print_figure("one word, p95, as opened against the file mapped",
                               fmt::format("{:.2f} x", word_ratio), sides(plain.word, mapped.word));
  std::vector<double> plain_frequent, mapped_frequent;
  for (const auto& r : plain.frequent) plain_frequent.push_back(median(r));
  for (const auto& r : mapped.frequent) mapped_frequent.push_back(median(r));
  zendrik::bench::print_figure(
      "10 most frequent words, summed, as opened against the file mapped",
      fmt::format("{:.2f} x", zendrik::bench::ratio(summed_medians(plain.frequent),
                                                    summed_medians(mapped.frequent))),
      sides(plain_frequent, mapped_frequent));
  zendrik::bench::print_figure(
      "pasted 1,000-word text, median, as opened against the file mapped",
      fmt::format("{:.2f} x", zendrik::bench::ratio(median(plain.pasted), median(mapped.pasted))),
      sides(plain.pasted, mapped.pasted));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "zendrik-search-bench-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  zendrik::StateRegistry states;
  ms::register_states(states);
  zendrik::HeadlessApp app(states);
  const zendrik::fixture::ChatFixture fixture(
      zendrik::fixture::memory_fixture_options(options.chats));
  auto start = Clock::now();
  import_fixture(app, fixture);
  const double import_ms = ms_since(start);

  const auto file = root / "data" / "com.zendrik.desktop" / "memory" / kAccount / "memory.sqlite";
  auto db = zendrik::sqlite::Connection::open(file, SQLITE_OPEN_READWRITE);
  if (!db) fail(db.error());
  const Vocabulary vocabulary = read_vocabulary(*db);
  if (vocabulary.mid.empty() || vocabulary.frequent.empty()) fail("no words to search for");
  if (const std::size_t asked = fixture.options().index_rows;
      asked != 0 && static_cast<std::size_t>(vocabulary.pieces) != asked)
    fail(fmt::format("the index holds {} rows, the fixture was made for {}", vocabulary.pieces,
                     asked));

  // The fixed-seed choice of one-word queries.
  std::vector<std::string> words = vocabulary.mid;
  std::uint64_t state = 20240611;
  for (std::size_t i = words.size(); i > 1; --i)
    std::swap(words[i - 1], words[next_random(state) % i]);
  words.resize(std::min(words.size(), options.words));
  const std::string pasted = fixture.text(4242, 1000);
  const std::string capped = ms::match_expression_for(pasted);
  const std::string uncapped =
      ms::match_expression_for(pasted, {.max_stems = SIZE_MAX, .fold_yo = false});

  // Ours: a warm-up pass over every query, then the timed runs.
  for (const auto& w : words) our_search(app, w);
  for (const auto& w : vocabulary.frequent) our_search(app, w);
  our_search(app, pasted);
  std::vector<double> ours_word;
  for (const auto& w : words) ours_word.push_back(our_search(app, w));
  std::vector<double> ours_frequent;
  for (const auto& w : vocabulary.frequent) {
    std::vector<double> runs;
    for (std::size_t i = 0; i < kRepeats; ++i) runs.push_back(our_search(app, w));
    ours_frequent.push_back(median(runs));
  }
  std::vector<double> ours_pasted;
  for (std::size_t i = 0; i < kRepeats; ++i) ours_pasted.push_back(our_search(app, pasted));

  // The tool: the same expressions, the first run of each not counted.
  ToolScript script;
  const std::string settings = our_read_settings(app);
  script.set_up(settings);
  for (const auto& w : words) script.add(ms::match_expression_for(w), 2);
  for (const auto& w : vocabulary.frequent) script.add(ms::match_expression_for(w), 1 + kRepeats);
  script.add(capped, 1 + kRepeats);
  script.add(uncapped, 2);
  const auto tool = script.run(file, root / "search.sql");
  std::vector<double> tool_word;
  std::size_t at = 0;
  for (std::size_t i = 0; i < words.size(); ++i) tool_word.push_back(tool[at++].back());
  std::vector<double> tool_frequent;
  for (std::size_t i = 0; i < vocabulary.frequent.size(); ++i, ++at)
    tool_frequent.push_back(median({tool[at].begin() + 1, tool[at].end()}));
  const std::vector<double> tool_pasted_runs(tool[at].begin() + 1, tool[at].end());
  const double tool_pasted = median(tool_pasted_runs);
  ++at;
  const double tool_uncapped = tool[at].back();

  std::printf("memory search, %zu messages, %lld pieces (import %.1f s), limit %llu, warm\n",
              fixture.message_count(), static_cast<long long>(vocabulary.pieces), import_ms / 1000,
              static_cast<unsigned long long>(kLimit));
  const double p50 = percentile(ours_word, 0.5), p95 = percentile(ours_word, 0.95);
  const double t50 = percentile(tool_word, 0.5), t95 = percentile(tool_word, 0.95);
  const double word_ratio = t95 > 0 ? p95 / t95 : 0.0;
  std::printf(
      "  one word, %zu words of 0.01-5 %% document frequency: ours p50 %.1f ms p95 %.1f ms, "
      "sqlite3 tool p50 %.1f ms p95 %.1f ms, ratio p95 %.2f\n",
      words.size(), p50, p95, t50, t95, word_ratio);
  zendrik::bench::print_target(
      "one word, p95", fmt::format("{:.1f} ms", p95), "<= 30 ms", p95 <= 30,
      {zendrik::bench::latency_by(ours_word, percentile), std::nullopt, "ms"});
  zendrik::bench::print_target("one word, p95 ratio", fmt::format("{:.2f} x", word_ratio),
                               "<= 1.3 x", t95 > 0 && word_ratio <= 1.3,
                               {zendrik::bench::latency_by(ours_word, percentile),
                                zendrik::bench::latency_by(tool_word, percentile)});
  const double frequent_ratio =
      sum(tool_frequent) > 0 ? sum(ours_frequent) / sum(tool_frequent) : 0.0;
  std::printf(
      "  the 10 most frequent words (median of %zu each, summed): ours %.0f ms, sqlite3 tool "
      "%.0f ms, ratio %.2f\n",
      kRepeats, sum(ours_frequent), sum(tool_frequent), frequent_ratio);
  // The sides: each word's median.
  zendrik::bench::print_target("10 most frequent words, summed ratio",
                               fmt::format("{:.2f} x", frequent_ratio), "<= 1.3 x",
                               sum(tool_frequent) > 0 && frequent_ratio <= 1.3,
                               {zendrik::bench::latency_by(ours_frequent, percentile),
                                zendrik::bench::latency_by(tool_frequent, percentile)});
  const double pasted_ratio = tool_pasted > 0 ? median(ours_pasted) / tool_pasted : 0.0;
  std::printf(
      "  pasted 1,000-word text (%zu stems kept, ё variants): ours %.0f ms, sqlite3 tool on the "
      "same expression %.0f ms, ratio %.2f; sqlite3 tool on all %zu stems uncapped %.0f ms\n",
      ms::query_stems(pasted).size(), median(ours_pasted), tool_pasted, pasted_ratio,
      ms::query_stems(pasted, {.max_stems = SIZE_MAX, .fold_yo = false}).size(), tool_uncapped);
  zendrik::bench::print_target("pasted 1,000-word text, median ratio",
                               fmt::format("{:.2f} x", pasted_ratio), "<= 1.3 x",
                               tool_pasted > 0 && pasted_ratio <= 1.3,
                               {zendrik::bench::latency_by(ours_pasted, percentile),
                                zendrik::bench::latency_by(tool_pasted_runs, percentile)});
  zendrik::bench::print_figure(
      "pasted 1,000-word text, sqlite3 tool on the uncapped expression",
      fmt::format("{:.0f} ms", tool_uncapped),
      {std::nullopt, zendrik::bench::latency_by({tool_uncapped}, percentile)});

  compare_memory_map(app, words, vocabulary.frequent, pasted);

  std::string settings_line = settings;
  std::replace(settings_line.begin(), settings_line.end(), '\n', ' ');
  std::printf("  the sqlite3 tool ran with our connection's read settings: %s\n",
              settings_line.c_str());
  if (options.keep) {
    std::printf("  files kept in %s\n", root.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return 0;
}
