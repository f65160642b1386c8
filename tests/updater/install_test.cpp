#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/updater/install.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;

// ---- Archives made on the spot, so any path, link or mode can be had ----------------------

enum class Type { kFolder, kFile, kSymlink, kHardlink, kFifo, kCharDevice };

constexpr std::int64_t kArchiveTime = 1'600'000'000;

struct Entry {
  std::string path;
  Type type;
  std::string data;  // file contents, or the link target
  unsigned mode;
  std::int64_t mtime;
};

Entry folder(std::string path, unsigned mode = 0755) {
  return {std::move(path), Type::kFolder, "", mode, kArchiveTime};
}
Entry file(std::string path, std::string data, unsigned mode = 0644) {
  return {std::move(path), Type::kFile, std::move(data), mode, kArchiveTime};
}
Entry symlink(std::string path, std::string target) {
  return {std::move(path), Type::kSymlink, std::move(target), 0777, kArchiveTime};
}
Entry hardlink(std::string path, std::string target) {
  return {std::move(path), Type::kHardlink, std::move(target), 0644, kArchiveTime};
}
Entry other_type(std::string path, Type type) { return {std::move(path), type, "", 0644, kArchiveTime}; }

enum class Packing { kGzipPax, kGzipUstar, kPlainTar };

struct WriteArchiveDeleter {
  void operator()(archive* a) const noexcept { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const noexcept { archive_entry_free(e); }
};

la_ssize_t append_bytes(archive* /*a*/, void* client, const void* buffer, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries,
                                       Packing packing = Packing::kGzipPax) {
  std::vector<std::uint8_t> bytes;
  const std::unique_ptr<archive, WriteArchiveDeleter> writer(archive_write_new());
  if (packing != Packing::kPlainTar) archive_write_add_filter_gzip(writer.get());
  // No zero padding after the gzip stream: the archive ends where the data ends.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (packing == Packing::kGzipUstar) {
    archive_write_set_format_ustar(writer.get());
  } else {
    archive_write_set_format_pax_restricted(writer.get());
  }
  EXPECT_EQ(archive_write_open(writer.get(), &bytes, nullptr, append_bytes, nullptr), ARCHIVE_OK);
  for (const auto& e : entries) {
    const std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), e.mtime, 0);
    switch (e.type) {
      case Type::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Type::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case Type::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case Type::kHardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
      case Type::kFifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case Type::kCharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    EXPECT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << e.path;
    if (e.type == Type::kFile && !e.data.empty()) {
      EXPECT_EQ(archive_write_data(writer.get(), e.data.data(), e.data.size()),
                static_cast<la_ssize_t>(e.data.size()));
    }
  }
  EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
  return bytes;
}

// ---- Folders and trees ---------------------------------------------------------------------

void make_tree_writable(const fs::path& root) {
  std::error_code error;
  ::chmod(root.c_str(), 0700);
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
}

class Sandbox {
 public:
  Sandbox() {
    std::string name = (fs::temp_directory_path() / "lumenote-install-test-XXXXXX").native();
    if (::mkdtemp(name.data()) != nullptr) root_ = name;
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    if (root_.empty()) return;
    make_tree_writable(root_);
    std::error_code error;
    fs::remove_all(root_, error);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A tree as text per relative path: "dir", "file:<contents>", "link:<target>".
using Tree = std::map<std::string, std::string>;

Tree read_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[relative] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "dir";
    } else {
      tree[relative] = "file:" + read_file(entry.path());
    }
  }
  return tree;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat lstat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// An app as an update archive holds it, and as the tree it unpacks to.
struct App {
  std::vector<Entry> entries;
  Tree tree;
};

