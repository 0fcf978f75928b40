// The decoders as a program, for decode_oracle.mjs to compare with Node's
// TextDecoder:
//   decode_probe labels          every label of the table: "label<TAB>encoding"
//   decode_probe decode LABEL    stdin's bytes decoded with LABEL's encoding
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "web_content/decode.h"

using namespace zendrik::web_content;

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "labels") {
    for (const auto& entry : encoding_labels())
      std::cout << entry.label << '\t' << entry.encoding->name << '\n';
    return 0;
  }
  if (mode == "decode" && argc > 2) {
    const Encoding* encoding = encoding_for_label(argv[2]);
    if (encoding == nullptr) return 2;
    const std::string bytes{std::istreambuf_iterator<char>(std::cin), {}};
    std::cout << decode_with(*encoding, bytes);
    return 0;
  }
  std::cerr << "usage: decode_probe labels | decode LABEL\n";
  return 2;
}
