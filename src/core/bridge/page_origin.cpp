/*
 * Decides whether a calling document counts as one of the shell's own pages or as remote, and
 * lists where the bridge scripts may be injected. A call is judged by judge_caller, which first
 * compares the document with the committed address and then hands it to classify_page. Both work
 * on parsed addresses, and nothing is kept between calls.
 */
#include "core/bridge/page_origin.h"

#include <algorithm>

#include "core/url/url.h"

namespace lumenote::bridge {

PageOrigin classify_page(std::string_view current_address, const OwnSchemes& own) {
  const auto url = url::parse(current_address);
  if (url) {
    const auto scheme = url->scheme();
    if (scheme == own.page_scheme && url->hostname() == own.page_host) {
      return PageOrigin::own_page(std::string(current_address));
    }
    if (std::find(own.other_schemes.begin(), own.other_schemes.end(), scheme) !=
        own.other_schemes.end()) {
      return PageOrigin::own_page(std::string(current_address));
    }
    if (!own.development_origin.empty() && url->origin() == own.development_origin) {
      return PageOrigin::own_page(std::string(current_address));
    }
  }
  // Reached by an address that does not parse as well as by one that matches nothing, so doubt
  // ends in remote.
  return PageOrigin::remote_page(std::string(current_address));
}

std::vector<std::string> bridge_script_patterns(const OwnSchemes& own,
                                                std::string_view service_origin) {
  std::vector<std::string> patterns;
  const auto add_origin = [&patterns](std::string_view origin) {
    const auto url = url::parse(origin);
    // The web view's patterns match the scheme and the host name, never a port.
    if (url) patterns.push_back(std::string(url->scheme()) + "://" + std::string(url->hostname()) + "/*");
  };
  patterns.push_back(own.page_scheme + "://" + own.page_host + "/*");
  // The host is a wildcard because classify_page accepts these schemes with any host.
  for (const auto& scheme : own.other_schemes) patterns.push_back(scheme + "://*/*");
  add_origin(service_origin);
  if (!own.development_origin.empty()) add_origin(own.development_origin);
  return patterns;
}

std::optional<PageOrigin> judge_caller(std::string_view document_address,
                                       std::string_view committed_address,
                                       const OwnSchemes& own) {
  const auto document = url::parse(document_address);
  const auto committed = url::parse(committed_address);
  // Paths are not compared, so they may differ; ports 8080 and 8081 on one host give nullopt.
  if (!document || !committed || document->scheme() != committed->scheme() ||
      document->hostname() != committed->hostname() || document->port() != committed->port()) {
    return std::nullopt;
  }
  return classify_page(document_address, own);
}

}  // namespace lumenote::bridge
