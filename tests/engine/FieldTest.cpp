/*
 * Checks how the fields of a table cursor convert between stored values and text, integers, floats
 * and date-times, both when read and when set. SetUp fills a database file in a temporary folder
 * with one full row and one null row, and a test that needs other data rewrites it through runSql
 * before it opens the cursor. Reads go through the cursor's current row, so open, next and append
 * decide which values a check sees. Several refusals are compared by their whole message, so
 * rewording an error in the engine breaks these tests.
 */
#include "engine/Field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Table.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

using engine::Database;
using engine::FieldKind;
using engine::Table;
using testsupport::runSql;

// One row of every kind, and one of nulls.
class FieldTest : public ::testing::Test {
 protected:
  // PATH and runSql must name the same folder, or the cursor would not find the table. The cursor
  // is left closed, so a test can still change the rows or check the closed state.
  void SetUp() override {
    db_.params().add("PATH=" + dir_.str());
    db_.params().add("ENABLE BCD=FALSE");
    runSql(dir_ / Database::kLocalFileName,
           "CREATE TABLE Valores (Texto VARCHAR(5), Inteiro INTEGER, Real DOUBLE, "
           "Dinheiro MONEY, Momento DATETIME);"
           "INSERT INTO Valores VALUES ('000041', 42, 2.75, 10.5, '2024-03-05 10:20:30.250');"
           "INSERT INTO Valores VALUES (NULL, NULL, NULL, NULL, NULL);");
  }
  engine::Field& field(const char* name) { return cursor_.fieldByName(name); }

  // The order of these members matters: cursor_ is built from db_, and destruction runs backwards,
  // so the cursor and the database go before the folder that holds their file.
  testsupport::TempDir dir_;
  Database db_;
  Table cursor_{db_, "TValores", "Valores",
                {{"Texto", FieldKind::String, 5},
                 {"Inteiro", FieldKind::Integer},
                 {"Real", FieldKind::Float},
                 {"Dinheiro", FieldKind::Currency},
                 {"Momento", FieldKind::DateTime}}};
};

// Works on a closed cursor too, because the field list comes from the table's constructor and not
// from the opened data. The trace names the column, since the same five checks run for each field.
void expectNullReads(Table& cursor) {
  for (std::size_t i = 0; i < cursor.fieldCount(); ++i) {
    const engine::Field& f = cursor.field(i);
    SCOPED_TRACE(f.componentName());
    EXPECT_TRUE(f.isNull());
    EXPECT_EQ("", f.asString());
    EXPECT_EQ(0.0, f.asFloat());
    EXPECT_EQ(0, f.asInteger());
    EXPECT_EQ(engine::kZeroDate, f.asDateTime());
  }
}

TEST_F(FieldTest, NullFieldsAndFieldsWithoutARowReadAsEmptyZeroAndZeroDate) {
  {
    SCOPED_TRACE("closed cursor");
    expectNullReads(cursor_);
  }
  // Opening stands on the full row, so one step is needed to reach the row of nulls.
  cursor_.open();
  cursor_.next();
  {
    SCOPED_TRACE("null row");
    expectNullReads(cursor_);
  }
  // The stored values of Inteiro are 42 and null, so 7 matches neither: the cursor stays open but
  // has no current row.
  cursor_.setFilter("Inteiro = '7'");
  cursor_.setFiltered(true);
  {
    SCOPED_TRACE("filter that matches nothing");
    expectNullReads(cursor_);
  }
}

TEST_F(FieldTest, StoredValuesReadInEveryForm) {
  cursor_.open();
  double moment = 0;
  // An assertion that stops the test, because after a failed parse the comparison with moment at
  // the end would mean nothing.
  ASSERT_TRUE(engine::textToDateTime("2024-03-05 10:20:30.250", moment));
  EXPECT_EQ("TValoresTexto", field("Texto").componentName());
  // The stored text has six characters though the field's size is 5. Reading does not cut it: the
  // first five, '00004', would give 4 and not 41.
  EXPECT_EQ(41, field("Texto").asInteger());
  EXPECT_EQ(41.0, field("Texto").asFloat());
  EXPECT_EQ("42", field("Inteiro").asString());
  EXPECT_EQ(42.0, field("Inteiro").asFloat());
  EXPECT_EQ(engine::floatToText(2.75), field("Real").asString());
  // A float read as an integer is rounded, not truncated: 2.75 gives 3.
  EXPECT_EQ(3, field("Real").asInteger());
  EXPECT_EQ(10.5, field("Dinheiro").asFloat());
  EXPECT_EQ("2024-03-05 10:20:30.250", field("Momento").asString());
  EXPECT_DOUBLE_EQ(moment, field("Momento").asDateTime());
}

