// One running client per web data folder: a second start asks the running one to bring its
// window to the front and ends, instead of opening another window on the same cookies and
// storage. Works without a session bus: the running client listens on a Linux abstract
// socket named after the application and its data folder.
//
// An abstract name is open to every user of the machine and anyone may take it first, so both
// ends check who is on the other side (SO_PEERCRED): the running client counts a request only
// from its own user, and a start that finds the name held by another user, or held without an
// answer, does not take it for its own running client and goes on alone with its own window.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumenote::shell {

class SingleInstance {
 public:
  enum class Role {
    primary,    // listens for later starts
    secondary,  // told this user's running client to activate; this start ends
    alone,      // the name is held by someone else: runs without a listening socket
  };

  // Becomes the primary (listening) instance, or tells this user's running primary to activate
  // and reports `secondary`, or reports `alone`. `name` identifies the application and its
  // data folder.
  [[nodiscard]] static Result<SingleInstance> acquire(std::string_view name);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  [[nodiscard]] Role role() const noexcept { return role_; }
  // The listening socket of the primary, to watch for readability; -1 for the other roles.
  [[nodiscard]] int listening_fd() const noexcept { return fd_; }
  // Accepts waiting activation requests; returns how many came from this user (connections of
  // other users are closed unheard).
  int take_activation_requests();

 private:
  SingleInstance(Role role, int fd) : role_(role), fd_(fd) {}
  Role role_;
  int fd_ = -1;
};

// A stable instance name for an application identifier and its data folder.
[[nodiscard]] std::string instance_name(std::string_view identifier, std::string_view data_dir);

}  // namespace lumenote::shell
