#include "core/base/shared_library.h"

#include <dlfcn.h>

namespace lumenote {

void* SharedLibrary::find(const char* symbol) {
  // RTLD_LOCAL: its symbols serve only the calls made through here, never another library's.
  std::call_once(opened_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
  return handle_ != nullptr ? ::dlsym(handle_, symbol) : nullptr;
}

}  // namespace lumenote
