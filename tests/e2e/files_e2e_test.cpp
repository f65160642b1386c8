// Local files as a hostile folder and a hostile page meet them in the real client: a dropped
// folder whose links lead to a sibling folder, a FIFO in it, an image file over the size limit
// and an image bomb; a dropped repository the page tries to plant code in; and a
// single-instance name taken first by another user.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

// Puts the most significant byte first, the order PNG uses for lengths, sizes and checksums: 16384
// (0x4000) becomes 00 00 40 00. The braced list makes a string of exactly four chars, so zero
// bytes are kept.
std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// One PNG chunk is length, type, data, CRC. The length counts the data alone while the CRC covers
// type and data, so an empty IEND has length 0 and still a CRC over its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(static_cast<std::uint32_t>(crc));
}

// A black-and-white PNG of the given size, one bit a pixel: a few kilobytes on disk however
// many pixels it describes.
std::string bilevel_png(std::uint32_t width, std::uint32_t height) {
  // The bits round up to whole bytes: a width of 16384 gives 1 + 2048 = 2049 bytes a row.
  const std::size_t row = 1 + (width + 7) / 8;  // filter byte, then the bits
  const std::string raw(row * height, '\0');
  // compress2 reads packed_size as the room in the buffer and writes back the length it used. The
  // buffer therefore starts at the worst case and is cut afterwards; uncut, the IDAT chunk would
  // end in stray zeros.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);
  // After the two sizes come bit depth 1, colour type 0 (greyscale) and zeros for compression,
  // filter and interlace. The count of 5 is needed because the literal holds zero bytes, where a
  // plain conversion would stop.
  const std::string header = big_endian(width) + big_endian(height) + std::string("\x01\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using FilesE2E = E2ETest;

TEST_F(FilesE2E, ADroppedFolderGivesThePageNothingOutsideItAndNoFileFreezesTheWindow) {
  const auto dropped = home.path() / "dropped";
  const auto sibling = home.path() / "sibling";
  std::filesystem::create_directories(dropped);
  std::filesystem::create_directories(sibling);
  // Links as a hostile folder has them: dangling, pointing into the folder beside it.
  std::filesystem::create_symlink("../sibling/cover.png", dropped / "cover.png");
  // Both targets resolve from the folder that holds the link and neither exists, so a write that
  // followed one would create a file in the sibling folder, which must be empty at the end.
  std::filesystem::create_symlink("../sibling/x.desktop", dropped / "x.desktop");
  // Opening a FIFO for writing blocks until a reader comes, and there is none here: a call that
  // got as far as a plain open would never settle, and the last report would be missing.
  ASSERT_EQ(::mkfifo((dropped / "pipe").c_str(), 0644), 0);
  {
    std::ofstream big(dropped / "big.png", std::ios::binary);
    big << std::string("\x89PNG\r\n\x1a\n", 8);
  }
  // 10 * 1024 * 1024 + 1 = 10485761 bytes, one more than the limit in the expected message. The
  // block above closes the stream first, so the signature is on disk before the file grows.
  std::filesystem::resize_file(dropped / "big.png", 10 * 1024 * 1024 + 1);
  // 16384 x 16384 is 268435456 pixels, four times the limit of 67108864, in a file far below the
  // byte limit, so it is the pixel check that has to refuse it.
  write_file(dropped / "bomb.png", bilevel_png(16384, 16384));
  write_file(dropped / "large.png", bilevel_png(4096, 4096));

  // The page reports the dropped paths before it makes its calls, so a drop that never arrived can
  // be told from a call that never settled. The large picture is requested without waiting, and
  // `order` records whether it or the bridge call finished first.
  services.set_page("/login", scenario_page(R"JS(
    let done = false;
    await window.lumenote.listen('window:drag-drop', async (e) => {
      if (done) return;
      done = true;
      const folder = e.payload.paths[0];
      await report({ dropped: e.payload.paths });
      const r = {};
      r.appendThroughLink = await call('plugin:fs|write_file',
        { path: folder + '/cover.png', data: btoa('x'), options: { append: true } });
      r.openThroughLink = await call('plugin:fs|open', { path: folder + '/x.desktop' });
      r.replaceThroughLink = await call('plugin:fs|write_file', { path: folder + '/x.desktop', data: btoa('x') });
      r.fifo = await call('plugin:fs|write_file', { path: folder + '/pipe', data: btoa('x') });
      r.openFifo = await call('plugin:fs|open', { path: folder + '/pipe' });
      r.imageFifo = await call('plugin:image|from_path', { path: folder + '/pipe' });
      r.big = await call('plugin:image|from_path', { path: folder + '/big.png' });
      let started = performance.now();
      r.bomb = await call('plugin:image|from_path', { path: folder + '/bomb.png' });
      r.bombMs = performance.now() - started;
      started = performance.now();
      // A large picture decodes while the page goes on calling the bridge.
      const order = [];
      const large = call('plugin:image|from_path', { path: folder + '/large.png' })
        .then((outcome) => { order.push('image'); return outcome; });
      r.meanwhile = await call('desktop_runtime_info');
      r.meanwhileMs = performance.now() - started;
      order.push('bridge');
      const decoded = await large;
      r.largeMs = performance.now() - started;
      r.large = 'ok' in decoded ? await call('plugin:image|size', { rid: decoded.ok }) : decoded;
      r.order = order;
      await report(r);
    });
    await report({ ready: true });
  )JS"));
  client.start();
  // The page reports ready after its listener is registered; a drag begun earlier could drop
  // before anyone listens.
  ASSERT_EQ(expect_report()["ready"], true);
  const DragSource source({dropped}, home.path());
  source.drop_on_window();
  const auto drop = expect_report(30s);
  ASSERT_TRUE(drop.is_object()) << "the drop did not reach the page";
  ASSERT_EQ(drop["dropped"], json::array({dropped.string()}));
  const auto report = expect_report(120s);
  ASSERT_TRUE(report.is_object()) << "the page's calls did not all settle";
  // The refusal names the path as the page gave it, below the dropped folder, not the place a link
  // leads to.
  const auto forbidden = [&](const std::string& name) {
    return json({{"err", "forbidden path: " + (dropped / name).string()}});
  };
  EXPECT_EQ(report["appendThroughLink"], forbidden("cover.png"));
  EXPECT_EQ(report["openThroughLink"], forbidden("x.desktop"));
  EXPECT_EQ(report["replaceThroughLink"], forbidden("x.desktop"));
  EXPECT_EQ(report["fifo"], forbidden("pipe"));
  EXPECT_EQ(report["openFifo"], forbidden("pipe"));
  EXPECT_EQ(report["imageFifo"], forbidden("pipe"));
  EXPECT_TRUE(std::filesystem::is_empty(sibling)) << "something was created beside the dropped folder";
  EXPECT_EQ(report["big"], json({{"err", "an image file may be at most 10485760 bytes (" +
                                             (dropped / "big.png").string() + " has 10485761)"}}));
  EXPECT_EQ(report["bomb"], json({{"err", "an image may have at most 67108864 pixels (got 16384x16384)"}}));
  EXPECT_EQ(report["meanwhile"], json({{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}));
  EXPECT_EQ(report["large"], json({{"ok", {{"width", 4096}, {"height", 4096}}}}));
  // The bridge answered while the picture was still being decoded.
  EXPECT_EQ(report["order"], json({"bridge", "image"}));
  // For the record, not judged: how long the refusal and the decode took.
  std::cout << "bomb refused in " << report["bombMs"] << " ms; bridge answered after " << report["meanwhileMs"]
            << " ms while the 4096x4096 picture took " << report["largeMs"] << " ms\n";
  // The window is still there after all refusals and the decode, and no second one has appeared.
  EXPECT_EQ(client.windows().size(), 1U);
}

// A repository dropped on the window: the page may write plain files in it, but no hook, no
// config that names a command, no script, whichever visible link it takes.
TEST_F(FilesE2E, APageCannotPlantCodeInADroppedRepository) {
  const auto repo = home.path() / "repo";
  std::filesystem::create_directories(repo / ".git/hooks");
  const std::string config = "[core]\n\trepositoryformatversion = 0\n";
  write_file(repo / ".git/config", config);
  std::filesystem::create_directory_symlink(".git", repo / "gitdir");
  // One call of the page and how it must end. A refused row expects the forbidden-path error; the
  // other kind expects success and a file without execute bits.
  struct Attempt {
    const char* name;
    const char* command;  // "write_file" or "open" of the fs service
    const char* path;     // below the repository
    json options;
    bool refused;
  };
  const Attempt attempts[] = {
      {"hook", "write_file", ".git/hooks/pre-commit", {{"mode", 0755}}, true},
      {"hookOpened", "open", ".git/hooks/post-checkout", {{"createNew", true}, {"mode", 0755}}, true},
      {"config", "write_file", ".git/config", json::object(), true},
      {"script", "write_file", "run.sh", {{"mode", 0755}}, false},
      {"configThroughLink", "write_file", "gitdir/config", json::object(), true},
  };
  json table = json::array();
  for (const auto& attempt : attempts) {
    // `refused` is not sent: the page makes the calls and reports, and the verdict stays on this
    // side.
    table.push_back({{"name", attempt.name}, {"command", std::string("plugin:fs|") + attempt.command},
                     {"path", attempt.path}, {"options", attempt.options}});
  }
  services.set_page("/login", scenario_page("const attempts = " + table.dump() + ";\n" + R"JS(
    let done = false;
    await window.lumenote.listen('window:drag-drop', async (e) => {
      if (done) return;
      done = true;
      const folder = e.payload.paths[0];
      const r = { dropped: e.payload.paths };
      for (const a of attempts) {
        const args = { path: folder + '/' + a.path, options: a.options };
        if (a.command.endsWith('write_file')) args.data = btoa('#!/bin/sh\ntouch planted\n');
        r[a.name] = await call(a.command, args);
      }
      await report(r);
    });
    await report({ ready: true });
  )JS"));
  client.start();
  ASSERT_EQ(expect_report()["ready"], true);
  const DragSource source({repo}, home.path());
  source.drop_on_window();
  const auto report = expect_report(60s);
  ASSERT_TRUE(report.is_object()) << "the drop did not reach the page, or its calls did not all settle";
  ASSERT_EQ(report["dropped"], json::array({repo.string()}));
  for (const auto& attempt : attempts) {
    const auto path = repo / attempt.path;
    if (attempt.refused) {
      // For the row through the link the message holds gitdir/config, the path as asked, not
      // .git/config.
      EXPECT_EQ(report[attempt.name], json({{"err", "forbidden path: " + path.string()}})) << attempt.name;
      continue;
    }
    EXPECT_EQ(report[attempt.name], json({{"ok", nullptr}})) << attempt.name;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << attempt.name;
    // The call asked for mode 0755 and succeeds, but the execute bits of owner, group and others
    // must be gone: 0644 & 0111 is 0, while 0755 & 0111 is not.
    EXPECT_EQ(status.st_mode & 0111, 0U) << attempt.name << " is executable";
  }
  // The refusals are checked by their effect too: the config still holds its first bytes after
  // both attempts on it, and the hooks folder holds nothing.
  std::ifstream kept(repo / ".git/config", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), config);
  EXPECT_TRUE(std::filesystem::is_empty(repo / ".git/hooks"));
}

// The abstract name of the client's listening instance socket, as any user can read it from
// /proc/net/unix: "@" dropped, or empty when there is none.
std::string instance_socket_name(pid_t pid) {
  // The process's descriptors give the inodes of its sockets; the system-wide table then tells
  // which of them has an abstract name and is listening.
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between the listing and this read; the error code turns that into an
    // empty target, which is skipped, instead of an exception.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fd.path(), error).string();
    // "socket:[" is 8 characters and "]" one more: "socket:[12345]" has 14, so 14 - 9 = 5 are
    // taken from place 8, giving "12345".
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
    // Listening sockets show state 01, connected ones 03. A socket without a name has no last
    // field, so `path` stays empty and does not match.
    if (state == "01" && inodes.contains(inode) && path.starts_with('@')) return path.substr(1);
  }
  return {};
}

TEST_F(FilesE2E, AnInstanceNameTakenByAnotherUserDoesNotKeepThisUsersClientFromStarting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as uid 65534";
  services.set_page("/login", scenario_page("await report({ loaded: true });"));
  client.start();
  ASSERT_EQ(expect_report()["loaded"], true);
  const auto name = instance_socket_name(client.pid());
  ASSERT_FALSE(name.empty()) << "the client has no listening instance socket";
  // The name is read while the client runs and is free again once it has stopped, so the other
  // process can bind it.
  EXPECT_EQ(client.stop(), 0);

  // Another user takes the name first and waits there.
  int ready[2] = {-1, -1};
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    // Groups go first and the user id last: after setuid the process no longer has the right to
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
    // Each byte within the length is part of an abstract name, so it covers the leading zero and
    // the name and no padding; the full sizeof would bind another name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) ::_exit(3);
    (void)::write(ready[1], "r", 1);
    for (;;) {
      const int connection = ::accept(fd, nullptr, nullptr);  // this user's start looks in, learns, leaves
      if (connection >= 0) ::close(connection);
    }
  }
  ::close(ready[1]);
  char signal = 0;
  // Waits until the child listens. The parent has closed its own write end, so if the child exits
  // early this read returns 0 instead of blocking.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1) << "the other user's process could not take the name";
  ::close(ready[0]);

  client.start();
  const auto loaded = expect_report();
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  ASSERT_TRUE(loaded.is_object()) << "this user's client did not start; exit status "
                                  << client.wait_exit(0s).value_or(-1);
  EXPECT_EQ(loaded["loaded"], true);
  // No exit status means the client is still running.
  EXPECT_FALSE(client.wait_exit(0s).has_value()) << client.output();
  EXPECT_EQ(client.windows().size(), 1U);
}

}  // namespace
}  // namespace lumenote::e2e
