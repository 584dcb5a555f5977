/*
 * Builds a SQLite sample of shop sales, from an empty file to a filled one. generate() clears old
 * files, opens a Connection and, in one transaction, runs createSchema() and then fillSample(),
 * which needs the tables to exist. Products and customers are inserted first and kept in memory,
 * because the coupons refer to them; each coupon then gets a header, its items, its payments and,
 * for the first ones, a billing row. Rows are written through RowInserter, which checks them
 * against the table declarations, and one Random supplies the draws, so adding or moving a draw
 * changes what follows for the same seed.
 */
#include "DemoDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "Schema.h"
#include "engine/Convert.h"
#include "engine/FieldKind.h"
#include "engine/Paths.h"
#include "engine/Translate.h"
#include "tables/DeclaredTables.h"

namespace gendb {

namespace {

using engine::FieldKind;

// ---------------------------------------------------------------------------
// SQLite handles

[[noreturn]] void fail(sqlite3* db, const std::string& context) {
  // sqlite3_errmsg describes the latest call on the connection, so this must run before another
  // SQLite call replaces the message.
  throw std::runtime_error(context + ": " + sqlite3_errmsg(db));
}

class Connection {
 public:
  explicit Connection(const std::string& file) {
    int rc = sqlite3_open_v2(file.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which carries the message and must be closed;
      // the handle is null only when memory ran out. The close happens here because the destructor
      // does not run when the constructor throws.
      std::string cause = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      throw std::runtime_error(engine::format(_("{1}: open: {2}"), {file, cause}));
    }
  }
  // sqlite3_close refuses while prepared statements remain, so each RowInserter has to be gone
  // first. Those of fillSample() are its locals and end before the connection does.
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Doubles embedded quotes as SQL asks: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Characters, not bytes: the tables hold UTF-8 and sizes count characters.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a letter such as Ã, two
    // bytes long, counts once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// One prepared INSERT over every declared column of a table but the
// auto-increment one. Values are set by column name; a name the declaration
// lacks, a value of the wrong kind or text longer than the declared size is
// a fault of the generator and throws, which keeps the sample inside what
// the cursors can hold. Columns left unset are stored as NULL.
class RowInserter {
 public:
  RowInserter(sqlite3* db, const tables::CursorDecl& decl)
      : db_(db), table_(decl.table) {
    std::string columns;
    std::string marks;
    for (const engine::FieldDef& field : decl.fields) {
      if (field.kind == FieldKind::AutoInc) continue;
      if (!columns.empty()) {
        columns += ", ";
        marks += ", ";
      }
      columns += quoteIdentifier(field.name);
      marks += "?";
      // SQLite numbers parameters from 1, and the map's size before the insertion is the number of
      // marks already given out. With an auto-increment column followed by A and B, A gets 1 and B
      // gets 2.
      columns_.emplace(field.name, Column{static_cast<int>(columns_.size()) + 1,
                                          field.kind, field.size});
    }
    std::string sql = "INSERT INTO " + quoteIdentifier(table_) + " (" +
                      columns + ") VALUES (" + marks + ")";
    // On failure statement_ stays null, so throwing from the constructor leaves nothing to
    // finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement_, nullptr) !=
        SQLITE_OK) {
      fail(db_, table_ + ": prepare insert");
    }
  }
  ~RowInserter() { sqlite3_finalize(statement_); }
  RowInserter(const RowInserter&) = delete;
  RowInserter& operator=(const RowInserter&) = delete;

