/*
 * Lets one process be the primary among launches that share a runtime folder, and passes later
 * launches' arguments to it. acquire_or_hand_over tries a file lock: the winner binds a Unix
 * socket and becomes the PrimaryInstance, while a loser sends its argv over that socket and waits
 * for a one-byte acknowledgement. The lock decides who is primary, not the socket file. After
 * serve(), a thread answers the connections; release() ends that thread before it gives up the
 * lock.
 */
#include "single_instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app_config/identity.h"
#include "platform/env.h"
#include "single_instance/wire.h"

namespace zendrik::single_instance {
namespace fs = std::filesystem;
using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

std::string os_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// Write and search permission are both needed to create the lock and socket files inside.
bool usable_runtime_dir(const fs::path& dir) {
  struct stat st {};
  if (!dir.is_absolute() || stat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && access(dir.c_str(), W_OK | X_OK) == 0;
}

// A folder of our own in the temporary folder: created 0700, then checked
// (ours, 0700, a real folder and not a link) so that nobody else can have
// prepared it.
[[nodiscard]] std::expected<fs::path, std::string> private_temp_dir() {
  fs::path tmp = platform::env_raw("TMPDIR").value_or("");
  if (!tmp.is_absolute()) tmp = "/tmp";
  const fs::path dir = tmp / fmt::format("{}-{}", app_config::kIdentifier, geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error(fmt::format("cannot create {}", dir.string())));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0)
    return std::unexpected(os_error(fmt::format("cannot inspect {}", dir.string())));
  // The mask includes the setuid, setgid and sticky bits, so a folder with mode 02700 is refused
  // too.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700)
    return std::unexpected(
        fmt::format("{} is not a private folder of this user (mode 0700, not a link); remove it",
                    dir.string()));
  return dir;
}

[[nodiscard]] std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Checked before the copy because sun_path is a fixed array. The address starts zeroed, so the
  // bytes after the path are already null.
  if (text.size() > kMaxSocketPath)
    return std::unexpected(
        fmt::format("the single-instance socket path {} is {} bytes long; at most {} fit (set "
                    "XDG_RUNTIME_DIR or TMPDIR to a shorter folder)",
                    text, text.size(), kMaxSocketPath));
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

// The kernel supplies these credentials, not the peer. Both ends use the check, and a failed query
// counts as a different user.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Never negative, because poll would take that as waiting without limit. Once the deadline has
// passed, 0 makes poll return at once.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A send may take only part of the bytes, so the loop continues with the rest. MSG_NOSIGNAL turns
// a closed peer into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one argv message within the deadline.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_message(int fd) {
  // Set once for the whole message, so a sender that trickles bytes cannot extend it.
  const auto deadline = Clock::now() + kReadDeadline;
  std::string buffer;
  char chunk[16384];
  for (;;) {
    // Decodes everything received so far on each pass, so a message split over several reads needs
    // no extra state.
    auto decoded = decode_argv(buffer);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->complete) return std::move(decoded->argv);
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(std::string("read deadline passed"));
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("connection closed early"));
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// One attempt to hand the argv over. True once the primary acknowledged.
bool hand_over(const sockaddr_un& addr, const std::string& message) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // Fails while a new primary holds the lock but is not listening yet; the caller simply tries
  // again.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The other end must run as this user as well.
  if (!peer_is_us(fd.get())) return false;
  if (!write_all(fd.get(), message)) return false;
  // Closes only the sending half: the primary sees the end of the data, and the acknowledgement
  // can still come back.
  shutdown(fd.get(), SHUT_WR);
  const auto deadline = Clock::now() + kAckDeadline;
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char ack = 0;
    const ssize_t n = recv(fd.get(), &ack, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the primary closed without acknowledging, as it does when it cannot read
    // the message.
    return n == 1 && ack == 1;
  }
}

}  // namespace

[[nodiscard]] std::expected<InstancePaths, std::string> instance_paths() {
  fs::path dir = platform::env_raw("XDG_RUNTIME_DIR").value_or("");
  if (!usable_runtime_dir(dir)) {
    auto temp = private_temp_dir();
    if (!temp) return std::unexpected(temp.error());
    dir = *temp;
  }
  const std::string base(app_config::kIdentifier);
  InstancePaths paths{dir, dir / (base + ".lock"), dir / (base + ".sock")};
  // Tried here so that an overlong path is reported before any lock or socket is made.
  if (auto addr = socket_address(paths.socket); !addr) return std::unexpected(addr.error());
  return paths;
}

