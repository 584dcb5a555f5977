#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Messages for people, in the user's language: GNU gettext's catalog of the
// text domain "ajustecupons", chosen by the usual rules (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) once a program has called setUpTranslations(). English
// is the message itself, the default and the fallback.
//
// Mark a message with _("...") where it is used, or with N_("...") where it
// is only named (a table of texts translated later with _()); xgettext
// collects both. The system's own texts (the Portuguese ones other programs
// and people match) are never marked: they read the same in every locale.
//
// A message with values in it is one pattern with numbered places, so that a
// translation may put them in its own order:
//   format(_("coupon {1} of printer {2} has no items"), {number, serial})
namespace engine {

inline constexpr const char* kTextDomain = "ajustecupons";

// Takes the user's locale from the environment (setlocale(LC_ALL, ""): the
// language of messages, and LC_NUMERIC, so that numbers in text are read and
// figures written with the user's decimal separator) and binds the text
// domain to its compiled catalogs, in UTF-8 whatever the locale's own
// character set. The catalogs are the build tree's while the program runs
// from inside the build tree it was built in (a program or a test run before
// installing), and the installed ones (<prefix>/share/locale) otherwise.
//
// Call it first in main(), before any message is written and before any
// other thread starts (setlocale is not thread-safe). A locale the machine
// does not have leaves the program in the "C" locale, in English.
void setUpTranslations();

// The folder setUpTranslations() binds the text domain to: the one of the
// running program's file, catalogFolderOf(<that file>).
std::string catalogFolder();

// The catalogs' folder for a program whose file is `program`: <build>/locale
// where `program` lies inside the build tree and that folder exists, else
// ../share/locale from the program's folder (as installed); the installed
// folder of the configured prefix where `program` is empty.
std::string catalogFolderOf(const std::string& program);

// The translation of `message`, or `message` itself where the catalog has
// none (or no catalog is bound).
const char* translate(const char* message);

// The translation of `one` or `many`, whichever the user's language uses
// for `count` (gettext's plural forms); `one` for 1 and `many` otherwise
// where the catalog has none.
const char* translatePlural(const char* one, const char* many, unsigned long count);

// Figures for people, as the user's locale writes them (LC_NUMERIC: its
// decimal point and thousands separator; "18.765.930,50" under pt_BR,
// "18765930.50" under C): an amount to the cent, and a count. Files read by
// programs (the CSV report) keep their own fixed form instead.
std::string amountForPeople(double amount);
std::string countForPeople(long long count);

// `pattern` with each {1}, {2}, ... replaced by the argument of that number
// (1-based); a place whose number has no argument, and any other brace, stays
// as it is.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace engine

#define _(message) ::engine::translate(message)
#define N_(message) message
