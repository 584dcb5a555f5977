#pragma once

#include <functional>
#include <string>

namespace shell {

// How the window shows its message boxes. The window holds one of these so
// that tests can put their own in and no modal box waits for a click.
struct MessageBoxes {
  // The default error display: given the message of an error that left an
  // event handler, shows it (with its "." rule applied) in a box with the
  // error icon and one OK button. Non-empty `details` (where a run failed)
  // go behind the box's "Show Details..." button. The program goes on
  // afterwards.
  std::function<void(const std::string& message, const std::string& details)> error;
  // A plain box: no icon, one OK button.
  std::function<void(const std::string& text)> plain;
};

// The real boxes, centred on the screen and titled `applicationTitle`.
MessageBoxes standardMessageBoxes(const std::string& applicationTitle);

}  // namespace shell
