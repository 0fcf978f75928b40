/*
 * Generates reproducible chats in invented Russian and English words, drawn with Zipf frequencies.
 * The constructor builds both vocabularies and the cumulative table, then measures the chats with
 * the caller's counter and works out how many paragraphs each long-chat message needs to reach the
 * wanted number of index rows. Only those paragraph counts are kept; chat() builds its messages
 * afresh on each call and appends the paragraphs again. Each chat has a generator seeded from the
 * fixture's seed and its index, so chats can be asked for in any order.
 */
#include "support/chat_fixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace zendrik::fixture {
namespace {

// Both vocabularies and the cumulative table have this length, so a rank drawn from the table fits
// either language.
constexpr std::size_t kVocabularySize = 6000;
constexpr double kZipfExponent = 1.05;
constexpr std::int64_t kFirstTimestamp = 1'700'000'000'000;
// The text added to a long-chat message to reach a count of index rows comes in
// paragraphs of this many words, drawn from a generator of its own.
constexpr std::size_t kAddedBlockWords = 40;
// Chat i draws from stream 1000 + i and the added text of message i from 1,000,000 + i, so the two
// ranges stay apart for chat indexes below 999,000.
constexpr std::uint64_t kAddedBlockStream = 1'000'000;

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The shift keeps 53 bits, as many as a double holds exactly, so the product cannot round up to
  // 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  // n must not be 0, as the remainder would divide by it.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  double normal() {  // Box-Muller
    // unit() can return 0 but not 1; turning it round gives (0, 1], which keeps the logarithm
    // finite.
    const double u1 = 1.0 - unit();
    const double u2 = unit();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t state_;
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  return Random(a * 0x100000001B3ULL ^ b).next();
}

// Words built from syllables; the first entries are short, as common words are.
std::vector<std::string> make_vocabulary(std::uint64_t seed,
                                         const std::vector<std::string_view>& syllables) {
  Random random(seed);
  std::vector<std::string> words;
  words.reserve(kVocabularySize);
  while (words.size() < kVocabularySize) {
    const std::size_t rank = words.size();
    // Ranks 0 to 49 get one syllable, 50 to 999 two, and the rest two to four. Words may repeat:
    // 30 syllables cannot fill 50 different one-syllable places.
    const std::size_t parts = 1 + (rank < 50 ? 0 : rank < 1000 ? 1 : 1 + random.below(3));
    std::string word;
    for (std::size_t i = 0; i < parts; ++i) word += syllables[random.below(syllables.size())];
    words.push_back(std::move(word));
  }
  return words;
}

const std::vector<std::string_view> kRussianSyllables = {
    "ка", "ло", "ве", "ни", "ре", "те", "за", "мо", "де", "по", "на", "ст", "ле", "ра", "бе",
    "ко", "ви", "ме", "до", "ты", "се", "лю", "жи", "пе", "ча", "ше", "вы", "го", "не", "ма"};
const std::vector<std::string_view> kEnglishSyllables = {
    "the", "in", "er", "on", "an", "re", "at", "en", "ti", "es", "or", "te", "of", "ed", "is",
    "it",  "al", "ar", "st", "to", "nt", "ng", "se", "ha", "as", "ou", "io", "le", "ve", "co"};

// The word with its first "е" written "ё".
std::string with_yo(const std::string& word) {
  std::string out = word;
  const auto at = out.find("е");
  // Positions are in bytes; the length comes from the literal because a Cyrillic letter takes more
  // than one byte in UTF-8.
  if (at != std::string::npos) out.replace(at, std::string_view("е").size(), "ё");
  return out;
}

}  // namespace

ChatFixture::ChatFixture(ChatFixtureOptions options)
    : options_(options),
      russian_(make_vocabulary(mix(options.seed, 1), kRussianSyllables)),
      english_(make_vocabulary(mix(options.seed, 2), kEnglishSyllables)) {
  zipf_cdf_.reserve(kVocabularySize);
  double sum = 0;
  for (std::size_t rank = 1; rank <= kVocabularySize; ++rank) {
    // Rank 1 weighs 1 and rank 2 about 0.48 (1 / 2^1.05). Dividing by the sum below makes the last
    // entry exactly 1, above any draw of unit().
    sum += 1.0 / std::pow(static_cast<double>(rank), kZipfExponent);
    zipf_cdf_.push_back(sum);
  }
  for (double& p : zipf_cdf_) p /= sum;
  // Has to come last: it calls chat(), which needs the vocabularies and the finished table.
  reach_index_rows();
}

