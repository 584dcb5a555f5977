// Which coupons the run finds billed when it starts, and under which key:
// the coupon's number and serial compared as the texts the header reads,
// serials by their first 30 characters, the first billing row of a coupon
// billed twice.
#include <cstdio>
#include <string>

#include "adjustment/BilledCoupons.h"
#include "adjustment/support/RunFixture.h"

namespace {

class BilledCouponsTest : public testsupport::RunFixture {
 protected:
  // What load() then find() give for the coupon; "none" when not billed.
  std::string found(adjustment::BilledCoupons& billed, const std::string& number,
                    const std::string& serial) {
    const auto key = billed.find({number, serial});
    return key ? *key : "none";
  }

  void SetUp() override {
    RunFixture::SetUp();
    db.params().add("PATH=" + folder());
    db.params().add("DEFAULT DRIVER=PARADOX");
  }
  engine::Database db;
};

const std::string kLong(30, 'S');  // a serial of exactly 30 characters

// 30 characters of two bytes each.
std::string accents() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "\xC3\xA9";
  return text;
}
const std::string kAccents = accents();

}  // namespace

TEST_F(BilledCouponsTest, FindsEachCouponByTheTextsItsHeaderReads) {
  exec("INSERT INTO Faturamento (Chave, Pedido, SerialECF) VALUES "
       "('000007', '1', 'ECF1'),"
       "('000009', '1', 'ECF1'),"  // billed twice: the first row counts
       "('ABC', '2', 'ECF1'),"     // keys of other forms are kept as read
       "('1234567', '3', 'ECF1'),"
       "('000042', '3', 'ECF2'),"
       "('000010', '01', 'ECF1'),"  // a number written otherwise
       "('000011', 'X5', 'ECF1'),"
       "('000016', '', 'ECF1'),"
       "('000017', '1234567890', 'ECF1'),"
       "('000000', '0', 'ECF1'),"
       "(NULL, '8', 'ECF1'),"  // no key: not billed
       "('000013', '7', '" + kLong + "'),"
       "('000014', '9', '" + kAccents + "');"
       // Stored with other types: read as the texts they write.
       "INSERT INTO Faturamento (Chave, Pedido, SerialECF) VALUES (15, 6, 'ECF1'),"
       "('000018', CAST('10' AS BLOB), 'ECF1')");
  adjustment::BilledCoupons billed(db);
  billed.load();
  struct Case {
    std::string number, serial, key;
  };
  const Case cases[] = {
      {"1", "ECF1", "000007"},
      {"1", "ECF2", "none"},
      {"2", "ECF1", "ABC"},
      {"3", "ECF1", "1234567"},
      {"3", "ECF2", "000042"},
      {"01", "ECF1", "000010"},
      {"X5", "ECF1", "000011"},
      {"", "ECF1", "000016"},
      {"1234567890", "ECF1", "000017"},
      {"0", "ECF1", "000000"},
      {"00", "ECF1", "none"},
      {"8", "ECF1", "none"},
      {"4", "ECF1", "none"},
      {"6", "ECF1", "15"},
      {"10", "ECF1", "000018"},
      // Serials by their first 30 characters, counted as characters.
      {"7", kLong, "000013"},
      {"7", kLong + "X", "000013"},
      {"7", kLong.substr(1), "none"},
      {"9", kAccents, "000014"},
      {"9", kAccents + "\xC3\xA9", "000014"},
      {"9", kAccents.substr(2), "none"},
      {"1", "ECF1 ", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number + " / " + c.serial);
    EXPECT_EQ(found(billed, c.number, c.serial), c.key);
  }
}

TEST_F(BilledCouponsTest, YearsOfBilledCouponsOnSeveralPrinters) {
  // Enough rows to make the table of numbers grow several times.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO Faturamento (Chave, Pedido, SerialECF) "
       "SELECT printf('%06d', i), CAST(i / 3 AS TEXT), 'ECF' || (i % 3) FROM n");
  adjustment::BilledCoupons billed(db);
  billed.load();
  for (int i : {1, 2, 3, 4999, 15000, 19998, 19999, 20000}) {
    SCOPED_TRACE(i);
    char key[8];
    std::snprintf(key, sizeof key, "%06d", i);
    EXPECT_EQ(found(billed, std::to_string(i / 3), "ECF" + std::to_string(i % 3)), key);
  }
  EXPECT_EQ(found(billed, "0", "ECF0"), "none");
  EXPECT_EQ(found(billed, "6667", "ECF1"), "none");
  EXPECT_EQ(found(billed, "100", "ECF3"), "none");
}
