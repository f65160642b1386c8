/*
 * Checks unpacking an update archive, swapping it in for an installed app, and recovering after an
 * interrupted install, using real folders, links and owners. Archives are built in memory from
 * lists of Entry, and trees on disk are read back as maps of text, so a whole result is compared
 * at once. Replacement tests pass a hook that is called at named steps; it records them, breaks
 * something, asks for a stop or ends the process there. Deaths and changes of user happen in
 * forked children, which report through their exit status because a failed expectation there would
 * not reach the parent. Each Sandbox owns one temporary folder, and many tests end by listing it
 * to show that nothing was left behind.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unique_fd.h"
#include "core/updater/install.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;

// ---- Archives made on the spot, so any path, link or mode can be had ----------------------

enum class Type { kFolder, kFile, kSymlink, kHardlink, kFifo, kCharDevice };

// The helpers below give their entries this time. It must stay below 1'700'000'000, the bound
// InstallInstallsAndLeavesNothingBehind uses to tell a freshly touched app from one that merely
// kept the time in the archive.
constexpr std::int64_t kArchiveTime = 1'600'000'000;

// One archive member, written in list order by make_archive. Paths include the archive's top
// folder, and so do hard link targets ("pkg/bin/app"); a symbolic link's target is stored as plain
// text and may point anywhere or nowhere.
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
// For types that carry neither contents nor a target; the cases use it for a fifo and a character
// device.
Entry other_type(std::string path, Type type) { return {std::move(path), type, "", 0644, kArchiveTime}; }

// kPlainTar differs from kGzipPax only in the missing gzip layer: both are written in the pax
// format. kGzipUstar changes the tar format and keeps gzip.
enum class Packing { kGzipPax, kGzipUstar, kPlainTar };

// archive_write_free also closes an archive that is still open, which can call append_bytes once
// more; the vector being written to must therefore outlive the writer.
struct WriteArchiveDeleter {
  void operator()(archive* a) const noexcept { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const noexcept { archive_entry_free(e); }
};

// Write callback for libarchive: `client` is the vector handed to archive_write_open. Returning
// the full length reports that all of it was taken; a smaller count would mean a partial write.
la_ssize_t append_bytes(archive* /*a*/, void* client, const void* buffer, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

// Writes the entries in order and returns the archive's bytes. Nothing is checked or normalised
// here, so "..", absolute paths, duplicates and links to missing files go in as given, which the
// refusal tests depend on. A libarchive call that does not return ARCHIVE_OK, even with a mere
// warning, fails the calling test.
std::vector<std::uint8_t> make_archive(const std::vector<Entry>& entries,
                                       Packing packing = Packing::kGzipPax) {
  // Declared before the writer so that it is destroyed after it: freeing the writer may still
  // append to this vector.
  std::vector<std::uint8_t> bytes;
  const std::unique_ptr<archive, WriteArchiveDeleter> writer(archive_write_new());
  // Filter, padding and format are settings of the writer and must be in place before
  // archive_write_open.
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
        // The size goes into the header, ahead of the contents, so it has to be known before
        // archive_write_header; libarchive accepts no more data than the header announced.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case Type::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      // A hard link is a regular file entry that names an earlier path instead of carrying data,
      // hence the same file type as kFile but no size and no contents.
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
  // Closing writes the end-of-archive blocks and the gzip trailer. It must come before the return:
  // the writer's deleter runs only after the result has been formed.
  EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
  return bytes;
}

