// Removing a whole folder tree that this process made, whatever modes it holds.
//
// Threads: any; blocks on the file system.
#pragma once

#include <filesystem>

namespace lumenote {

// Removes `path` and everything below it, links themselves and never their targets. A tree
// may hold folders without write or search rights for us (an unpacked archive restores such
// modes): on a first failure owner rights are added to every folder, then it is tried again.
// What still cannot be removed stays.
void remove_tree(const std::filesystem::path& path);

}  // namespace lumenote