App app_version(const std::string& version) {
  App app;
  app.entries = {
      folder("pkg/"),
      folder("pkg/bin/"),
      file("pkg/bin/app", "#!/bin/sh\necho " + version + "\n", 0755),
      folder("pkg/lib/"),
      file("pkg/lib/data-" + version + ".txt", std::string(70'000, version.front())),
      symlink("pkg/lib/current", "data-" + version + ".txt"),
      file("pkg/README", version),
  };
  app.tree = {
      {"bin", "dir"},
      {"bin/app", "file:#!/bin/sh\necho " + version + "\n"},
      {"lib", "dir"},
      {"lib/data-" + version + ".txt", "file:" + std::string(70'000, version.front())},
      {"lib/current", "link:data-" + version + ".txt"},
      {"README", "file:" + version},
  };
  return app;
}

void install_plainly(const App& app, const fs::path& at) {
  for (const auto& [path, what] : app.tree) {
    if (what == "dir") {
      fs::create_directories(at / path);
    } else if (what.rfind("link:", 0) == 0) {
      fs::create_directories((at / path).parent_path());
      fs::create_symlink(what.substr(5), at / path);
    } else {
      write_file(at / path, what.substr(5));
    }
  }
  fs::permissions(at / "bin" / "app", fs::perms(0755));
}

// ---- Extraction ----------------------------------------------------------------------------

TEST(InstallExtract, RestoresFoldersFilesAndLinksWithModesAndTimes) {
  const Sandbox sandbox;
  const fs::path into = sandbox.root() / "new";
  // Incompressible, so the archive is read in several pieces.
  std::mt19937 random(7);
  std::string big(300'000, '\0');
  for (auto& byte : big) byte = static_cast<char>(random() & 0xffU);
  std::vector<Entry> entries = {
      folder("top-name-does-not-matter/", 0750),
      folder("top-name-does-not-matter/bin/"),
      file("top-name-does-not-matter/bin/app", "run", 0755),
      file("top-name-does-not-matter/bin/setuid", "s", 04755),
      file("top-name-does-not-matter/bin/setgid", "g", 02711),
      folder("top-name-does-not-matter/sticky/", 01777),
      file("top-name-does-not-matter/deep/no/folder/entries", "implicit parents"),
      file("top-name-does-not-matter/big.bin", big),
      symlink("top-name-does-not-matter/rel-link", "bin/app"),
      symlink("top-name-does-not-matter/abs-link", "/etc/passwd"),
      symlink("top-name-does-not-matter/dangling", "../../nowhere"),
      hardlink("top-name-does-not-matter/hard", "top-name-does-not-matter/bin/app"),
      file("top-name-does-not-matter/./dotted//path", "normalised"),
      folder("top-name-does-not-matter/read-only/", 0555),
      file("top-name-does-not-matter/read-only/inside", "written before the mode"),
  };
  entries[0].mtime = 1'111'111'111;
  entries[1].mtime = 1'222'222'222;
  entries[2].mtime = 1'234'567'890;

  for (const auto packing : {Packing::kGzipPax, Packing::kGzipUstar}) {
    SCOPED_TRACE(packing == Packing::kGzipPax ? "pax" : "ustar");
    const auto bytes = make_archive(entries, packing);
    ASSERT_GT(bytes.size(), 2 * kArchiveReadPieceSize);  // read in several pieces
    const auto done = extract_update_archive(bytes, into);
    ASSERT_TRUE(done) << done.error();

    const Tree expected = {
        {"bin", "dir"},
        {"bin/app", "file:run"},
        {"bin/setuid", "file:s"},
        {"bin/setgid", "file:g"},
        {"sticky", "dir"},
        {"deep", "dir"},
        {"deep/no", "dir"},
        {"deep/no/folder", "dir"},
        {"deep/no/folder/entries", "file:implicit parents"},
        {"big.bin", "file:" + big},
        {"rel-link", "link:bin/app"},
        {"abs-link", "link:/etc/passwd"},
        {"dangling", "link:../../nowhere"},
        {"hard", "file:run"},
        {"dotted", "dir"},
        {"dotted/path", "file:normalised"},
        {"read-only", "dir"},
        {"read-only/inside", "file:written before the mode"},
    };
    EXPECT_EQ(read_tree(into), expected);

    struct ModeCase {
      std::string_view path;
      unsigned mode;  // setuid, setgid and sticky never survive
    };
    const ModeCase modes[] = {
        {"", 0750},           {"bin/app", 0755}, {"bin/setuid", 0755},
        {"bin/setgid", 0711}, {"sticky", 0777},  {"read-only", 0555},
    };
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(m.path));
      EXPECT_EQ(lstat_of(into / m.path).st_mode & 07777, m.mode);
    }
    EXPECT_EQ(lstat_of(into / "bin/app").st_mtime, 1'234'567'890);
    // Folder times hold although files were written into the folders afterwards.
    EXPECT_EQ(lstat_of(into).st_mtime, 1'111'111'111);
    EXPECT_EQ(lstat_of(into / "bin").st_mtime, 1'222'222'222);
    EXPECT_EQ(lstat_of(into / "read-only").st_mtime, kArchiveTime);
    EXPECT_EQ(lstat_of(into / "bin/app").st_ino, lstat_of(into / "hard").st_ino);
    EXPECT_EQ(lstat_of(into / "bin/app").st_uid, ::geteuid());
    make_tree_writable(into);
    fs::remove_all(into);
  }
}

TEST(InstallExtract, OverwritesWhatIsAlreadyThereWithoutFollowingLinks) {
  const Sandbox sandbox;
  const fs::path into = sandbox.root() / "new";
  const fs::path outside = sandbox.root() / "outside.txt";
  write_file(outside, "untouched");
  write_file(into / "bin" / "app", "stale contents that are longer");
  fs::create_symlink(outside, into / "was-a-link");
  const auto bytes = make_archive({
      folder("app/"),
      file("app/bin/app", "fresh", 0755),
      file("app/was-a-link", "a file now"),
      // An entry twice: the later one wins.
      file("app/twice", "first"),
      file("app/twice", "second"),
      // A link first, then a file of the same name: the file replaces the link.
      symlink("app/swap", outside.string()),
      file("app/swap", "replaced the link"),
  });
  const auto done = extract_update_archive(bytes, into);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(into / "bin" / "app"), "fresh");
  EXPECT_EQ(read_file(into / "was-a-link"), "a file now");
  EXPECT_FALSE(fs::is_symlink(into / "was-a-link"));
  EXPECT_EQ(read_file(into / "twice"), "second");
  EXPECT_EQ(read_file(into / "swap"), "replaced the link");
  EXPECT_EQ(read_file(outside), "untouched");
}

TEST(InstallExtract, RefusesAnythingThatWouldLandOutsideOrIsNotAnUpdate) {
  struct Case {
    std::string_view what;
    std::vector<Entry> entries;
    Packing packing = Packing::kGzipPax;
    std::string_view message_part;  // empty: the archive library's own text
  };
  // "@" stands for the folder outside the extraction folder.
  const Case cases[] = {
      {"dot-dot inside", {folder("app/"), file("app/../evil", "x")}, Packing::kGzipPax, "\"..\""},
      {"dot-dot on top", {file("../evil", "x")}, Packing::kGzipPax, "\"..\""},
      {"dot-dot deep", {folder("app/"), file("app/a/b/../../../../evil", "x")}, Packing::kGzipPax, "\"..\""},
      {"absolute path", {file("/@/evil", "x")}, Packing::kGzipPax, "absolute"},
      {"file through a relative link",
       {folder("app/"), symlink("app/l", "../../outside"), file("app/l/evil", "x")},
       Packing::kGzipPax,
       "symbolic link"},
      {"file through an absolute link",
       {folder("app/"), symlink("app/l", "@"), file("app/l/evil", "x")},
       Packing::kGzipPax,
       "symbolic link"},
      {"folder through a link",
       {folder("app/"), symlink("app/l", "@"), folder("app/l/sub/"), file("app/l/sub/evil", "x")},
       Packing::kGzipPax,
       "symbolic link"},
      {"link through a link",
       {folder("app/"), symlink("app/l", "@"), symlink("app/l/evil", "/etc/passwd")},
       Packing::kGzipPax,
       "symbolic link"},
      {"hard link out of the folder",
       {folder("app/"), hardlink("app/evil", "@/target")},
       Packing::kGzipPax,
       "hard link"},
      {"hard link with dot-dot",
       {folder("app/"), hardlink("app/evil", "app/../../outside/target")},
       Packing::kGzipPax,
       "\"..\""},
      {"hard link to a link",
       {folder("app/"), symlink("app/l", "@/target"), hardlink("app/evil", "app/l")},
       Packing::kGzipPax,
       "hard link"},
      {"hard link to a later file",
       {folder("app/"), hardlink("app/evil", "app/later"), file("app/later", "x")},
       Packing::kGzipPax,
       "hard link"},
      {"hard link through a link",
       {folder("app/"), symlink("app/l", "@"), hardlink("app/evil", "app/l/target")},
       Packing::kGzipPax,
       "hard link"},
      {"hard link to the top folder",
       {folder("app/"), hardlink("app/evil", "app")},
       Packing::kGzipPax,
       "hard link"},
      {"fifo", {folder("app/"), other_type("app/fifo", Type::kFifo)}, Packing::kGzipPax, "unsupported"},
      {"device",
       {folder("app/"), other_type("app/null", Type::kCharDevice)},
       Packing::kGzipPax,
       "unsupported"},
      {"top-level file", {file("app", "x")}, Packing::kGzipPax, "not a folder"},
      {"top-level link", {symlink("app", "@")}, Packing::kGzipPax, "not a folder"},
      {"two top-level folders",
       {file("app/a", "x"), file("other/b", "y")},
       Packing::kGzipPax,
       "more than one"},
      {"no entries", {}, Packing::kGzipPax, "no entries"},
      {"not compressed", {folder("app/"), file("app/a", "x")}, Packing::kPlainTar, "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    const fs::path outside = sandbox.root() / "outside";
    write_file(outside / "target", "original");
    std::vector<Entry> entries = c.entries;
    for (auto& e : entries) {
      for (std::string* text : {&e.path, &e.data}) {
        if (const auto at = text->find('@'); at != std::string::npos) text->replace(at, 1, outside.string());
      }
    }
    const fs::path into = sandbox.root() / "new";
    const auto done = extract_update_archive(make_archive(entries, c.packing), into);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error(), "");
    if (!c.message_part.empty()) {
      EXPECT_NE(done.error().find(c.message_part), std::string::npos) << done.error();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(into)));
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"outside"});
    EXPECT_EQ(read_tree(outside), (Tree{{"target", "file:original"}}));
  }
}

TEST(InstallExtract, RefusesBytesThatAreNotAWholeArchive) {
  const auto whole = make_archive(app_version("1").entries);
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"garbage", std::vector<std::uint8_t>(1000, 0x5a)},
      {"gzip header only", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 10)},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A damaged byte in the compressed data. (A damaged gzip trailer goes unnoticed by the reader;
  // the archive's signature, checked before installing, covers that.)
  auto damaged = whole;
  damaged[whole.size() / 2] ^= 0x55;
  all.push_back({"a byte in the middle changed", damaged});
  // Cut anywhere, between entries too, down to a missing last byte of the gzip trailer.
  for (std::size_t sixteenths = 1; sixteenths <= 16; ++sixteenths) {
    const std::size_t size = sixteenths == 16 ? whole.size() - 1 : whole.size() * sixteenths / 16;
    all.push_back(
        {"cut after " + std::to_string(size) + " of " + std::to_string(whole.size()) + " bytes",
         std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.what);
    const Sandbox sandbox;
    const auto done = extract_update_archive(c.bytes, sandbox.root() / "new");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error(), "");
    EXPECT_TRUE(fs::is_empty(sandbox.root()));
  }
}

// ---- Replacement ---------------------------------------------------------------------------

struct CallbackHook : StepHook {
  std::function<void(Step)> callback;
  explicit CallbackHook(std::function<void(Step)> f) : callback(std::move(f)) {}
  void at(Step step) override { callback(step); }
};

// The layout of one replacement: an installed app "1", an extracted app "2", a backup folder.
struct Layout {
  fs::path installed;
  fs::path extracted;
  fs::path backup_dir;
};

Layout lay_out(const fs::path& root) {
  Layout layout{root / "opt" / "app", root / (std::string(kExtractFolderPrefix) + "aaaaaa"),
                root / (std::string(kBackupFolderPrefix) + "bbbbbb")};
  install_plainly(app_version("1"), layout.installed);
  install_plainly(app_version("2"), layout.extracted);
  fs::create_directories(layout.backup_dir);
  return layout;
}

TEST(InstallReplace, SwapsTheAppAndRemovesTheOldOne) {
  const Sandbox sandbox;
  const Layout layout = lay_out(sandbox.root());
  std::vector<Step> steps;
  CallbackHook hook([&](Step step) { steps.push_back(step); });
  const auto done = replace_installed(layout.installed, layout.extracted, layout.backup_dir, &hook);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_tree(layout.installed), app_version("2").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"opt"});
  EXPECT_EQ(steps, (std::vector<Step>{Step::kBackupPrepared, Step::kMovedAside, Step::kMovedIntoPlace,
                                      Step::kCleanedUp}));
}