// `tar` cut into pieces of `piece` bytes, each compressed as a gzip member of its own, with an
// empty member after the first: what `cat a.gz b.gz` or a parallel compressor makes.
std::vector<std::uint8_t> as_gzip_members(const std::vector<std::uint8_t>& tar, std::size_t piece) {
  // Compresses one piece into a complete gzip stream with its own header and trailer. An empty
  // span is fine and gives a valid member that inflates to nothing.
  const auto member = [](std::span<const std::uint8_t> data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one: 16 + 15
    // = 31.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is asked after deflateInit2 so that it counts the gzip wrapper too. With that
    // much room a single Z_FINISH call is enough to reach Z_STREAM_END, and no output loop is
    // needed.
    std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
    // zlib declares its input pointer non-const, but deflate only reads through it.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case; the unused tail must go, or it would lie between
    // this member and the next.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  };
  std::vector<std::uint8_t> bytes;
  // The last piece may be shorter: 1000 bytes cut by 512 give members of 512 and 488 bytes, plus
  // the empty one after the first. `piece` must not be 0, or the loop would never advance.
  for (std::size_t at = 0; at < tar.size(); at += piece) {
    const auto part = member(std::span(tar).subspan(at, std::min(piece, tar.size() - at)));
    bytes.insert(bytes.end(), part.begin(), part.end());
    if (at == 0) {
      const auto empty = member({});
      bytes.insert(bytes.end(), empty.begin(), empty.end());
    }
  }
  return bytes;
}

// ---- Folders and trees ---------------------------------------------------------------------

void make_tree_writable(const fs::path& root) {
  // Folders such as the 0555 one in the extraction test would keep a user other than root from
  // deleting what they hold. The root is opened up first, then each folder while the iterator
  // stands on it, which is before the next increment reads its contents.
  std::error_code error;
  ::chmod(root.c_str(), 0700);
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    // The link check matters because is_directory and chmod both follow links: without it a link
    // to a folder outside the tree would get that folder's mode changed.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
}

// Owns a fresh temporary folder for one test or one case and deletes it at the end of the scope.
// It cannot be copied, since two owners would both delete the same folder. Objects that use files
// inside should be declared after it, so they go first.
class Sandbox {
 public:
  Sandbox() {
    std::string name = (fs::temp_directory_path() / "lumenote-install-test-XXXXXX").native();
    // mkdtemp replaces the six X characters in the string itself, so `name` holds the real path
    // afterwards. On failure root_ stays empty, and the destructor then touches nothing.
    if (::mkdtemp(name.data()) != nullptr) root_ = name;
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    if (root_.empty()) return;
    // Must come before remove_all, which could not empty a read-only folder. The error code keeps
    // a failed deletion from throwing out of a destructor.
    make_tree_writable(root_);
    std::error_code error;
    fs::remove_all(root_, error);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// A file that cannot be opened reads as "", so compare against non-empty text where a missing file
// must be noticed. Links are followed: the text alone does not tell a link from a file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces earlier contents. It also follows a link at `path`,
// as opening a stream does.
void write_file(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A tree as text per relative path: "dir", "file:<contents>", "link:<target>".
using Tree = std::map<std::string, std::string>;

// Describes what is below `root`, not `root` itself, and throws when `root` cannot be read. Modes,
// times and owners are not part of the text, so tests that care about them use lstat_of. The
// iterator does not descend into linked folders.
Tree read_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Links are tested first, because is_directory follows them and would report a link to a
    // folder as "dir".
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

// Sorted because the order of a directory listing is unspecified, while callers compare it with a
// fixed list. Only direct children are named.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Describes a link itself, not what it points to. On failure the test is marked failed and a
// zeroed struct is returned, so the caller goes on with zeros.
struct stat lstat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// An app as an update archive holds it, and as the tree it unpacks to.
struct App {
  // Both fields describe the same app and must be changed together: the entries carry the top
  // folder "pkg/", the tree leaves it out. Adding "pkg/big.bin" to one means adding "big.bin" to
  // the other.
  std::vector<Entry> entries;
  Tree tree;
};

// The version is part of the contents and of one file name, so a tree that mixes two versions
// equals neither. Version "1" gives lib/data-1.txt with 70,000 characters "1" and a link
// lib/current to it. The version must not be empty, since its first character is used.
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

// Lays an app out from its tree, without the archive code under test. The tree is a sorted map, so
// "bin" comes before "bin/app" and folders exist before their contents.
void install_plainly(const App& app, const fs::path& at) {
  for (const auto& [path, what] : app.tree) {
    if (what == "dir") {
      fs::create_directories(at / path);
    } else if (what.rfind("link:", 0) == 0) {
      fs::create_directories((at / path).parent_path());
      // Both "link:" and "file:" are five characters long, so substr(5) leaves the target or the
      // contents. The link is created even when its target does not exist yet, as with
      // lib/current, which sorts before the data file.
      fs::create_symlink(what.substr(5), at / path);
    } else {
      write_file(at / path, what.substr(5));
    }
  }
  // A Tree holds no modes, so the program is made executable here; the tests of dying at each step
  // check that it can be run. The app must therefore contain bin/app.
  fs::permissions(at / "bin" / "app", fs::perms(0755));
}

// ---- Extraction ----------------------------------------------------------------------------

TEST(InstallExtract, RestoresFoldersFilesAndLinksWithModesAndTimes) {
  // Unpacks one archive with many kinds of entry and compares contents, modes, times, inode and
  // owner. The indexes into `entries` further down refer to the order of the list, so new entries
  // belong at its end.
  const Sandbox sandbox;
  const fs::path into = sandbox.root() / "new";
  // Incompressible, so the archive is inflated and read in several pieces.
  std::mt19937 random(7);
  std::string big(3 * kInflatedPieceSize, '\0');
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
  // Three different times for the top folder, bin and bin/app, so a time applied to the wrong
  // entry shows up.
  entries[0].mtime = 1'111'111'111;
  entries[1].mtime = 1'222'222'222;
  entries[2].mtime = 1'234'567'890;

  // Both formats must give the same result. The rounds share the folder `into`, which is why it is
  // removed at the end of each.
  for (const auto packing : {Packing::kGzipPax, Packing::kGzipUstar}) {
    SCOPED_TRACE(packing == Packing::kGzipPax ? "pax" : "ustar");
    const auto bytes = make_archive(entries, packing);
    ASSERT_GT(bytes.size(), 2 * kInflatedPieceSize);  // read in several pieces
    const auto done = extract_update_archive(bytes, into);
    ASSERT_TRUE(done) << done.error();

    // The top folder's name is gone from the paths, folders that had no entry of their own
    // (deep/no/folder) exist, and "./dotted//path" has become "dotted/path".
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

    // The empty path stands for the extraction folder itself, which takes the mode of the
    // archive's top folder.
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
      // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so 04755 must
      // come out as exactly 0755. The 0777 expected for "sticky" also shows that the process's
      // umask does not narrow the modes.
      EXPECT_EQ(lstat_of(into / m.path).st_mode & 07777, m.mode);
    }
    EXPECT_EQ(lstat_of(into / "bin/app").st_mtime, 1'234'567'890);
    // Folder times hold although files were written into the folders afterwards.
    EXPECT_EQ(lstat_of(into).st_mtime, 1'111'111'111);
    EXPECT_EQ(lstat_of(into / "bin").st_mtime, 1'222'222'222);
    EXPECT_EQ(lstat_of(into / "read-only").st_mtime, kArchiveTime);
    // Equal inode numbers show a real hard link; equal contents alone would also fit a copy.
    EXPECT_EQ(lstat_of(into / "bin/app").st_ino, lstat_of(into / "hard").st_ino);
    EXPECT_EQ(lstat_of(into / "bin/app").st_uid, ::geteuid());
    // Lets a user other than root delete the 0555 folder, so that the next format starts without
    // leftovers.
    make_tree_writable(into);
    fs::remove_all(into);
  }
}

TEST(InstallExtract, OverwritesWhatIsAlreadyThereWithoutFollowingLinks) {
  // The folder holds a stale file and a link to a file outside before unpacking starts, and the
  // archive itself makes another link to that outside file. Any write that followed either link
  // would change "untouched".
  const Sandbox sandbox;
  const fs::path into = sandbox.root() / "new";
  const fs::path outside = sandbox.root() / "outside.txt";
  write_file(outside, "untouched");
  // Longer than the new contents "fresh" on purpose: writing over it without cutting it short
  // would leave a tail, and the exact comparison would fail.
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
  // read_file follows links, so the text alone would not show that the link itself was replaced.
  EXPECT_FALSE(fs::is_symlink(into / "was-a-link"));
  EXPECT_EQ(read_file(into / "twice"), "second");
  EXPECT_EQ(read_file(into / "swap"), "replaced the link");
  EXPECT_EQ(read_file(outside), "untouched");
}

// Gives archives that must be refused as a whole. Each case has to fail with a message that names
// its reason, leave no extraction folder, and leave the neighbouring folder "outside" untouched.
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
    // A real file for the links to aim at, so a hard link or write that got through would have
    // something to reach and would show in the final comparison.
    write_file(outside / "target", "original");
    // A copy, since the table is const and the sandbox path differs from case to case.
    std::vector<Entry> entries = c.entries;
    for (auto& e : entries) {
      // Replaces the first "@" in a path and in a target. "/@/evil" becomes "/", the full outside
      // path and "/evil": it starts with two slashes and is still absolute.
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
    // symlink_status looks at the name itself, so a dangling link left there would count as
    // existing; plain exists would miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(into)));
    // Shows two things: a half-unpacked folder was removed, and no "evil" landed beside it.
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"outside"});
    EXPECT_EQ(read_tree(outside), (Tree{{"target", "file:original"}}));
  }
}

// Damages a good archive in many ways and expects an error with a message and an empty sandbox
// each time, even when several entries could have been unpacked before the damage is met.
TEST(InstallExtract, RefusesBytesThatAreNotAWholeArchive) {
  // make_archive adds no padding after the gzip stream, so the last eight bytes really are the
  // trailer, and the offsets counted from the end below depend on that.
  const auto whole = make_archive(app_version("1").entries);
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
  };
  // Inputs too small or too wrong to hold an entry. Ten bytes are the length of a gzip header
  // without optional fields, so the last case ends just where the compressed data would begin.
  const Case cases[] = {
      {"nothing", {}},
      {"garbage", std::vector<std::uint8_t>(1000, 0x5a)},
      {"gzip header only", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 10)},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A damaged byte in the compressed data, or in the gzip trailer (checksum, length), or data
  // after the end.
  for (const std::size_t at : {whole.size() / 2, whole.size() - 8, whole.size() - 1}) {
    // A gzip trailer is four bytes of checksum, then four of length: size - 8 is the first
    // checksum byte and size - 1 the last length byte. The exclusive or with a non-zero value is
    // certain to change the byte.
    auto damaged = whole;
    damaged[at] ^= 0x55;
    all.push_back({"byte " + std::to_string(at) + " of " + std::to_string(whole.size()) + " changed", damaged});
  }
  auto trailing = whole;
  trailing.push_back(0);
  all.push_back({"a byte after the end", trailing});
  // Cut anywhere, between entries too, down to a missing last byte of the gzip trailer.
  for (std::size_t sixteenths = 1; sixteenths <= 16; ++sixteenths) {
    // For an archive of 800 bytes the cuts are 50, 100 and so on up to 750, then 799. The last
    // step is special because 16 sixteenths would be the whole archive, which is accepted.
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

// One gzip file may consist of several members in a row, and the reader must carry on after each
// one, including an empty one. The tar is made without compression first, so that the cuts can be
// put at chosen places, inside file contents as well as between entries.
TEST(InstallExtract, ReadsAnArchiveOfManyGzipMembers) {
  App app = app_version("1");
  // Random bytes that span more than two pieces, so file contents run across member and piece
  // limits; the fixed seed keeps each run alike.
  std::string big(2 * kInflatedPieceSize + 3, '\0');
  std::mt19937 random(11);
  for (auto& byte : big) byte = static_cast<char>(random() & 0xffU);
  app.entries.push_back(file("pkg/big.bin", big));
  app.tree["big.bin"] = "file:" + big;
  const auto tar = make_archive(app.entries, Packing::kPlainTar);
  // Members far smaller than a piece, and members that end just before and after one.
  for (const std::size_t piece :
       {std::size_t{512}, std::size_t{100'000}, kInflatedPieceSize - 1, kInflatedPieceSize + 7}) {
    SCOPED_TRACE("members of " + std::to_string(piece) + " bytes");
    const Sandbox sandbox;
    auto bytes = as_gzip_members(tar, piece);
    const auto done = extract_update_archive(bytes, sandbox.root() / "new");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_tree(sandbox.root() / "new"), app.tree);
    // Cut in the middle, the same members are refused and leave nothing behind.
    bytes.resize(bytes.size() / 2);
    // A second folder name, because "new" already holds the complete tree from the run before the
    // cut.
    const auto cut = extract_update_archive(bytes, sandbox.root() / "cut");
    ASSERT_FALSE(cut);
    EXPECT_FALSE(fs::exists(sandbox.root() / "cut")) << cut.error();
  }
}

// ---- Replacement ---------------------------------------------------------------------------

InstallOptions options_in(const fs::path& temp_root, StepHook* hook = nullptr,
                          SwapMethod swap = SwapMethod::kExchange) {
  // Fields not set here keep their defaults, among them the stop token, the owner and the
  // administrator step, which some tests fill in afterwards. The hook is passed as a plain
  // pointer, so the caller's hook must live until the install returns.
  InstallOptions options;
  options.temp_root = temp_root;
  options.hook = hook;
  options.swap = swap;
  return options;
}

// Turns a lambda into a StepHook, so that a test can act in the middle of an install: note the
// step, delete a folder, request a stop or end the process. The callback must not be empty, as
// calling an empty std::function throws.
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

// Puts all three folders below one root and so on one file system, where they can be renamed into
// each other. The six letters after each prefix match the length of the suffix that
// make_locked_folder produces. The backup folder starts out empty.
Layout lay_out(const fs::path& root) {
  Layout layout{root / "opt" / "app", root / (std::string(kExtractFolderPrefix) + "aaaaaa"),
                root / (std::string(kBackupFolderPrefix) + "bbbbbb")};
  install_plainly(app_version("1"), layout.installed);
  install_plainly(app_version("2"), layout.extracted);
  fs::create_directories(layout.backup_dir);
  return layout;
}

// Both methods must end in the same state, with the new app in place and the two helper folders
// gone, but each has its own sequence of steps. The sequences are compared exactly, so a step
// added, dropped or reordered fails here.
TEST(InstallReplace, SwapsTheAppAndRemovesTheOldOne) {
  struct Case {
    std::string_view what;
    SwapMethod method;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"exchanged in one step", SwapMethod::kExchange, {Step::kExchanged, Step::kCleanedUp}},
      {"moved aside, then into place", SwapMethod::kMoveAside,
       {Step::kBackupPrepared, Step::kMovedAside, Step::kMovedIntoPlace, Step::kCleanedUp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    const Layout layout = lay_out(sandbox.root());
    std::vector<Step> steps;
    CallbackHook hook([&](Step step) { steps.push_back(step); });
    const auto done = replace_installed(layout.installed, layout.extracted, layout.backup_dir, &hook, c.method);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(read_tree(layout.installed), app_version("2").tree);
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"opt"});
    EXPECT_EQ(steps, c.steps);
  }
}

// The hook deletes the new app once the old one has been moved aside, so the move into place finds
// nothing and fails with ENOENT. The old app must then be back and the error must be that of the
// failed move.
TEST(InstallReplace, AFailedSecondMovePutsTheOldAppBack) {
  const Sandbox sandbox;
  const Layout layout = lay_out(sandbox.root());
  CallbackHook hook([&](Step step) {
    if (step == Step::kMovedAside) fs::remove_all(layout.extracted);
  });
  const auto done =
      replace_installed(layout.installed, layout.extracted, layout.backup_dir, &hook, SwapMethod::kMoveAside);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ReplaceError::Kind::kFailed);
  EXPECT_EQ(done.error().message, std::strerror(ENOENT));
  EXPECT_EQ(read_tree(layout.installed), app_version("1").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"opt"});
}

// With nothing installed, the first move already fails. The extracted app is expected to survive,
// since the caller still owns it, while the backup folder is expected to be gone.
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
    // The sandbox is shared by the cases, and lay_out needs a clear place: it creates links, which
    // fails when they already exist.
    fs::remove_all(sandbox.root() / "opt");
    fs::remove_all(layout.extracted);
  }
}

