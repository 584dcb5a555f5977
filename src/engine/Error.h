#pragma once

#include <stdexcept>
#include <string>

namespace engine {

// The one error type of the engine. Its message reads "context: cause":
// the cursor, table or statement concerned and what was attempted, then the
// driver's own text. A conversion error has no context: its message is the
// cause alone (e.g. "'T18' is not a valid floating point value").
// A message never contains a password.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    General,
    LockConflict,    // another program holds a lock we need (busy, deadlock,
                     // update conflict); the caller may try again
    ConnectionLost,  // the connection to the server broke: nothing more can
                     // be done on it, and a commit's outcome is not known
    Cancelled,       // the operation was cancelled on request (a stop)
  };

  explicit Error(const std::string& cause, Kind kind = Kind::General);
  Error(const std::string& context, const std::string& cause,
        Kind kind = Kind::General);

  Kind kind() const { return kind_; }
  bool lockConflict() const { return kind_ == Kind::LockConflict; }
  bool connectionLost() const { return kind_ == Kind::ConnectionLost; }
  bool cancelled() const { return kind_ == Kind::Cancelled; }

 private:
  Kind kind_;
};

// `e` again with `context` put before its message, keeping its kind, so that
// a lock conflict stays one however many layers add what they were doing.
Error withContext(const std::string& context, const Error& e);

}  // namespace engine