TEST(InstallReplace, AFailedSecondMovePutsTheOldAppBack) {
  const Sandbox sandbox;
  const Layout layout = lay_out(sandbox.root());
  CallbackHook hook([&](Step step) {
    if (step == Step::kMovedAside) fs::remove_all(layout.extracted);
  });
  const auto done = replace_installed(layout.installed, layout.extracted, layout.backup_dir, &hook);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ReplaceError::Kind::kFailed);
  EXPECT_EQ(done.error().message, std::strerror(ENOENT));
  EXPECT_EQ(read_tree(layout.installed), app_version("1").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"opt"});
}

TEST(InstallReplace, FailuresBeforeTheFirstMoveLeaveTheAppAsItWas) {
  const Sandbox sandbox;
  struct Case {
    std::string_view what;
    bool installed_missing;
    std::string message;
  };
  const Case cases[] = {
      {"nothing installed", true, std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Layout layout = lay_out(sandbox.root());
    if (c.installed_missing) fs::remove_all(layout.installed);
    const auto done = replace_installed(layout.installed, layout.extracted, layout.backup_dir);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ReplaceError::Kind::kFailed);
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(read_tree(layout.extracted), app_version("2").tree);  // left to the caller
    EXPECT_FALSE(fs::exists(layout.backup_dir));
    fs::remove_all(sandbox.root() / "opt");
    fs::remove_all(layout.extracted);
  }
}