// A rename across file systems fails with EXDEV. The test needs two of them and takes /dev/shm as
// the second; where that is missing or shares the sandbox's device number, it is skipped.
TEST(InstallReplace, AnotherFileSystemFailsCleanly) {
  const Sandbox sandbox;
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (::stat(shm.c_str(), &there) != 0 || ::stat(sandbox.root().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  for (const auto method : {SwapMethod::kExchange, SwapMethod::kMoveAside}) {
    SCOPED_TRACE(method == SwapMethod::kExchange ? "exchange" : "move aside");
    std::string name = (shm / "lumenote-install-test-XXXXXX").native();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    Layout layout = lay_out(sandbox.root());
    // Exchanging needs the new folder on the other file system; moving aside, the backup.
    if (method == SwapMethod::kExchange) {
      // Only the new app moves to the other file system here; the installed app and the backup
      // folder stay in the sandbox.
      const fs::path elsewhere = fs::path(name) / "new";
      install_plainly(app_version("2"), elsewhere);
      fs::remove_all(layout.extracted);
      layout.extracted = elsewhere;
    }
    const fs::path backup = method == SwapMethod::kExchange ? layout.backup_dir : fs::path(name);
    const auto done = replace_installed(layout.installed, layout.extracted, backup, nullptr, method);
    std::error_code error;
    // Looked up before the next line deletes the folder on /dev/shm, since with kMoveAside that
    // folder is the backup itself. The clean-up also comes before the first ASSERT, which would
    // return and leave the folder there.
    const bool leftover = fs::exists(backup / kBackupAppName, error) || fs::exists(backup, error);
    fs::remove_all(name, error);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ReplaceError::Kind::kFailed);
    EXPECT_EQ(done.error().message, std::strerror(EXDEV));
    EXPECT_EQ(read_tree(layout.installed), app_version("1").tree);
    EXPECT_FALSE(leftover);
    // Clears the sandbox for the second method, which calls lay_out on the same paths.
    fs::remove_all(sandbox.root() / "opt");
    fs::remove_all(sandbox.root() / (std::string(kExtractFolderPrefix) + "aaaaaa"));
    fs::remove_all(layout.backup_dir);
  }
}

// Runs the replacement as a user who may not write to the app's parent folder and expects the
// error kind that asks for an administrator, with both trees unchanged.
TEST(InstallReplace, NoRightToMoveTheAppAsksForTheAdministrator) {
  const Sandbox sandbox;
  // mkdtemp creates the sandbox with mode 0700, so it has to be opened to 0755 before another user
  // can reach anything in it.
  const Layout layout = lay_out(sandbox.root());
  // The app's parent folder is read-only; root ignores that, so a root test drops to nobody.
  ::chmod(sandbox.root().c_str(), 0755);
  ::chmod(layout.backup_dir.c_str(), 0777);
  ::chmod((sandbox.root() / "opt").c_str(), 0555);
  // Giving up root cannot be undone, so it happens in a child. The child leaves through _exit,
  // which skips destructors: otherwise its copy of the Sandbox would delete the tree the parent
  // still checks.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because a process that has already given up user 0 may no longer
    // change its group. The exit codes 10 to 13 tell the parent which check failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const auto done = replace_installed(layout.installed, layout.extracted, layout.backup_dir);
    if (done) ::_exit(11);
    if (done.error().kind != ReplaceError::Kind::kNeedsAdministrator) ::_exit(12);
    const std::string& message = done.error().message;
    // The system may name a missing right either way: EACCES for a folder that is not writable,
    // EPERM for an operation that is not permitted.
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
  // One folder that an earlier run might have left in the temporary root. `owner` decides whether
  // an owner file is written at all, `locked` whether another holder appears to be using the
  // folder.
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
  // The apps in leftover folders are version "0", the installed one is "1", so the expected
  // version tells where the app came from. In the case of folders in use, the locked backup stays
  // and the app comes from the unlocked one. The names that only look alike have five or seven
  // characters after the prefix instead of six, or another prefix.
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
    // Created even when no app is installed: a backup can only be moved back into a parent folder
    // that exists.
    fs::create_directories(installed.parent_path());
    if (c.installed_present) install_plainly(app_version("1"), installed);
    // Keeps the locks held until the end of the case, so they still stand while recovery runs and
    // while the results are checked.
    std::vector<LockedFolder> locks;
    for (const auto& f : c.folders) {
      const fs::path path = sandbox.root() / f.name;
      fs::create_directories(path);
      if (f.owner) write_file(path / kBackupOwnerFileName, *f.owner == "@" ? installed.string() : *f.owner);
      if (f.holds_app) install_plainly(app_version("0"), path / kBackupAppName);
      if (f.locked) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // An flock belongs to the open file description, so recovery's own open of the same folder
        // meets this lock as a foreign one, although both are in one process.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        locks.emplace_back(path, fd);
      }
    }
    // A link with a backup folder's name is never followed.
    const fs::path decoy = sandbox.root() / (backup + "LiNkEd");
    // The link leads to the folder that holds the installed app, so treating it as a leftover
    // backup and deleting through it would take the app along.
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

// Having no app and no backup counts as success, because there is nothing to put back. It is an
// error only when a backup exists and cannot be moved, and then the backup must stay complete so
// that a later run can try again.
TEST(InstallRecover, FailsOnlyWhenNoAppCouldBePutBack) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "opt" / "app";
  const fs::path roots[] = {sandbox.root()};
  // Nothing to restore from: nothing to complain about either.
  EXPECT_TRUE(recover_interrupted_install(installed, roots));
  // The backup cannot go back: the installed path's parent is gone.
  const fs::path backup = sandbox.root() / (std::string(kBackupFolderPrefix) + "abcdef");
  // The folder "opt" is never created in this test, so moving the backup to opt/app fails with
  // ENOENT.
  install_plainly(app_version("0"), backup / kBackupAppName);
  write_file(backup / kBackupOwnerFileName, installed.string());
  const auto done = recover_interrupted_install(installed, roots);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(std::strerror(ENOENT)), std::string::npos) << done.error();
  EXPECT_EQ(read_tree(backup / kBackupAppName), app_version("0").tree);  // kept for the next try
}

