#pragma once

#include <atomic>
#include <chrono>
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

 private:
  void serve();

  const int targetPort_;
  const std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a byte written here ends serve()
  std::atomic<long long> roundTrips_{0};
  std::atomic<int> open_{0};
  std::thread thread_;
};

}  // namespace bench
