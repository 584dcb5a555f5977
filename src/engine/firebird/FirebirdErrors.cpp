#include "engine/firebird/FirebirdErrors.h"
#include "engine/Translate.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace engine {

namespace {

// True iff one of the status vector's error codes is in `codes`.
bool hasCode(const intptr_t* vector, std::initializer_list<intptr_t> codes) {
  while (vector && *vector != isc_arg_end) {
    const intptr_t argument = *vector++;
    if (argument == isc_arg_gds) {
      const intptr_t code = *vector++;
      for (intptr_t wanted : codes)
        if (code == wanted) return true;
    } else if (argument == isc_arg_cstring) {
      vector += 2;  // length and text
    } else {
      ++vector;
    }
  }
  return false;
}

// The kind of a failure, by its error codes: the operation was cancelled
// (cancelOperation), the connection to the server broke or the server shut
// it (nothing more can be done on it), or another transaction holds what we
// need (the caller may roll back and try again).
Error::Kind kindOf(const intptr_t* vector) {
  if (hasCode(vector, {isc_cancelled})) return Error::Kind::Cancelled;
  if (hasCode(vector, {isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost,
                       isc_lost_db_connection, isc_att_shutdown, isc_shutdown,
                       isc_net_server_shutdown, isc_bad_db_handle,
                       // Connecting to a server that is going away or not up yet.
                       isc_connect_reject, isc_net_connect_err}))
    return Error::Kind::ConnectionLost;
  if (hasCode(vector, {isc_update_conflict, isc_deadlock, isc_lock_conflict, isc_lock_timeout}))
    return Error::Kind::LockConflict;
  return Error::Kind::General;
}

}  // namespace

Error toError(IStatus* status) {
  char buffer[2048];
  util()->formatStatus(buffer, sizeof buffer, status);
  // Firebird puts each part of its message on a line of its own, the later
  // ones behind a "-".
  std::string text;
  for (const char* p = buffer; *p; ++p) {
    if (*p == '\n') {
      if (p[1] == '-') ++p;
      if (!text.empty() && p[1]) text += "; ";
    } else {
      text += *p;
    }
  }
  if (text.empty()) text = _("unknown Firebird error");
  return Error(text, kindOf(status->getErrors()));
}

}  // namespace engine