// ---- The whole install, and dying at every step --------------------------------------------

TEST(InstallUpdate, InstallsAndLeavesNothingBehind) {
  // The old app's time is set to one second after the epoch and the archive carries 1'600'000'000.
  // Neither passes the check against 1'700'000'000 at the end, so only a time set during the
  // install does; the machine's clock has to be later than that.
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "app";
  install_plainly(app_version("1"), installed);
  ::utimensat(AT_FDCWD, installed.c_str(), std::array<timespec, 2>{timespec{1, 0}, timespec{1, 0}}.data(), 0);
  const auto done = install_update(make_archive(app_version("2").entries), installed, options_in(sandbox.root()));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_tree(installed), app_version("2").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
  EXPECT_GT(lstat_of(installed).st_mtime, 1'700'000'000);  // touched after the archive's time
}

// The second entry climbs out of the top folder and is refused after the first was acceptable, so
// the install fails during unpacking, before the app is touched.
TEST(InstallUpdate, ABadArchiveLeavesTheAppAndNothingElse) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "app";
  install_plainly(app_version("1"), installed);
  const auto done =
      install_update(make_archive({folder("x/"), file("x/../../evil", "x")}), installed, options_in(sandbox.root()));
  ASSERT_FALSE(done);
  EXPECT_EQ(read_tree(installed), app_version("1").tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
}

// Ends the process at each step of both swap methods and looks at the installed path twice: right
// after the death, and again after recovery. Only a death between the two moves of kMoveAside
// leaves the path empty, and recovery must then bring back the old app.
TEST(InstallUpdate, DyingAtAnyStepLeavesALaunchableApp) {
  // Differs from 0 and 1, with which the child reports a finished or failed install, so the parent
  // can tell that the chosen step was really reached.
  constexpr int kDied = 42;
  enum class Expect { kOld, kNew, kNothing };
  struct Case {
    SwapMethod method;
    std::optional<Step> die_at;
    Expect right_after;     // at the installed path when the process is gone
    Expect after_recovery;  // after recover_interrupted_install
  };
  const Case cases[] = {
      {SwapMethod::kExchange, Step::kEntryUnpacked, Expect::kOld, Expect::kOld},
      {SwapMethod::kExchange, Step::kUnpacked, Expect::kOld, Expect::kOld},
      {SwapMethod::kExchange, Step::kExchanged, Expect::kNew, Expect::kNew},
      {SwapMethod::kExchange, Step::kCleanedUp, Expect::kNew, Expect::kNew},
      {SwapMethod::kExchange, std::nullopt, Expect::kNew, Expect::kNew},
      {SwapMethod::kMoveAside, Step::kEntryUnpacked, Expect::kOld, Expect::kOld},
      {SwapMethod::kMoveAside, Step::kUnpacked, Expect::kOld, Expect::kOld},
      {SwapMethod::kMoveAside, Step::kBackupPrepared, Expect::kOld, Expect::kOld},
      {SwapMethod::kMoveAside, Step::kMovedAside, Expect::kNothing, Expect::kOld},
      {SwapMethod::kMoveAside, Step::kMovedIntoPlace, Expect::kNew, Expect::kNew},
      {SwapMethod::kMoveAside, Step::kCleanedUp, Expect::kNew, Expect::kNew},
      {SwapMethod::kMoveAside, std::nullopt, Expect::kNew, Expect::kNew},
  };
  const App old_app = app_version("1");
  const App new_app = app_version("2");
  const auto archive = make_archive(new_app.entries);
  // Compares the whole tree and also checks the execute permission of the program, which a Tree
  // does not record. When nothing is expected, not even a dangling link may be there.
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
    SCOPED_TRACE(std::string(c.method == SwapMethod::kExchange ? "exchange, " : "move aside, ") +
                 (c.die_at ? "dies at step " + std::to_string(static_cast<int>(*c.die_at)) : "lives"));
    const Sandbox sandbox;
    const fs::path installed = sandbox.root() / "app";
    install_plainly(old_app, installed);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CallbackHook hook([&](Step step) {
        // _exit runs no destructors and no clean-up code, so the files stay just as they are at
        // that step, and locks end with the process. A step that occurs repeatedly, such as
        // kEntryUnpacked, ends the child the first time.
        if (c.die_at && step == *c.die_at) ::_exit(kDied);
      });
      const auto done = install_update(archive, installed, options_in(sandbox.root(), &hook, c.method));
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Without a step to die at, the install must succeed. With one, a child that never came to
    // that step would exit with 0 or 1 and fail here.
    EXPECT_EQ(WEXITSTATUS(status), c.die_at ? kDied : 0);
    expect_app(installed, c.right_after);

    const fs::path roots[] = {sandbox.root()};
    const auto recovered = recover_interrupted_install(installed, roots);
    ASSERT_TRUE(recovered) << recovered.error();
    expect_app(installed, c.after_recovery);
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
  }
}

