/*
 * Runs the desktop client as a child process against an HTTP and an HTTPS server living in the
 * test process, and drives its windows on the X display through xdotool. Pages served here run
 * scripts that post JSON to /report; the handler queues it and the test thread takes it out with
 * next_report. Handler threads and the test thread meet only in Services::Impl, under one mutex
 * and one condition variable. Processes are traced through /proc by the XDG_DATA_HOME value that
 * Client::start gives them, so cleanup also reaches helpers that inherited it.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include <httplib.h>

#include "support/exclusive_http_port.h"

extern char** environ;

namespace lumenote::e2e {
namespace {

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty string, which the /proc readers below take to mean
  // that the process is gone. Copying the stream buffer needs no size up front; files in /proc
  // report a size of zero.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stopping a server that has not entered its accept loop yet would not stop it.
void wait_until_running(httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const std::filesystem::path kTls = std::filesystem::path(LUMENOTE_TEST_DATA_DIR) / "tls";

}  // namespace

std::string service_origin() { return "https://127.0.0.1:" + std::to_string(kServicePort); }
std::string start_address() { return service_origin() + "/login?desktop=1&fresh=0.1.6"; }

std::string page_prelude() {
  // call() turns a rejected invoke into an err member instead of throwing, so a script can report
  // failures as data. report() uses a relative address and therefore reaches whichever of the two
  // servers delivered the page.
  return R"JS(
async function call(name, args) {
  try { return { ok: await window.lumenote.invoke(name, args) }; }
  catch (e) { return { err: e }; }
}
function report(value) {
  return fetch('/report', { method: 'POST', body: JSON.stringify(value) });
}
)JS";
}

// The script runs inside an async function, so it may use await at its top level. Anything it
// throws is posted as a scriptError report, which lets the test see the reason at once instead of
// waiting for its time limit.
std::string scenario_page(const std::string& body_script) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>scenario</title></head><body>"
         "<p>scenario</p><script>" + page_prelude() + "\n(async () => {\n" + body_script +
         "\n})().catch((e) => report({ scriptError: String(e) }));</script></body></html>";
}

// Both servers are routed to this one state, so pages, counters and reports are the same on either
// port and outlive a stop and restart of the HTTPS side. The mutex guards the containers and the
// closing flag; the server and thread members are handled outside it.
struct Services::Impl {
  std::unique_ptr<httplib::SSLServer> https;
  httplib::Server plain;
  std::thread https_thread;
  std::thread plain_thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<std::string>> pages;
  // How often each page path has been answered; it is the index into both the pages and the delays
  // of that path.
  std::map<std::string, std::size_t> served;
  std::map<std::string, std::vector<std::chrono::milliseconds>> delays;
  std::map<std::string, std::pair<std::string, std::string>> attachments;  // body, file name
  std::deque<nlohmann::json> reports;
  std::set<std::string> report_tokens;  // the "token" members of the reports so far
  bool closing = false;                 // the services are going away: nothing is held
  std::vector<std::string> requests;

  void route(httplib::Server& server) {
    server.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
      {
        const std::lock_guard lock(mutex);
        requests.push_back("POST /report " + request.body);
        // With exceptions turned off, a malformed body becomes a discarded JSON value. It is still
        // queued, so the test receives something that fails its checks rather than a timeout.
        reports.push_back(nlohmann::json::parse(request.body, nullptr, false));
        const auto& report = reports.back();
        if (report.is_object() && report.contains("token") && report["token"].is_string()) {
          report_tokens.insert(report["token"].get<std::string>());
        }
      }
      // One condition variable serves two kinds of waiter, next_report and the held requests, so
      // waking a single thread could wake the wrong one.
      changed.notify_all();
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content("ok", "text/plain");
    });
    // Answered once a report carrying the token has arrived (or after a bound): a page that
    // loads it cannot finish loading, and so cannot forward itself, before its report is in.
    server.Get("/hold", [this](const httplib::Request& request, httplib::Response& response) {
      const auto token = request.get_param_value("token");
      std::unique_lock lock(mutex);
      requests.push_back("/hold?token=" + token);
      // The wait releases the mutex, without which the report that ends it could not be stored.
      // Tokens are never removed, so a hold that arrives after its report is answered immediately,
      // even if the test has already taken that report.
      changed.wait_for(lock, 30s, [&] { return closing || report_tokens.contains(token); });
      response.status = 204;
    });
    const auto page = [this](const httplib::Request& request, httplib::Response& response) {
      std::chrono::milliseconds delay{0};
      {
        const std::lock_guard lock(mutex);
        // The query is put together again from the parsed parameters, which are kept sorted by
        // name. A request for /a?z=1&b=2 is thus recorded as /a?b=2&z=1, and tests must compare
        // against that form.
        std::string target = request.path;
        if (!request.params.empty()) {
          target += '?';
          bool first = true;
          for (const auto& [name, value] : request.params) {
            target += (first ? "" : "&") + name + "=" + value;
            first = false;
          }
        }
        // A GET is recorded as the bare target, other methods with their name in front, as in
        // "POST /login".
        requests.push_back(request.method == "GET" ? target : request.method + " " + target);
        // An attachment wins over a page set for the same path, and it neither advances the served
        // count nor waits for a delay.
        if (const auto file = attachments.find(request.path); file != attachments.end()) {
          response.set_content(file->second.first, "application/octet-stream");
          response.set_header("Content-Disposition", "attachment; filename=\"" + file->second.second + "\"");
          return;
        }
        const auto found = pages.find(request.path);
        if (found == pages.end() || found->second.empty()) {
          response.status = 404;
          return;
        }
        // A reference into the map: the increment below must come after both lookups, since page
        // and delay are chosen by the count before this request.
        auto& count = served[request.path];
        const auto& list = found->second;
        // The last entry repeats once the list is used up: with two pages, the first three
        // requests get entries 0, 1 and 1. The empty list was turned away above, so size() - 1
        // cannot wrap.
        response.set_content(list[std::min(count, list.size() - 1)], "text/html; charset=utf-8");
        response.set_header("Cache-Control", "no-store");
        if (const auto held = delays.find(request.path); held != delays.end() && !held->second.empty()) {
          delay = held->second[std::min(count, held->second.size() - 1)];
        }
        ++count;
      }
      // Slept after the lock is released, so a slow page holds up neither reports nor other pages.
      // The response leaves only when the handler returns, which is what makes the delay visible
      // to the client.
      std::this_thread::sleep_for(delay);
    };
    // Handlers are tried in the order they were added, so the catch-all patterns have to come
    // after /report and /hold.
    server.Get(".*", page);
    server.Post(".*", page);
  }
};

Services::Services() : impl_(std::make_unique<Impl>()) {
  impl_->route(impl_->plain);
  testing::bind_exclusively(impl_->plain, "plain test server", kPlainPort);
  impl_->plain_thread = std::thread([this] { impl_->plain.listen_after_bind(); });
  wait_until_running(impl_->plain);
  try {
    start_https();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws. Without this stop and
    // join, the still joinable thread would end the whole test program when it is destroyed.
    impl_->plain.stop();
    impl_->plain_thread.join();
    throw;
  }
}

Services::~Services() {
  {
    const std::lock_guard lock(impl_->mutex);
    // Set and announced before the servers stop: a held request would otherwise keep its worker
    // thread, and with it the join below, waiting for up to 30 seconds.
    impl_->closing = true;
  }
  impl_->changed.notify_all();
  stop_https();
  impl_->plain.stop();
  if (impl_->plain_thread.joinable()) impl_->plain_thread.join();
}

void Services::start_https() {
  // Does nothing when the service is already up, so a test may call it without knowing the state.
  if (impl_->https) return;
  impl_->https = std::make_unique<httplib::SSLServer>((kTls / "cert.pem").c_str(),
                                                      (kTls / "key.pem").c_str());
  impl_->route(*impl_->https);
  try {
    testing::bind_exclusively(*impl_->https, "HTTPS test service", kServicePort);
  } catch (...) {
    // A non-null pointer means "started" to both start_https and stop_https. Leaving it set here
    // would make stop_https join a thread that was never created.
    impl_->https.reset();
    throw;
  }
  impl_->https_thread = std::thread([this] { impl_->https->listen_after_bind(); });
  wait_until_running(*impl_->https);
}

void Services::stop_https() {
  if (!impl_->https) return;
  impl_->https->stop();
  // The thread runs inside the server object, so it must have finished before the object is
  // destroyed.
  impl_->https_thread.join();
  impl_->https.reset();
}

void Services::set_page(const std::string& path, std::string html) {
  set_pages(path, {std::move(html)});
}

void Services::set_pages(const std::string& path, std::vector<std::string> pages) {
  const std::lock_guard lock(impl_->mutex);
  impl_->pages[path] = std::move(pages);
  // A new list starts from its first page again, and delays already set for the path start over
  // with it.
  impl_->served[path] = 0;
}

void Services::set_attachment(const std::string& path, std::string body, const std::string& file_name) {
  const std::lock_guard lock(impl_->mutex);
  impl_->attachments[path] = {std::move(body), file_name};
}

void Services::set_delays(const std::string& path, std::vector<std::chrono::milliseconds> delays) {
  const std::lock_guard lock(impl_->mutex);
  // The served count is left alone. Delays set after a page has been answered twice therefore
  // begin at their third entry, or at the last one if there are fewer.
  impl_->delays[path] = std::move(delays);
}

std::optional<nlohmann::json> Services::next_report(std::chrono::seconds limit) {
  std::unique_lock lock(impl_->mutex);
  // Reports are handed out oldest first and once each; one that is already queued is returned
  // without waiting.
  if (!impl_->changed.wait_for(lock, limit, [&] { return !impl_->reports.empty(); })) {
    return std::nullopt;
  }
  auto report = std::move(impl_->reports.front());
  impl_->reports.pop_front();
  return report;
}

std::vector<std::string> Services::requests() {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

Client::Client(std::filesystem::path home, std::string binary)
    : home_(std::move(home)), binary_(std::move(binary)) {}

Client::~Client() {
  // wait_exit sets the id to -1 once the client has been reaped, so a finished client is not
  // signalled again under an id the system may have reused.
  if (pid_ > 0) stop();
}

// Each entry is either NAME=value, which sets a variable, or a bare NAME, which removes it. They
// are applied last and so override both the inherited environment and the defaults set here.
void Client::start(const std::vector<std::string>& environment) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Split at the first equals sign, so a value may contain more of them: A=b=c gives the name A
    // and the value b=c.
    const auto equals = text.find('=');
    variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  // This value is also the mark by which processes_of recognises the client and its children. A
  // test that overrides it loses them from that search.
  variables["XDG_DATA_HOME"] = (home_ / "data").string();
  variables["XDG_CACHE_HOME"] = (home_ / "cache").string();
  variables["XDG_CONFIG_HOME"] = (home_ / "config").string();
  variables["GSETTINGS_BACKEND"] = "memory";
  for (const auto& change : environment) {
    const auto equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> flat;
  for (const auto& [name, value] : variables) flat.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into the strings of flat, which must not be changed or destroyed until
  // posix_spawn has returned.
  for (auto& entry : flat) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Output goes to a file, so a chatty client never blocks on a full pipe.
  const auto log = (home_ / "client.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is emptied at each start, so output() covers the latest run only. Standard error is
  // then duplicated from the same open file, and the two streams share one write position instead
  // of overwriting each other.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string binary = binary_;
  char* argv[] = {binary.data(), nullptr};
  const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start the client");
}

std::string Client::output() const { return read_file(home_ / "client.log"); }

std::optional<int> Client::wait_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // Polled before the deadline is checked, so even a limit of zero notices a client that has
    // already ended. After a timeout the id is kept and the call can be repeated.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A death by signal is reported the way a shell does it: SIGTERM, number 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// Asks with SIGTERM, allows 15 seconds, then kills. A client that ended earlier but was not yet
// waited for yields its own exit status; -1 means that nothing was running or that no status could
// be collected.
int Client::stop() {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  kill(pid, SIGTERM);
  if (auto status = wait_exit(15s)) return *status;
  kill(pid, SIGKILL);
  return wait_exit(15s).value_or(-1);
}

std::vector<std::string> Client::windows() const {
  std::vector<std::string> ids;
  std::istringstream lines(
      run_command("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

std::string Client::window_named(const std::string& title) const {
  // --all makes xdotool require both the process and the name to match, where it would otherwise
  // accept either. The title is placed in an anchored regular expression, so characters special to
  // one act as a pattern.
  const auto found = run_command("xdotool search --all --onlyvisible --pid " + std::to_string(pid_) +
                                 " --name '^" + title + "$' 2>/dev/null");
  // A newline left after trimming means several windows matched; that counts as not found, and the
  // caller gets either one clear id or an empty string.
  return found.find('\n') == std::string::npos ? found : std::string();
}

std::string Client::wait_for_window_named(const std::string& title) const {
  // 200 rounds with pauses of 50 ms make about 10 seconds, plus the time xdotool itself takes.
  for (int i = 0; i < 200; ++i) {
    if (auto found = window_named(title); !found.empty()) return found;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "no window titled " << title;
  return {};
}

bool Client::wait_for_output(const std::string& text, std::chrono::seconds limit, std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto occurrences = [&] {
    const auto written = output();
    std::size_t found = 0;
    // The search goes on behind each match, so occurrences do not overlap: "aa" is counted twice
    // in "aaaa". The whole log is read afresh each round.
    for (auto at = written.find(text); at != std::string::npos; at = written.find(text, at + text.size())) ++found;
    return found;
  };
  while (occurrences() < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the client did not write \"" << text << "\" " << count << " time(s); it wrote:\n" << output();
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<pid_t> Client::engine_processes(const std::string& name) const {
  auto found = processes_of(home_);
  std::erase_if(found, [&](pid_t pid) {
    // Matches the start of the process name only. The kernel cuts that name to 15 characters, so a
    // longer argument would match nothing.
    return read_file("/proc/" + std::to_string(pid) + "/comm").rfind(name, 0) != 0;
  });
  return found;
}

namespace {

// Alive and not a zombie waiting for a parent that is not us.
bool is_running(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may contain some itself, so the last one is the
  // reliable end. The state letter follows after one space, hence the offset of 2.
  const auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] != 'Z';
}

}  // namespace

std::chrono::milliseconds process_age(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return {};
  // The start time is the 22nd field, the 20th after the name's closing parenthesis.
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  // The first word read is the state, field 3, so the twentieth is field 22. The loop body is
  // empty because only the last word read matters.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  double uptime = 0;
  std::istringstream(read_file("/proc/uptime")) >> uptime;
  // The start time is counted in clock ticks since boot. At 100 ticks per second, 5000 means 50 s;
  // with an uptime of 62.5 s the age is 12500 ms.
  const double started = std::stod(field.empty() ? "0" : field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds(static_cast<long long>((uptime - started) * 1000));
}

std::vector<std::string> process_environment(pid_t pid) {
  const auto block = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < block.size()) {
    // Entries are separated by zero bytes. Where the last one has none, find returns npos and the
    // minimum ends the entry at the end of the block, which also ends the loop.
    const auto end = std::min(block.find('\0', start), block.size());
    entries.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::filesystem::path install_client(const std::filesystem::path& root, const std::filesystem::path& program) {
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories((root / kInstallMarker).parent_path());
  // The copy keeps the permissions of the program, so it can be started; a copy from an earlier
  // installation is replaced.
  std::filesystem::copy_file(program, root / "bin" / "lumenote-desktop",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(root / kInstallMarker) << "lumenote-desktop\n";
  return root / "bin" / "lumenote-desktop";
}

std::vector<pid_t> processes_of(const std::filesystem::path& home) {
  const std::string marker = "XDG_DATA_HOME=" + (home / "data").string();
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only directories named by a number are processes; the check also keeps stol from throwing on
    // the others.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto environment = process_environment(pid);
    // Whole entries are compared, so a home of /tmp/a does not pick up processes of /tmp/ab. A
    // process that has ended or whose environment may not be read gives an empty list and is
    // passed over.
    if (std::find(environment.begin(), environment.end(), marker) != environment.end()) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> clients_of(const std::filesystem::path& home) {
  std::error_code error;
  // The exe link in /proc shows the resolved path, so the configured one is resolved too before
  // they are compared. Matching by path leaves out helper processes and copies of the program
  // installed elsewhere.
  const auto client = std::filesystem::canonical(LUMENOTE_E2E_CLIENT, error);
  auto found = processes_of(home);
  std::erase_if(found, [&](pid_t pid) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != client;
  });
  return found;
}

void end_clients_of(const std::filesystem::path& home) {
  auto found = processes_of(home);
  for (const auto pid : found) kill(pid, SIGTERM);
  // Grants about 3 seconds for an orderly exit; whatever is still running then is killed. The list
  // holds every process of this home, not just the client itself.
  for (int i = 0; i < 30 && !found.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    std::erase_if(found, [](pid_t pid) { return !is_running(pid); });
  }
  for (const auto pid : found) kill(pid, SIGKILL);
}

AccessibilityBus::AccessibilityBus(const std::filesystem::path& work_dir) {
  const auto folder = work_dir / "bus";
  std::filesystem::create_directories(folder / "services");
  // Lets the private bus start the accessibility service on demand, when a program first asks for
  // the name.
  std::ofstream(folder / "services" / "org.a11y.Bus.service")
      << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n";
  std::ofstream(folder / "session.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir=" << folder.string() << "</listen>"
         "<auth>EXTERNAL</auth><servicedir>" << (folder / "services").string() << "</servicedir>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  std::istringstream started(run_command("dbus-daemon --fork --print-address=1 --print-pid=1 --config-file='" +
                                         (folder / "session.conf").string() + "' 2>/dev/null"));
  // The daemon prints its address and its process id on one line each. If it failed to start, the
  // output is empty, and so are both members.
  std::getline(started, address_);
  std::getline(started, pid_);
  if (address_.empty() || pid_.empty()) throw std::runtime_error("cannot start a session bus for the accessibility tests");
}

AccessibilityBus::~AccessibilityBus() {
  // The accessibility bus and its registry end with the session bus they watch.
  run_command("kill " + pid_ + " 2>/dev/null");
}

nlohmann::json AccessibilityBus::tree(pid_t pid) const {
  const auto script = std::filesystem::path(LUMENOTE_TEST_DATA_DIR).parent_path() / "e2e" / "atspi_tree.py";
  const auto run = run_command_status("env DBUS_SESSION_BUS_ADDRESS='" + address_ + "' /usr/bin/python3 '" +
                                      script.string() + "' " + std::to_string(pid) + " 2>/dev/null");
  auto tree = nlohmann::json::parse(run.output, nullptr, false);
  // Failure adds a test failure but still returns an empty array, so callers can walk the result
  // without checking its type.
  if (run.status != 0 || !tree.is_array()) {
    ADD_FAILURE() << "cannot read the accessible tree of " << pid << " (status " << run.status << "): " << run.output;
    return nlohmann::json::array();
  }
  return tree;
}

DragSource::DragSource(const std::vector<std::filesystem::path>& files, const std::filesystem::path& work_dir) {
  const std::string log = (work_dir / "drag-source.log").string();
  std::string command = LUMENOTE_E2E_DRAG_SOURCE;
  for (const auto& file : files) command += " '" + file.string() + "'";
  // The output has to go to the log: a background program holding the pipe open would keep
  // run_command reading until it exited. The shell prints the id of the background process, which
  // becomes the command's only output.
  pid_ = run_command(command + " >'" + log + "' 2>&1 & echo $!");
  // Shown, and visible to the X tools that drive it (a loaded machine may take a while).
  for (int i = 0; i < 200 && (run_command("cat '" + log + "'").find("ready") == std::string::npos || window().empty());
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
}

DragSource::~DragSource() { run_command("kill " + pid_ + " 2>/dev/null"); }

std::string DragSource::window() const {
  return run_command("xdotool search --onlyvisible --pid " + pid_ + " 2>/dev/null | head -n 1");
}

void DragSource::drop_on_window() const {
  // One xdotool call keeps the button down through all the moves, with pauses for both programs to
  // react. The points are screen coordinates: the source window must lie under 80,40 and the
  // target under 610,430.
  run_command(
      "xdotool mousemove 80 40 mousedown 1 sleep 0.3 mousemove 90 45 sleep 0.3 "
      "mousemove 300 300 sleep 0.3 mousemove 600 420 sleep 0.5 mousemove 610 430 sleep 0.5 "
      "mouseup 1");
}

CommandRun run_command_status(const std::string& command) {
  CommandRun run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (const auto got = fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), got);
    const int status = pclose(pipe);
    // The status is the shell's, so for a pipeline it is that of the last command. When the
    // command could not be run or the shell died by a signal, the member keeps its initial value.
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run;
}

// A failed command cannot be told from one that printed nothing; use run_command_status where that
// matters.
std::string run_command(const std::string& command) { return run_command_status(command).output; }

nlohmann::json display_monitor() {
  std::istringstream size(run_command("xdotool getdisplaygeometry"));
  int width = 0;
  int height = 0;
  // Parses a line such as "1600 1000". Both numbers stay 0 if the display does not answer.
  size >> width >> height;
  const nlohmann::json rect = {{"position", {{"x", 0}, {"y", 0}}},
                               {"size", {{"width", width}, {"height", height}}}};
  return {{"name", "screen"}, {"size", rect["size"]}, {"position", rect["position"]},
          {"scaleFactor", 1}, {"workArea", rect}};
}

TempDir::TempDir() {
  std::random_device random;
  // Process id and random number together keep test programs that run at the same time apart.
  path_ = std::filesystem::temp_directory_path() /
          ("lumenote-e2e-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw on a failed removal, which in a destructor
  // would end the program.
  std::filesystem::remove_all(path_, ignored);
}

E2ETest::~E2ETest() {
  // Runs after TearDown, which may still want the client's output, and before the members are
  // destroyed, so home and services exist while the processes end.
  client.stop();
  end_clients_of(home.path());
}

// The pointer query after the move makes the server have done it before the test goes on.
void E2ETest::SetUp() { run_command("xdotool mousemove 1599 999 getmouselocation"); }

void E2ETest::TearDown() {
  if (!HasFailure()) return;
  std::string received;
  for (const auto& request : services.requests()) received += "  " + request + "\n";
  std::cerr << "requests:\n" << received << "client output:\n" << client.output() << "\n";
  // Whether the test's X server still takes a new client: a failure that comes and goes can
  // be one of the display, not of the client (a client that could not open it, no window).
  const char* display = std::getenv("DISPLAY");
  // Error output is merged in, so the message explaining a refused connection appears in the
  // printed line.
  const auto probe = run_command_status("xdotool getdisplaygeometry 2>&1");
  std::cerr << "display " << (display != nullptr ? display : "(none)") << " for a new client: "
            << (probe.status == 0 ? "answers, " : "does not answer, ") << probe.output << "\n";
}

nlohmann::json E2ETest::expect_report(std::chrono::seconds limit) {
  if (auto report = services.next_report(limit)) return *report;
  // The requests and the client's output follow from TearDown.
  ADD_FAILURE() << "no report arrived within " << limit.count() << " s";
  // The failure does not stop the test; it goes on with a null value, which is distinct from the
  // discarded value of a malformed report.
  return nlohmann::json();
}

}  // namespace lumenote::e2e
