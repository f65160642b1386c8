#include "core/shell/pages.h"

#include "core/base/html_escape.h"
#include "core/base/js_escape.h"
#include "core/url/url.h"

namespace lumenote::shell {
const config::EmbeddedPage* own_scheme_page(const config::ShellConfig& config,
                                            std::string_view address) {
  const auto url = url::parse(address);
  if (!url || url->scheme() != config.own_schemes.page_scheme ||
      url->hostname() != config.own_schemes.page_host || config.pages.empty()) {
    return nullptr;
  }
  return &config.pages.front();
}

bool is_own_origin(const config::ShellConfig& config, std::string_view origin) {
  // Non-special schemes have opaque origins, which WebKit sends as "null" or as scheme://host.
  return origin == config.own_schemes.page_scheme + "://" + config.own_schemes.page_host;
}

std::string load_failed_page(std::string_view product_name, std::string_view failed_address,
                             std::string_view reason) {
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
  html += "<h1>无法连接到" + html::escape(product_name) + "</h1>\n";
  html += "<p>请检查网络连接后重试。</p>\n";
  html += "<p class=\"reason\">" + html::escape(reason) + "</p>\n";
  html += "<button id=\"retry\" type=\"button\">重试</button>\n</main>\n<script>\n";
  html += "document.getElementById('retry').addEventListener('click',function(){"
          "location.replace(" + js::string_literal(failed_address) + ");});\n";
  html += "</script>\n</body>\n</html>\n";
  return html;
}

bool opens_in_external_browser(std::string_view address) {
  const auto url = url::parse(address);
  return url && (url->scheme() == "https" || url->scheme() == "http" || url->scheme() == "mailto");
}

}  // namespace lumenote::shell
