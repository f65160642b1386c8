// One running client per web data folder: a second start asks the running one to bring its
// window to the front and ends, instead of opening another window on the same cookies and
// storage. Works without a session bus: the running client listens on a Linux abstract
// socket named after the application and its data folder.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumenote::shell {

class SingleInstance {
 public:
  enum class Role { primary, secondary };

  // Becomes the primary (listening) instance, or tells the running primary to activate and
  // reports `secondary`. `name` identifies the application and its data folder.
  [[nodiscard]] static Result<SingleInstance> acquire(std::string_view name);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  [[nodiscard]] Role role() const noexcept { return role_; }
  // The listening socket of the primary, to watch for readability.
  [[nodiscard]] int listening_fd() const noexcept { return fd_; }
  // Accepts waiting activation requests; returns how many arrived.
  int take_activation_requests();

 private:
  SingleInstance(Role role, int fd) : role_(role), fd_(fd) {}
  Role role_;
  int fd_ = -1;
};

// A stable instance name for an application identifier and its data folder.
[[nodiscard]] std::string instance_name(std::string_view identifier, std::string_view data_dir);

}  // namespace lumenote::shell