  void text(std::string_view column, std::string_view value) {
    const Column& c = find(column, FieldKind::String);
    if (characterCount(value) > static_cast<std::size_t>(c.size)) {
      throw std::logic_error(table_ + ": '" + std::string(value) +
                             "' is longer than " + std::string(column) +
                             " holds");
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers pass temporaries such
    // as the result of zeroPadded(), which are gone by the time insert() runs.
    check(sqlite3_bind_text(statement_, c.index, value.data(),
                            static_cast<int>(value.size()), SQLITE_TRANSIENT),
          column);
  }
  void integer(std::string_view column, std::int64_t value) {
    const Column& c = find(column, FieldKind::Integer);
    check(sqlite3_bind_int64(statement_, c.index, value), column);
  }
  // Float and currency columns alike: both hold binary doubles.
  void number(std::string_view column, double value) {
    const Column& c = find(column, FieldKind::Float);
    check(sqlite3_bind_double(statement_, c.index, value), column);
  }
  // `value` in the stored form 'YYYY-MM-DD HH:MM:SS'.
  void dateTime(std::string_view column, const std::string& value) {
    const Column& c = find(column, FieldKind::DateTime);
    check(sqlite3_bind_text(statement_, c.index, value.data(),
                            static_cast<int>(value.size()), SQLITE_TRANSIENT),
          column);
  }

  // Stores the row and starts the next one with every column NULL.
  void insert() {
    // An INSERT yields no rows, so SQLITE_DONE is the one good result. sqlite3_reset keeps the
    // bound values; without the clearing, a coupon with no customer would inherit the CPF_CNPJ of
    // the coupon before it.
    if (sqlite3_step(statement_) != SQLITE_DONE) fail(db_, table_ + ": insert");
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  // `index` is the parameter's position in the INSERT, counted from 1, and `size` is the limit in
  // characters that text() enforces.
  struct Column {
    int index;
    FieldKind kind;
    int size;
  };

  // Only the declared side is folded, since number() asks for Float and no setter asks for
  // Currency.
  static bool sameClass(FieldKind declared, FieldKind wanted) {
    if (declared == FieldKind::Currency) declared = FieldKind::Float;
    return declared == wanted;
  }

  // Throws logic_error, where a failing database gives runtime_error, so the two causes stay
  // apart. The returned reference remains valid because columns_ does not change after
  // construction.
  const Column& find(std::string_view column, FieldKind wanted) const {
    auto it = columns_.find(column);
    if (it == columns_.end()) {
      throw std::logic_error(table_ + ": no declared column '" +
                             std::string(column) + "'");
    }
    if (!sameClass(it->second.kind, wanted)) {
      throw std::logic_error(table_ + ": column '" + std::string(column) +
                             "' is declared " +
                             engine::kindName(it->second.kind) + ", set as " +
                             engine::kindName(wanted));
    }
    return it->second;
  }

  void check(int rc, std::string_view column) const {
    if (rc != SQLITE_OK) fail(db_, table_ + ": bind " + std::string(column));
  }

  sqlite3* db_;
  std::string table_;
  sqlite3_stmt* statement_ = nullptr;
  // Keys view the declarations' names, which live as long as the program.
  std::unordered_map<std::string_view, Column> columns_;
};

// ---------------------------------------------------------------------------
// Sample data

// SplitMix64: small, fast and the same on every platform, which
// std::uniform_int_distribution is not.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // The state moves on by a fixed odd step and the shifts and multiplications scramble a copy of
  // it. Overflow is part of the method: unsigned arithmetic wraps modulo 2^64.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int between(int low, int high) {
    // between(1, 5) takes the remainder by 5, which is 0 to 4, and adds 1. `high` must not be
    // below `low`: with high equal to low - 1 the divisor would be zero.
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(
                                              high - low + 1));
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Takes one draw whatever p is. As unit() stays below 1, p = 1 is certain and p = 0 is
  // impossible.
  bool chance(double p) { return unit() < p; }
  // An index drawn with the given relative weights.
  std::size_t weighted(std::initializer_list<int> weights) {
    // Walks the weights and takes each off the draw until the draw falls inside one. With {40, 25,
    // 20, 8, 7} the total is 100; a draw of 50 passes the 40, leaves 10, and 10 is below 25, so
    // the index is 1. The total must be positive.
    int total = 0;
    for (int w : weights) total += w;
    int draw = between(0, total - 1);
    std::size_t i = 0;
    for (int w : weights) {
      if (draw < w) return i;
      draw -= w;
      ++i;
    }
    return i - 1;
  }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty, as between(0, -1) has no range to draw from. The result refers
    // into the list, so a caller that keeps its address relies on the list staying unchanged.
    return items[static_cast<std::size_t>(
        between(0, static_cast<int>(items.size()) - 1))];
  }

 private:
  std::uint64_t state_;
};

// Rounds to two decimals, halves away from zero: 5.994 gives 5.99. The result is still a binary
// double, so sums of such values drift slightly and are rounded again before they are stored.
double cents(double value) { return std::round(value * 100.0) / 100.0; }

// Pads but does not cut: 42 at width 6 gives 000042, while 1234567 keeps its seven digits. Callers
// must keep values within the width they want.
std::string zeroPadded(long long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  return buffer;
}

// 'YYYY-MM-DD HH:MM:SS' for a moment given in seconds since 1970-01-01.
std::string timestamp(long long seconds) {
  // Splits the moment into whole days and the seconds left over: 18631 * 86400 + 28800 gives
  // 2021-01-04 08:00:00. Division truncates toward zero, so a moment before 1970 must be a whole
  // number of days, as the customers' birth dates are.
  std::int64_t year;
  unsigned month, day;
  engine::civilFromDays(seconds / 86400, year, month, day);
  const long long s = seconds % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<int>(year), month, day, s / 3600, s / 60 % 60, s % 60);
  return buffer;
}

constexpr long long kFirstDay = 18631;  // 2021-01-04, a Monday
// Sales fall on day kFirstDay up to kFirstDay + 1094, which is 2024-01-03.
constexpr long long kDaysCovered = 3 * 365;
// Both in seconds: sales start at 08:00 and end before 20:00.
constexpr long long kOpening = 8 * 3600;
constexpr long long kOpenSeconds = 12 * 3600;

struct Printer {
  const char* serial;
  const char* brand;
  const char* model;
  const char* till;
  const char* softwareVersion;
};

