// Tables of other programs in the record editor: Visual FoxPro varchar and varbinary
// cells show their values, null fields ".NULL.", field names stored in lower case show
// in upper case, and the number box of a field with decimals takes a decimal comma.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/editar.h"
#include "editor_fixture.h"
#include "engine/db.h"
#include "engine/foxpro_bytes.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/window.h"

using namespace edtest;

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// nombre C(8) (stored in lower case), APODO V(20), FOTO Q(6), IMPORTE N(8,2) nullable;
// bits of _NullFlags: APODO's length bit 0, FOTO's length bit 1, IMPORTE's null bit 2.
// Record 2 has empty V and Q values and a null IMPORTE; record 3 fills its V and Q fields.
constexpr int kSociosRecord = 1 + 8 + 20 + 6 + 8 + 1;
void writeSocios(const std::string& path) {
  using foxbytes::shortValue;
  writeBytes(path,
             foxbytes::table({{"nombre", 'C', 8},
                              {"APODO", 'V', 20},
                              {"FOTO", 'Q', 6, 0, 0x04},
                              {"IMPORTE", 'N', 8, 2, 0x02},
                              {"_NullFlags", '0', 1, 0, 0x05}},
                             {" alba    " +
                                  shortValue("Pe\xf1"
                                             "a",
                                             20) +
                                  shortValue("AB", 6) + "   12.50\x03",
                              " berta   " + shortValue("", 20) + shortValue("", 6) + "        \x07",
                              std::string(" ciro    ") + "abcdefghij          " + "ABCDEF" +
                                  "   -3.25" + '\0'}));
}

std::vector<std::string> headers() {
  std::vector<std::string> out;
  QTableWidget* t = gridTable();
  if (!t) return out;
  for (int c = 0; c < t->columnCount(); ++c)
    out.push_back(t->horizontalHeaderItem(c)->text().toStdString());
  return out;
}

std::vector<std::string> sortItems() {
  std::vector<std::string> out;
  const int n = kit::getProperty("Win_2", "Combo_1", "ItemCount").integer();
  for (int i = 1; i <= n; ++i)
    out.push_back(kit::getProperty("Win_2", "Combo_1", "Item", {i}).text());
  return out;
}

}  // namespace

TEST(ForeignCells, VarLengthValuesNullsAndUpperCaseNamesShowAsThatProgramShowsThem) {
  TempDir dir;
  writeSocios(dir.file("socios.dbf"));
  runEditor(dir.file("socios.dbf"), [] {
    const std::vector<std::string> names = {"NOMBRE", "APODO", "FOTO", "IMPORTE"};
    EXPECT_EQ(headers(), names);
    EXPECT_EQ(sortItems(), names);
    const std::vector<std::vector<std::string>> want = {{"alba",
                                                         "Pe\xf1"
                                                         "a",
                                                         "AB", "12.50"},
                                                        {"berta", "", "", ".NULL."},
                                                        {"ciro", "abcdefghij", "ABCDEF", "-3.25"}};
    ASSERT_EQ(gridRowCount(), 3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(gridCell(r + 1, c + 1), want[size_t(r)][size_t(c)]) << r + 1 << "," << c + 1;
    // Sorting by the upper-cased items still finds their fields (the null sorts as 0).
    chooseSortField(4);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{3, 2, 1}));
    chooseSortField(1);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : *errors().front().description);
  });
  // The names stay as stored: nothing but a save rewrites the table's header.
  EXPECT_EQ(fileBytes(dir.file("socios.dbf")).substr(32, 7), std::string("nombre\0", 7));
}

// Names other programs store ("  CANT", a tab before "ok", eleven letters, lower case, two
// that clean alike) show in the headers and the sort list as the engine stores names,
// while each column keeps its own field's values, and a sort binds its own field.
TEST(ForeignCells, OddNamesShowCleanedAndKeepTheirOwnColumns) {
  TempDir dir;
  writeBytes(dir.file("raros.dbf"),
             foxbytes::table({{"  CANT", 'N', 4}, {"\tok", 'L', 1}, {"NOMBRELARGO", 'C', 3},
                              {" DUP", 'C', 2}, {"dup", 'C', 2}},
                             {"    7Tunod1z2", "    3Fdose1a2"}, 0x30));
  runEditor(dir.file("raros.dbf"), [] {
    const std::vector<std::string> names = {"CANT", "OK", "NOMBRELARG", "DUP", "DUP"};
    EXPECT_EQ(headers(), names);
    EXPECT_EQ(sortItems(), names);
    ASSERT_EQ(gridRowCount(), 2);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 1}));  // on CANT: 3 before 7
    EXPECT_EQ(gridCell(1, 4), "e1");
    EXPECT_EQ(gridCell(1, 5), "a2");
    EXPECT_EQ(gridCell(2, 1), "7");
    chooseSortField(4);  // " DUP": d1 before e1
    EXPECT_EQ(gridRecnos(), (std::vector<int>{1, 2}));
    chooseSortField(5);  // "dup": a2 before z2
    EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 1}));
    EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : *errors().front().description);
  });
}