std::size_t ChatFixture::chat_count() const {
  return options_.chats + (options_.long_chat_messages > 0 ? 1 : 0);
}

std::size_t ChatFixture::message_count() const {
  return options_.chats * options_.messages_per_chat + options_.long_chat_messages;
}

namespace {

// Holds references to the fixture's tables, so it must not outlive the fixture.
struct Drawer {
  const std::vector<std::string>& russian;
  const std::vector<std::string>& english;
  const std::vector<double>& cdf;
  double yo_share;

  std::string word(Random& random, bool russian_text) const {
    const auto rank = static_cast<std::size_t>(
        std::lower_bound(cdf.begin(), cdf.end(), random.unit()) - cdf.begin());
    const auto& words = russian_text ? russian : english;
    const std::string& w = words[std::min(rank, words.size() - 1)];
    // The draw is made for every Russian word containing "е", whatever yo_share is, so changing
    // the share does not shift the words that follow.
    if (russian_text && w.find("е") != std::string::npos && random.unit() < yo_share)
      return with_yo(w);
    return w;
  }

  // Sentences of 6 to 17 words ending in ". ", paragraphs of about 40 words.
  std::string text(Random& random, std::size_t words, bool russian_text) const {
    std::string out;
    std::size_t in_sentence = 0;
    std::size_t in_paragraph = 0;
    // Drawn once per call, so all full sentences of one text have the same length.
    const std::size_t sentence_length = 6 + random.below(12);
    for (std::size_t i = 0; i < words; ++i) {
      std::string w = word(random, russian_text);
      // English only: toupper on the first byte would not capitalise a multi-byte Cyrillic letter.
      if (in_sentence == 0 && !russian_text) w[0] = static_cast<char>(std::toupper(w[0]));
      out += w;
      ++in_sentence, ++in_paragraph;
      if (i + 1 == words) {
        out += '.';
      } else if (in_sentence >= sentence_length) {
        in_sentence = 0;
        // Checked only at the end of a sentence, so paragraphs overshoot: with 12-word sentences
        // they break after 48 words, not 40.
        if (in_paragraph >= 40) {
          out += ".\n\n";
          in_paragraph = 0;
        } else {
          out += ". ";
        }
      } else {
        out += ' ';
      }
    }
    return out;
  }
};

// Appends `blocks` paragraphs of added text to `content`; the same message
// always gets the same paragraphs, and n + 1 paragraphs start with the n.
void add_blocks(std::string& content, const Drawer& drawer, std::uint64_t seed,
                std::size_t blocks) {
  // One generator runs through all the paragraphs, so asking for more leaves the earlier ones
  // unchanged. It also picks the language, which may differ from the message's own.
  Random random(seed);
  const bool russian_text = random.unit() < 0.6;
  for (std::size_t i = 0; i < blocks; ++i)
    content += "\n\n" + drawer.text(random, kAddedBlockWords, russian_text);
}

}  // namespace

std::string ChatFixture::text(std::uint64_t seed, std::size_t words) const {
  Random random(mix(options_.seed, seed));
  return Drawer{russian_, english_, zipf_cdf_, options_.yo_share}.text(random, words,
                                                                       random.unit() < 0.6);
}