// The order is tied to the four weights in fillSample() that choose a printer by index. A change
// to the list needs the same change there.
const std::vector<Printer>& printers() {
  static const std::vector<Printer> list = {
      {"BE0907SC56000012345", "BEMATECH", "MP-4000 TH FI", "001", "01.01.01"},
      {"BE0907SC56000012346", "BEMATECH", "MP-4000 TH FI", "002", "01.01.01"},
      {"DR0311BR000000123456", "DARUMA", "FS700 L", "003", "01.03.00"},
      {"EP081100000000041234", "EPSON", "TM-T81 FBIII", "004", "01.00.02"},
  };
  return list;
}

// A coupon item's tax rate as the printer records it: a numeric rate, or the
// codes for exempt (II), tax substitution (FF) and not taxed (NN). Rates
// are written here with '.'; aliquotaText() writes them for the locale.
struct TaxRate {
  const char* aliquota;
  const char* st;
  double icms;
};
// insertProducts() draws an index here with six weights in this order, and fillSample() uses the
// first entry for items without a product, so entries cannot be moved freely.
const std::vector<TaxRate>& taxRates() {
  static const std::vector<TaxRate> list = {
      {"18.00", "000", 18.0}, {"12.00", "000", 12.0}, {"7.00", "020", 7.0},
      {"FF", "060", 0.0},     {"II", "040", 0.0},     {"NN", "041", 0.0},
  };
  return list;
}

// ALIQUOTA as the program reads it in the locale the generator runs in: the
// program reads rates with the user's decimal separator (LC_NUMERIC), so
// the sample is written with it, and the demo, whose generator and program
// run in the same locale, reads back what was written.
std::string aliquotaText(const TaxRate& rate) {
  std::string text = rate.aliquota;
  // Turns 18.00 into 18,00 where the separator is a comma. The letter codes contain no point and
  // pass through unchanged.
  std::replace(text.begin(), text.end(), '.', engine::decimalSeparator());
  return text;
}

// What the coupons need of a product after its row is stored. `taxRate` is an index into
// taxRates().
struct Product {
  std::string code;
  std::string description;
  std::string unit;
  double price;
  std::size_t taxRate;
};

struct ProductLine {
  const char* name;
  const char* group;
  const char* groupName;
  const char* ncm;
  int minPrice;
  int maxPrice;
};

const std::vector<ProductLine>& productLines() {
  static const std::vector<ProductLine> list = {
      {"CAMISETA MALHA", "0001", "CAMISETAS", "61091000", 19, 59},
      {"CAMISA SOCIAL", "0002", "CAMISAS", "62052000", 59, 149},
      {"CAMISA POLO", "0002", "CAMISAS", "61051000", 49, 119},
      {"CALCA JEANS", "0003", "CALCAS", "62034200", 89, 219},
      {"CALCA SARJA", "0003", "CALCAS", "62034200", 79, 179},
      {"BERMUDA", "0004", "BERMUDAS E SHORTS", "62034200", 39, 99},
      {"SHORT", "0004", "BERMUDAS E SHORTS", "62046200", 29, 79},
      {"VESTIDO", "0005", "VESTIDOS E SAIAS", "62044200", 79, 249},
      {"SAIA", "0005", "VESTIDOS E SAIAS", "62045200", 49, 139},
      {"BLUSA", "0006", "BLUSAS", "62063000", 39, 119},
      {"JAQUETA JEANS", "0007", "AGASALHOS", "62033200", 129, 299},
      {"MOLETOM", "0007", "AGASALHOS", "61102000", 79, 189},
      {"MEIA", "0008", "ACESSORIOS", "61159500", 9, 29},
      {"CINTO COURO", "0008", "ACESSORIOS", "42033000", 39, 99},
      {"BONE", "0008", "ACESSORIOS", "65050090", 29, 69},
      {"PIJAMA", "0009", "MODA NOITE", "61083200", 59, 129},
  };
  return list;
}

// A description is line name, colour and size. The longest mix has to fit both Descricao and
// DESC_PRODUTO, otherwise RowInserter::text() throws.
const std::vector<const char*> kColours = {
    "BRANCO", "PRETO", "AZUL", "MARINHO", "VERMELHO", "VERDE",
    "CINZA",  "ROSA",  "BEGE", "AMARELO", "VINHO",    "CAQUI"};
const std::vector<const char*> kSizes = {"P",  "M",  "G",  "GG", "U",
                                         "36", "38", "40", "42", "44"};

// Product codes run from 001001 to 001200, well clear of kUnknownProduct below.
constexpr int kProductCount = 200;
constexpr int kCustomerCount = 100;
// An item code that no product carries, as when the register lags behind
// the point of sale.
constexpr const char* kUnknownProduct = "999999";

