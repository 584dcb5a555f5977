#include "LatencyProxy.h"

#include "LocalServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Past this much unsent data a side is not read until the other has taken
// some: memory stays bounded and a slow reader slows its sender, as TCP
// itself would.
constexpr std::size_t kBacklogLimit = 1 << 20;
constexpr std::size_t kReadSize = 64 * 1024;

// Non-blocking, and without Nagle's delay: a small request held back by
// the proxy would add latency that is not the one asked for.
void prepareSocket(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct Chunk {
  Clock::time_point due;
  std::string bytes;
  std::size_t sent = 0;
};

// One client's connection and the proxy's own connection to the server.
struct Link {
  int client = -1;
  int server = -1;
  std::deque<Chunk> toServer;  // in the order received, each due `delay` later
  std::size_t toServerBytes = 0;
  std::string toClient;
  bool clientEnded = false;
  bool serverEnded = false;
  bool failed = false;
  // The server has sent something since the client last did; true at the
  // start, so that the first request counts.
  bool answered = true;
  Clock::time_point askedAt;  // when the request under way began

  bool finished() const {
    return failed || (clientEnded && toServer.empty()) || (serverEnded && toClient.empty());
  }
};

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Sends what it can of `bytes` from `offset` on; false on a broken
// connection.
bool sendSome(int fd, const std::string& bytes, std::size_t& offset) {
  while (offset < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n < 0) return wouldBlock();
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

// Forwards whatever is due and the socket takes.
void pump(Link& link, Clock::time_point now) {
  while (!link.failed && !link.toServer.empty() && link.toServer.front().due <= now) {
    Chunk& chunk = link.toServer.front();
    const std::size_t before = chunk.sent;
    if (!sendSome(link.server, chunk.bytes, chunk.sent)) link.failed = true;
    link.toServerBytes -= chunk.sent - before;
    if (chunk.sent < chunk.bytes.size()) break;
    link.toServer.pop_front();
  }
  std::size_t sent = 0;
  if (!sendSome(link.client, link.toClient, sent)) link.failed = true;
  link.toClient.erase(0, sent);
}

// Reads what `fd` has; 0 at its end, -1 when broken or nothing is there.
ssize_t readSome(int fd, std::string& into) {
  char buffer[kReadSize];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n > 0) into.assign(buffer, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

LatencyProxy::LatencyProxy(int targetPort, std::chrono::milliseconds delay)
    : targetPort_(targetPort), delay_(delay) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = localservers::loopbackAddress(0);
  socklen_t size = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("latency proxy: cannot listen on the loopback address");
  }
  port_ = ntohs(address.sin_port);
  fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
}

namespace {
constexpr char kStop = 0;
constexpr char kCutArmed = 1;
}  // namespace

void LatencyProxy::wake(char reason) const {
  if (write(wake_[1], &reason, 1) != 1) {
    // The pipe is ours and nearly empty: this cannot fail short of a broken
    // process, and then the thread would be the least of it.
  }
}

void LatencyProxy::cutOnce(Moment moment, long long amount, bool refuseAfter) {
  {
    std::lock_guard<std::mutex> lock(cutMutex_);
    cut_ = Cut{moment, amount, refuseAfter};
    cutMade_ = false;
  }
  // A request already waiting may be due for the cut before anything else
  // wakes the thread.
  wake(kCutArmed);
}

LatencyProxy::~LatencyProxy() {
  wake(kStop);
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(listener_);
}

bool LatencyProxy::waitUntilIdle(std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (open_ > 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LatencyProxy::serve() {
  std::list<Link> links;
  std::vector<pollfd> fds;
  // The cut armed, read once per turn of the loop.
  std::optional<Cut> cut;
  // Makes the cut on `link` if it has got to `moment`; `reached` tells
  // whether it has, given the cut armed.
  auto cutIf = [&](Link& link, Moment moment, auto reached) {
    if (!cut || cut->moment != moment || !reached(*cut)) return false;
    link.failed = true;
    link.toServer.clear();
    link.toServerBytes = 0;
    link.toClient.clear();
    std::lock_guard<std::mutex> lock(cutMutex_);
    refusing_ = refusing_ || cut->refuseAfter;
    cut_.reset();
    cut.reset();
    cutMade_ = true;
    return true;
  };
  // One more request or answer begun: counted towards a cut of that kind.
  auto begun = [&](Moment moment) {
    return [&, moment](const Cut& armed) {
      std::lock_guard<std::mutex> lock(cutMutex_);
      return armed.moment == moment && cut_ && ++cut_->seen >= armed.amount;
    };
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(cutMutex_);
      cut = cut_;
    }
    // Watch each side for what it can do now; wake when the next delayed
    // chunk falls due, or a request waits long enough to be cut.
    auto now = Clock::now();
    fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    std::optional<Clock::duration> timeout;
    for (Link& link : links) {
      if (cut && cut->moment == Moment::UnansweredRequest && !link.answered) {
        const auto due = link.askedAt + std::chrono::milliseconds(cut->amount);
        if (!cutIf(link, Moment::UnansweredRequest, [&](const Cut&) { return due <= now; })) {
          const auto wait = due - now;
          timeout = timeout ? std::min(*timeout, wait) : wait;
        }
      }
      const bool due = !link.toServer.empty() && link.toServer.front().due <= now;
      short clientEvents = link.toClient.empty() ? 0 : POLLOUT;
      if (!link.clientEnded && link.toServerBytes < kBacklogLimit) clientEvents |= POLLIN;
      short serverEvents = due ? POLLOUT : 0;
      if (!link.serverEnded && link.toClient.size() < kBacklogLimit) serverEvents |= POLLIN;
      // A socket with nothing to watch is left out (a negative descriptor):
      // a peer that has hung up would otherwise wake poll() at once, again
      // and again, while a delayed chunk waits.
      fds.push_back({clientEvents ? link.client : -1, clientEvents, 0});
      fds.push_back({serverEvents ? link.server : -1, serverEvents, 0});
      if (!link.toServer.empty() && !due) {
        const auto wait = link.toServer.front().due - now;
        timeout = timeout ? std::min(*timeout, wait) : wait;
      }
    }
    // To the nanosecond: poll()'s whole milliseconds would add up to one
    // more to a delay of one.
    timespec wait{};
    if (timeout) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    if (ppoll(fds.data(), fds.size(), timeout ? &wait : nullptr, nullptr) < 0 && errno != EINTR)
      break;
    if (fds[0].revents) {
      char reason = kStop;
      if (read(wake_[0], &reason, 1) != 1 || reason == kStop) break;
      continue;  // a cut was armed: look again with it
    }

    now = Clock::now();
    std::size_t i = 2;
    for (Link& link : links) {
      const short clientReady = fds[i++].revents;
      const short serverReady = fds[i++].revents;
      // A connection cut or broken forwards nothing more.
      if (link.failed) continue;
      std::string bytes;
      if (clientReady & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = readSome(link.client, bytes);
        if (n > 0) {
          const bool starts = link.answered;
          if (starts) {
            ++roundTrips_;
            link.askedAt = now;
          }
          link.answered = false;
          if (!(starts && cutIf(link, Moment::Request, begun(Moment::Request)))) {
            link.toServerBytes += bytes.size();
            link.toServer.push_back({now + delay_, std::move(bytes), 0});
          }
        } else if (n == 0) {
          link.clientEnded = true;
        } else if (!wouldBlock()) {
          link.failed = true;
        }
      }
      if (!link.failed && (serverReady & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = readSome(link.server, bytes);
        if (n > 0) {
          const bool starts = !link.answered;
          link.answered = true;
          if (!(starts && cutIf(link, Moment::Answer, begun(Moment::Answer))))
            link.toClient += bytes;
        } else if (n == 0) {
          link.serverEnded = true;
        } else if (!wouldBlock()) {
          link.failed = true;
        }
      }
      if (!link.failed) pump(link, now);
    }
    for (auto it = links.begin(); it != links.end();) {
      if (it->finished()) {
        close(it->client);
        close(it->server);
        it = links.erase(it);
        --open_;
      } else {
        ++it;
      }
    }

    if (fds[1].revents & POLLIN) {
      for (;;) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        if (refusing_) {
          close(client);
          continue;
        }
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = localservers::loopbackAddress(targetPort_);
        // Blocking: a connect on the loopback address is answered at once.
        if (server < 0 ||
            connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
          if (server >= 0) close(server);
          close(client);
          continue;
        }
        prepareSocket(client);
        prepareSocket(server);
        Link link;
        link.client = client;
        link.server = server;
        links.push_back(std::move(link));
        ++open_;
      }
    }
  }
  for (Link& link : links) {
    close(link.client);
    close(link.server);
  }
  open_ = 0;
}

}  // namespace bench