TEST(InstallReplace, AnotherFileSystemFailsCleanly) {
  const Sandbox sandbox;
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (::stat(shm.c_str(), &there) != 0 || ::stat(sandbox.root().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string name = (shm / "lumenote-install-test-XXXXXX").native();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const Layout layout = lay_out(sandbox.root());
  const auto done = replace_installed(layout.installed, layout.extracted, name);
  std::error_code error;
  const bool leftover = fs::exists(name, error);
  fs::remove_all(name, error);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ReplaceError::Kind::kFailed);
  EXPECT_EQ(done.error().message, std::strerror(EXDEV));
  EXPECT_EQ(read_tree(layout.installed), app_version("1").tree);
  EXPECT_FALSE(leftover);
}

TEST(InstallReplace, NoRightToMoveTheAppAsksForTheAdministrator) {
  const Sandbox sandbox;
  const Layout layout = lay_out(sandbox.root());
  // The app's parent folder is read-only; root ignores that, so a root test drops to nobody.
  ::chmod(sandbox.root().c_str(), 0755);
  ::chmod(layout.backup_dir.c_str(), 0777);
  ::chmod((sandbox.root() / "opt").c_str(), 0555);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const auto done = replace_installed(layout.installed, layout.extracted, layout.backup_dir);
    if (done) ::_exit(11);
    if (done.error().kind != ReplaceError::Kind::kNeedsAdministrator) ::_exit(12);
    const std::string& message = done.error().message;
    if (message != std::strerror(EACCES) && message != std::strerror(EPERM)) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_tree(layout.installed), app_version("1").tree);
  EXPECT_EQ(read_tree(layout.extracted), app_version("2").tree);
}

