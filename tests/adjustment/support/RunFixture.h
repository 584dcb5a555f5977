#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adjustment/ProgressView.h"
#include "support/TempDir.h"

namespace testsupport {

// A progress view that remembers what the run asked of it.
class RecordingView : public adjustment::ProgressView {
 public:
  void IniciarProcessamento() override { log("Iniciar"); busy = true; }
  void ConfigurarProgresso(std::int32_t count) override {
    log("Configurar " + std::to_string(count));
    maximum = count;
    position = 0;
  }
  void MostrarRegistroAtual() override {
    label = "Registro " + std::to_string(PosicaoAtual) + "/" + std::to_string(TotalRegistros);
    ++shown;
  }
  void FinalizarProcessamento() override { log("Finalizar"); busy = false; }
  void stepProgress() override { ++position; }
  void setButtonCaption(const std::string& text) override { caption = text; captions.push_back(text); }
  void processMessages() override {}
  void setWaitCursor(bool wait) override { log(wait ? "wait cursor" : "default cursor"); }
  void showMessage(const std::string& text) override { log("message " + text); message = text; }
  void showWaiting(const std::string& text) override { waits.push_back(text); }

  void log(const std::string& entry) { calls.push_back(entry); }

  std::vector<std::string> calls;
  std::vector<std::string> captions;
  std::vector<std::string> waits;  // showWaiting's texts
  std::string caption = "Ajustar Cupons";
  std::string label;
  std::string message;
  int shown = 0;
  int maximum = -1;
  int position = -1;
  bool busy = false;
};

struct Item {
  std::string product = "P1";
  double qtde = 1;
  double unitPrice = 10;
  std::string aliquota = "18.00";
  std::string cancelado = "N";
  std::string description = "Item";
};

struct Payment {
  std::string description = "Dinheiro";
  double value = 10;
  std::string customer = "00001";
  std::string codRetaguarda = "01";
  std::string cancelado = "N";
};

struct Coupon {
  long long number = 1;
  std::string serial = "ECF1";
  std::string date = "2024-03-05 10:20:30";  // "" for null
  std::string model = "MP-4000 TH FI";
  long long ccf = 11;
  std::vector<Item> items;
  std::vector<Payment> payments;
};

// Coupon `number` with one item and one cash payment, all as the defaults
// above make them.
inline Coupon plainCoupon(long long number = 1) {
  Coupon coupon;
  coupon.number = number;
  coupon.items = {Item{}};
  coupon.payments = {Payment{}};
  return coupon;
}

// A real database in a temporary folder with every table the run needs,
// empty but for what a test adds. Row values are read back as text (NULL
// for null) through plain SQL.
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string folder() const { return dir_.str(); }
  std::string file() const { return (dir_ / "Confeccao.sqlite").string(); }

  // Starts again from an empty database.
  void resetDatabase();
  void exec(const std::string& sql);
  void addCoupon(const Coupon& coupon);
  void addProduct(const std::string& code, const std::string& st, double custo,
                  double comissao, const std::string& grupo, const char* ipi);
  void addCustomer(const std::string& code, const std::string& name);
  void setNumbering(const char* chave);  // nullptr: a row with Chave null

  std::vector<std::vector<std::string>> rows(const std::string& sql);
  std::string value(const std::string& sql);

  // Runs the button once on a fresh connection; returns "" on success or
  // the composed error's message.
  std::string run(const std::vector<std::string>& extraParams = {});
  RecordingView view;
  std::string details;  // of the last run's failure

 private:
  TempDir dir_;
  sqlite3* db_ = nullptr;
};

}  // namespace testsupport
