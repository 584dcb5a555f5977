#include "shell/ApplicationTitle.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ApplicationTitleTest, NameWithoutFolderCutAtFirstDotRestLowered) {
  struct Case {
    const char* path;
    const char* title;
  } const cases[] = {
      {"PROGRAMA.EXE", "Programa"},
      {"C:\\Sistemas\\AjusteCupons.exe", "Ajustecupons"},
      {"/usr/local/bin/ajustecupons", "ajustecupons"},
      {"./AJUSTE.CUPONS.EXE", "Ajuste"},
      {"/opt/v1.2/Ajuste", "Ajuste"},  // a dot in a folder does not count
      {"Ajuste-2", "Ajuste-2"},
      {"ÁGUA.EXE", "Água"},    // Latin-1 capitals are lowered too
      {"ÉÇÃO", "Éção"},
      {".hidden", ""},
      {"/usr/bin/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(applicationTitle(c.path), c.title) << "path: \"" << c.path << "\"";
}

}  // namespace
}  // namespace shell
