#include "core/bridge/resource_table.h"

namespace lumenote::bridge {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  const std::lock_guard lock(mutex_);
  // Handles are never reused within a table's life, so a stale handle cannot reach a newer
  // resource.
  const ResourceId id = next_id_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
  const std::lock_guard lock(mutex_);
  const auto found = resources_.find(id);
  return found == resources_.end() ? nullptr : found->second;
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
  std::shared_ptr<Resource> taken;
  {
    const std::lock_guard lock(mutex_);
    const auto found = resources_.find(id);
    if (found == resources_.end()) return nullptr;
    taken = std::move(found->second);
    resources_.erase(found);
  }
  return taken;  // released outside the lock
}

void ResourceTable::clear() {
  std::map<ResourceId, std::shared_ptr<Resource>> released;
  {
    const std::lock_guard lock(mutex_);
    released.swap(resources_);
  }
}

std::size_t ResourceTable::size() const {
  const std::lock_guard lock(mutex_);
  return resources_.size();
}

}  // namespace lumenote::bridge
