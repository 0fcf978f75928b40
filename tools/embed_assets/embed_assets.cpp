// embed_assets: writes the embedded asset table of a folder as C++ sources.
//
//   embed_assets --input <folder> --output-dir <folder> --function <ns::name>
//                --files <n>
//
// Writes <n> files "assets_<i>.cpp" holding the stored bytes as string
// literals, and "assets_index.cpp" defining
// `const zendrik::shell::AssetTable& <ns::name>()`, sorted by path. Every
// file is stored as one brotli stream, except pictures, video and woff2
// fonts that are already compressed, which are stored raw. Each stored entry
// is decoded again and compared with the file; a mismatch fails the build.
//
// Literals use printable ASCII as it stands and 3-digit octal escapes for
// everything else, so no following character can extend an escape. Sizes
// are written into the table; nothing relies on a terminating NUL.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string path;  // "/"-prefixed URL path
  std::string stored;
  std::size_t size = 0;
  bool raw = false;
  std::size_t file = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "embed_assets: %s\n", what.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool stored_raw(const fs::path& p) {
  auto ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".mp4" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".woff2";
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024, '\0');
  std::size_t out_size = out.size();
  const int quality = bytes.size() > 4 * 1024 * 1024 ? 9 : 11;
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(out_size);
  return out;
}

bool decodes_to(const Asset& a, const std::string& original) {
  if (a.raw) return a.stored == original;
  std::string out(original.size() + 1, '\0');
  std::size_t decoded = out.size();
  const auto rc =
      BrotliDecoderDecompress(a.stored.size(), reinterpret_cast<const uint8_t*>(a.stored.data()),
                              &decoded, reinterpret_cast<uint8_t*>(out.data()));
  return rc == BROTLI_DECODER_RESULT_SUCCESS && decoded == original.size() &&
         out.compare(0, decoded, original) == 0;
}

// One C++ string literal, split into lines of adjacent literals.
void write_literal(std::ostream& out, std::string_view bytes) {
  std::size_t column = 0;
  out << '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (column >= 120) {
      out << "\"\n\"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << ch;
      column += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
      column += 4;
    }
  }
  out << '"';
}

std::vector<std::string> split_namespace(const std::string& qualified, std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = qualified.find("::", start)) != std::string::npos; start = pos + 2)
    parts.push_back(qualified.substr(start, pos - start));
  name = qualified.substr(start);
  return parts;
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input, output_dir;
  std::string function;
  std::size_t files = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--input")
      input = argv[i + 1];
    else if (flag == "--output-dir")
      output_dir = argv[i + 1];
    else if (flag == "--function")
      function = argv[i + 1];
    else if (flag == "--files")
      files = std::max<std::size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
    else
      die("unknown option " + std::string(flag));
  }
  if (input.empty() || output_dir.empty() || function.empty())
    die("usage: embed_assets --input <folder> --output-dir <folder> --function <ns::name> --files "
        "<n>");
  if (!fs::is_directory(input)) die("no such folder: " + input.string());

  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(input))
    if (entry.is_regular_file()) sources.push_back(entry.path());

  // Compressing at the highest quality is the slow part of a build's
  // interface step: the files are compressed side by side, one per core.
  std::vector<Asset> assets(sources.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) {
      const auto original = read_file(sources[i]);
      Asset& a = assets[i];
      a.path = "/" + fs::relative(sources[i], input).generic_string();
      a.size = original.size();
      a.raw = stored_raw(sources[i]);
      a.stored = a.raw ? original : compress(original);
      if (!decodes_to(a, original)) die("stored bytes of " + a.path + " do not decode to the file");
    }
  };
  const auto cores = std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < std::min<std::size_t>(cores, sources.size()); ++t)
    workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();
  std::sort(assets.begin(), assets.end(),
            [](const Asset& x, const Asset& y) { return x.path < y.path; });

  // Spread the entries over the files, largest first, onto the lightest file.
  std::vector<std::size_t> load(files, 0);
  std::vector<std::size_t> order(assets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return assets[x].stored.size() > assets[y].stored.size();
  });
  for (const auto i : order) {
    const auto f =
        static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    assets[i].file = f;
    load[f] += assets[i].stored.size() + 1;
  }

  std::string name;
  const auto namespaces = split_namespace(function, name);
  const std::string data_ns = "zendrik_embedded_" + name;
  fs::create_directories(output_dir);
  for (std::size_t f = 0; f < files; ++f) {
    std::ostringstream out;
    out << "// Generated by embed_assets; do not edit.\n"
        << "// NOLINTBEGIN\nnamespace " << data_ns << " {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      if (assets[i].file != f) continue;
      out << "extern const char asset_" << i << "[];\nconst char asset_" << i << "[] =\n";
      write_literal(out, assets[i].stored);
      out << ";\n";
    }
    out << "}  // namespace " << data_ns << "\n// NOLINTEND\n";
    write_file(output_dir / ("assets_" + std::to_string(f) + ".cpp"), out.str());
  }

  std::ostringstream index;
  index << "// Generated by embed_assets; do not edit.\n#include \"shell/asset_table.h\"\n\n"
        << "namespace " << data_ns << " {\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    index << "extern const char asset_" << i << "[];\n";
  index << "}  // namespace " << data_ns << "\n\n";
  for (const auto& ns : namespaces) index << "namespace " << ns << " {\n";
  index << "namespace {\nconst zendrik::shell::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& a = assets[i];
    index << "    {std::string_view(";
    write_literal(index, a.path);
    index << ", " << a.path.size() << "), " << data_ns << "::asset_" << i << ", " << a.stored.size()
          << ", " << a.size << ", " << (a.raw ? "true" : "false") << "},\n";
  }
  if (assets.empty()) index << "    {},\n";
  index << "};\n}  // namespace\n\n"
        << "const zendrik::shell::AssetTable& " << name << "() {\n"
        << "  static const zendrik::shell::AssetTable table(std::span<const "
           "zendrik::shell::AssetEntry>(kEntries, "
        << assets.size() << "));\n  return table;\n}\n";
  for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it)
    index << "}  // namespace " << *it << "\n";
  write_file(output_dir / "assets_index.cpp", index.str());
  std::printf("embed_assets: %zu files from %s\n", assets.size(), input.string().c_str());
  return 0;
}