// ---- Recovery ------------------------------------------------------------------------------

TEST(InstallRecover, PutsBackTheAppAndRemovesOnlyWhatIsNotNeeded) {
  struct Folder {
    std::string name;
    std::optional<std::string> owner;  // the owner file's text; "@" stands for the installed path
    bool holds_app;
    bool locked = false;
    bool removed;  // expected
  };
  struct Case {
    std::string_view what;
    bool installed_present;
    std::vector<Folder> folders;
    std::string expected_app;  // "1" from the installed path, "0" from a backup
  };
  const std::string backup = std::string(kBackupFolderPrefix);
  const std::string extract = std::string(kExtractFolderPrefix);
  const Case cases[] = {
      {"app missing: moved back from its backup",
       false,
       {{backup + "Ab3xYz", "@", true, false, true}, {extract + "Qq9Qq9", std::nullopt, true, false, true}},
       "0"},
      {"app present: its backups are stale",
       true,
       {{backup + "Ab3xYz", "@", true, false, true}, {backup + "000000", "@", false, false, true}},
       "1"},
      {"backups of another installed path stay",
       true,
       {{backup + "Ab3xYz", "/elsewhere/app", true, false, false}},
       "1"},
      {"folders in use stay",
       false,
       {{backup + "Ab3xYz", "@", true, true, false},
        {backup + "Zz0Zz0", "@", true, false, true},
        {extract + "Qq9Qq9", std::nullopt, true, true, false}},
       "0"},
      {"a backup folder never used goes, one without an owner file but an app stays",
       true,
       {{backup + "emptyy", std::nullopt, false, false, true},
        {backup + "strang", std::nullopt, true, false, false}},
       "1"},
      {"names that only look alike stay",
       true,
       {{backup + "short", "@", true, false, false},
        {backup + "toolong", "@", true, false, false},
        {extract + "1234567", std::nullopt, true, false, false},
        {"lumenote-update-other-abcdef", std::nullopt, true, false, false}},
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    const fs::path installed = sandbox.root() / "opt" / "app";
    fs::create_directories(installed.parent_path());
    if (c.installed_present) install_plainly(app_version("1"), installed);
    std::vector<LockedFolder> locks;
    for (const auto& f : c.folders) {
      const fs::path path = sandbox.root() / f.name;
      fs::create_directories(path);
      if (f.owner) write_file(path / kBackupOwnerFileName, *f.owner == "@" ? installed.string() : *f.owner);
      if (f.holds_app) install_plainly(app_version("0"), path / kBackupAppName);
      if (f.locked) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        locks.emplace_back(path, fd);
      }
    }
    // A link with a backup folder's name is never followed.
    const fs::path decoy = sandbox.root() / (backup + "LiNkEd");
    fs::create_symlink(installed.parent_path(), decoy);

    const fs::path roots[] = {sandbox.root()};
    const auto done = recover_interrupted_install(installed, roots);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_tree(installed), app_version(c.expected_app).tree);
    for (const auto& f : c.folders) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(fs::exists(sandbox.root() / f.name), !f.removed);
    }
    EXPECT_TRUE(fs::is_symlink(decoy));
  }
}

