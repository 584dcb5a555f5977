#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

// A TCP proxy on the loopback address that stands between a client and a
// database server, as a shop's network would: every byte the client sends
// reaches the server `delay` later, so each round trip costs `delay` more,
// and the round trips are counted. It forwards any number of connections
// at once (a program may open several), on one thread of its own.
//
// A round trip is counted each time a client sends after the server has
// answered it, and once for a connection's first send: a request and the
// reply it waits for, whatever the protocol.
//
// For fault tests it cuts a connection at a chosen moment (cutOnce), as a
// network that fails or a server that goes away would.
namespace bench {

class LatencyProxy {
 public:
  // Listens on a free port of 127.0.0.1 and forwards each connection to
  // `targetPort` of 127.0.0.1. Throws std::runtime_error when it cannot
  // listen.
  LatencyProxy(int targetPort, std::chrono::milliseconds delay);
  // Stops forwarding and closes every connection.
  ~LatencyProxy();
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  // The port clients connect to instead of the server's.
  int port() const { return port_; }
  std::chrono::milliseconds delay() const { return delay_; }
  // Round trips of every connection so far.
  long long roundTrips() const { return roundTrips_; }
  // Waits until every connection accepted so far has closed, or `limit`
  // has passed; true iff they have. A client that has just closed its
  // connection may still have a last request on its way: a count read after
  // this holds it.
  bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // The moments a connection can be cut at, told by the traffic alone (the
  // protocol may be encrypted): a request is what a client sends until the
  // server answers, an answer what the server sends until the client next
  // sends.
  enum class Moment {
    // A request has waited `amount` milliseconds for its answer's first
    // byte. With a commit that the server makes slow: the server has the
    // commit, and its answer is lost.
    UnansweredRequest,
    // The `amount`-th request from now begins (mid-write, when it is a
    // statement that writes): none of it reaches the server.
    Request,
    // The `amount`-th answer from now begins (mid-read): none of it
    // reaches the client.
    Answer,
  };
  // Cuts the first connection that gets to `moment` from now on: both its
  // sockets are closed at once and nothing more of it is forwarded. With
  // `refuseAfter`, every connection made after the cut is closed as soon
  // as it is accepted, as by a server that went away. Replaces a cut not
  // made yet.
  void cutOnce(Moment moment, long long amount, bool refuseAfter = false);
  // True iff the cut asked for has been made.
  bool cutMade() const { return cutMade_; }

 private:
  struct Cut {
    Moment moment;
    long long amount;
    bool refuseAfter;
    long long seen = 0;  // requests or answers begun since it was armed
  };
  void serve();
  void wake(char reason) const;

  const int targetPort_;
  const std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a byte written here wakes serve(): to end, or to look at a cut
  std::atomic<long long> roundTrips_{0};
  std::atomic<int> open_{0};
  std::mutex cutMutex_;
  std::optional<Cut> cut_;  // armed and not made yet; guarded by cutMutex_
  std::atomic<bool> cutMade_{false};
  bool refusing_ = false;  // serve()'s own
  std::thread thread_;
};

}  // namespace bench
