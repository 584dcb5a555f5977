// The run's progress on a terminal.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "shell/Console.h"

namespace {

std::string drawn(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(Console, TheBarStaysWholeWhenThePositionPassesTheCount) {
  // Coupons stored during a run take the position past the count made at
  // its start; the bar must neither break nor overflow.
  struct Case { int maximum, steps; const char* bar; };
  const Case cases[] = {
      {4, 2, "[###############...............] Registro 3/4"},
      {2, 7, "[##############################] Registro 8/2"},
      {0, 3, "[..............................] Registro 4/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    shell::ConsoleView view(file, true);
    view.ConfigurarProgresso(c.maximum);
    view.TotalRegistros = c.maximum;
    for (int i = 0; i < c.steps; ++i) view.stepProgress();
    view.PosicaoAtual = c.steps + 1;
    view.MostrarRegistroAtual();
    view.FinalizarProcessamento();
    EXPECT_EQ(drawn(file), std::string("\r") + c.bar + "\r" + c.bar + "\n");
    std::fclose(file);
  }
}

}  // namespace
