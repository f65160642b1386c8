/*
 * Registers the commands that pages call for application details, events, file writing, paths,
 * restart and resources, each group in a command table of its own. A handler reads its arguments,
 * returns the first error it meets, and otherwise acts and returns its result as JSON text. File
 * commands are queued on a worker and answer through the call's responder. An opened file is kept
 * among the resources of the calling web view, and later writes and the close find it there by its
 * number.
 */
#include "core/services/core_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/base/base64.h"
#include "core/base/unique_fd.h"
#include "core/bridge/page_channel.h"
#include "core/bridge/task_runtime.h"
#include "core/files/file_access.h"
#include "core/services/path_ops.h"

namespace lumenote::services {
namespace {

using bridge::ArgumentReader;
using bridge::CommandCall;
using bridge::json_null;
using bridge::json_text;

// Handlers return JSON text, not plain text, so a string result must pass through here for its
// quotes and escapes. Numbers and booleans are returned bare.
std::string json_string(std::string_view text) {
  std::string out;
  lumenote::json::append_quoted(out, text);
  return out;
}

// Reads errno, so call it straight after the failed operation, before another call can change it.
// Where the code was stored elsewhere, put it back into errno first, as file_failure does.
std::string system_error(std::string_view what, std::string_view path) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}

// Looks the view up by label at the time of the call. The result can be null when the view has
// gone, and callers must test it before touching its resources.
std::shared_ptr<bridge::WebViewState> caller_view(const bridge::WebViews& views,
                                                  const CommandCall& call) {
  return views.find(call.caller.webview_label);
}

Result<std::uint32_t> read_u32(const ArgumentReader& args, std::string_view key) {
  return args.unsigned32(key);
}

// The name is checked as the page sent it, before any prefix is added. A refused name is quoted as
// JSON in the message, so that blanks and control characters in it stay visible.
Result<std::string> read_event_name(const ArgumentReader& args) {
  auto event = args.string("event");
  if (!event) return fail(event.error());
  if (!is_valid_event_name(*event)) {
    return fail("invalid event name " + json_string(*event) +
                ": use letters, digits and \"-\", \"/\", \":\", \"_\"");
  }
  return event;
}

// {event, handler: Channel}, as "listen" and "register_listener" take them.
struct ListenArguments {
  // The name without the "app:" prefix; the application service adds that itself when it registers
  // the listener.
  std::string event;
  std::uint64_t channel = 0;
};

Result<ListenArguments> read_listen_arguments(const ArgumentReader& args) {
  auto event = read_event_name(args);
  if (!event) return fail(event.error());
  auto channel = bridge::read_channel_id(args, "handler");
  if (!channel) return fail(channel.error());
  return ListenArguments{std::move(event).value(), *channel};
}

// {event, <id_key>: u32}, as "unlisten" and "remove_listener" take them.
Result<std::pair<std::string, std::uint32_t>> read_listener_id(const ArgumentReader& args,
                                                               std::string_view id_key) {
  auto event = read_event_name(args);
  if (!event) return fail(event.error());
  auto id = read_u32(args, id_key);
  if (!id) return fail(id.error());
  return std::pair(std::move(event).value(), *id);
}

// ---------------------------------------------------------------------------------------------
class AppService final : public bridge::CommandTable {
 public:
  explicit AppService(const CoreServiceDeps& deps) : CommandTable("app") {
    // The identity texts are quoted once here and captured by value, so these handlers only hand
    // out a ready copy and never go back to the configuration.
    const auto& identity = deps.config->identity;
    on("version", [v = json_string(identity.version)](const CommandCall&) -> Result<std::string> { return v; });
    on("name", [v = json_string(identity.product_name)](const CommandCall&) -> Result<std::string> { return v; });
    on("identifier", [v = json_string(identity.identifier)](const CommandCall&) -> Result<std::string> { return v; });
    // An empty bundle type becomes JSON null, not an empty string, so the page can tell that there
    // is none.
    on("bundle_type", [v = deps.bundle_type.empty() ? json_null() : json_string(deps.bundle_type)](
                          const CommandCall&) -> Result<std::string> { return v; });
    // The client shows one window; pages cannot open more.
    on("supports_multiple_windows", [](const CommandCall&) -> Result<std::string> { return std::string("false"); });
    on("shell_version", [v = json_string(deps.shell_version)](const CommandCall&) -> Result<std::string> { return v; });
    // Application events share the hub under an "app:" prefix.
    on("register_listener", [deps](const CommandCall& call) -> Result<std::string> {
      auto listen = read_listen_arguments(ArgumentReader(call));
      if (!listen) return fail(listen.error());
      // A page listening for "ready" here is registered under "app:ready". The number from the hub
      // is returned bare, which is already valid JSON.
      return std::to_string(deps.events->listen("app:" + listen->event, call.caller, listen->channel));
    });
    on("remove_listener", [deps](const CommandCall& call) -> Result<std::string> {
      auto listener = read_listener_id(ArgumentReader(call), "id");
      if (!listener) return fail(listener.error());
      // The prefix must be the same as in register_listener, or the hub is asked about a different
      // event.
      deps.events->unlisten("app:" + listener->first, listener->second);
      return json_null();
    });
  }
};

// ---------------------------------------------------------------------------------------------
class EventService final : public bridge::CommandTable {
 public:
  explicit EventService(std::shared_ptr<EventHub> hub) : CommandTable("event") {
    on("listen", [hub](const CommandCall& call) -> Result<std::string> {
      auto listen = read_listen_arguments(ArgumentReader(call));
      if (!listen) return fail(listen.error());
      return std::to_string(hub->listen(listen->event, call.caller, listen->channel));
    });
    on("unlisten", [hub](const CommandCall& call) -> Result<std::string> {
      auto listener = read_listener_id(ArgumentReader(call), "eventId");
      if (!listener) return fail(listener.error());
      hub->unlisten(listener->first, listener->second);  // unlistening twice is harmless
      return json_null();
    });
    on("emit", [hub](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto event = read_event_name(args);
      if (!event) return fail(event.error());
      auto payload = args.optional_value("payload");
      // There are two levels to unpack: the outer result fails when the argument cannot be read,
      // and the inner optional is empty when it was not given. A payload that was not given is
      // sent as JSON null.
      if (!payload) return fail(payload.error());
      hub->emit(*event, *payload ? json_text(**payload) : json_null());
      return json_null();
    });
    on("emit_to", [hub](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto event = read_event_name(args);
      if (!event) return fail(event.error());
      auto payload = args.optional_value("payload");
      if (!payload) return fail(payload.error());
      // Unlike the payload, the target is required. It is read after the event and payload, so
      // their errors are reported first.
      auto target = args.value("target");
      if (!target) return fail(target.error());
      // A target is a label, or {"label": "..."}.
      std::string label;
      if (target->is_string()) {
        label = target->get<std::string>();
      } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
        // The label's presence and type are both checked before it is read; an object without a
        // string label falls through to the error below.
        label = (*target)["label"].get<std::string>();
      } else {
        return fail(args.failure("target", "invalid type: " + bridge::describe_json_value(*target) +
                                               ", expected a label or {\"label\": string}"));
      }
      // Applies to both forms of target, so neither "" nor {"label": ""} reaches the hub.
      if (label.empty()) return fail(args.failure("target", "the target label is empty"));
      hub->emit(*event, *payload ? json_text(**payload) : json_null(), label);
      return json_null();
    });
  }
};