PrimaryInstance::PrimaryInstance(InstancePaths paths, UniqueFd lock, UniqueFd listener)
    : paths_(std::move(paths)), lock_(std::move(lock)), listener_(std::move(listener)) {}

PrimaryInstance::~PrimaryInstance() {
  release();
}

// Does nothing if the thread already runs or serving was stopped. The handler is stored before the
// thread starts, so the thread can read it without a lock.
void PrimaryInstance::serve(SecondLaunchHandler handler) {
  if (thread_.joinable() || stopped_) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { accept_loop(); });
}

void PrimaryInstance::accept_loop() {
  for (;;) {
    UniqueFd conn(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    if (!peer_is_us(conn.get())) continue;
    auto argv = read_message(conn.get());
    if (!argv) continue;
    // Runs on this thread, and the acknowledgement goes out only after it returns. Connections are
    // served one at a time, so a slow handler keeps later launches waiting.
    if (handler_) handler_(std::move(*argv));
    const char ack = 1;
    write_all(conn.get(), std::string_view(&ack, 1));
  }
}

// Must not be called from the launch handler, which runs on the very thread joined here.
void PrimaryInstance::stop_serving() {
  if (stopped_) return;
  stopped_ = true;
  // Unlinked first: a newcomer then finds no socket and waits for the lock.
  unlink(paths_.socket.c_str());
  // Wakes the blocked accept4, whose failure ends the loop. The descriptor is closed only after
  // the join because the loop still uses it.
  if (listener_) shutdown(listener_.get(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

// The lock goes last: a successor can bind its socket only once it holds the lock, so our unlink
// cannot remove the successor's file. Calling this twice is harmless.
void PrimaryInstance::release() {
  stop_serving();
  lock_.reset();  // closing the descriptor releases the flock
}

[[nodiscard]] std::expected<Acquired, std::string> acquire_or_hand_over(
    const std::vector<std::string>& argv, Clock::duration patience) {
  auto paths = instance_paths();
  if (!paths) return std::unexpected(paths.error());
  auto addr = socket_address(paths->socket);
  if (!addr) return std::unexpected(addr.error());
  // Encoded before the lock is tried, so an argv that cannot be encoded is an error even for a
  // launch that would become the primary.
  auto message = encode_argv(argv);
  if (!message) return std::unexpected(message.error());

  const auto deadline = Clock::now() + patience;
  for (;;) {
    // Close-on-exec keeps started programs from inheriting the descriptor and holding the lock
    // after we exit. The lock file is left in place on release, since a newcomer could otherwise
    // lock a new file while someone still holds the old one.
    UniqueFd lock(open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(os_error("cannot open " + paths->lock.string()));
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours. A socket file left by a killed primary is stale.
      unlink(paths->socket.c_str());
      UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!listener) return std::unexpected(os_error("cannot create a socket"));
      if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return std::unexpected(os_error("cannot bind " + paths->socket.string()));
      if (listen(listener.get(), 64) != 0)
        return std::unexpected(os_error("cannot listen on " + paths->socket.string()));
      // Both descriptors move into the primary. On the error returns above they close by
      // themselves, which frees the lock again.
      return Acquired{std::make_unique<PrimaryInstance>(std::move(*paths), std::move(lock),
                                                        std::move(listener))};
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(os_error("cannot lock " + paths->lock.string()));
    lock.reset();
    // An Acquired without a primary tells the caller that the running instance took the arguments.
    if (hand_over(*addr, *message)) return Acquired{};
    // Tested after an attempt, so even zero patience gives one full try.
    if (Clock::now() >= deadline)
      return std::unexpected(
          fmt::format("another instance holds {} but does not answer on {}; giving up after {} s",
                      paths->lock.string(), paths->socket.string(),
                      std::chrono::duration_cast<std::chrono::seconds>(patience).count()));
    // The next round tries the lock again first, so if the old primary has quit meanwhile, this
    // launch takes its place.
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace zendrik::single_instance
