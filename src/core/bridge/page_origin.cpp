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
  return PageOrigin::remote_page(std::string(current_address));
}

}  // namespace lumenote::bridge
