#pragma once

namespace testsupport {

// What the message of a missing alias file says of where the aliases are
// kept: Windows has one more place for them (beside the program) and no
// shell to read "$NAME" in.
#ifdef _WIN32
inline constexpr const char kWhereAliasesAreKept[] =
    "the administrator keeps the aliases there, or in aliases.ini beside the program; the "
    "environment variable AJUSTECUPONS_ALIASES names another file";
#else
inline constexpr const char kWhereAliasesAreKept[] =
    "the administrator keeps the aliases there; $AJUSTECUPONS_ALIASES names another file";
#endif

}  // namespace testsupport