TEST(InstallRecover, FailsOnlyWhenNoAppCouldBePutBack) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "opt" / "app";
  const fs::path roots[] = {sandbox.root()};
  // Nothing to restore from: nothing to complain about either.
  EXPECT_TRUE(recover_interrupted_install(installed, roots));
  // The backup cannot go back: the installed path's parent is gone.
  const fs::path backup = sandbox.root() / (std::string(kBackupFolderPrefix) + "abcdef");
  install_plainly(app_version("0"), backup / kBackupAppName);
  write_file(backup / kBackupOwnerFileName, installed.string());
  const auto done = recover_interrupted_install(installed, roots);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(std::strerror(ENOENT)), std::string::npos) << done.error();
  EXPECT_EQ(read_tree(backup / kBackupAppName), app_version("0").tree);  // kept for the next try
}

// ---- The whole install, and dying at every step --------------------------------------------

TEST(InstallUpdate, InstallsAndLeavesNothingBehind) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "app";
  install_plainly(app_version("1"), installed);
  ::utimensat(AT_FDCWD, installed.c_str(), std::array<timespec, 2>{timespec{1, 0}, timespec{1, 0}}.data(), 0);
  const auto done =
      install_update(make_archive(app_version("2").entries), installed, {sandbox.root(), {}, nullptr});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_tree(installed), app_version("2").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
  EXPECT_GT(lstat_of(installed).st_mtime, 1'700'000'000);  // touched after the archive's time
}

TEST(InstallUpdate, ABadArchiveLeavesTheAppAndNothingElse) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "app";
  install_plainly(app_version("1"), installed);
  const auto done = install_update(make_archive({folder("x/"), file("x/../../evil", "x")}), installed,
                                   {sandbox.root(), {}, nullptr});
  ASSERT_FALSE(done);
  EXPECT_EQ(read_tree(installed), app_version("1").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
}