// The last digit of an EAN-13 code.
char eanCheckDigit(const std::string& twelve) {
  // Digits are weighted 1 and 3 in turn from the left, and the check digit lifts the sum to a
  // multiple of ten. For 789123400000 the sum is 58, so the digit is 2. The outer remainder turns
  // a 10 into 0 when the sum is already a multiple.
  int sum = 0;
  for (std::size_t i = 0; i < twelve.size(); ++i) {
    sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Stores the products and returns them in code order. The coupons keep pointers into the returned
// list, so it must not change while they are made.
std::vector<Product> insertProducts(sqlite3* db, Random& random) {
  RowInserter row(db, tables::cursorDecl("TProdutos"));
  std::vector<Product> products;
  const std::vector<TaxRate>& rates = taxRates();
  for (int i = 0; i < kProductCount; ++i) {
    const ProductLine& line = random.pick(productLines());
    Product product;
    product.code = zeroPadded(1001 + i, 6);
    product.description = std::string(line.name) + " " + random.pick(kColours) +
                          " " + random.pick(kSizes);
    product.unit = "UN";
    product.price = random.between(line.minPrice, line.maxPrice) + 0.90;
    product.taxRate = random.weighted({55, 10, 10, 15, 5, 5});
    const TaxRate& rate = rates[product.taxRate];
    // Between 40 and 60 percent of the price. It cannot be zero, which matters because the margin
    // below divides by it.
    const double cost = cents(product.price * (0.40 + 0.20 * random.unit()));
    // Three digits and nine make the twelve that eanCheckDigit() expects. Steps of 37 keep the
    // codes distinct, and the last one, 123407363, still has nine digits.
    const std::string barcode12 = "789" + zeroPadded(123400000 + i * 37, 9);

    row.text("Produto", product.code);
    row.text("Descricao", product.description);
    row.text("Grupo", line.group);
    row.number("Custo", cost);
    row.number("Preco_Tabela", product.price);
    row.text("Referencia", "REF" + zeroPadded(random.between(1, 99999), 5));
    // About 15 percent of the products set nothing here and so store NULL, which gives readers of
    // IPI an empty value to cope with beside 0 and 10.
    switch (random.weighted({75, 15, 10})) {
      case 0: row.number("IPI", 0.0); break;
      case 1: break;  // never filled in
      default: row.number("IPI", 10.0); break;
    }
    row.integer("Garantia", 0);
    row.dateTime("UCompra",
                 timestamp((kFirstDay - random.between(10, 300)) * 86400));
    row.text("Promocao", random.chance(0.1) ? "S" : "N");
    row.text("Codigo", product.code);
    row.number("ICMS", rate.icms);
    row.text("DescricaoGrupo", line.groupName);
    row.text("Unidade", product.unit);
    // Drawn from 2 to 10, while Maximo below is drawn from 20 to 80, so the two cannot cross.
    row.number("Minimo", random.between(2, 10));
    row.text("CF", line.ncm);
    row.text("ST", rate.st);
    // Margin over cost in percent: a price of 59.90 at a cost of 29.95 gives 100.
    row.number("Margem", cents((product.price / cost - 1.0) * 100.0));
    row.number("Maximo", random.between(20, 80));
    row.number("UCusto", cost);
    // Halving a whole number from 2 to 10 gives steps of 0.5 between 1.0 and 5.0.
    row.number("Comissao", random.between(2, 10) / 2.0);
    row.text("Mini", "N");
    row.text("Servico", "N");
    row.text("Estado", "A");
    row.text("Inativo", "N");
    row.number("PrecoTabela01", product.price);
    row.number("PrecoTabela02", cents(product.price * 0.95));
    row.number("PrecoTabela07", cents(product.price * 0.90));
    // The cast loses nothing while the rates in taxRates() are whole numbers.
    row.integer("AliquotaICMS", static_cast<int>(rate.icms));
    row.text("CodigoBarras", barcode12 + eanCheckDigit(barcode12));
    row.insert();
    // The product is moved from here, so its row has to be filled before this line.
    products.push_back(std::move(product));
  }
  return products;
}

// The part of a customer that coupons and payments repeat in their own rows.
struct Customer {
  std::string code;
  std::string name;
  std::string document;
};

const std::vector<const char*> kFirstNames = {
    "MARIA", "JOSÉ",  "ANA",     "JOÃO",    "ANTÔNIO", "FRANCISCA",
    "CARLOS", "PAULO", "ADRIANA", "JULIANA", "MARCOS",  "LUCIANA",
    "PEDRO", "FERNANDA", "RAFAEL", "PATRÍCIA"};
const std::vector<const char*> kSurnames = {
    "SILVA",   "SANTOS", "OLIVEIRA", "SOUZA",  "RODRIGUES", "FERREIRA",
    "ALVES",   "PEREIRA", "LIMA",    "GOMES",  "COSTA",     "RIBEIRO",
    "MARTINS", "CARVALHO", "SCHMIDT", "MÜLLER"};
struct City {
  const char* name;
  const char* state;
  const char* areaCode;
};
const std::vector<City> kCities = {
    {"BLUMENAU", "SC", "47"},      {"JOINVILLE", "SC", "47"},
    {"BRUSQUE", "SC", "47"},       {"FLORIANÓPOLIS", "SC", "48"},
    {"CURITIBA", "PR", "41"},      {"SÃO PAULO", "SP", "11"},
    {"PORTO ALEGRE", "RS", "51"},  {"ITAJAÍ", "SC", "47"}};
const std::vector<const char*> kStreets = {
    "RUA XV DE NOVEMBRO", "RUA SETE DE SETEMBRO", "AV. BRASIL",
    "RUA DAS PALMEIRAS",  "RUA SÃO PAULO",        "AV. BEIRA RIO"};

// Punctuated like a CPF, 14 characters in all. The last two digits are drawn like the others, not
// computed from them.
std::string cpf(Random& random) {
  return zeroPadded(random.between(100, 999), 3) + "." +
         zeroPadded(random.between(0, 999), 3) + "." +
         zeroPadded(random.between(0, 999), 3) + "-" +
         zeroPadded(random.between(0, 99), 2);
}

// Works like insertProducts(): stores the rows and returns what the coupons refer to, with codes
// 00001 to 00100.
std::vector<Customer> insertCustomers(sqlite3* db, Random& random) {
  RowInserter row(db, tables::cursorDecl("TClientes"));
  std::vector<Customer> customers;
  for (int i = 0; i < kCustomerCount; ++i) {
    Customer customer;
    customer.code = zeroPadded(i + 1, 5);
    customer.name = std::string(random.pick(kFirstNames)) + " " +
                    random.pick(kSurnames) + " " + random.pick(kSurnames);
    customer.document = cpf(random);
    const City& city = random.pick(kCities);
    const std::string phone = std::string("(") + city.areaCode + ") " +
                              zeroPadded(random.between(3000, 3999), 4) + "-" +
                              zeroPadded(random.between(0, 9999), 4);

    row.text("Cliente", customer.code);
    row.text("Nome", customer.name);
    row.text("Endereco", std::string(random.pick(kStreets)) + ", " +
                             std::to_string(random.between(1, 3000)));
    row.text("Bairro", "CENTRO");
    row.text("Cidade", city.name);
    row.text("UF", city.state);
    row.text("CEP", zeroPadded(random.between(80000, 89999), 5) + "-" +
                        zeroPadded(random.between(0, 999), 3));
    row.text("CGC", customer.document);
    row.text("Fone", phone);
    row.text("Tipo", "F");
    row.text("Prazo", "30");
    row.text("Vendedor", zeroPadded(random.between(1, 5), 2));
    // Whole hundreds from 500 to 3000.
    row.number("Limite", random.between(5, 30) * 100.0);
    // Day counts before 1970 are negative; the range runs from late 1928 to 1997.
    row.dateTime("Nascimento",
                 timestamp((random.between(-15000, 10000)) * 86400LL));
    row.dateTime("Inicio",
                 timestamp((kFirstDay - random.between(30, 2000)) * 86400));
    row.text("CCorrente", "N");
    row.text("Bloqueio", "N");
    row.text("Portador", "01");
    row.insert();
    customers.push_back(std::move(customer));
  }
  return customers;
}

// `dueDays` is added to the day of sale to give the due date, and `card` decides whether a payment
// carries a card brand.
struct PaymentForm {
  const char* code;
  const char* description;
  const char* backOfficeCode;
  int dueDays;
  bool card;
};
// "Dinheiro" is the one description the posting treats as cash.
const std::vector<PaymentForm>& paymentForms() {
  // The order matches the five weights that draw a form in fillSample(). The description "Cheque"
  // is compared there too, and renaming it would leave the bank columns empty.
  static const std::vector<PaymentForm> list = {
      {"01", "Dinheiro", "01", 0, false},
      {"02", "Cartao Credito", "02", 30, true},
      {"03", "Cartao Debito", "03", 1, true},
      {"04", "Cheque", "04", 30, false},
      {"05", "Ticket", "05", 15, false},
  };
  return list;
}
const std::vector<const char*> kCardBrands = {"VISA", "MASTERCARD", "ELO"};
const std::vector<const char*> kBanks = {"001", "033", "104", "237", "341"};

const char* const kCompanyCnpj = "12.345.678/0001-90";
const char* const kCompanyIe = "254.123.456";
const char* const kCompanyIm = "12345";
const char* const kStore = "000001";

struct PrinterState {
  long long lastNumber = 0;  // N_CUPOM (COO) of the last document
  long long lastFiscal = 0;  // CCF of the last fiscal coupon
  // -1 marks a printer not yet used, so no closing report is counted before its first coupon.
  long long lastDay = -1;
};

// `total` already has the discount taken off. `product` points into the list from
// insertProducts(), or is null for a code the register lacks.
struct Item {
  const Product* product;
  std::string code;
  double quantity;
  double total;
  double discount;
  bool cancelled;
};

}  // namespace

void exec(sqlite3* db, const std::string& sql, const std::string& context) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied before sqlite3_free releases it.
    // With no context given, the statement itself opens the error text.
    std::string cause = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error((context.empty() ? sql : context) + ": " + cause);
  }
}

