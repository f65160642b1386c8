#include "core/bridge/dispatch.h"

#include "core/bridge/arguments.h"

namespace lumenote::bridge {
namespace {

constexpr std::string_view kDesktopRuntimeInfo = "desktop_runtime_info";
constexpr std::string_view kReadDroppedImage = "read_dropped_image";
constexpr std::string_view kExtractNote = "extract_xiaohongshu_note";

// Success text is passed on as the JSON value unchanged; an error becomes a quoted message string.
void settle(Responder& responder, CommandOutcome outcome) {
  if (outcome) {
    responder.resolve(std::move(outcome).value());
  } else {
    responder.reject(outcome.error());
  }
}

class UnavailableNotes final : public NoteExtractor {
 public:
  CommandOutcome extract(std::string_view) override {
    return fail("extract_xiaohongshu_note is not available in this build");
  }
};

class UnavailableImages final : public DroppedImageReader {
 public:
  CommandOutcome read(std::string_view, const SharedState&) override {
    return fail("read_dropped_image is not available in this build");
  }
};

}  // namespace

void write_json(json::Writer& writer, const DesktopRuntimeInfo& info) {
  writer.begin_object().key("desktop").value(info.desktop).key("version").value(info.version).end_object();
}

std::shared_ptr<NoteExtractor> unavailable_note_extractor() {
  return std::make_shared<UnavailableNotes>();
}

std::shared_ptr<DroppedImageReader> unavailable_dropped_image_reader() {
  return std::make_shared<UnavailableImages>();
}

// True means the call was taken over, even if it was rejected.
bool dispatch_command(CommandCall& call, const CommandContext& context) {
  if (call.name == kDesktopRuntimeInfo) {
    call.responder.resolve(json::to_json(DesktopRuntimeInfo{true, context.version}));
    return true;
  }
  if (call.name == kReadDroppedImage) {
    // An argument failure settles before the reader runs, so a recorded drop stays usable.
    auto path = read_string_argument(call, "path");
    if (!path) {
      call.responder.reject(path.error());
      return true;
    }
    settle(call.responder, context.images->read(*path, *context.state));
    return true;
  }
  if (call.name == kExtractNote) {
    // The task owns the call from here on; the handler returns without waiting.
    auto owned = std::make_shared<CommandCall>(std::move(call));
    // The task copies the `notes` pointer, so it does not depend on `context` staying alive. The
    // call is move-only, and sharing it keeps the lambda copyable. If the task is destroyed
    // without running, the responder's destructor still answers.
    context.tasks->spawn([owned, notes = context.notes] {
      auto input = read_string_argument(*owned, "input");
      if (!input) {
        owned->responder.reject(input.error());
        return;
      }
      settle(owned->responder, notes->extract(*input));
    });
    // `call` has been moved from by now, so the caller must not settle it.
    return true;
  }
  // Nothing was settled or moved, so the caller still owns the call and its answer.
  return false;
}

}  // namespace lumenote::bridge
