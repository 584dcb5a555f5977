/*
 * Tests three functions of the ODBC backend without opening a connection: the kind name for an SQL
 * type code, the text of one connection-string attribute, and the list of data sources. The first
 * two are tables of inputs and expected results. The third writes ini files to a temporary folder
 * and points the driver manager at them through environment variables, which must be set before
 * the list is asked for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/odbc/OdbcApi.h"
#include "engine/odbc/OdbcConnection.h"
#include "engine/odbc/OdbcTypes.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// The ODBC backend's own tables: type codes to kinds, and values in a
// connection string. (Kept apart from the tests that include Firebird's
// headers, which define SQL_DOUBLE and others with values of their own.)
namespace {

// The flags matter only for some codes. An auto-increment SQL_INTEGER or SQL_BIGINT becomes
// AutoInc while SQL_VARCHAR stays String, and SQL_NUMERIC is BCD or, with BCD disabled, Float. A
// code without a kind, such as 999, keeps its number in the result.
TEST(OdbcKindTest, DataTypesGiveTheEngineKinds) {
  const struct {
    int type;
    bool autoIncrement, enableBcd;
    const char* kind;
  } cases[] = {
      {SQL_SMALLINT, false, true, "SmallInt"},   {SQL_TINYINT, false, true, "SmallInt"},
      {SQL_INTEGER, false, true, "Integer"},     {SQL_INTEGER, true, true, "AutoInc"},
      {SQL_BIGINT, false, true, "LargeInt"},     {SQL_BIGINT, true, true, "AutoInc"},
      {SQL_REAL, false, true, "Float"},          {SQL_DOUBLE, false, true, "Float"},
      {SQL_FLOAT, false, true, "Float"},         {SQL_NUMERIC, false, true, "BCD"},
      {SQL_NUMERIC, false, false, "Float"},      {SQL_DECIMAL, false, true, "BCD"},
      {SQL_TYPE_DATE, false, true, "Date"},      {SQL_TYPE_TIME, false, true, "Time"},
      {SQL_TYPE_TIMESTAMP, false, true, "DateTime"}, {SQL_CHAR, false, true, "FixedChar"},
      {SQL_WCHAR, false, true, "FixedChar"},     {SQL_VARCHAR, false, true, "String"},
      {SQL_WVARCHAR, false, true, "String"},     {SQL_WLONGVARCHAR, false, true, "Memo"},
      {SQL_LONGVARBINARY, false, true, "Blob"},  {SQL_BIT, false, true, "Boolean"},
      {SQL_GUID, false, true, "Guid"},           {SQL_VARCHAR, true, true, "String"},
      {999, false, true, "Unknown(999)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.autoIncrement ? " auto" : "") +
                 (c.enableBcd ? "" : " no BCD"));
    EXPECT_EQ(c.kind, engine::odbcEngineKind(c.type, c.autoIncrement, c.enableBcd));
  }
}

// Plain and empty values stay bare; a semicolon, an equals sign, a brace or a leading space brings
// braces. Inside them only the closing brace is doubled, so {abc} ends in three: its own, the
// doubling and the closer.
TEST(OdbcAttributeTest, AValueCanNeverAddAnAttribute) {
  const struct {
    const char* value;
    const char* attribute;
  } cases[] = {
      {"segredo", "PWD=segredo"},
      {"", "PWD="},
      {"a;DATABASE=outra", "PWD={a;DATABASE=outra}"},
      {"x}y;", "PWD={x}}y;}"},
      {"{abc}", "PWD={{abc}}}"},
      {" espaço", "PWD={ espaço}"},
      {"a=b", "PWD={a=b}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.attribute, engine::odbcAttribute("PWD", c.value));
  }
}

// The data sources as the driver manager lists them, which is how Windows
// finds them; the user's file and the machine's both count.
TEST(OdbcDataSourcesTest, TheDriverManagerListsTheUsersAndTheMachinesDataSources) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps data sources in the registry, not in the files named here";
#endif
  testsupport::TempDir dir;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the driver manager reads it.
  std::ofstream((dir / "user.ini").string()) << "[ODBC Data Sources]\nRetaguarda=PostgreSQL\n"
                                                 "[Retaguarda]\nDriver=PostgreSQL Unicode\n";
  std::ofstream((dir / "odbc.ini").string()) << "[Caixa Loja]\nDriver=SQLite3\n";
  // ODBCINI names a file, but ODBCSYSINI names a folder in which odbc.ini is looked for, so only
  // the machine's file needs that exact name.
  testsupport::ScopedEnv user("ODBCINI", (dir / "user.ini").string());
  testsupport::ScopedEnv machine("ODBCSYSINI", dir.str());
  std::vector<std::string> names = engine::odbcDataSources();
  // Sorted so that the result does not depend on which file is read first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Caixa Loja", "Retaguarda"}), names);
}

}  // namespace