// ---------------------------------------------------------------------------------------------
class FileHandle final : public bridge::Resource {
 public:
  // Takes over the descriptor. The path is kept as the page gave it, only so that a later failed
  // write can name the file.
  FileHandle(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// What a page may set when it opens or writes a file: whether writing is wanted at all, and the
// mode handed on to the file functions.
struct WriteOptions {
  bool write = false;
  files::WriteMode mode;
};

// Lays the page's options over the caller's defaults. Without options the defaults are returned as
// they are; a field that is absent or null keeps its default, a field of the wrong type fails the
// whole call, and names not handled here are ignored.
Result<WriteOptions> read_write_options(const ArgumentReader& args, WriteOptions defaults) {
  auto options = args.optional_value("options");
  if (!options) return fail(options.error());
  if (!*options) return defaults;
  if (!(*options)->is_object()) {
    return fail(args.failure("options", "invalid type: " + bridge::describe_json_value(**options) +
                                            ", expected a map"));
  }
  WriteOptions result = defaults;
  // Each entry points into `result`, so the loop below writes the flags in place. Supporting
  // another boolean option takes one more entry here.
  const std::pair<const char*, bool*> flags[] = {
      {"write", &result.write},        {"append", &result.mode.append},
      {"truncate", &result.mode.truncate}, {"create", &result.mode.create},
      {"createNew", &result.mode.create_new},
  };
  for (const auto& [name, flag] : flags) {
    const auto found = (*options)->find(name);
    if (found == (*options)->end() || found->is_null()) continue;
    if (!found->is_boolean()) {
      return fail(args.failure("options", std::string("invalid type for ") + name + ": " +
                                              bridge::describe_json_value(*found) +
                                              ", expected a boolean"));
    }
    *flag = found->get<bool>();
  }
  if (const auto mode = (*options)->find("mode"); mode != (*options)->end() && !mode->is_null()) {
    if (!bridge::is_unsigned(*mode) || mode->get<std::uint64_t>() > 07777) {
      return fail(args.failure("options", "mode must be a permission number up to 0o7777"));
    }
    // Values up to 07777 are accepted, but only the nine permission bits are kept: 04755 becomes
    // 0755.
    result.mode.mode = static_cast<mode_t>(mode->get<std::uint64_t>() & 0777);  // no set-ID bits
  }
  // Appending implies writing, so {"append": true, "write": false} still passes the write check in
  // "open". This has to come after the flags have been read.
  if (result.mode.append) result.write = true;
  return result;
}

// The page's message for a refused or failed file operation on `path`.
std::string file_failure(const files::FileError& error, std::string_view what, std::string_view path) {
  // The same text as when no grant is found, so the page sees one message for both kinds of
  // refusal.
  if (error.kind == files::FileError::Kind::forbidden) return "forbidden path: " + std::string(path);
  // system_error takes its reason from errno, which may have changed since the failure; the code
  // saved in the error is restored for it.
  errno = error.code;
  return system_error(what, path);
}

// Writes on a worker of its own, one call at a time in the order they came: the window never
// waits for a slow or hung file system, and writes through one handle keep their order.
class FsService final : public bridge::CommandTable {
 public:
  explicit FsService(const CoreServiceDeps& deps) : CommandTable("fs") {
    // Copied out of `deps` because the handlers run later, on the worker, when the constructor's
    // reference may no longer be valid.
    auto allowed = deps.allowed_paths;
    auto views = deps.web_views;
    serial("open", [allowed, views](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto path = args.string("path");
      if (!path) return fail(path.error());
      // Defaults for whatever the page leaves out; "write_file" passes a different set. The number
      // is octal: the owner reads and writes, others only read.
      auto options = read_write_options(args, {true, {false, false, true, false, 0644}});
      if (!options) return fail(options.error());
      // Reached with {"write": false} and no append, since writing is on by default.
      if (!options->write) return fail("the file service opens files for writing only");
      const auto grant = allowed->grant_for(*path);
      if (!grant) return fail("forbidden path: " + *path);
      // The view is found before the file is opened, so a call from a view that has gone neither
      // creates nor changes a file.
      const auto view = caller_view(*views, call);
      if (!view) return fail("the calling web view is gone");
      auto fd = files::open_for_writing(*grant, options->mode);
      if (!fd) return fail(file_failure(fd.error(), "failed to open file", *path));
      // The number returned is what the page passes as `rid` to "write" here and to "close" of the
      // resources service.
      return std::to_string(view->resources.add(std::make_shared<FileHandle>(std::move(fd).value(), *path)));
    });
    serial("write", [views](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto rid = read_u32(args, "rid");
      if (!rid) return fail(rid.error());
      auto bytes = args.base64_bytes("data");
      if (!bytes) return fail(bytes.error());
      const auto view = caller_view(*views, call);
      // Only the calling view's own resources are searched, so a number handed to another view
      // does not give access to that view's file. A missing view and an unknown number give the
      // same message.
      const auto file = view ? view->resources.get<FileHandle>(*rid) : nullptr;
      if (!file) return fail("invalid resource id " + std::to_string(*rid));
      if (!files::write_all(file->fd(), *bytes)) return fail(system_error("failed to write file", file->path()));
      // Counts the decoded bytes, not the characters sent: "aGk=" is answered with 2.
      return std::to_string(bytes->size());
    });
    serial("write_file", [allowed](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto path = args.string("path");
      if (!path) return fail(path.error());
      auto bytes = args.base64_bytes("data");
      if (!bytes) return fail(bytes.error());
      auto options = read_write_options(args, {true, {false, true, true, false, 0644}});
      if (!options) return fail(options.error());
      const auto grant = allowed->grant_for(*path);
      if (!grant) return fail("forbidden path: " + *path);
      // Appending and replacing take different paths. An append writes into the opened file and
      // must keep what is there, so truncate is cleared whatever the defaults or the page say. The
      // descriptor belongs to this block and is not added to the view's resources.
      if (options->mode.append) {
        options->mode.truncate = false;
        auto fd = files::open_for_writing(*grant, options->mode);
        if (!fd) return fail(file_failure(fd.error(), "failed to open file", *path));
        if (!files::write_all(fd->get(), *bytes)) return fail(system_error("failed to write file", *path));
        return json_null();
      }
      // Without append the complete new content is handed over in one call, so no handle is
      // involved and the page has nothing to close.
      auto replaced = files::replace_file(*grant, *bytes, options->mode);
      if (!replaced) return fail(file_failure(replaced.error(), "failed to write file", *path));
      return json_null();
    });
  }

 private:
  // Wraps a handler that returns a result so that it runs on the worker. The outcome is turned
  // into exactly one answer, resolve or reject, so a body must not use the responder itself.
  void serial(std::string command, Immediate body) {
    on_deferred(std::move(command), [this, body = std::move(body)](CommandCall& call) {
      // The call is moved to shared storage because it has to outlive this function, and the
      // responder travels with it. The pointer also lets the lambda, which is const, use the call
      // as a mutable object.
      worker_.spawn([body, call = std::make_shared<CommandCall>(std::move(call))] {
        auto outcome = body(*call);
        if (outcome) {
          call->responder.resolve(std::move(outcome).value());
        } else {
          call->responder.reject(outcome.error());
        }
      });
    });
  }

  // One worker is what keeps the order: with more, two writes through the same handle could
  // overlap, or a write could run before an earlier one.
  bridge::TaskRuntime worker_{1};
};

// ---------------------------------------------------------------------------------------------
std::optional<std::string> home_dir(const EnvironmentLookup& env) {
  // An empty HOME counts as unset; otherwise the folders built on it would start at the root, such
  // as "/.config".
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

// A relative value is ignored as if the variable were unset. With XDG_CACHE_HOME=cache and
// HOME=/home/me the result is /home/me/.cache. Without a usable HOME there is a result only if the
// variable itself is absolute.
std::optional<std::string> xdg_base(const EnvironmentLookup& env, const char* variable,
                                    const char* fallback_below_home) {
  if (auto value = env(variable); value && value->starts_with('/')) return value;
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home + "/" + fallback_below_home;
}

// The user folders (Desktop, Documents, ...) as set in user-dirs.dirs, or their usual names.
std::optional<std::string> user_dir(const EnvironmentLookup& env, std::string_view key,
                                    std::string_view fallback) {
  // Needed even when the file names an absolute folder: without HOME nothing is returned.
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  const auto config = xdg_base(env, "XDG_CONFIG_HOME", ".config");
  if (config) {
    // If the file cannot be opened, the loop ends at its first read and the usual name below HOME
    // is used.
    std::ifstream file(*config + "/user-dirs.dirs");
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    for (std::string line; std::getline(file, line);) {
      // The prefix includes the opening quote, so comments, indented lines and unquoted values are
      // passed over.
      if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
      auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // "$HOME" has five characters: with HOME=/home/me, "$HOME/Songs" becomes /home/me/Songs.
      // Other variables are not expanded.
      if (value.starts_with("$HOME")) value = *home + value.substr(5);
      // The first absolute value wins. A relative or empty one is skipped and the search goes on
      // to later lines.
      if (value.starts_with('/')) return paths::normalize(value);
    }
  }
  return *home + "/" + std::string(fallback);
}

// Maps a directory name used by pages to a normalized path. It does not check that the directory
// exists, and nothing is created.
Result<std::string> resolve_directory(const CoreServiceDeps& deps, std::string_view name) {
  const auto& env = deps.environment;
  const auto& id = deps.config->identity.identifier;
  // Adds the application's identifier below a base directory and passes a missing base through, so
  // the app names fail in the same way as the plain ones.
  const auto with_id = [&](std::optional<std::string> base) -> std::optional<std::string> {
    if (!base) return std::nullopt;
    return *base + "/" + id;
  };
  std::optional<std::string> dir;
  // Kept apart from `dir` to separate two failures: a name that is not in the chain, and a known
  // name whose directory cannot be worked out in this environment. Only the last branch clears it.
  bool known = true;
  if (name == "home") dir = home_dir(env);
  else if (name == "audio") dir = user_dir(env, "MUSIC", "Music");
  else if (name == "desktop") dir = user_dir(env, "DESKTOP", "Desktop");
  else if (name == "document") dir = user_dir(env, "DOCUMENTS", "Documents");
  else if (name == "download") dir = user_dir(env, "DOWNLOAD", "Downloads");
  else if (name == "picture") dir = user_dir(env, "PICTURES", "Pictures");
  else if (name == "public") dir = user_dir(env, "PUBLICSHARE", "Public");
  else if (name == "template") dir = user_dir(env, "TEMPLATES", "Templates");
  else if (name == "video") dir = user_dir(env, "VIDEOS", "Videos");
  else if (name == "cache") dir = xdg_base(env, "XDG_CACHE_HOME", ".cache");
  else if (name == "config") dir = xdg_base(env, "XDG_CONFIG_HOME", ".config");
  else if (name == "data" || name == "localData") dir = xdg_base(env, "XDG_DATA_HOME", ".local/share");
  else if (name == "font") {
    auto data = xdg_base(env, "XDG_DATA_HOME", ".local/share");
    if (data) dir = *data + "/fonts";
  } else if (name == "runtime") {
    // There is no fallback here: without an absolute XDG_RUNTIME_DIR the directory is reported as
    // not available.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) dir = runtime;
  } else if (name == "executable") {
    auto home = home_dir(env);
    if (home) dir = *home + "/.local/bin";
  } else if (name == "temp") {
    auto temp = env("TMPDIR");
    // Always gives a directory, as a missing or relative TMPDIR leads to /tmp.
    dir = temp && temp->starts_with('/') ? *temp : std::string("/tmp");
  } else if (name == "resource") {
    if (!deps.executable_dir.empty()) dir = deps.executable_dir;
  } else if (name == "appConfig") dir = with_id(xdg_base(env, "XDG_CONFIG_HOME", ".config"));
  else if (name == "appData" || name == "appLocalData") dir = with_id(xdg_base(env, "XDG_DATA_HOME", ".local/share"));
  else if (name == "appCache") dir = with_id(xdg_base(env, "XDG_CACHE_HOME", ".cache"));
  else if (name == "appLog") {
    auto data = with_id(xdg_base(env, "XDG_DATA_HOME", ".local/share"));
    if (data) dir = *data + "/logs";
  } else known = false;
  if (!known) return fail("unknown directory " + json_string(name));
  if (!dir) return fail("the " + std::string(name) + " directory is not available here");
  return paths::normalize(*dir);
}

// All or nothing: one item that is not a string fails the call, and no partial list is returned.
// An empty array gives an empty list.
Result<std::vector<std::string>> read_string_list(const ArgumentReader& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return fail(value.error());
  if (!value->is_array()) {
    return fail(args.failure(key, "invalid type: " + bridge::describe_json_value(*value) +
                                      ", expected a sequence of strings"));
  }
  std::vector<std::string> list;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      return fail(args.failure(key, "invalid type: " + bridge::describe_json_value(item) +
                                        ", expected a string"));
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

// getcwd fails when, for example, the working directory has been deleted; the root then stands in,
// so callers still get an absolute path.
std::string current_dir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

class PathService final : public bridge::CommandTable {
 public:
  explicit PathService(const CoreServiceDeps& deps) : CommandTable("path") {
    // The handler keeps its own copy of `deps`. The environment is consulted on each call, not
    // once at start.
    on("resolve_directory", [deps](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto directory = args.string("directory");
      if (!directory) return fail(directory.error());
      auto dir = resolve_directory(deps, *directory);
      if (!dir) return fail(dir.error());
      // Read after the directory has been resolved, so an unknown directory is reported before a
      // bad `path`. Without a path the directory itself is the answer.
      auto path = args.optional_string("path");
      if (!path) return fail(path.error());
      return json_string(*path ? paths::join({*dir, **path}) : *dir);
    });
    on("resolve", [](const CommandCall& call) -> Result<std::string> {
      auto list = read_string_list(ArgumentReader(call), "paths");
      if (!list) return fail(list.error());
      // The working directory is read at each call and handed over as the base; "join" below works
      // on the given parts alone.
      return json_string(paths::resolve(*list, current_dir()));
    });
    on("join", [](const CommandCall& call) -> Result<std::string> {
      auto list = read_string_list(ArgumentReader(call), "paths");
      if (!list) return fail(list.error());
      return json_string(paths::join(*list));
    });
    // Registers a command that turns one path into one text. The handler copies the function
    // pointer, since this helper and its parameters are gone once the constructor returns; `this`
    // is needed only while registering.
    const auto one = [this](const char* command, std::string (*op)(std::string_view)) {
      on(command, [op](const CommandCall& call) -> Result<std::string> {
        auto path = ArgumentReader(call).string("path");
        if (!path) return fail(path.error());
        return json_string(op(*path));
      });
    };
    one("normalize", paths::normalize);
    one("dirname", paths::dirname);
    one("extname", paths::extname);
    on("basename", [](const CommandCall& call) -> Result<std::string> {
      const ArgumentReader args(call);
      auto path = args.string("path");
      if (!path) return fail(path.error());
      auto ext = args.optional_string("ext");
      if (!ext) return fail(ext.error());
      // A missing `ext` is passed on as empty text.
      return json_string(paths::basename(*path, ext->value_or("")));
    });
    on("is_absolute", [](const CommandCall& call) -> Result<std::string> {
      auto path = ArgumentReader(call).string("path");
      if (!path) return fail(path.error());
      return std::string(paths::is_absolute(*path) ? "true" : "false");
    });
  }
};

// ---------------------------------------------------------------------------------------------
class ProcessService final : public bridge::CommandTable {
 public:
  explicit ProcessService(std::shared_ptr<ShellControl> shell) : CommandTable("process") {
    // Answers first, then the event loop ends and the program starts again.
    on("restart", [shell](const CommandCall&) -> Result<std::string> {
      shell->request_relaunch();
      return json_null();
    });
  }
};

class ResourcesService final : public bridge::CommandTable {
 public:
  explicit ResourcesService(std::shared_ptr<bridge::WebViews> views) : CommandTable("resources") {
    // Closes what the calling view holds under this number, whatever kind of resource it is.
    on("close", [views](const CommandCall& call) -> Result<std::string> {
      auto rid = read_u32(ArgumentReader(call), "rid");
      if (!rid) return fail(rid.error());
      const auto view = caller_view(*views, call);
      // Unlike unlistening, a number that is not held is an error here. A queued write looks its
      // file up only when it runs, so a page should wait for the answers to its writes before
      // closing, or they may find no file.
      if (!view || !view->resources.take(*rid)) return fail("invalid resource id " + std::to_string(*rid));
      return json_null();
    });
  }
};

}  // namespace

// Gives the lookup backed by the real process environment; code that takes an EnvironmentLookup
// can be given another. A variable set to nothing comes back as empty text, not as nullopt, and
// callers treat the two as they need.
EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view does not promise, hence the copy. The value
    // is copied as well, because the storage it points to may change later.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Each service takes copies of what it needs from `deps`, so the struct itself need not outlive
// this call.
void register_core_services(bridge::Router& router, const CoreServiceDeps& deps) {
  router.add_service(std::make_shared<AppService>(deps));
  router.add_service(std::make_shared<EventService>(deps.events));
  router.add_service(std::make_shared<FsService>(deps));
  router.add_service(std::make_shared<PathService>(deps));
  router.add_service(std::make_shared<ProcessService>(deps.shell));
  router.add_service(std::make_shared<ResourcesService>(deps.web_views));
}

}  // namespace lumenote::services
