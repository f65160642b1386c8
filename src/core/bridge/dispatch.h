// The program's command handler: `desktop_runtime_info`, `read_dropped_image` and
// `extract_xiaohongshu_note`. Other names are left to the bridge, which answers
// "Command {} not found".
#pragma once

#include <string>
#include <string_view>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/bridge/command_call.h"
#include "core/bridge/shared_state.h"
#include "core/bridge/task_runtime.h"

namespace lumenote::bridge {

struct DesktopRuntimeInfo {
  bool desktop = true;
  std::string version;
};
void write_json(json::Writer& writer, const DesktopRuntimeInfo& info);

// A command body's answer: the result record as JSON text, or the one failure message.
using CommandOutcome = Result<std::string>;

// Reads the note behind a pasted share text. Runs on a task thread; may block on the network.
class NoteExtractor {
 public:
  virtual ~NoteExtractor() = default;
  [[nodiscard]] virtual CommandOutcome extract(std::string_view input) = 0;
};

// Reads an image the user just dropped on the window; takes what it needs (the drop
// authorization) from the shared state. Runs inside the handler call.
class DroppedImageReader {
 public:
  virtual ~DroppedImageReader() = default;
  [[nodiscard]] virtual CommandOutcome read(std::string_view path, const SharedState& state) = 0;
};

struct CommandContext {
  std::string version;  // the build's version text
  const SharedState* state = nullptr;
  TaskSpawner* tasks = nullptr;
  // Shared so a detached task can keep the body alive past the handler call.
  std::shared_ptr<NoteExtractor> notes;
  std::shared_ptr<DroppedImageReader> images;
};

// Bodies for contexts that do not serve a command (tests and benchmarks of other commands):
// they fail with a clear message instead of pretending to work.
[[nodiscard]] std::shared_ptr<NoteExtractor> unavailable_note_extractor();
[[nodiscard]] std::shared_ptr<DroppedImageReader> unavailable_dropped_image_reader();

// Handles `call` and returns true, or leaves it untouched (still unsettled) and returns false.
[[nodiscard]] bool dispatch_command(CommandCall& call, const CommandContext& context);

}  // namespace lumenote::bridge