TEST_F(FieldTest, TextThatIsNoNumberFailsWithTheConversionMessage) {
  // The update changes the full row and the insert adds a third one, whose text is empty rather
  // than null.
  runSql(dir_ / Database::kLocalFileName,
         "UPDATE Valores SET Texto = 'T18' WHERE Inteiro = 42;"
         "INSERT INTO Valores (Texto) VALUES ('');");
  cursor_.open();
  try {
    field("Texto").asFloat();
    ADD_FAILURE() << "converted";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("'T18' is not a valid floating point value"), e.what());
  }
  try {
    field("Texto").asInteger();
    ADD_FAILURE() << "converted";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("'T18' is not a valid integer value"), e.what());
  }
  // Two steps, from the 'T18' row over the null row to the row with empty text. Null would read as
  // 0, while empty text must throw.
  cursor_.next();
  cursor_.next();
  EXPECT_FALSE(field("Texto").isNull()) << "empty text is a value";
  EXPECT_THROW(field("Texto").asFloat(), engine::Error);
}

// Text in a number column reads as a number only in decimal notation: not
// the words a C library would also take for NaN and infinity, and not a
// sign written twice.
TEST_F(FieldTest, StoredTextThatIsNoDecimalNumberIsRefusedAsNotANumber) {
  // Some of these would pass a plain C conversion: strtod takes "0x10" as 16, and reads "1e" as 1
  // with the "e" left over. The whole text has to be a decimal number.
  const char* bad[] = {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "+infinity",
                       "+-14.56", "-+14.56", "++1", "abc", "0x10", "1e"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The text is pasted into the statement between single quotes, which works as long as no entry
    // of the list contains a quote.
    runSql(dir_ / Database::kLocalFileName,
           "DELETE FROM Valores; INSERT INTO Valores (Inteiro, Real, Dinheiro) VALUES ('" +
               std::string(text) + "', '" + text + "', '" + text + "');");
    cursor_.open();
    for (const char* name : {"Real", "Dinheiro"}) {
      try {
        const double read = field(name).asFloat();
        ADD_FAILURE() << name << " read as " << read;
      } catch (const engine::Error& e) {
        EXPECT_EQ("'" + std::string(text) + "' is not a valid floating point value", e.what());
      }
    }
    try {
      const int read = field("Inteiro").asInteger();
      ADD_FAILURE() << "Inteiro read as " << read;
    } catch (const engine::Error& e) {
      EXPECT_EQ("'" + std::string(text) + "' is not a valid integer value", e.what());
    }
    // Closed on each round, so that the next open reads the row inserted for the next text.
    cursor_.close();
  }
  // Decimal notation still reads, blanks and a single '+' included.
  runSql(dir_ / Database::kLocalFileName,
         "DELETE FROM Valores; INSERT INTO Valores (Inteiro, Real, Dinheiro) "
         "VALUES (' +7 ', ' +14.56 ', CAST('-2.5e1' AS TEXT));");
  cursor_.open();
  EXPECT_EQ(7, field("Inteiro").asInteger());
  EXPECT_EQ(14.56, field("Real").asFloat());
  EXPECT_EQ(-25.0, field("Dinheiro").asFloat());
}