// ---- Rights, the administrator step, stopping -----------------------------------------------

// Runs `body` in a child process as the unprivileged user "nobody" (the tests run as root, who
// may change any folder) and gives its exit status.
int as_nobody(const std::function<int()>& body) {
  // Callers must give the user access to the paths involved beforehand, as a Sandbox starts with
  // mode 0700. Changes the body makes to memory or the environment stay in the child; only its
  // return value comes back.
  const pid_t child = ::fork();
  if (child == 0) {
    // Group before user, since the right to change the group goes away with user 0. Exit code 100
    // marks a failure here, apart from the small codes the bodies return.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  // -1 covers a failed fork or wait and a child ended by a signal. It cannot be mistaken for a
  // body's result, as exit statuses run from 0 to 255.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Builds each mix of owner and mode for the app's folder and its parent, and asks as an
// unprivileged user which way of installing is open.
TEST(InstallRights, DecidedFromTheFoldersBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the cases give folders to another user";
  struct Case {
    std::string_view what;
    unsigned parent_mode;
    uid_t parent_owner;
    unsigned folder_mode;
    uid_t folder_owner;
    InstallRights expected;
  };
  // In a sticky folder an entry may be renamed only by its own owner, the folder's owner or root.
  // So with parent mode 01777 the user's own install gives kUser and another's gives
  // kAdministrator. kInsideFolder is expected where the parent is closed but the install folder
  // belongs to the user and is writable. Being able to write is not enough: a root-owned install
  // with mode 0777 still needs the administrator.
  const Case cases[] = {
      {"both the user's", 0755, 65534, 0755, 65534, InstallRights::kUser},
      {"the user's install in a root-owned parent (/opt)", 0755, 0, 0755, 65534, InstallRights::kInsideFolder},
      {"the user's install, unwritable, in a root-owned parent", 0755, 0, 0555, 65534,
       InstallRights::kAdministrator},
      {"a root-owned install in a root-owned parent", 0755, 0, 0755, 0, InstallRights::kAdministrator},
      {"another's install writable by all, in a root-owned parent", 0755, 0, 0777, 0,
       InstallRights::kAdministrator},
      {"a root-owned install in the user's folder", 0755, 65534, 0755, 0, InstallRights::kAdministrator},
      {"a shared sticky parent, the user's install", 01777, 0, 0755, 65534, InstallRights::kUser},
      {"a shared sticky parent, another's install", 01777, 0, 0777, 0, InstallRights::kAdministrator},
      {"a parent writable by all without sticky bit", 0777, 0, 0755, 65534, InstallRights::kUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    ::chmod(sandbox.root().c_str(), 0755);
    const fs::path parent = sandbox.root() / "opt";
    const fs::path installed = parent / "app";
    install_plainly(app_version("1"), installed);
    ASSERT_EQ(::chown(parent.c_str(), c.parent_owner, c.parent_owner), 0);
    ASSERT_EQ(::chown(installed.c_str(), c.folder_owner, c.folder_owner), 0);
    ::chmod(parent.c_str(), c.parent_mode);
    ::chmod(installed.c_str(), c.folder_mode);
    // The answer travels as the exit status, which works because the enum values are small; 10
    // stands for an error from install_rights.
    const int status = as_nobody([&] {
      const auto rights = install_rights(installed);
      return rights ? static_cast<int>(*rights) : 10;
    });
    EXPECT_EQ(status, static_cast<int>(c.expected));
  }
  // Root may change anything; a missing install cannot be examined.
  const Sandbox sandbox;
  // Asked in the test process itself, which is root here, unlike the cases above.
  EXPECT_EQ(install_rights(sandbox.root()).value(), InstallRights::kUser);
  EXPECT_FALSE(install_rights(sandbox.root() / "missing"));
}

// The .deb's root-owned install with the system's temporary folder on another file system
// (tmpfs): the install goes to the administrator step whole, writing nothing anywhere first,
// where it once failed with "Invalid cross-device link" before any prompt.
TEST(InstallUpdate, AnInstallTheUserMayNotChangeGoesToTheAdministratorStepWhateverTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the install must belong to another user";
  struct stat shm {}, tmp{};
  // The test means something only when /dev/shm and the normal temporary folder are on different
  // file systems; otherwise it is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const Sandbox sandbox;
  ::chmod(sandbox.root().c_str(), 0755);
  // Created by root, so both the app and its parent folder are closed to the unprivileged user.
  const fs::path installed = sandbox.root() / "opt" / "lumenote-desktop";
  install_plainly(app_version("1"), installed);
  std::string shm_temp = "/dev/shm/lumenote-install-test-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_temp.data()), nullptr);
  ::chmod(shm_temp.c_str(), 01777);
  const auto archive = make_archive(app_version("2").entries);
  // The body returns 1 when the administrator step was not given the archive, 2 when its message
  // was not passed on, and 3 when the refusal without such a step has the wrong text. TMPDIR is
  // changed in the child only, so the parent's temporary folder stays as it was.
  const int status = as_nobody([&] {
    ::setenv("TMPDIR", shm_temp.c_str(), 1);
    bool asked = false;
    InstallOptions options = options_in(update_temp_root(installed));
    // Stands in for the administrator step: it compares the bytes it is given with the whole
    // archive, then fails with a known message that install_update is expected to return
    // unchanged.
    options.administrator = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
      asked = bytes.size() == archive.size() && std::equal(bytes.begin(), bytes.end(), archive.begin());
      return fail(std::string(kAdminReplaceFailure));
    };
    const auto done = install_update(archive, installed, options);
    if (!asked) return 1;
    if (done || done.error() != kAdminReplaceFailure) return 2;
    // Without an administrator step the refusal says why.
    const auto refused = install_update(archive, installed, options_in(update_temp_root(installed)));
    if (refused || refused.error() != kNoRightToInstall) return 3;
    return 0;
  });
  std::error_code error;
  // Taken before the folder is deleted. If it cannot be read, is_empty returns false and the last
  // expectation fails, so an error does not pass for an empty folder.
  const bool shm_empty = fs::is_empty(shm_temp, error);
  fs::remove_all(shm_temp, error);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_tree(installed), app_version("1").tree);
  EXPECT_EQ(names_in(installed.parent_path()), std::vector<std::string>{"lumenote-desktop"});
  EXPECT_TRUE(shm_empty);
}

// A stop is asked for before the start, during unpacking and just after it. In each case the
// install must end with kInstallCancelled, the old app in place and no helper folder left.
TEST(InstallUpdate, AStopRequestEndsAnInstallNotYetSwappedIn) {
  struct Case {
    std::string_view what;
    std::optional<Step> stop_at;  // nothing: stopped before the install starts
  };
  const Case cases[] = {{"before it starts", std::nullopt},
                        {"while unpacking", Step::kEntryUnpacked},
                        {"once unpacked", Step::kUnpacked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Sandbox sandbox;
    const fs::path installed = sandbox.root() / "app";
    install_plainly(app_version("1"), installed);
    std::stop_source stop;
    if (!c.stop_at) stop.request_stop();
    // The stop is requested from inside the step, so the install has to look at its token again
    // after the hook returns. For "once unpacked" that is the last moment covered before the swap.
    CallbackHook hook([&](Step step) {
      if (c.stop_at && step == *c.stop_at) stop.request_stop();
    });
    InstallOptions options = options_in(sandbox.root(), &hook);
    options.stop = stop.get_token();
    const auto done = install_update(make_archive(app_version("2").entries), installed, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), kInstallCancelled);
    EXPECT_EQ(read_tree(installed), app_version("1").tree);
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
  }
}

// Asks for user and group 65534 while running as root, so files that were simply created and never
// given away would still show owner 0.
TEST(InstallUpdate, GivesTheNewAppTheOwnerItIsAskedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files are given to another user";
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "app";
  install_plainly(app_version("1"), installed);
  InstallOptions options = options_in(sandbox.root());
  options.owner = FileOwner{65534, 65534};
  const auto done = install_update(make_archive(app_version("2").entries), installed, options);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_tree(installed), app_version("2").tree);
  EXPECT_EQ(lstat_of(installed).st_uid, 65534U);
  // The iterator does not list the installed folder itself, which is why its owner is checked
  // separately above. lstat_of makes lib/current answer for the link and not for its target.
  for (const auto& entry : fs::recursive_directory_iterator(installed)) {
    EXPECT_EQ(lstat_of(entry.path()).st_uid, 65534U) << entry.path();
    EXPECT_EQ(lstat_of(entry.path()).st_gid, 65534U) << entry.path();
  }
}

