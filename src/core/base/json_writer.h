// The one place that writes result records as JSON: compact, members in the order the record
// declares them, UTF-8 written as is (only what JSON requires is escaped). Invalid UTF-8 is
// replaced by U+FFFD so the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumenote::json {

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(bool flag);
  Writer& value(std::int64_t number);
  Writer& value(std::uint64_t number);
  Writer& value(int number) { return value(static_cast<std::int64_t>(number)); }
  Writer& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
  Writer& null();
  // A value that is already valid JSON, such as a base64 string written by the caller.
  Writer& raw(std::string_view json);

  // Reserve room ahead of a large member (a base64 payload of several megabytes).
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  [[nodiscard]] const std::string& str() const& noexcept { return out_; }
  [[nodiscard]] std::string take() && noexcept { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

// Appends `text` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view text);

// Each result record provides `void write_json(json::Writer&, const Record&)`.
template <class Record>
[[nodiscard]] std::string to_json(const Record& record) {
  Writer writer;
  write_json(writer, record);
  return std::move(writer).take();
}

}  // namespace lumenote::json