// A date-time outside the years 0000 to 9999 (or NaN, or infinite) has no
// text form: it is refused, naming the field, when it is set and when it is
// read as text, never written as text like "-292275125-05-14".
TEST_F(FieldTest, DateTimesNoTextCanHoldAreRefusedNamingTheField) {
  // Whole days count from 1899-12-30 and the fraction is the time of day. Day 2958465 is
  // 9999-12-31, and 86399999 of its 86400000 milliseconds make the last instant that has a text
  // form.
  const double lastMillisecond = 2958465 + 86399999.0 / 86400000;  // 9999-12-31 23:59:59.999
  runSql(dir_ / Database::kLocalFileName,
         "DELETE FROM Valores; INSERT INTO Valores (Momento) VALUES (1e300), (-1e18), (2958466), "
         "(-693960), (" + std::to_string(2958465.5) + ");");
  cursor_.open();
  // The texts stand in the order of the inserted rows, and the cursor moves on once per round.
  // After four rounds it is on the fifth row, 2958465.5, which is noon of the last valid day.
  for (const char* stored : {"1e+300", "-1e+18", "2958466", "-693960"}) {
    SCOPED_TRACE(stored);
    try {
      const std::string text = field("Momento").asString();
      ADD_FAILURE() << "read as " << text;
    } catch (const engine::Error& e) {
      EXPECT_EQ("TValores: field 'Momento': '" + std::string(stored) +
                    "' is not a valid date and time",
                e.what());
    }
    cursor_.next();
  }
  EXPECT_EQ("9999-12-31 12:00:00", field("Momento").asString());

  // The setters need a row to write to. The cases below all work on this one, so the null check
  // after them covers every refused value for Momento at once.
  cursor_.append();
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const struct {
    const char* what;
    std::function<void()> set;
    const char* message;
  } cases[] = {
      {"NaN", [&] { field("Momento").setDateTime(nan); },
       "TValores: invalid date-time 'nan' in field 'Momento': not a date of the years 0000 to 9999"},
      {"infinity", [&] { field("Momento").setDateTime(-inf); },
       "TValores: invalid date-time '-inf' in field 'Momento': not a date of the years 0000 to 9999"},
      {"a day past 9999", [&] { field("Momento").setDateTime(2958466); },
       "TValores: invalid date-time '2958466' in field 'Momento': not a date of the years 0000 to 9999"},
      {"as a float", [&] { field("Momento").setFloat(nan); },
       "TValores: invalid date-time 'nan' in field 'Momento': not a date of the years 0000 to 9999"},
      {"as an integer", [&] { field("Momento").setInteger(2000000000); },
       "TValores: invalid date-time '2000000000' in field 'Momento': not a date of the years 0000 "
       "to 9999"},
      {"into text", [&] { field("Texto").setDateTime(1e300); },
       "TValores: invalid date-time '1e+300' in field 'Texto': not a date of the years 0000 to 9999"},
  };
  // setDateTime, setFloat and setInteger on a date-time field share one range check, and
  // setDateTime on a text field applies it too, before anything is turned into text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.set();
      ADD_FAILURE() << "set";
    } catch (const engine::Error& e) {
      EXPECT_EQ(std::string(c.message), e.what());
    }
  }
  EXPECT_TRUE(field("Momento").isNull()) << "a refused value is not kept";
  field("Momento").setDateTime(lastMillisecond);
  EXPECT_EQ("9999-12-31 23:59:59.999", field("Momento").asString());
  // The lowest valid day, 0000-01-01. The day before it, -693960, is among the stored values
  // refused above.
  field("Momento").setDateTime(-693959);
  EXPECT_EQ("0000-01-01 00:00:00", field("Momento").asString());
}

TEST_F(FieldTest, SettingStoresTheFieldsKind) {
  cursor_.open();
  cursor_.append();
  // Each case sets one field of the same appended row and reads it back as text, so a later case
  // for a field overwrites an earlier one. Text is cut to five characters, not bytes: "Saídaxx"
  // keeps "Saída", and 123456 becomes "12345" without an error. Numbers are rounded, 6.6 to 7, and
  // 0.4 ms past day 1 drops to midnight of 1899-12-31.
  const struct {
    const char* what;
    std::function<void()> set;
    const char* field;
    std::string expected;  // asString afterwards
  } cases[] = {
      {"text cut by characters", [&] { field("Texto").setString("Saídaxx"); }, "Texto", "Saída"},
      {"text kept when short", [&] { field("Texto").setString("ab"); }, "Texto", "ab"},
      {"zero is a value", [&] { field("Inteiro").setInteger(0); }, "Inteiro", "0"},
      {"text into an integer", [&] { field("Inteiro").setString(" 0012"); }, "Inteiro", "12"},
      {"float into an integer", [&] { field("Inteiro").setFloat(6.6); }, "Inteiro", "7"},
      {"integer into text", [&] { field("Texto").setInteger(123456); }, "Texto", "12345"},
      {"text into a float", [&] { field("Real").setString("2.5"); }, "Real", engine::floatToText(2.5)},
      {"date-time rounded to ms", [&] { field("Momento").setDateTime(1.0 + 0.4 / 86400000); },
       "Momento", "1899-12-31 00:00:00"},
      {"date-time from text", [&] { field("Momento").setString("2024-01-02 03:04:05.006"); },
       "Momento", "2024-01-02 03:04:05.006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_FALSE(field(c.field).isNull());
    EXPECT_EQ(c.expected, field(c.field).asString());
    EXPECT_TRUE(field(c.field).modified());
  }
  // Empty text means null for a number field, unlike in a text column, where it is a value. Other
  // text that does not convert throws.
  field("Inteiro").setString("");
  EXPECT_TRUE(field("Inteiro").isNull()) << "empty text clears a number";
  EXPECT_THROW(field("Inteiro").setString("12a"), engine::Error);
  EXPECT_THROW(field("Momento").setString("amanhã"), engine::Error);
  field("Inteiro").clear();
  EXPECT_TRUE(field("Inteiro").isNull());
}

}  // namespace