// ---- A swap inside the installed folder -----------------------------------------------------

// An old app with an entry the new one lacks, and a new one with an entry the old one lacks:
// every kind of move a swap inside the folder makes.
App inside_version(const std::string& version, const std::string& own_entry) {
  // The extra file is added to the entries and the tree alike: inside_version("1", "only-old")
  // gets pkg/only-old in the archive and only-old on disk, both holding "1".
  App app = app_version(version);
  app.entries.push_back(file("pkg/" + own_entry, version));
  app.tree[own_entry] = "file:" + version;
  return app;
}

// The moves, in order: README, lib, only-new (in), only-old (out), bin (in, last).
constexpr int kInsideMoves = 5;

// Swapping inside the folder takes several moves, so a death can leave new and old entries side by
// side. The test dies after each move and checks that the program at bin/app and the tree after
// recovery belong to the same version.
TEST(InstallInside, DyingAtAnyStepLeavesTheAppThatStartsNext) {
  constexpr int kDied = 42;
  const App old_app = inside_version("1", "only-old");
  const App new_app = inside_version("2", "only-new");
  const auto archive = make_archive(new_app.entries);
  struct Case {
    Step die_at;
    int occurrence;  // of kEntrySwapped; 1 for other steps
    bool new_after;  // the new app, not the old one, is in place after recovery
  };
  std::vector<Case> cases = {{Step::kEntryUnpacked, 1, false}, {Step::kUnpacked, 1, false}};
  // Adds one case for each of the five moves. After moves 1 to 4 the old bin is still in place, so
  // recovery must return to the old app; after move 5 bin is new and recovery must keep the new
  // app.
  for (int moved = 1; moved <= kInsideMoves; ++moved) cases.push_back({Step::kEntrySwapped, moved, moved == kInsideMoves});
  cases.push_back({Step::kCleanedUp, 1, true});
  for (const auto& c : cases) {
    SCOPED_TRACE("dies at step " + std::to_string(static_cast<int>(c.die_at)) + ", occurrence " +
                 std::to_string(c.occurrence));
    const Sandbox sandbox;
    const fs::path installed = sandbox.root() / "app";
    install_plainly(old_app, installed);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      CallbackHook hook([&](Step step) {
        // The counter rises only at the step in question, since && skips the increment for others.
        // With kEntrySwapped and occurrence 3 the child lives through two moves and dies after the
        // third.
        if (step == c.die_at && ++seen == c.occurrence) ::_exit(kDied);
      });
      const auto done = install_update(archive, installed, options_in(sandbox.root(), &hook, SwapMethod::kInside));
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kDied);
    // The program that starts next is the one recovery keeps the tree for.
    const App& expected = c.new_after ? new_app : old_app;
    // Only the program is compared here, because the rest of the folder may be a mix at this
    // point; the full tree is compared after recovery. substr(5) drops the "file:" mark.
    EXPECT_EQ(read_file(installed / "bin" / "app"), expected.tree.at("bin/app").substr(5));

    const fs::path roots[] = {sandbox.root()};
    const auto recovered = recover_interrupted_install(installed, roots);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(read_tree(installed), expected.tree);
    EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
  }
}

