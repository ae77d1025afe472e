/*
 * Puts the calling process in a fresh network namespace and brings up its loopback interface,
 * which starts out down. Failures come back as text, success as an empty string.
 */
#include "support/loopback_network.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo::testing {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeProc(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  // Flushing hands the text to the kernel now, so a refused write shows in the state returned.
  f.flush();
  return static_cast<bool>(f);
}

std::string loopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoText("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    why = errnoText("read the flags of lo");
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) why = errnoText("bring lo up");
  }
  ::close(fd);
  return why;
}

}  // namespace

std::string enterLoopbackOnlyNetwork() {
  if (::unshare(CLONE_NEWNET) == 0) return loopbackUp();
  if (errno != EPERM) return errnoText("unshare(CLONE_NEWNET)");
  // Read before the switch: in a new user namespace with no map yet, these calls give the overflow
  // id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return errnoText("unshare(CLONE_NEWUSER | CLONE_NEWNET), needed without root");
  // Without privilege the kernel refuses a gid_map until setgroups is denied. For uid 1000 the uid
  // map reads "0 1000 1": id 0 inside is 1000 outside, for one id.
  if (!writeProc("/proc/self/setgroups", "deny") ||
      !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "cannot map the user into the new user namespace";
  return loopbackUp();
}

}  // namespace kelvo::testing