FixtureChat ChatFixture::chat(std::size_t index) const {
  // The long chat takes the index just after the ordinary ones.
  const bool is_long = index == options_.chats;
  Random random(mix(options_.seed, 1000 + index));
  const Drawer drawer{russian_, english_, zipf_cdf_, options_.yo_share};
  FixtureChat chat;
  chat.chat_id = is_long ? "chat-long" : fmt::format("chat-{:05}", index);
  const std::size_t count = is_long ? options_.long_chat_messages : options_.messages_per_chat;
  const double mu = std::log(options_.median_words);
  // Chats start 3,600,000 apart, so chat 2 counts from 1,700,007,200,000. Times rise strictly
  // within a chat, but a long one can run past the start of the next.
  std::int64_t time = kFirstTimestamp + static_cast<std::int64_t>(index) * 3'600'000;
  chat.messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const bool russian_text = random.unit() < 0.6;
    std::string content;
    if (is_long) {
      // Adds whole 20-word pieces, so the content reaches the byte limit and usually passes it a
      // little.
      while (content.size() < options_.long_message_bytes) {
        if (!content.empty()) content += ' ';
        content += drawer.text(random, 20, russian_text);
      }
    } else {
      // Log-normal length: a normal draw of 0 gives the median. With a median of 40 and a sigma of
      // 1, a draw of 1 gives 40 * e, about 109 words.
      const double words = std::exp(mu + options_.length_sigma * random.normal());
      content =
          drawer.text(random, std::clamp<std::size_t>(std::lround(words), 1, 2000), russian_text);
    }
    const bool assistant = i % 2 == 1;
    if (assistant && random.unit() < 0.1)
      content = "<think>" + drawer.text(random, 12, russian_text) + "</think>\n" + content;
    // added_blocks_ is still empty while reach_index_rows() measures the chats. The seed must
    // match the one used there, and the paragraphs draw nothing from `random`, so the later
    // messages stay as they were counted.
    if (is_long && i < added_blocks_.size())
      add_blocks(content, drawer, mix(options_.seed, kAddedBlockStream + i), added_blocks_[i]);
    time += 1000 + static_cast<std::int64_t>(random.below(60'000));
    chat.messages.push_back(boost::json::object{
        {"id", fmt::format("{}-m{}", chat.chat_id, i)},
        {"role", assistant ? "assistant" : "user"},
        {"timestamp", time},
        {"content", std::move(content)},
    });
  }
  return chat;
}

void ChatFixture::reach_index_rows() {
  if (options_.index_rows == 0 || !options_.count_index_rows) return;
  const auto& count = options_.count_index_rows;
  std::size_t total = 0;
  for (std::size_t i = 0; i < options_.chats; ++i)
    for (const auto& message : chat(i).messages) total += count(message);
  FixtureChat long_chat;
  std::vector<std::size_t> long_counts;
  if (options_.long_chat_messages > 0) {
    long_chat = chat(long_chat_index());
    for (const auto& message : long_chat.messages) {
      long_counts.push_back(count(message));
      total += long_counts.back();
    }
  }
  // Text can be added but not taken away, so a surplus cannot be corrected.
  if (total > options_.index_rows)
    throw std::runtime_error(
        fmt::format("the chat fixture makes {} index rows, more than the {} asked for", total,
                    options_.index_rows));
  const std::size_t missing = options_.index_rows - total;
  if (missing == 0) return;
  if (long_counts.empty())
    throw std::runtime_error("the chat fixture has no long chat to lengthen");

  const Drawer drawer{russian_, english_, zipf_cdf_, options_.yo_share};
  const std::size_t n = long_counts.size();
  added_blocks_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Shares the missing rows evenly, with the remainder going to the first messages: 10 rows over
    // 4 messages become 3, 3, 2 and 2.
    const std::size_t want = long_counts[i] + missing / n + (i < missing % n ? 1 : 0);
    auto& object = long_chat.messages[i].as_object();
    const std::string original(object["content"].as_string());
    std::size_t have = long_counts[i];
    // Adds one paragraph per pass, rebuilding from the original text because add_blocks writes all
    // of them from the first. The count must grow with the text, or the loop would not end.
    while (have < want) {
      std::string content = original;
      add_blocks(content, drawer, mix(options_.seed, kAddedBlockStream + i), ++added_blocks_[i]);
      object["content"] = content;
      have = count(long_chat.messages[i]);
    }
    // A single paragraph can add several rows and jump past the target; the constructor then
    // throws instead of giving a fixture with the wrong total.
    if (have != want)
      throw std::runtime_error(
          fmt::format("long-chat message {} went from {} to {} index rows, past the {} wanted", i,
                      long_counts[i], have, want));
  }
}

}  // namespace zendrik::fixture
