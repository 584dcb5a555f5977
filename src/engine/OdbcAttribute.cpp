#include "engine/OdbcAttribute.h"

#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/Translate.h"
#include "engine/Unicode.h"

namespace engine {

std::string odbcAttribute(const std::string& name, const std::string& value) {
  // Checked before bracing: bytes such as the overlong form C0 BB must not
  // become a ';' or '}' on their way to UTF-16 after the value was checked.
  if (!isValidUtf8(value))
    throw Error(format(_("ODBC attribute {1}"), {name}),
                _("the value is not valid UTF-8; write it in UTF-8 (the file's encoding) and try "
                  "again"));
  const bool plain = value.find_first_of(";{}=") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return name + "=" + value;
  return name + "={" + replaceAll(value, "}", "}}") + "}";
}

}  // namespace engine
