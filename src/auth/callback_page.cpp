/*
 * Builds a self-contained HTML page by joining a fixed head, a card and a fixed tail. The card's
 * colours, icon and heading come from one of two constant variants. The caller's message is the
 * only text not fixed at compile time, so it alone goes through escaping.
 */
#include "auth/callback_page.h"

namespace zendrik::auth {
namespace {

// The four views go into the markup unescaped, so they must already be valid HTML where they are
// inserted.
struct Variant {
  std::string_view circle_fill;
  std::string_view stroke;
  std::string_view icon;  // the path element inside the stroked group
  std::string_view heading;
};

constexpr Variant kSuccess{
    "rgba(76,183,130,0.14)", "#4CB782",
    R"(<path d="M15 24l6 6 12-14" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    kCallbackSuccessHeading};
constexpr Variant kFailure{
    "rgba(235,87,87,0.14)", "#EB5757",
    R"(<path d="M17 17l14 14M31 17L17 31" stroke-width="2.5" stroke-linecap="round"/>)",
    kCallbackFailureHeading};

constexpr std::string_view kHead =
    "<!doctype html>\n"
    "<html lang=\"ru\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Zendrik Desktop</title>\n"
    "<style>\n"
    ":root { color-scheme: dark; }\n"
    "* { box-sizing: border-box; }\n"
    "html, body { height: 100%; margin: 0; }\n"
    "body { display: flex; align-items: center; justify-content: center; background: #08090A; "
    "color: #F7F8F8; font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif; }\n"
    ".card { text-align: center; max-width: 320px; padding: 32px; }\n"
    "svg { width: 48px; height: 48px; margin: 0 auto 20px; display: block; }\n"
    "h1 { font-size: 17px; font-weight: 600; margin: 0 0 8px; }\n"
    "p { font-size: 13px; color: #8A8F98; margin: 0; line-height: 1.5; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"card\">\n";

// A browser may refuse to close a tab that no script opened; the page then simply stays, and the
// try block swallows an exception.
constexpr std::string_view kTail =
    "</div>\n"
    "<script>setTimeout(function () { try { window.close(); } catch (e) {} }, 1200);</script>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

std::string escape_callback_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  // Each input byte is looked at once, so entities written here are not escaped again: "a<b" gives
  // "a&lt;b", while "&lt;" in the input becomes "&amp;lt;". Multi-byte UTF-8 passes intact because
  // its bytes never equal an ASCII character.
  for (char c : message) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string oauth_callback_page_html(bool success, std::string_view message) {
  const Variant& v = success ? kSuccess : kFailure;
  std::string page(kHead);
  page += "<svg viewBox=\"0 0 48 48\" fill=\"none\"><circle cx=\"24\" cy=\"24\" r=\"24\" fill=\"";
  page += v.circle_fill;
  page += "\"/><g stroke=\"";
  page += v.stroke;
  page += "\">";
  page += v.icon;
  page += "</g></svg>\n<h1>";
  page += v.heading;
  page += "</h1>\n<p>";
  page += escape_callback_message(message);
  page += "</p>\n";
  page += kTail;
  return page;
}

}  // namespace zendrik::auth