// Blocks the fourth move after three have succeeded, so the three have to be undone in turn. The
// folder must equal the old app again, with no swap folder left inside it.
TEST(InstallInside, AMoveThatFailsIsUndoneAndTheStepsMessageGiven) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "app";
  const App old_app = inside_version("1", "only-old");
  install_plainly(old_app, installed);
  // When the third move is done, something takes the name the old entry is to move out to.
  int moved = 0;
  CallbackHook hook([&](Step step) {
    // Does nothing until the third kEntrySwapped; the counter is not touched by other steps.
    if (step != Step::kEntrySwapped || ++moved != 3) return;
    for (const auto& entry : fs::directory_iterator(installed)) {
      // The swap folder lies inside the installed folder, and only its prefix is known here, so it
      // is found by listing.
      if (entry.path().filename().string().starts_with(kSwapFolderPrefix)) {
        write_file(entry.path() / kSwapAppName / "only-old", "in the way");
      }
    }
  });
  const auto done = install_update(make_archive(inside_version("2", "only-new").entries), installed,
                                   options_in(sandbox.root(), &hook, SwapMethod::kInside));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kAdminReplaceFailure);
  EXPECT_EQ(read_tree(installed), old_app.tree);
  EXPECT_EQ(names_in(sandbox.root()), std::vector<std::string>{"app"});
}

