// Things the shell holds for a page by numeric handle: open files, images, menus, update
// records. One table per web view, dropped with it. The lock is held only for one lookup,
// insertion or removal, never while a resource is used.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumenote::bridge {

class Resource {
 public:
  virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  // The resource under `id` if it has type T; null when there is none or it is another kind.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get(ResourceId id) const {
    return std::dynamic_pointer_cast<T>(find(id));
  }

  // Removes and returns the resource (null when there was none).
  std::shared_ptr<Resource> take(ResourceId id);
  void clear();
  [[nodiscard]] std::size_t size() const;

 private:
  [[nodiscard]] std::shared_ptr<Resource> find(ResourceId id) const;
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
  ResourceId next_id_ = 1;
};

}  // namespace lumenote::bridge
