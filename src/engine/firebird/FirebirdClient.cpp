#include "engine/firebird/FirebirdClient.h"

namespace engine {

namespace {

// The client library ends every attachment of the process, from a thread of
// its own, when the process gets SIGINT or SIGTERM: under the feet of the
// thread using them, which then fails with network errors or worse. The
// program handles those signals itself (a run stops between batches, or
// gives up a lock wait through cancel()), so the library is told to leave
// its attachments alone.
int keepAttachmentsOnSignal(const int reason, const int, void*) {
  return reason == fb_shutrsn_signal ? 1 : 0;
}

}  // namespace

Firebird::IMaster* master() {
  static Firebird::IMaster* const instance = Firebird::fb_get_master_interface();
  return instance;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const instance = master()->getUtilInterface();
  return instance;
}

Firebird::IProvider* provider() {
  static Firebird::IProvider* const instance = [] {
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, keepAttachmentsOnSignal, fb_shut_confirmation, nullptr);
    return master()->getDispatcher();
  }();
  return instance;
}

}  // namespace engine
