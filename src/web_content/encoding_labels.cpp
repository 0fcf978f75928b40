// The label table of the WHATWG Encoding Standard: every label a page or a
// server may give, the encoding it names and the converter that decodes it.
// GBK is decoded as gb18030, its superset, as the standard does.
#include "web_content/encoding_labels.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace zendrik::web_content {
namespace {
// Each constant holds an encoding's own name, its decoder and the name by which a conversion
// library knows it. The last string is empty where, as here, the decoder looks up no converter by
// name.
constexpr Encoding k_utf_8{"utf-8", Decoder::kUtf8, ""};
// The first and third strings can differ in spelling as well as case: the encoding is called
// ibm866, while ICU's name for the converter is ibm-866. Making them match would change either the
// encoding's name or the converter that is looked up.
constexpr Encoding k_ibm866{"ibm866", Decoder::kIcu, "ibm-866"};
constexpr Encoding k_iso_8859_2{"iso-8859-2", Decoder::kIcu, "ISO-8859-2"};
constexpr Encoding k_iso_8859_3{"iso-8859-3", Decoder::kIcu, "ISO-8859-3"};
constexpr Encoding k_iso_8859_4{"iso-8859-4", Decoder::kIcu, "ISO-8859-4"};
constexpr Encoding k_iso_8859_5{"iso-8859-5", Decoder::kIcu, "ISO-8859-5"};
// The labels iso-8859-6-e and iso-8859-6-i both end here, like plain arabic, so this encoding has
// a single entry whatever suffix a page gives. Hebrew below differs: its -i labels have an entry
// of their own.
constexpr Encoding k_iso_8859_6{"iso-8859-6", Decoder::kIcu, "ISO-8859-6"};
constexpr Encoding k_iso_8859_7{"iso-8859-7", Decoder::kIcu, "ISO-8859-7"};
// Takes the plain labels, the -e ones and "visual": Hebrew whose letters are stored in display
// order.
constexpr Encoding k_iso_8859_8{"iso-8859-8", Decoder::kIcu, "ISO-8859-8"};
// Uses the same converter as k_iso_8859_8, because the bytes stand for the same characters and
// only the order in which the letters are stored differs. It remains a separate object, so a
// caller can tell the two apart by name or by pointer.
constexpr Encoding k_iso_8859_8_i{"iso-8859-8-i", Decoder::kIcu, "ISO-8859-8"};
constexpr Encoding k_iso_8859_10{"iso-8859-10", Decoder::kIcu, "ISO-8859-10"};
constexpr Encoding k_iso_8859_13{"iso-8859-13", Decoder::kIcu, "ISO-8859-13"};
constexpr Encoding k_iso_8859_14{"iso-8859-14", Decoder::kIcu, "ISO-8859-14"};
constexpr Encoding k_iso_8859_15{"iso-8859-15", Decoder::kIcu, "ISO-8859-15"};
// The only entry that goes through iconv, so its converter string is one of iconv's names and not
// one of ICU's like its neighbours. The decoder and this string have to change together.
constexpr Encoding k_iso_8859_16{"iso-8859-16", Decoder::kIconv, "ISO-8859-16"};
constexpr Encoding k_koi8_r{"koi8-r", Decoder::kIcu, "KOI8-R"};
constexpr Encoding k_koi8_u{"koi8-u", Decoder::kIcu, "KOI8-U"};
constexpr Encoding k_macintosh{"macintosh", Decoder::kIcu, "macintosh"};
// Also serves the labels iso-8859-11 and tis-620, which have no entry of their own.
constexpr Encoding k_windows_874{"windows-874", Decoder::kIcu, "windows-874"};
constexpr Encoding k_windows_1250{"windows-1250", Decoder::kIcu, "windows-1250"};
constexpr Encoding k_windows_1251{"windows-1251", Decoder::kIcu, "windows-1251"};
// Labels that name Latin-1 or ASCII, such as iso-8859-1, latin1 and us-ascii, lead here. The
// difference shows in the bytes 0x80 to 0x9F: 0x93 becomes a left curly quotation mark, where
// strict ISO-8859-1 would give a control character.
constexpr Encoding k_windows_1252{"windows-1252", Decoder::kIcu, "windows-1252"};
constexpr Encoding k_windows_1253{"windows-1253", Decoder::kIcu, "windows-1253"};
// Stands in for iso-8859-9 and latin5 in the same way as windows-1252 does for Latin-1.
constexpr Encoding k_windows_1254{"windows-1254", Decoder::kIcu, "windows-1254"};
constexpr Encoding k_windows_1255{"windows-1255", Decoder::kIcu, "windows-1255"};
constexpr Encoding k_windows_1256{"windows-1256", Decoder::kIcu, "windows-1256"};
constexpr Encoding k_windows_1257{"windows-1257", Decoder::kIcu, "windows-1257"};
constexpr Encoding k_windows_1258{"windows-1258", Decoder::kIcu, "windows-1258"};
constexpr Encoding k_x_mac_cyrillic{"x-mac-cyrillic", Decoder::kIcu, "x-mac-cyrillic"};
// Shares decoder and converter with k_gb18030 but keeps its own name: a page labelled gb2312 is
// reported as gbk although its bytes go through the wider decoder.
constexpr Encoding k_gbk{"gbk", Decoder::kGb18030, "gb18030"};
constexpr Encoding k_gb18030{"gb18030", Decoder::kGb18030, "gb18030"};
constexpr Encoding k_big5{"big5", Decoder::kIcu, "Big5"};
constexpr Encoding k_euc_jp{"euc-jp", Decoder::kIcu, "EUC-JP"};
constexpr Encoding k_iso_2022_jp{"iso-2022-jp", Decoder::kIcu, "ISO-2022-JP"};
// Several vendor spellings meet here, among them windows-31j, ms932 and x-sjis, so all of them
// decode alike.
constexpr Encoding k_shift_jis{"shift_jis", Decoder::kIcu, "Shift_JIS"};
constexpr Encoding k_euc_kr{"euc-kr", Decoder::kIcu, "EUC-KR"};
// Labels such as iso-2022-kr, hz-gb-2312 and iso-2022-cn lead here. They are known labels, so the
// lookup returns this entry and not null, yet their bytes are never converted. A non-null result
// therefore does not mean that the page's text will be kept.
constexpr Encoding k_replacement{"replacement", Decoder::kReplacement, ""};
constexpr Encoding k_utf_16be{"utf-16be", Decoder::kIcu, "UTF-16BE"};
// A label that gives no byte order, such as utf-16, ucs-2 or unicode, means little-endian: the
// bytes 41 00 read as the letter A. Big-endian is chosen only by utf-16be and unicodefffe.
constexpr Encoding k_utf_16le{"utf-16le", Decoder::kIcu, "UTF-16LE"};
// Needs no converter name, since the mapping is plain arithmetic: byte 0x80 becomes U+F780, which
// is the byte plus 0xF700, and bytes below 0x80 stay ASCII.
constexpr Encoding k_x_user_defined{"x-user-defined", Decoder::kUserDefined, ""};

// Sorted by label, for a binary search.
constexpr std::array<EncodingLabel, 228> kLabels{{
    {"866", &k_ibm866},
    {"ansi_x3.4-1968", &k_windows_1252},
    {"arabic", &k_iso_8859_6},
    {"ascii", &k_windows_1252},
    {"asmo-708", &k_iso_8859_6},
    {"big5", &k_big5},
    {"big5-hkscs", &k_big5},
    {"chinese", &k_gbk},
    {"cn-big5", &k_big5},
    {"cp1250", &k_windows_1250},
    {"cp1251", &k_windows_1251},
    {"cp1252", &k_windows_1252},
    {"cp1253", &k_windows_1253},
    {"cp1254", &k_windows_1254},
    {"cp1255", &k_windows_1255},
    {"cp1256", &k_windows_1256},
    {"cp1257", &k_windows_1257},
    {"cp1258", &k_windows_1258},
    {"cp819", &k_windows_1252},
    {"cp866", &k_ibm866},
    {"csbig5", &k_big5},
    {"cseuckr", &k_euc_kr},
    {"cseucpkdfmtjapanese", &k_euc_jp},
    {"csgb2312", &k_gbk},
    {"csibm866", &k_ibm866},
    {"csiso2022jp", &k_iso_2022_jp},
    {"csiso2022kr", &k_replacement},
    {"csiso58gb231280", &k_gbk},
    {"csiso88596e", &k_iso_8859_6},
    {"csiso88596i", &k_iso_8859_6},
    {"csiso88598e", &k_iso_8859_8},
    {"csiso88598i", &k_iso_8859_8_i},
    {"csisolatin1", &k_windows_1252},
    {"csisolatin2", &k_iso_8859_2},
    {"csisolatin3", &k_iso_8859_3},
    {"csisolatin4", &k_iso_8859_4},
    {"csisolatin5", &k_windows_1254},
    {"csisolatin6", &k_iso_8859_10},
    {"csisolatin9", &k_iso_8859_15},
    {"csisolatinarabic", &k_iso_8859_6},
    {"csisolatincyrillic", &k_iso_8859_5},
    {"csisolatingreek", &k_iso_8859_7},
    {"csisolatinhebrew", &k_iso_8859_8},
    {"cskoi8r", &k_koi8_r},
    {"csksc56011987", &k_euc_kr},
    {"csmacintosh", &k_macintosh},
    {"csshiftjis", &k_shift_jis},
    {"csunicode", &k_utf_16le},
    {"cyrillic", &k_iso_8859_5},
    {"dos-874", &k_windows_874},
    {"ecma-114", &k_iso_8859_6},
    {"ecma-118", &k_iso_8859_7},
    {"elot_928", &k_iso_8859_7},
    {"euc-jp", &k_euc_jp},
    {"euc-kr", &k_euc_kr},
    {"gb18030", &k_gb18030},
    {"gb2312", &k_gbk},
    {"gb_2312", &k_gbk},
    {"gb_2312-80", &k_gbk},
    {"gbk", &k_gbk},
    {"greek", &k_iso_8859_7},
    {"greek8", &k_iso_8859_7},
    {"hebrew", &k_iso_8859_8},
    {"hz-gb-2312", &k_replacement},
    {"ibm819", &k_windows_1252},
    {"ibm866", &k_ibm866},
    {"iso-10646-ucs-2", &k_utf_16le},
    {"iso-2022-cn", &k_replacement},
    {"iso-2022-cn-ext", &k_replacement},
    {"iso-2022-jp", &k_iso_2022_jp},
    {"iso-2022-kr", &k_replacement},
    {"iso-8859-1", &k_windows_1252},
    {"iso-8859-10", &k_iso_8859_10},
    {"iso-8859-11", &k_windows_874},
    {"iso-8859-13", &k_iso_8859_13},
    {"iso-8859-14", &k_iso_8859_14},
    {"iso-8859-15", &k_iso_8859_15},
    {"iso-8859-16", &k_iso_8859_16},
    {"iso-8859-2", &k_iso_8859_2},
    {"iso-8859-3", &k_iso_8859_3},
    {"iso-8859-4", &k_iso_8859_4},
    {"iso-8859-5", &k_iso_8859_5},
    {"iso-8859-6", &k_iso_8859_6},
    {"iso-8859-6-e", &k_iso_8859_6},
    {"iso-8859-6-i", &k_iso_8859_6},
    {"iso-8859-7", &k_iso_8859_7},
    {"iso-8859-8", &k_iso_8859_8},
    {"iso-8859-8-e", &k_iso_8859_8},
    {"iso-8859-8-i", &k_iso_8859_8_i},
    {"iso-8859-9", &k_windows_1254},
    {"iso-ir-100", &k_windows_1252},
    {"iso-ir-101", &k_iso_8859_2},
    {"iso-ir-109", &k_iso_8859_3},
    {"iso-ir-110", &k_iso_8859_4},
    {"iso-ir-126", &k_iso_8859_7},
    {"iso-ir-127", &k_iso_8859_6},
    {"iso-ir-138", &k_iso_8859_8},
    {"iso-ir-144", &k_iso_8859_5},
    {"iso-ir-148", &k_windows_1254},
    {"iso-ir-149", &k_euc_kr},
    {"iso-ir-157", &k_iso_8859_10},
    {"iso-ir-58", &k_gbk},
    {"iso8859-1", &k_windows_1252},
    {"iso8859-10", &k_iso_8859_10},
    {"iso8859-11", &k_windows_874},
    {"iso8859-13", &k_iso_8859_13},
    {"iso8859-14", &k_iso_8859_14},
    {"iso8859-15", &k_iso_8859_15},
    {"iso8859-2", &k_iso_8859_2},
    {"iso8859-3", &k_iso_8859_3},
    {"iso8859-4", &k_iso_8859_4},
    {"iso8859-5", &k_iso_8859_5},
    {"iso8859-6", &k_iso_8859_6},
    {"iso8859-7", &k_iso_8859_7},
    {"iso8859-8", &k_iso_8859_8},
    {"iso8859-9", &k_windows_1254},
    {"iso88591", &k_windows_1252},
    {"iso885910", &k_iso_8859_10},
    {"iso885911", &k_windows_874},
    {"iso885913", &k_iso_8859_13},
    {"iso885914", &k_iso_8859_14},
    {"iso885915", &k_iso_8859_15},
    {"iso88592", &k_iso_8859_2},
    {"iso88593", &k_iso_8859_3},
    {"iso88594", &k_iso_8859_4},
    {"iso88595", &k_iso_8859_5},
    {"iso88596", &k_iso_8859_6},
    {"iso88597", &k_iso_8859_7},
    {"iso88598", &k_iso_8859_8},
    {"iso88599", &k_windows_1254},
    {"iso_8859-1", &k_windows_1252},
    {"iso_8859-15", &k_iso_8859_15},
    {"iso_8859-1:1987", &k_windows_1252},
    {"iso_8859-2", &k_iso_8859_2},
    {"iso_8859-2:1987", &k_iso_8859_2},
    {"iso_8859-3", &k_iso_8859_3},
    {"iso_8859-3:1988", &k_iso_8859_3},
    {"iso_8859-4", &k_iso_8859_4},
    {"iso_8859-4:1988", &k_iso_8859_4},
    {"iso_8859-5", &k_iso_8859_5},
    {"iso_8859-5:1988", &k_iso_8859_5},
    {"iso_8859-6", &k_iso_8859_6},
    {"iso_8859-6:1987", &k_iso_8859_6},
    {"iso_8859-7", &k_iso_8859_7},
    {"iso_8859-7:1987", &k_iso_8859_7},
    {"iso_8859-8", &k_iso_8859_8},
    {"iso_8859-8:1988", &k_iso_8859_8},
    {"iso_8859-9", &k_windows_1254},
    {"iso_8859-9:1989", &k_windows_1254},
    {"koi", &k_koi8_r},
    {"koi8", &k_koi8_r},
    {"koi8-r", &k_koi8_r},
    {"koi8-ru", &k_koi8_u},
    {"koi8-u", &k_koi8_u},
    {"koi8_r", &k_koi8_r},
    {"korean", &k_euc_kr},
    {"ks_c_5601-1987", &k_euc_kr},
    {"ks_c_5601-1989", &k_euc_kr},
    {"ksc5601", &k_euc_kr},
    {"ksc_5601", &k_euc_kr},
    {"l1", &k_windows_1252},
    {"l2", &k_iso_8859_2},
    {"l3", &k_iso_8859_3},
    {"l4", &k_iso_8859_4},
    {"l5", &k_windows_1254},
    {"l6", &k_iso_8859_10},
    {"l9", &k_iso_8859_15},
    {"latin1", &k_windows_1252},
    {"latin2", &k_iso_8859_2},
    {"latin3", &k_iso_8859_3},
    {"latin4", &k_iso_8859_4},
    {"latin5", &k_windows_1254},
    {"latin6", &k_iso_8859_10},
    {"logical", &k_iso_8859_8_i},
    {"mac", &k_macintosh},
    {"macintosh", &k_macintosh},
    {"ms932", &k_shift_jis},
    {"ms_kanji", &k_shift_jis},
    {"replacement", &k_replacement},
    {"shift-jis", &k_shift_jis},
    {"shift_jis", &k_shift_jis},
    {"sjis", &k_shift_jis},
    {"sun_eu_greek", &k_iso_8859_7},
    {"tis-620", &k_windows_874},
    {"ucs-2", &k_utf_16le},
    {"unicode", &k_utf_16le},
    {"unicode-1-1-utf-8", &k_utf_8},
    {"unicode11utf8", &k_utf_8},
    {"unicode20utf8", &k_utf_8},
    {"unicodefeff", &k_utf_16le},
    {"unicodefffe", &k_utf_16be},
    {"us-ascii", &k_windows_1252},
    {"utf-16", &k_utf_16le},
    {"utf-16be", &k_utf_16be},
    {"utf-16le", &k_utf_16le},
    {"utf-8", &k_utf_8},
    {"utf8", &k_utf_8},
    {"visual", &k_iso_8859_8},
    {"windows-1250", &k_windows_1250},
    {"windows-1251", &k_windows_1251},
    {"windows-1252", &k_windows_1252},
    {"windows-1253", &k_windows_1253},
    {"windows-1254", &k_windows_1254},
    {"windows-1255", &k_windows_1255},
    {"windows-1256", &k_windows_1256},
    {"windows-1257", &k_windows_1257},
    {"windows-1258", &k_windows_1258},
    {"windows-31j", &k_shift_jis},
    {"windows-874", &k_windows_874},
    {"windows-949", &k_euc_kr},
    {"x-cp1250", &k_windows_1250},
    {"x-cp1251", &k_windows_1251},
    {"x-cp1252", &k_windows_1252},
    {"x-cp1253", &k_windows_1253},
    {"x-cp1254", &k_windows_1254},
    {"x-cp1255", &k_windows_1255},
    {"x-cp1256", &k_windows_1256},
    {"x-cp1257", &k_windows_1257},
    {"x-cp1258", &k_windows_1258},
    {"x-euc-jp", &k_euc_jp},
    {"x-gbk", &k_gbk},
    {"x-mac-cyrillic", &k_x_mac_cyrillic},
    {"x-mac-roman", &k_macintosh},
    {"x-mac-ukrainian", &k_x_mac_cyrillic},
    {"x-sjis", &k_shift_jis},
    {"x-unicode20utf8", &k_utf_8},
    {"x-user-defined", &k_x_user_defined},
    {"x-x-big5", &k_big5},
}};

// The five characters the standard counts as ASCII white space. Vertical tab is not among them, so
// a label with one at its edge is not trimmed and finds no entry.
constexpr bool is_label_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and a
// caller has nothing to release. Its entries come in the byte order of their labels.
std::span<const EncodingLabel> encoding_labels() {
  return kLabels;
}

// Trims the view at both ends, lower-cases what is left and searches the sorted table. For
// example, " UTF8\n" is trimmed to "UTF8", becomes "utf8" and yields k_utf_8. An empty or
// all-blank label ends as an empty key, which equals no entry, so the result is null.
const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && is_label_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_label_space(label.back())) label.remove_suffix(1);
  // The table holds lower-case labels only, so the key must be lowered before the search. Blanks
  // inside a label are kept, and "utf 8" is therefore unknown.
  const std::string key = platform::ascii_lower(label);
  // The search is right only while the table is in byte order, where '-' comes before digits,
  // digits before ':', and '_' before lower-case letters; hence iso_8859-15 stands before
  // iso_8859-1:1987. A new label must go in at its place and the array's size must grow with it; a
  // size larger than the list would leave empty labels at the end and break the order.
  const auto found = std::lower_bound(
      kLabels.begin(), kLabels.end(), key,
      [](const EncodingLabel& entry, const std::string& wanted) { return entry.label < wanted; });
  // lower_bound gives the first entry not below the key, which need not be the key itself: "utf-7"
  // lands on "utf-8" and would be taken for it without the comparison. The test for the end comes
  // first because a key beyond the last label has no entry to read.
  if (found == kLabels.end() || found->label != key) return nullptr;
  // The pointer refers to one of the constants above and never dangles. Aliases share one object,
  // so "latin1" and "cp1252" return equal pointers and encodings can be compared by address.
  return found->encoding;
}

// Returns the very object the table points to, so its address equals the result of looking up
// "utf-8".
const Encoding& utf8_encoding() {
  return k_utf_8;
}
// The same object that the label "utf-16" yields.
const Encoding& utf16le_encoding() {
  return k_utf_16le;
}
const Encoding& utf16be_encoding() {
  return k_utf_16be;
}
// Also what a lookup of "iso-8859-1" gives, so the two can be compared by address.
const Encoding& windows1252_encoding() {
  return k_windows_1252;
}

}  // namespace zendrik::web_content
