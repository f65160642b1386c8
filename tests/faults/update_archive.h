// Test support: update archives made on the spot, the way the publisher packs them (one
// top-level folder "app/", gzip-compressed tar).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumenote::testing {

namespace archive_detail {

struct WriteArchiveDeleter {
  void operator()(archive* a) const noexcept { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const noexcept { archive_entry_free(e); }
};

inline la_ssize_t append_bytes(archive*, void* client, const void* buffer, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace archive_detail

// The archive of the folder "app/" with `files` (name below it, contents).
inline std::vector<std::uint8_t> app_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::uint8_t> bytes;
  const std::unique_ptr<archive, archive_detail::WriteArchiveDeleter> writer(archive_write_new());
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  // No zero padding after the gzip stream: the archive ends where the data ends.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  archive_write_open(writer.get(), &bytes, nullptr, archive_detail::append_bytes, nullptr);
  const auto add = [&](const std::string& path, const std::string* data) {
    const std::unique_ptr<archive_entry, archive_detail::EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_filetype(entry.get(), data != nullptr ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(entry.get(), data != nullptr ? 0644 : 0755);
    archive_entry_set_mtime(entry.get(), 1'600'000'000, 0);
    if (data != nullptr) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data->size()));
    archive_write_header(writer.get(), entry.get());
    if (data != nullptr) archive_write_data(writer.get(), data->data(), data->size());
  };
  add("app/", nullptr);
  for (const auto& [name, data] : files) add("app/" + name, &data);
  archive_write_close(writer.get());
  return bytes;
}

}  // namespace lumenote::testing