// A keyboard run passes over the read-only V and Q cells; the null number's editor takes
// the typed value, which clears the null bit and leaves the length bits as they are.
TEST(ForeignCells, AKeyboardRunPassesOverVarLengthCellsAndANullTakesItsValue) {
  TempDir dir;
  const std::string p = dir.file("socios.dbf");
  writeSocios(p);
  std::vector<std::string> editors;  // the editors of the run, by their text
  runEditor(p, [&] {
    clickRow(2);
    focusGrid();
    key(Qt::Key_Return);  // editing on
    std::function<void()> importe = [&] {
      auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(le, nullptr);
      editors.push_back("N:" + le->text().toStdString());
      le->selectAll();
      typeText("7");
      key(Qt::Key_Return);
    };
    whenWindow("_InPlaceEdit", [&] {
      auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(le, nullptr);
      editors.push_back("C:" + le->text().toStdString());
      whenWindow("_InPlaceEdit", importe);
      key(Qt::Key_Return);  // the name unchanged
    });
    key(Qt::Key_Return);
    EXPECT_FALSE(kit::isWindowDefined("_InPlaceEdit"));
    EXPECT_EQ(gridCell(2, 4), "7.00");
    EXPECT_EQ(gridCell(2, 2), "");
    EXPECT_EQ(gridCell(2, 3), "");
  });
  EXPECT_EQ(editors, (std::vector<std::string>{"C:berta", "N:0.00"}));
  EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : *errors().front().description);
  clearErrors();
  const std::string b = fileBytes(p);
  const size_t rec2 = static_cast<size_t>(32 + 32 * 5 + 1 + 263 + kSociosRecord);
  ASSERT_GE(b.size(), rec2 + kSociosRecord);
  EXPECT_EQ(b.substr(rec2 + 1 + 8 + 20 + 6, 8), "    7.00");
  EXPECT_EQ(static_cast<unsigned char>(b[rec2 + kSociosRecord - 1]), 0x03);
  EXPECT_EQ(b.substr(rec2 + 1 + 8, 20), std::string(20, '\0'));  // APODO still empty
}

// A table both independent readers read (no V or Q fields): one of two null amounts is
// edited; the readers see the typed value there and the other still null.
TEST(ForeignCells, AnEditedNullAmountIsAValueForTheIndependentReader) {
  TempDir dir;
  const std::string p = dir.file("cuotas.dbf");
  writeBytes(p,
             foxbytes::table(
                 {{"socio", 'C', 6}, {"CUOTA", 'N', 8, 2, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}},
                 {std::string(" ana   ") + std::string(8, ' ') + '\x01',
                  std::string(" luis  ") + std::string(8, ' ') + '\x01'},
                 0x30));
  const FileTable before = readBack(p);
  ASSERT_EQ(before.records.size(), 2u) << before.error;
  EXPECT_EQ(before.records[0].values, (std::vector<std::string>{"ana", ""}));
  runEditor(p, [] {
    EXPECT_EQ(gridCell(1, 2), ".NULL.");
    EXPECT_EQ(gridCell(2, 2), ".NULL.");
    kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
    whenWindow("_InPlaceEdit", [] {
      typeText("25,5");
      key(Qt::Key_Return);
    });
    doubleClickCell(1, 2);
    EXPECT_EQ(gridCell(1, 2), "25.50");
    EXPECT_EQ(gridCell(2, 2), ".NULL.");
  });
  EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : *errors().front().description);
  clearErrors();
  const FileTable after = readBack(p);
  ASSERT_EQ(after.records.size(), 2u) << after.error;
  EXPECT_EQ(after.records[0].values, (std::vector<std::string>{"ana", "25.50"}));
  EXPECT_EQ(after.records[1].values, (std::vector<std::string>{"luis", ""}));
}

// The number box of a field with decimals takes "," as it takes "."; without decimals
// neither is a decimal point. Typed key by key over the selected old value.
TEST(ForeignCells, TheNumberBoxTakesADecimalComma) {
  struct Case {
    int len, dec;
    const char* typed;
    const char* kept;
  } cases[] = {
      {8, 2, "12,5", "12.50"}, {8, 2, "12.5", "12.50"}, {8, 2, "-3,25", "-3.25"},
      {8, 2, "1,2,3", "1.23"}, {8, 2, "1,2.3", "1.23"}, {8, 2, ",75", "0.75"},
      {5, 0, "12,5", "125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("N(") + std::to_string(c.len) + "," + std::to_string(c.dec) +
                 ") typed " + c.typed);
    TempDir dir;
    makeTable(dir.file("importe.dbf"), {{"NOMBRE", "C", 5, 0}, {"IMPORTE", "N", c.len, c.dec}},
              {{std::string("A"), 1.0}});
    runEditor(dir.file("importe.dbf"), [&] {
      kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
      whenWindow("_InPlaceEdit", [&] {
        auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(le, nullptr);
        le->selectAll();
        typeText(QString::fromLatin1(c.typed));
        key(Qt::Key_Return);
      });
      doubleClickCell(1, 2);
      EXPECT_EQ(gridCell(1, 2), c.kept);
    });
    EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : *errors().front().description);
    clearErrors();
    const FileTable t = readBack(dir.file("importe.dbf"));
    ASSERT_EQ(t.records.size(), 1u) << t.error;
    EXPECT_EQ(t.records[0].values[1], c.kept);
  }
}
