/*
 * Picks the embedded page for the shell's own addresses, writes the failure page, and reduces what
 * a page wants opened or saved outside the window to a form that can be passed on. Addresses are
 * parsed first and judged by their parts. Text from outside is escaped for the place it lands in:
 * HTML, script, or a mail address.
 */
#include "core/shell/pages.h"

#include "core/base/ascii.h"
#include "core/base/html_escape.h"
#include "core/base/js_escape.h"
#include "core/url/percent_encode.h"
#include "core/url/url.h"

namespace lumenote::shell {
const config::EmbeddedPage* own_scheme_page(const config::ShellConfig& config,
                                            std::string_view address) {
  const auto url = url::parse(address);
  if (!url || url->scheme() != config.own_schemes.page_scheme ||
      url->hostname() != config.own_schemes.page_host || config.pages.empty()) {
    // The empty list is ruled out here because front() below needs an entry. The pointer returned
    // refers into `config`, which must outlive its use.
    return nullptr;
  }
  return &config.pages.front();
}

bool is_own_origin(const config::ShellConfig& config, std::string_view origin) {
  // Non-special schemes have opaque origins, which WebKit sends as "null" or as scheme://host.
  return origin == config.own_schemes.page_scheme + "://" + config.own_schemes.page_host;
}

std::string load_failed_page(std::string_view product_name, std::string_view failed_address,
                             std::string_view reason, FailureKind kind) {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + html::escape(product_name) + "</title>\n<style>\n";
  html += "body{font-family:sans-serif;display:flex;align-items:center;justify-content:center;"
          "height:100vh;margin:0;background:#f6f8f4;color:#2b3a2e}\n"
          "main{max-width:30em;text-align:center}\nh1{font-size:1.4em}\n"
          "p.reason{color:#6b7a6e;font-size:.9em;word-break:break-all}\n"
          "button{font-size:1em;padding:.5em 1.6em;border:0;border-radius:6px;background:#3c9a5a;"
          "color:#fff;cursor:pointer}\n</style>\n</head>\n<body>\n<main>\n";
  // The two texts promise different behaviour: no further automatic reload after repeated stops,
  // automatic reconnection otherwise. They must stay in step with what the window does for each
  // kind.
  if (kind == FailureKind::stopped) {
    html += "<h1>" + html::escape(product_name) + "的页面意外停止了</h1>\n";
    html += "<p>页面接连意外停止，已不再自动重新加载。可以点击重试再次打开。</p>\n";
  } else {
    html += "<h1>无法连接到" + html::escape(product_name) + "</h1>\n";
    html += "<p>请检查网络连接后重试。网络恢复后会自动重新连接。</p>\n";
  }
  html += "<p class=\"reason\">" + html::escape(reason) + "</p>\n";
  html += "<button id=\"retry\" type=\"button\">重试</button>\n</main>\n<script>\n";
  // Inside the script the address needs a JavaScript literal, not HTML escaping; no quotes are
  // added here. replace() keeps the failure page out of the history, so Back does not return to
  // it.
  html += "document.getElementById('retry').addEventListener('click',function(){"
          "location.replace(" + js::string_literal(failed_address) + ");});\n";
  html += "</script>\n</body>\n</html>\n";
  return html;
}

namespace {

// Percent-encodes every byte but ASCII letters, digits and those in `kept`.
void append_mail_encoded(std::string& out, std::string_view text, std::string_view kept) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // A plain char may be negative, which would break the table index below. The two bytes of "é"
    // in UTF-8 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

std::optional<std::string> mail_client_address(const url::Url& url) {
  std::string out = "mailto:";
  // Decoding first avoids encoding a "%" twice. Since "?" and "&" are not in the kept set,
  // "a%3Fcc=b" comes out with its "%3F" intact and cannot open a header.
  append_mail_encoded(out, url::percent_decode(url.pathname()), "@.,-_+~!$'*=");
  std::optional<std::string> subject;
  std::optional<std::string> body;
  auto query = url.search();
  if (!query.empty()) query.remove_prefix(1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto field = query.substr(0, amp);
    // `query` moves on before the field is examined, so each pass shortens it and the loop ends.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = field.find('=');
    const auto name = url::percent_decode(field.substr(0, equals));
    const auto value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    auto* slot = ascii::iequal(name, "subject") ? &subject : ascii::iequal(name, "body") ? &body : nullptr;
    // The first subject and the first body win, and other names have no slot. An empty value still
    // fills its slot, so "subject=" is written out again.
    if (slot != nullptr && !*slot) *slot = url::percent_decode(value);
  }
  char separator = '?';
  for (const auto& [name, value] : {std::pair{"subject", &subject}, std::pair{"body", &body}}) {
    if (!*value) continue;
    out += separator;
    out += name;
    out += '=';
    append_mail_encoded(out, **value, ".-_~");
    separator = '&';
  }
  return out;
}

}  // namespace

std::optional<std::string> external_address(std::string_view address) {
  const auto url = url::parse(address);
  if (!url) return std::nullopt;
  if (url->scheme() == "https" || url->scheme() == "http") return std::string(url->href());
  if (url->scheme() == "mailto") return mail_client_address(*url);
  return std::nullopt;
}

std::string download_file_name(std::string_view suggested) {
  // Both separators count, whatever system the name came from: "../a\b.pdf" gives "b.pdf".
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (const char c : suggested) {
    // The cast keeps bytes from 0x80 up, so UTF-8 names survive where char is signed.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  // Tested after the control characters are gone, since removing one can leave just "..". A name
  // ending in a slash is empty by now.
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

}  // namespace lumenote::shell