// A folder of the user's in a root-owned parent: updated in place without an administrator,
// where it once went to the administrator step, which refuses to run a program the user owns.
TEST(InstallInside, TheUsersFolderInARootOwnedParentUpdatesWithoutAnAdministrator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the parent must belong to another user";
  const Sandbox sandbox;
  ::chmod(sandbox.root().c_str(), 0755);
  const fs::path installed = sandbox.root() / "opt" / "app";
  install_plainly(inside_version("1", "only-old"), installed);
  for (const auto& entry : fs::recursive_directory_iterator(installed)) {
    // lchown changes a link itself; chown would follow lib/current and leave the link with root.
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  // The iterator above lists only what is below the folder, so the folder itself needs its own
  // call. Its parent "opt" stays with root, which is what rules out replacing the whole folder.
  ASSERT_EQ(::chown(installed.c_str(), 65534, 65534), 0);
  const auto archive = make_archive(inside_version("2", "only-new").entries);
  const int status = as_nobody([&] {
    InstallOptions options = options_in(update_temp_root(installed));
    bool asked = false;
    options.administrator = [&](std::span<const std::uint8_t>) -> Result<void> {
      asked = true;
      return fail(std::string(kAdminReplaceFailure));
    };
    const auto done = install_update(archive, installed, options);
    // 1 means the administrator step was called, whatever the install returned; 2 means the
    // install failed without calling it.
    return asked ? 1 : done ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_tree(installed), inside_version("2", "only-new").tree);
  EXPECT_EQ(lstat_of(installed / "bin" / "app").st_uid, 65534U);
  EXPECT_EQ(names_in(installed.parent_path()), std::vector<std::string>{"app"});
}

// The helper folders are placed next to the app, so that moving between them stays on one file
// system in the usual case. The second half checks the name, mode and lock of a folder made there.
TEST(InstallTempRoot, AlwaysBesideTheApp) {
  const Sandbox sandbox;
  const fs::path installed = sandbox.root() / "opt" / "app";
  fs::create_directories(installed);
  EXPECT_EQ(update_temp_root(installed), installed.parent_path());
  // A trailing slash must not matter. The parent_path of "opt/app/" is "opt/app", so using it
  // directly would put the temporary folder inside the app.
  EXPECT_EQ(update_temp_root(installed.string() + "/"), installed.parent_path());
  // The answer comes from the path alone here: neither the app nor its parent folder exists.
  EXPECT_EQ(update_temp_root(sandbox.root() / "missing" / "app"), sandbox.root() / "missing");
  EXPECT_EQ(update_temp_roots(installed),
            (std::vector<fs::path>{installed.parent_path(), fs::temp_directory_path()}));

  auto made = make_locked_folder(installed.parent_path(), kExtractFolderPrefix);
  ASSERT_TRUE(made) << made.error();
  const std::string name = made->path().filename().string();
  // An ASSERT, because the substr calls below rely on the length. The suffix has six characters,
  // the same length as in the leftover names that the recovery test expects to be recognised.
  ASSERT_EQ(name.size(), kExtractFolderPrefix.size() + 6);
  EXPECT_EQ(name.substr(0, kExtractFolderPrefix.size()), kExtractFolderPrefix);
  for (const char ch : name.substr(kExtractFolderPrefix.size())) {
    // isalnum is undefined for negative values, which a plain char can have, hence the cast.
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << name;
  }
  EXPECT_EQ(lstat_of(made->path()).st_mode & 0777, 0700U);
  // Held: a recovery elsewhere cannot take it.
  const UniqueFd other(::open(made->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // `made` is still in scope and holds its lock. A second open counts as another holder even
  // within one process, so the non-blocking attempt must fail instead of waiting.
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace lumenote::updater