TEST(InstallUpdate, DyingAtAnyStepLeavesALaunchableApp) {
  constexpr int kDied = 42;
  enum class Expect { kOld, kNew, kNothing };
  struct Case {
    std::optional<Step> die_at;
    Expect right_after;     // at the installed path when the process is gone
    Expect after_recovery;  // after recover_interrupted_install
  };
  const Case cases[] = {
      {Step::kEntryUnpacked, Expect::kOld, Expect::kOld},
      {Step::kUnpacked, Expect::kOld, Expect::kOld},
      {Step::kBackupPrepared, Expect::kOld, Expect::kOld},
      {Step::kMovedAside, Expect::kNothing, Expect::kOld},
      {Step::kMovedIntoPlace, Expect::kNew, Expect::kNew},
      {Step::kCleanedUp, Expect::kNew, Expect::kNew},
      {std::nullopt, Expect::kNew, Expect::kNew},
  };
  const App old_app = app_version("1");
  const App new_app = app_version("2");
  const auto archive = make_archive(new_app.entries);
  const auto expect_app = [&](const fs::path& installed, Expect expect) {
    if (expect == Expect::kNothing) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(installed)));
      return;
    }
    const App& app = expect == Expect::kOld ? old_app : new_app;
    EXPECT_EQ(read_tree(installed), app.tree);
    EXPECT_EQ(::access((installed / "bin" / "app").c_str(), X_OK), 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.die_at ? "dies at step " + std::to_string(static_cast<int>(*c.die_at)) : "lives");
    const Sandbox sandbox;
    const fs::path installed = sandbox.root() / "app";
    install_plainly(old_app, installed);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CallbackHook hook([&](Step step) {
        if (c.die_at && step == *c.die_at) ::_exit(kDied);
      });
      const auto done = install_update(archive, installed, {sandbox.root(), {}, &hook});
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.die_at ? kDied : 0);
    expect_app(installed, c.right_after);

    const fs::path roots[] = {sandbox.root()};
    const auto recovered = recover_interrupted_install(installed, roots);
    ASSERT_TRUE(recovered) << recovered.error();
    expect_app(installed, c.after_recovery);
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
  }
}

// ---- The administrator path ----------------------------------------------------------------

TEST(InstallAdmin, ACancelledOrFailedPromptLeavesTheAppAndRemovesTheUpdate) {
  // The fake administrator programs work in the folder they sit in, the test's own.
  const std::string runs_command = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && exec /bin/sh -c \"$3\"\n";
  struct Case {
    std::string_view what;
    std::optional<std::string> fake_admin;  // the fake program's script; nothing: no program at all
    bool backup_folder_exists;
    bool replaced;
  };
  const Case cases[] = {
      {"prompt cancelled", "#!/bin/sh\nexit 126\n", true, false},
      {"not authorised", "#!/bin/sh\nexit 127\n", true, false},
      {"program missing", std::nullopt, true, false},
      {"runs the command", runs_command, true, true},
      {"runs the command, which fails", runs_command, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    const fs::path installed = sandbox.root() / "it's \"my\" app $(touch PWNED)";
    const fs::path extracted = sandbox.root() / "new `touch PWNED`";
    const fs::path backup = sandbox.root() / "back'up" / kBackupAppName;
    if (c.backup_folder_exists) fs::create_directories(backup.parent_path());
    install_plainly(app_version("1"), installed);
    install_plainly(app_version("2"), extracted);
    const fs::path program = sandbox.root() / "fake-pkexec";
    if (c.fake_admin) {
      write_file(program, *c.fake_admin);
      fs::permissions(program, fs::perms(0755));
    }
    const auto done = run_admin_replacement(installed, extracted, backup, program);
    if (c.replaced) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(read_tree(installed), app_version("2").tree);
      EXPECT_TRUE(fs::is_empty(backup.parent_path()));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), kAdminReplaceFailure);
      EXPECT_EQ(read_tree(installed), app_version("1").tree);
    }
    EXPECT_FALSE(fs::exists(extracted));
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.root())) {
      EXPECT_NE(entry.path().filename(), "PWNED");
    }
  }
}

TEST(InstallTempRoot, NextToTheAppWhenWritableElseTheSystemTemporaryFolder) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "opt" / "app";
  fs::create_directories(installed);
  EXPECT_EQ(update_temp_root(installed), installed.parent_path());
  EXPECT_EQ(update_temp_root(installed.string() + "/"), installed.parent_path());
  EXPECT_EQ(update_temp_root(sandbox.root() / "missing" / "app"), fs::temp_directory_path());
  EXPECT_EQ(update_temp_roots(installed),
            (std::vector<fs::path>{installed.parent_path(), fs::temp_directory_path()}));

  auto made = make_locked_folder(installed.parent_path(), kExtractFolderPrefix);
  ASSERT_TRUE(made) << made.error();
  const std::string name = made->path().filename().string();
  ASSERT_EQ(name.size(), kExtractFolderPrefix.size() + 6);
  EXPECT_EQ(name.substr(0, kExtractFolderPrefix.size()), kExtractFolderPrefix);
  for (const char ch : name.substr(kExtractFolderPrefix.size())) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << name;
  }
  EXPECT_EQ(lstat_of(made->path()).st_mode & 0777, 0700U);
}

}  // namespace
}  // namespace lumenote::updater
