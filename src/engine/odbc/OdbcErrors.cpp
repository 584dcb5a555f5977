/*
 * Turns the diagnostic records left on an ODBC handle into one Error. The records' texts are
 * joined, while their SQLSTATEs and native codes, compared with the dialect's lists, set flags
 * from which the error's kind is picked once all records are read.
 */
#include "engine/odbc/OdbcErrors.h"

#include "engine/odbc/OdbcApi.h"

#include <algorithm>
#include <string>

#include "engine/Dialect.h"
#include "engine/odbc/OdbcText.h"
#include "engine/Translate.h"

namespace engine {

// SQL_NO_DATA counts as not succeeded, so callers for whom an empty outcome is fine test for it
// themselves.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

Error diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const Dialect* dialect,
                  bool cancelAsked) {
  std::string text;
  bool lock = false, lost = false, cancelled = false;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof message / sizeof *message),
                                        &length);
    if (!succeeded(rc)) break;
    const std::string sqlState = narrow(state, 5);
    // The driver reports the message's full length even when it was cut to fit: a length of 3000
    // is taken as 1023, a negative one as 0.
    std::string line = narrow(message, std::min<std::size_t>(
                                           static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                           sizeof message / sizeof *message - 1));
    // Drivers break their text into lines; a message here is one line.
    for (auto& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!text.empty()) text += "; ";
    text += line + " (SQLSTATE " + sqlState + ")";
    // Needs no dialect, so a broken connection is recognised even where the caller passes null.
    if (sqlState.rfind("08", 0) == 0) lost = true;
    if (cancelAsked && sqlState == "HY008") cancelled = true;
    if (dialect) {
      for (const char* s : dialect->lockStates)
        if (sqlState == s) lock = true;
      for (SQLINTEGER code : dialect->lockCodes)
        if (native == code) lock = true;
      for (const char* s : dialect->lostStates)
        if (sqlState == s) lost = true;
      for (const char* s : dialect->cancelStates)
        if (cancelAsked && sqlState == s) cancelled = true;
    }
  }
  if (text.empty()) text = _("the ODBC call failed without a message");
  // Nothing more can be done on a lost connection, whatever else was said.
  if (lost) return Error(text, Error::Kind::ConnectionLost);
  // A requested cancel outranks a lock conflict when the records show both.
  if (cancelled) return Error(text, Error::Kind::Cancelled);
  return Error(text, lock ? Error::Kind::LockConflict : Error::Kind::General);
}

}  // namespace engine