// Tables come first because an index can only be created on an existing table.
void createSchema(sqlite3* db, bool billingIndex) {
  for (const tables::CursorDecl* table : generatedTables()) {
    exec(db, createTableSql(Dialect::SQLite, *table));
  }
  for (const IndexDef& index : generatedIndexes(billingIndex)) exec(db, createIndexSql(index));
}

// Expects the tables of createSchema() on `db` and leaves transactions to the caller; outside one,
// SQLite would commit each row on its own.
Summary fillSample(sqlite3* db, const Options& options) {
  // The first `billed` coupons are the billed ones, so there cannot be more of them than coupons.
  // Zero coupons are allowed: the loop that divides by the count then does not run.
  if (options.coupons < 0 || options.coupons > kMaxCoupons ||
      options.billed < 0 || options.billed > options.coupons ||
      options.billed > kMaxBilled) {
    throw std::invalid_argument(_("sample: coupons or billed out of range"));
  }
  Random random(options.seed);
  Summary summary;
  const std::vector<Product> products = insertProducts(db, random);
  summary.products = static_cast<int>(products.size());
  const std::vector<Customer> customers = insertCustomers(db, random);
  summary.customers = static_cast<int>(customers.size());

  // Prepared once and reused for each coupon, so the SQL is parsed a single time per table.
  RowInserter header(db, tables::cursorDecl("TBrCupomMestre"));
  RowInserter itemRow(db, tables::cursorDecl("TBrCupomDetalhe"));
  RowInserter paymentRow(db, tables::cursorDecl("TBrCupomPagamento"));
  RowInserter billing(db, tables::cursorDecl("TFaturamento"));
  const std::vector<Printer>& printerList = printers();
  const std::vector<TaxRate>& rates = taxRates();
  const std::vector<PaymentForm>& forms = paymentForms();
  std::vector<PrinterState> states(printerList.size());
  std::vector<Item> items;

  const long long coupons = options.coupons;
  for (long long n = 0; n < coupons; ++n) {
    // Spread the coupons evenly over the days covered, in shop hours, so
    // that every printer's numbers grow with time.
    const long long day = kFirstDay + n * kDaysCovered / coupons;
    // What the division for the day left over becomes the time within the shop hours. With 2190
    // coupons there are two a day: for n = 1 the remainder is 1095, and 1095 * 43200 / 2190 is
    // 21600 seconds, so the sale is at 14:00.
    const long long withinDay =
        (n * kDaysCovered) % coupons * kOpenSeconds / coupons;
    const long long moment = day * 86400 + kOpening + withinDay;

    // Each printer's daily closing report takes a number of its own, so
    // N_CUPOM runs ahead of CCF; both stay within six digits.
    std::size_t p = random.weighted({35, 30, 20, 15});
    // The closing report takes one number when the day has changed since the printer's last
    // coupon, however many days passed. After number 7, the next coupon that day gets 8, and the
    // first one on a later day gets 9.
    const auto nextNumber = [&](std::size_t i) {
      return states[i].lastNumber + 1 +
             (states[i].lastDay >= 0 && states[i].lastDay != day ? 1 : 0);
    };
    // Moves on to the next printer when this one would need a seventh digit, and gives up after
    // going once round. CCF needs no check of its own, as it grows by one whenever N_CUPOM grows
    // by one or two.
    for (std::size_t tries = 0; nextNumber(p) > 999999; ++tries) {
      if (tries == printerList.size()) {
        throw std::runtime_error(_("sample: every printer has run out of "
                                   "six-digit coupon numbers"));
      }
      p = (p + 1) % printerList.size();
    }
    const Printer& printer = printerList[p];
    PrinterState& state = states[p];
    // Must come before lastDay is updated, because nextNumber() compares that day with the new
    // one.
    state.lastNumber = nextNumber(p);
    state.lastFiscal += 1;
    state.lastDay = day;
    const long long number = state.lastNumber;

    // About 45 percent of the coupons have no customer. Their customer columns are then left unset
    // and stored as NULL.
    const Customer* customer =
        random.chance(0.55) ? &random.pick(customers) : nullptr;
    const std::string seller = zeroPadded(random.between(1, 5), 2);
    const std::string operatorCode = zeroPadded(random.between(1, 3), 3);

    // Items first: the header carries their totals.
    items.clear();
    // The index is the count itself, 0 to 8. About 3 percent of the coupons come out empty.
    const std::size_t itemCount =
        random.weighted({3, 20, 20, 18, 14, 10, 7, 5, 3});
    double gross = 0.0;
    double discounts = 0.0;
    for (std::size_t i = 0; i < itemCount; ++i) {
      Item item;
      item.product = random.chance(0.005) ? nullptr : &random.pick(products);
      item.code = item.product ? item.product->code : kUnknownProduct;
      const double price = item.product ? item.product->price : 9.90;
      // The drawn index 0 to 2 becomes a quantity of 1 to 3, mostly 1.
      item.quantity = random.weighted({80, 15, 5}) + 1.0;
      item.discount = random.chance(0.05)
                          ? cents(item.quantity * price * 0.10)
                          : 0.0;
      // For three pieces at 59.90 the gross is 179.70; a discount of 10 percent takes off 17.97
      // and leaves 161.73.
      item.total = cents(item.quantity * price) - item.discount;
      item.cancelled = random.chance(0.03);
      // A cancelled item still gets its row below but adds nothing to the header's totals.
      if (!item.cancelled) {
        gross += cents(item.quantity * price);
        discounts += item.discount;
      }
      items.push_back(item);
    }
    const double net = cents(gross - discounts);

    header.integer("N_CUPOM", number);
    header.text("SERIAL_IMPRESSORA", printer.serial);
    header.number("DESCONTOS", cents(discounts));
    header.number("ACRESCIMOS", 0.0);
    // Depends on the coupon having no items at all. One whose items are all cancelled is still
    // marked N, with totals of zero.
    header.text("CANCELADO", items.empty() ? "S" : "N");
    header.number("TOTAL_BRUTO", cents(gross));
    header.number("TOTAL_LIQUIDO", net);
    if (customer) header.text("CPF_CNPJ", customer->document);
    header.text("CNPJ_EMPRESA", kCompanyCnpj);
    header.text("IE", kCompanyIe);
    header.text("IM", kCompanyIm);
    header.text("TIPO_ECF", "ECF-IF");
    header.text("MARCA", printer.brand);
    header.text("MODELO", printer.model);
    header.dateTime("DATA_MOVIMENTO", timestamp(moment));
    header.text("VERSAO_SB", printer.softwareVersion);
    header.dateTime("DATA_SB", timestamp((kFirstDay - 400) * 86400));
    header.dateTime("HORA_SB", timestamp((kFirstDay - 400) * 86400 + 36000));
    header.text("NAOFISCAL", "N");
    header.integer("CCF", state.lastFiscal);
    header.text("INDICADORDESCONTO", discounts > 0 ? "V" : "");
    header.text("FLAG_DESCONTOACRESCIMO", discounts > 0 ? "D" : "");
    if (customer) {
      header.text("NOME_CLIENTE", customer->name);
      header.text("CLICODIGO", customer->code);
    }
    header.text("N_CAIXA", printer.till);
    header.text("NUMLOJA", kStore);
    header.text("FLAG_ACEITO", "S");
    header.text("FLAG_SIS", "N");
    header.dateTime("DTHORA_FECHAMENTO", timestamp(moment));
    header.dateTime("DTHORA_INCLUSAO", timestamp(moment + 2));
    header.insert();

    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      // An item without a product is taxed with the first rate in the list.
      const TaxRate& rate =
          item.product ? rates[item.product->taxRate] : rates[0];
      itemRow.integer("N_CUPOM", number);
      itemRow.text("COD_PRODUTO", item.code);
      itemRow.integer("N_ITEM", static_cast<int>(i) + 1);
      itemRow.number("QTDE", item.quantity);
      // The 9.90 has to equal the price used for the totals above, or the unit price and
      // VALOR_TOTAL of such an item would disagree.
      itemRow.number("VALOR_UNITARIO",
                     item.product ? item.product->price : 9.90);
      itemRow.number("VALOR_TOTAL", item.total);
      itemRow.number("DESCONTO", item.discount);
      itemRow.number("ACRECIMO", 0.0);
      itemRow.text("CANCELADO", item.cancelled ? "S" : "N");
      itemRow.text("SERIAL_IMPRESSORA", printer.serial);
      itemRow.text("N_CAIXA", printer.till);
      itemRow.text("ALIQUOTA", aliquotaText(rate));
      itemRow.text("UNIDADE", item.product ? item.product->unit : "UN");
      itemRow.text("NUMLOJA", kStore);
      itemRow.text("FLAG_ACEITO", "S");
      itemRow.text("FLAG_SIS", "N");
      itemRow.text("DESC_PRODUTO", item.product ? item.product->description
                                                : "PRODUTO SEM CADASTRO");
      itemRow.text("NUMCAIXA", printer.till);
      itemRow.text("COD_VENDEDOR", seller);
      itemRow.text("COD_OPERADOR", operatorCode);
      itemRow.insert();
    }
    summary.items += static_cast<int>(items.size());

    // Payments share out the net total; a coupon with nothing to pay has
    // none.
    const std::size_t paymentCount =
        net > 0 ? random.weighted({30, 45, 25}) + 1 : 0;
    // What remains to be paid, reduced by each payment in turn.
    double left = net;
    for (std::size_t i = 0; i < paymentCount; ++i) {
      const PaymentForm& form = forms[random.weighted({40, 25, 20, 8, 7})];
      // Each payment but the last takes 20 to 70 percent of what is left, and the last takes the
      // rest, so together they make up the net total. For 100.00 in two payments, a share of 0.4
      // gives 40.00 and then 60.00.
      const double value = i + 1 == paymentCount
                               ? cents(left)
                               : cents(left * (0.2 + 0.5 * random.unit()));
      left -= value;
      paymentRow.integer("N_CUPOM", number);
      paymentRow.text("COD_FORMA_PAG", form.code);
      paymentRow.text("SERIAL_IMPRESSORA", printer.serial);
      paymentRow.integer("ITEM", static_cast<int>(i) + 1);
      paymentRow.number("VALOR", value);
      paymentRow.text("DESCRICAO", form.description);
      paymentRow.text("VINCULO", form.card ? "S" : "N");
      paymentRow.text("CANCELADO", random.chance(0.005) ? "S" : "N");
      paymentRow.text("FLAG_ACEITO", "S");
      paymentRow.text("FLAG_SIS", "N");
      // Going through string_view compares the text; comparing two plain character pointers would
      // compare addresses.
      if (std::string_view(form.description) == "Cheque") {
        paymentRow.text("N_DOC", zeroPadded(random.between(1, 999999), 6));
        paymentRow.text("BANCO", random.pick(kBanks));
        paymentRow.text("AGENCIA", zeroPadded(random.between(1, 9999), 4));
        paymentRow.text("CONTA", zeroPadded(random.between(1, 99999), 5) +
                                     "-" + std::to_string(random.between(0, 9)));
      }
      // Counted from midnight of the day of sale, so the due date carries no time of day.
      paymentRow.dateTime("VENCIMENTO",
                          timestamp((day + form.dueDays) * 86400));
      // Among the cards only credit is due after more than one day, so debit and the other forms
      // get a single instalment.
      paymentRow.integer("QTD_PARCELA",
                         form.card && form.dueDays > 1 ? random.between(1, 3)
                                                       : 1);
      paymentRow.number("VALOR_TROCO1", 0.0);
      paymentRow.text("COD_RETAGUARDA", form.backOfficeCode);
      if (form.card) paymentRow.text("COD_BANDEIRA", random.pick(kCardBrands));
      if (customer) paymentRow.text("ID_CLIENTE", customer->code);
      paymentRow.insert();
    }
    summary.payments += static_cast<int>(paymentCount);

    // Coupons are made in order of time, so the billed ones are the earliest. Their keys run from
    // 000001 without gaps.
    if (n < options.billed) {
      // What posting the coupon leaves in the billing table, with the
      // payment totals not yet added.
      billing.text("Chave", zeroPadded(n + 1, 6));
      billing.dateTime("Data", timestamp(moment));
      billing.number("Dinheiro", 0.0);
      billing.text("Faturador", "");
      billing.number("Cartao", 0.0);
      billing.number("Cheque", 0.0);
      billing.text("Responsavel", printer.serial);
      billing.text("Pedido", std::to_string(number));
      billing.text("Vendedor", "");
      billing.text("Faturamento", "");
      billing.text("MFAdicional", "1");
      billing.text("SerialECF", printer.serial);
      billing.text("ModeloECF", printer.model);
      billing.text("CCF", std::to_string(state.lastFiscal));
      billing.insert();
      ++summary.billed;
    }
  }
  summary.coupons = options.coupons;

  // The numbering row holds the last key given out.
  RowInserter numbering(db, tables::cursorDecl("TNumeracao"));
  // Equals the last Chave written to the billing table: 25 billed coupons give 000025, and none
  // give 000000. The two must agree, or a key given out later could repeat one already in use.
  numbering.text("Chave", zeroPadded(options.billed, 6));
  for (const char* counter :
       {"Chave2", "Chave3", "Romaneio", "Carregamento", "Previsoes",
        "EntradaAlmoxarifado", "ComprovanteBaixaCAR"}) {
    numbering.text(counter, "00000");
  }
  for (const char* counter : {"Vendas", "Compras", "Producao",
                              "SequencialCNAB240", "SequencialCNAB240CEF"}) {
    numbering.text(counter, "000000");
  }
  numbering.text("DAV", "0000000000");
  numbering.insert();
  return summary;
}

