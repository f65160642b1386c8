/*
 * Points gettext at the catalogs beside the program, then looks texts up there.
 */
#include "core/base/translate.h"

#include <libintl.h>

#include <clocale>

namespace lumenote::i18n {

std::string locale_folder(std::string_view executable) {
  // "/opt/x/bin/app" gives "/opt/x/bin/../share/locale"; a bare "app" has no slash and gives
  // "./../share/locale".
  const auto slash = executable.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view(".") : executable.substr(0, slash));
  return folder + "/../share/locale";
}

void start(std::string_view executable) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(kDomain, locale_folder(executable).c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* tr(const char* english) noexcept { return dgettext(kDomain, english); }

}  // namespace lumenote::i18n