// Returns the counts of what was stored. On failure it tries to remove the half-made file and
// passes the exception on; a file it was to replace is gone by then.
Summary generate(const std::string& file, const Options& options,
                 bool replace) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!replace && fs::exists(engine::pathFromUtf8(file), ec)) {
    throw std::runtime_error(
        engine::format(_("{1}: already exists (--force replaces it)"), {file}));
  }
  // A leftover journal of an earlier file would be applied to the new one.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    // Removing a file that does not exist is no error, so `ec` is set only when an existing one
    // could not be removed.
    fs::remove(engine::pathFromUtf8(file + suffix), ec);
    if (ec) {
      throw std::runtime_error(
          engine::format(_("{1}: remove: {2}"), {file + suffix, ec.message()}));
    }
  }

  Summary summary;
  try {
    // Declared inside the try block so that an exception closes the database before the handler
    // deletes its files.
    Connection connection(file);
    sqlite3* db = connection.get();
    // Nothing is lost if the machine stops mid-fill: the file is simply
    // made again.
    exec(db, "PRAGMA synchronous=OFF");
    // One transaction spans the schema and the rows, which avoids a commit for each row. The
    // synchronous setting is changed outside it, as SQLite does not allow that within a
    // transaction.
    exec(db, "BEGIN");
    createSchema(db, options.billingIndex);
    summary = fillSample(db, options);
    exec(db, "COMMIT");
    // Comes after COMMIT for the same reason, as does the change of journal mode, which cannot be
    // made while a transaction is open.
    exec(db, "PRAGMA synchronous=FULL");
    // The program expects its database in WAL mode; the mode is stored in
    // the file and outlives this connection.
    exec(db, "PRAGMA journal_mode=WAL");
  } catch (...) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      // The result in `ec` is ignored, so that a failed removal does not hide the exception being
      // rethrown.
      fs::remove(engine::pathFromUtf8(file + suffix), ec);
    }
    throw;
  }
  return summary;
}

}  // namespace gendb
