// Record operations, search, sort and filter of the editor window, each checked in the
// grid, in the table file (read back by python3-dbf) and in the work index (the CDX
// checker, then the engine's own walk of the same order).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

#include "editor/editar.h"
#include "engine/file.h"
#include "editor_fixture.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/dialogs.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/settings.h"
#include "rt/vars.h"
#ifdef KELVO_HAVE_CDX_CHECKER
#include "engine/cdx_checker.h"
#endif

using namespace edtest;

namespace {

// The record numbers of the controlling order, walked by the engine from the top with
// the filter honoured; the table's position is given back.
std::vector<int> engineWalk() {
  std::vector<int> out;
  const uint32_t cur = engine::RECNO();
  engine::DBGOTOP();
  while (!engine::EOF_() && out.size() < 100000) {
    out.push_back(static_cast<int>(engine::RECNO()));
    engine::DBSKIP(1);
  }
  engine::DBGOTO(cur);
  return out;
}

// The work index on disk: valid by the checker, one tag "AUX1" whose records, in stored
// order, are `walk` (the engine's walk taken while the table was open, no filter).
void expectWorkIndex(const std::string& dir, const std::vector<int>& walk, char keyType = 'C') {
#ifdef KELVO_HAVE_CDX_CHECKER
  cdxcheck::Options opt;
  opt.keyTypes["AUX1"] = keyType;
  const cdxcheck::Report rep = cdxcheck::checkCdx(dir + "/AUX1.cdx", opt);
  EXPECT_TRUE(rep.ok()) << rep.text();
  const cdxcheck::Tag* tag = rep.tag("AUX1");
  ASSERT_NE(tag, nullptr);
  std::vector<int> stored;
  for (const auto& e : tag->entries) stored.push_back(static_cast<int>(e.second));
  EXPECT_EQ(stored, walk);
#else
  (void)dir;
  (void)walk;
  (void)keyType;
  GTEST_SKIP() << "CDX checker not built";
#endif
}

// The file's record count, deletion flags ('*' deleted, ' ' not) and first-field values.
void expectFile(const std::string& path, const std::string& flags,
                const std::vector<std::string>& firstField = {}) {
  const FileTable t = readBack(path);
  ASSERT_TRUE(t.error.empty()) << t.error;
  EXPECT_EQ(t.count, static_cast<int>(flags.size()));
  std::string got;
  std::vector<std::string> values;
  for (const auto& r : t.records) {
    got += r.deleted ? '*' : ' ';
    values.push_back(r.values.empty() ? "" : r.values[0]);
  }
  EXPECT_EQ(got, flags);
  if (!firstField.empty()) {
    EXPECT_EQ(values, firstField);
  }
}

// Answers the filter prompt (nullopt: cancelled) and remembers what was asked.
struct FilterAnswer {
  std::string prompt, title;
  explicit FilterAnswer(std::optional<std::string> answer) {
    kit::dialogHooks().inputBox = [this, answer](const std::string& p, const std::string& t,
                                                 const std::string&, bool) {
      prompt = p;
      title = t;
      return answer;
    };
  }
  ~FilterAnswer() { kit::dialogHooks().inputBox = nullptr; }
};

void filterWith(std::optional<std::string> answer) {
  FilterAnswer a(std::move(answer));
  clickTool("FILTRAR");
  EXPECT_EQ(a.prompt, "Filtro:");
  EXPECT_EQ(a.title, "Busqueda");
}

void search(const std::string& text) {
  kit::setProperty("Win_2", "Control_1", "Value", text);
  focusControl("Control_1");
  key(Qt::Key_Return);
}

const std::vector<std::string> kFive = {"A", "B", "C", "D", "E"};

}  // namespace

// ---- BORRAR --------------------------------------------------------------------------

struct DeleteCase {
  const char* name;
  std::vector<std::string> texts;
  int select;         // record written to "Value" first (0: none; -1: a search past the end)
  int value;          // selected afterwards (0: none)
  int row;            // its row
  const char* flags;  // deletion flags in the file afterwards
};
void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.name;
}

class Borrar : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(Borrar, FlagsTheCurrentRecordAndStepsBack) {
  const DeleteCase& c = GetParam();
  TempDir dir;
  makeTexts(dir.file("borrar.dbf"), c.texts);
  std::vector<int> walk;
  runEditor(dir.file("borrar.dbf"), [&] {
    if (c.select > 0) kit::setProperty("Win_2", "BR_1", "Value", c.select);
    if (c.select == -1) {
      search("ZZZ");
      ASSERT_TRUE(engine::EOF_());
    }
    clickTool("DELE");
    EXPECT_EQ(gridValue(), c.value);
    EXPECT_EQ(gridSelectedRow(), c.row);
    if (c.value) {
      EXPECT_EQ(engine::RECNO(), static_cast<uint32_t>(c.value));
    }
    // The flagged record stays listed.
    EXPECT_EQ(gridRowCount(), static_cast<int>(c.texts.size()));
    walk = engineWalk();
  });
  expectFile(dir.file("borrar.dbf"), c.flags);
  expectWorkIndex(dir.path(), walk);
}

INSTANTIATE_TEST_SUITE_P(Cases, Borrar,
                         ::testing::Values(DeleteCase{"Middle", kFive, 3, 2, 2, "  *  "},
                                           DeleteCase{"First", kFive, 1, 1, 1, "*    "},
                                           DeleteCase{"Last", kFive, 5, 4, 4, "    *"},
                                           DeleteCase{"OneRecord", {"A"}, 1, 1, 1, "*"},
                                           DeleteCase{"EmptyTable", {}, 0, 0, 0, ""},
                                           DeleteCase{"AtEndOfFile", kFive, -1, 5, 5, "     "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditorOps, BorrarTwiceOnTheFirstRecordChangesNothingVisible) {
  TempDir dir;
  makeTexts(dir.file("borrar.dbf"), kFive);
  runEditor(dir.file("borrar.dbf"), [] {
    clickTool("DELE");
    clickTool("DELE");
    EXPECT_EQ(gridValue(), 1);
    EXPECT_EQ(gridSelectedRow(), 1);
    EXPECT_TRUE(engine::DELETED());
  });
  expectFile(dir.file("borrar.dbf"), "*    ");
}

TEST(EditorOps, BorrarUnderAFilterThatRejectsTheCurrentRecord) {
  TempDir dir;
  makeTexts(dir.file("borrar.dbf"), {"AX", "BX", "AY", "BY"});
  runEditor(dir.file("borrar.dbf"), [] {
    kit::setProperty("Win_2", "BR_1", "Value", 3);  // "AY", rejected by the filter below
    filterWith("x");
    EXPECT_EQ(gridSelectedRow(), 0);
    EXPECT_EQ(engine::RECNO(), 3u);  // the table stays on the hidden record
    clickTool("DELE");               // flags it and selects the passing record before it
    EXPECT_EQ(gridValue(), 1);
  });
  expectFile(dir.file("borrar.dbf"), "  * ");
}

// ---- ZAP, NUEVO, RECUPERARTODO -------------------------------------------------------

TEST(EditorOps, ZapEmptiesEverythingThenNuevoAppendsRecordOne) {
  TempDir dir;
  makeTable(dir.file("zap.dbf"), {{"NOMBRE", "C", 10, 0}, {"NOTAS", "M", 10, 0}},
            {{std::string("A"), std::string("uno")}, {std::string("B"), std::string("dos")}});
  std::vector<int> walk;
  runEditor(dir.file("zap.dbf"), [&] {
    clickTool("ZAP");
    EXPECT_EQ(gridRowCount(), 0);
    EXPECT_EQ(gridValue(), 0);
    EXPECT_TRUE(engine::EOF_());
    EXPECT_EQ(engine::RECCOUNT(), 0u);
    walk = engineWalk();
    EXPECT_TRUE(walk.empty());
    clickTool("NUEVO");
    EXPECT_EQ(gridValue(), 1);
    EXPECT_EQ(gridSelectedRow(), 1);
    EXPECT_EQ(engine::RECNO(), 1u);
    walk = engineWalk();
  });
  expectFile(dir.file("zap.dbf"), " ", {""});
  expectWorkIndex(dir.path(), walk);
  EXPECT_EQ(walk, (std::vector<int>{1}));
}

TEST(EditorOps, NuevoOnACharacterSortGoesAheadOfEveryKey) {
  TempDir dir;
  makeTexts(dir.file("nuevo.dbf"), {"B", "1", "A"});
  std::vector<int> walk;
  runEditor(dir.file("nuevo.dbf"), [&] {
    kit::setProperty("Win_2", "BR_1", "Value", 1);
    clickTool("NUEVO");
    EXPECT_EQ(gridValue(), 4);
    EXPECT_EQ(gridSelectedRow(), 1);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{4, 2, 3, 1}));
    EXPECT_EQ(gridCell(1, 1), "");
    walk = engineWalk();
  });
  expectFile(dir.file("nuevo.dbf"), "    ", {"B", "1", "A", ""});
  expectWorkIndex(dir.path(), walk);
}

TEST(EditorOps, NuevoUnderAFilterIsNotShown) {
  TempDir dir;
  makeTexts(dir.file("nuevo.dbf"), {"AX", "BX", "CY"});
  runEditor(dir.file("nuevo.dbf"), [] {
    filterWith("x");
    kit::setProperty("Win_2", "BR_1", "Value", 2);
    const std::vector<int> before = gridRecnos();
    clickTool("NUEVO");
    EXPECT_EQ(engine::RECCOUNT(), 4u);
    EXPECT_EQ(gridRecnos(), before);
    EXPECT_EQ(gridValue(), 2);
    EXPECT_EQ(engine::RECNO(), 2u);
    filterWith(std::nullopt);  // cleared: the new record is listed
    EXPECT_EQ(gridRowCount(), 4);
  });
  expectFile(dir.file("nuevo.dbf"), "    ");
}

TEST(EditorOps, UndeleteWithAndWithoutAFilter) {
  TempDir dir;
  makeTable(dir.file("recu.dbf"), {{"NOMBRE", "C", 10, 0}},
            {{std::string("AX")}, {std::string("BY")}, {std::string("CX")}, {std::string("DY")}},
            {0, 1, 2, 3});
  runEditor(dir.file("recu.dbf"), [&] {
    filterWith("x");
    clickTool("RECUPERAR");
    EXPECT_EQ(gridValue(), 1);
    EXPECT_EQ(gridSelectedRow(), 1);
  });
  expectFile(dir.file("recu.dbf"), " * *");
  std::vector<int> walk;
  runEditor(dir.file("recu.dbf"), [&] {
    kit::setProperty("Win_2", "BR_1", "Value", 4);
    clickTool("RECUPERAR");
    EXPECT_EQ(gridValue(), 1);  // first record of the order, on the top row
    EXPECT_EQ(gridSelectedRow(), 1);
    walk = engineWalk();
  });
  expectFile(dir.file("recu.dbf"), "    ");
  expectWorkIndex(dir.path(), walk);
}

TEST(EditorOps, UndeleteWhenNothingPassesChangesNothing) {
  TempDir dir;
  makeTable(dir.file("recu.dbf"), {{"NOMBRE", "C", 10, 0}},
            {{std::string("A")}, {std::string("B")}}, {0, 1});
  runEditor(dir.file("recu.dbf"), [&] {
    filterWith("zzz");
    clickTool("RECUPERAR");
    EXPECT_EQ(gridRowCount(), 0);
    EXPECT_TRUE(engine::EOF_());
  });
  expectFile(dir.file("recu.dbf"), "**");
}

// ---- BUSCAR --------------------------------------------------------------------------

struct SearchCase {
  const char* name;
  std::string text;
  const char* selected;  // text of the selected record; "" none (end-of-file position)
};
void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class Buscar : public ::testing::TestWithParam<SearchCase> {};

// Keys 'ABA', 'ABCD', 'ABD' (records 1..3) in a C(10) field.
TEST_P(Buscar, SoftSeeksTheTextAsTyped) {
  const SearchCase& c = GetParam();
  TempDir dir;
  makeTexts(dir.file("buscar.dbf"), {"ABD", "ABA", "ABCD"});
  runEditor(dir.file("buscar.dbf"), [&] {
    search(c.text);
    EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "Focused").logical());
    if (*c.selected) {
      ASSERT_GT(gridSelectedRow(), 0);
      EXPECT_EQ(gridCell(gridSelectedRow(), 1), c.selected);
      EXPECT_EQ(engine::RECNO(), static_cast<uint32_t>(gridValue()));
    } else {
      EXPECT_TRUE(engine::EOF_());
      EXPECT_EQ(gridSelectedRow(), 0);
      EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 3, 1}));  // the first page, none selected
    }
    // The box keeps its text, untrimmed.
    EXPECT_EQ(kit::getProperty("Win_2", "Control_1", "Value"), kit::Var(c.text));
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, Buscar,
                         ::testing::Values(SearchCase{"Prefix", "ABC", "ABCD"},
                                           SearchCase{"NextGreater", "ABB", "ABCD"},
                                           SearchCase{"PastTheLastKey", "ABE", ""},
                                           SearchCase{"LowerCaseSortsAfterUpperCase", "abc", ""},
                                           SearchCase{"TrailingBlankCounts", "ABC ", "ABCD"},
                                           SearchCase{"EmptyTextFindsTheFirstKey", "", "ABA"},
                                           // Cut to the key's ten characters: "ABCD" and six
                                           // blanks, which is the key 'ABCD' exactly.
                                           SearchCase{"LongerThanTheKeyIsCut", "ABCD      X",
                                                      "ABCD"}),
                         [](const auto& info) { return std::string(info.param.name); });

// clientes.dbf cut to its header, 10 whole records and part of the 11th beside its
// structural index of 300 records: the editor shows the 10 records, and the search meets
// keys past the table's end, which is corruption of the index, not an empty grid.
TEST(BuscarCutTable, ReportsTheIndexAsCorrupt) {
  TempDir dir;
  const std::string p = dir.file("clientes.dbf");
  std::vector<std::vector<rt::Value>> rows;
  for (int i = 1; i <= 300; ++i) rows.push_back({"C" + std::to_string(1000 + (i + 150) % 300)});
  makeTable(p, {{"NOMBRE", "C", 10, 0}}, rows);
  ASSERT_TRUE(engine::DBUSEAREA(true, "", p, "", false, false));
  ASSERT_TRUE(engine::DBCREATEINDEX("AUX1", {"NOMBRE", 1}));
  engine::DBCLOSEALL();
  std::filesystem::rename(dir.file("AUX1.cdx"), dir.file("clientes.cdx"));
  std::string bytes;
  {
    std::ifstream in(p, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
  bytes.resize(header + 10 * 11 + 4);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;

  clearErrors();
  runEditor(p, [&] {
    EXPECT_EQ(gridRowCount() > 0 ? gridRecnos().size() : 0u, 10u);
    EXPECT_TRUE(errors().empty());
    // The program ends at the error; here a handler that lets the search go on records
    // what reaches it.
    std::vector<rt::ErrorRecord> seen;
    rt::ErrorHandler old = rt::setErrorHandler([&](const rt::ErrorRecord& e) {
      seen.push_back(e);
      return rt::Answer{};
    });
    search("C1000");
    rt::setErrorHandler(std::move(old));
    ASSERT_FALSE(seen.empty());
    for (const rt::ErrorRecord& e : seen) {
      EXPECT_EQ(e.genCode, rt::EG_CORRUPTION);
      EXPECT_EQ(e.subCode.value_or(0), 1012);
      EXPECT_EQ(e.fileName, dir.file("clientes.cdx"));
    }
  });
  EXPECT_TRUE(errors().empty());
}

TEST(EditorOps, BuscarUnderAFilterSelectsOnlyAPassingRecord) {
  TempDir dir;
  makeTexts(dir.file("buscar.dbf"), {"ABA X", "ABCD", "ABD X"});
  runEditor(dir.file("buscar.dbf"), [] {
    filterWith("x");
    search("ABC");  // 'ABCD' is rejected: the next passing record
    EXPECT_EQ(gridCell(gridSelectedRow(), 1), "ABD X");
  });
}

struct TypedSearchCase {
  const char* name;
  int field;  // sort field chosen in the combo
  std::string text;
  int record;  // record reached (0: end-of-file position)
};
void PrintTo(const TypedSearchCase& c, std::ostream* os) {
  *os << c.name;
}

class TypedBuscar : public ::testing::TestWithParam<TypedSearchCase> {};

// Number, date and logical keys: the text is read as such a value.
TEST_P(TypedBuscar, ReadsTheTextAsAValueOfTheKeyType) {
  const TypedSearchCase& c = GetParam();
  TempDir dir;
  const auto d = [](int y, int m, int dd) { return rt::Date{rt::julianDay(y, m, dd)}; };
  makeTable(
      dir.file("tipos.dbf"),
      {{"NOMBRE", "C", 10, 0}, {"IMPORTE", "N", 8, 2}, {"FECHA", "D", 8, 0}, {"ACTIVO", "L", 1, 0}},
      {{std::string("A"), 20.0, d(2024, 3, 5), true},
       {std::string("B"), -5.0, d(2023, 1, 1), false},
       {std::string("C"), 7.5, d(2025, 12, 31), true}});
  runEditor(dir.file("tipos.dbf"), [&] {
    chooseSortField(c.field);
    search(c.text);
    if (c.record)
      EXPECT_EQ(engine::RECNO(), static_cast<uint32_t>(c.record));
    else
      EXPECT_TRUE(engine::EOF_());
    EXPECT_TRUE(errors().empty());
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedBuscar,
                         ::testing::Values(TypedSearchCase{"NumberEqual", 2, "7.5", 3},
                                           TypedSearchCase{"NumberNextGreater", 2, "8", 1},
                                           TypedSearchCase{"NumberNegative", 2, "-10", 2},
                                           TypedSearchCase{"NumberPastTheEnd", 2, "100", 0},
                                           TypedSearchCase{"NumberEmptyText", 2, "", 2},
                                           TypedSearchCase{"NumberNotANumberReadsZero", 2, "abc",
                                                           3},
                                           TypedSearchCase{"DateAsShown", 3, "05-03-2024", 1},
                                           TypedSearchCase{"DateNextGreater", 3, "06-03-2024", 3},
                                           TypedSearchCase{"DateEmptyText", 3, "", 2},
                                           TypedSearchCase{"LogicalTrue", 4, ".T.", 1},
                                           TypedSearchCase{"LogicalFalse", 4, "F", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditorOps, StructuralIndexOrderAfterASearchUntilTheNextSort) {
  TempDir dir;
  makeTable(dir.file("clientes.dbf"), {{"NOMBRE", "C", 10, 0}, {"CIUDAD", "C", 10, 0}},
            {{std::string("A"), std::string("ROMA")},
             {std::string("B"), std::string("LIMA")},
             {std::string("C"), std::string("OSLO")}});
  // The table's own index, keyed on CIUDAD: built as a bag of another name, then given
  // the table's base name so that it opens with the table.
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", dir.file("clientes.dbf"), "", false, false));
  ASSERT_TRUE(engine::DBCREATEINDEX("ciudad", engine::IndexKey{"CIUDAD", 2}));
  engine::DBCLOSEAREA();
  std::filesystem::rename(dir.file("ciudad.cdx"), dir.file("clientes.cdx"));
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", dir.file("clientes.dbf"), "", false, false));
  EXPECT_EQ(engine::ORDCOUNT(), 1) << "structural index opened with the table";
  engine::DBCLOSEAREA();
  runEditor(dir.file("clientes.dbf"), [] {
    EXPECT_EQ(engine::ORDCOUNT(), 2);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{1, 2, 3}));  // the work index on NOMBRE
    search("OS");
    EXPECT_EQ(engine::INDEXORD(), 1);
    EXPECT_EQ(gridCell(gridSelectedRow(), 2), "OSLO");
    EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 3, 1}));  // CIUDAD order
    // The combo still shows NOMBRE; a sort makes the work index controlling again.
    EXPECT_EQ(kit::getProperty("Win_2", "Combo_1", "Value").integer(), 1);
    chooseSortField(2);
    EXPECT_EQ(engine::INDEXORD(), 2);
    chooseSortField(1);
    EXPECT_EQ(engine::INDEXORD(), 2);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{1, 2, 3}));
    search("M");
    EXPECT_EQ(gridCell(gridSelectedRow(), 2), "OSLO");  // order 1 again: CIUDAD >= "M"
  });
}

// ---- ORDENAR -------------------------------------------------------------------------

TEST(EditorOps, SortSelectsTheFirstRecordAndNextSearchUsesTheField) {
  TempDir dir;
  makeTable(dir.file("orden.dbf"), {{"NOMBRE", "C", 10, 0}, {"EDAD", "N", 3, 0}},
            {{std::string("A"), 30.0}, {std::string("B"), 10.0}, {std::string("C"), 20.0}});
  std::vector<int> walk;
  runEditor(dir.file("orden.dbf"), [&] {
    kit::setProperty("Win_2", "BR_1", "Value", 3);
    chooseSortField(2);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(gridValue(), 2);
    EXPECT_EQ(gridSelectedRow(), 1);
    EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "Focused").logical());
    walk = engineWalk();
    search("25");
    EXPECT_EQ(engine::RECNO(), 1u);
  });
  expectWorkIndex(dir.path(), walk, 'N');
}

TEST(EditorOps, SortUnderAFilterKeepsTheFilterOnItsField) {
  TempDir dir;
  makeTable(dir.file("orden.dbf"), {{"NOMBRE", "C", 10, 0}, {"CIUDAD", "C", 10, 0}},
            {{std::string("AX"), std::string("Z")},
             {std::string("BY"), std::string("Y")},
             {std::string("CX"), std::string("X")},
             {std::string("DX"), std::string("W")}});
  runEditor(dir.file("orden.dbf"), [&] {
    filterWith("x");  // on NOMBRE
    EXPECT_EQ(gridRecnos(), (std::vector<int>{1, 3, 4}));
    chooseSortField(2);  // sort on CIUDAD
    EXPECT_EQ(gridRecnos(), (std::vector<int>{4, 3, 1}));
    EXPECT_EQ(gridValue(), 4);
    EXPECT_EQ(engine::DBFILTER(), "CFILTRO $ ORDEN->NOMBRE");
  });
  // "Aux1" names the same bag as "AUX1": one index file, rebuilt in place.
  std::vector<std::string> bags;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (rt::upper(e.path().extension().string()) == ".CDX") bags.push_back(e.path().filename());
  EXPECT_EQ(bags, (std::vector<std::string>{"AUX1.cdx"}));
  // The whole table keyed, filter or not.
#ifdef KELVO_HAVE_CDX_CHECKER
  const cdxcheck::Report rep = cdxcheck::checkCdx(dir.file("AUX1.cdx"));
  EXPECT_TRUE(rep.ok()) << rep.text();
  ASSERT_NE(rep.tag("AUX1"), nullptr);
  EXPECT_EQ(rep.tag("AUX1")->entries.size(), 4u);
  EXPECT_EQ(rep.tag("AUX1")->keyText, "CIUDAD");
#endif
}

// ---- FILTRAR -------------------------------------------------------------------------

struct FilterCase {
  const char* name;
  std::optional<std::string> answer;  // nullopt: the dialog cancelled
  const char* cfiltro;                // CFILTRO afterwards
  std::vector<int> listed;            // records listed afterwards
};
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

class Filtrar : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filtrar, ListsTheRecordsWhoseFieldHoldsTheUpperCasedText) {
  const FilterCase& c = GetParam();
  TempDir dir;
  makeTable(dir.file("gente.dbf"), {{"NOMBRE", "C", 20, 0}},
            {{std::string("Garcia")},
             {std::string("PEREZ GARCIA")},
             {std::string("ABC")},
             {std::string("xABCx")},
             {std::string("abc")}});
  runEditor(dir.file("gente.dbf"), [&] {
    filterWith(c.answer);
    EXPECT_EQ(rt::getText("CFILTRO"), c.cfiltro);
    EXPECT_EQ(rt::getText("CCAMPO"), "NOMBRE");
    std::vector<int> listed = gridRecnos();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(engine::DBFILTER().empty(), std::string(c.cfiltro).empty());
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Filtrar,
    ::testing::Values(FilterCase{"TrimmedAndUpperCased", std::string("  abc  "), "ABC", {3, 4}},
                      FilterCase{"CaseCounts", std::string("garcia"), "GARCIA", {2}},
                      FilterCase{"BlankInsideCounts", std::string("z garcia"), "Z GARCIA", {2}},
                      FilterCase{"NothingPasses", std::string("zzz"), "ZZZ", {}},
                      FilterCase{"BlanksOnlyRemovesIt", std::string("   "), "", {1, 2, 3, 4, 5}},
                      FilterCase{"CancelledRemovesIt", std::nullopt, "", {1, 2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The filter prompt as the user meets it: the box "_InputBox" at its fixed geometry,
// typed into and closed by Enter, Ctrl+W, Esc or its cancel button.
TEST(EditorOps, FilterPromptIsTheFixedInputBox) {
  struct Case {
    const char* name;
    int key;  // 0: the cancel button
    int modifiers;
    const char* cfiltro;
    std::vector<int> listed;
  } cases[] = {{"Enter", Qt::Key_Return, 0, "LU", {2}},
               {"CtrlW", Qt::Key_W, Qt::ControlModifier, "LU", {2}},
               {"Esc", Qt::Key_Escape, 0, "", {1, 2, 3}},
               {"CancelButton", 0, 0, "", {1, 2, 3}}};
  TempDir dir;
  makeTexts(dir.file("gente.dbf"), {"ANA", "LUIS", "JUANA"});
  runEditor(dir.file("gente.dbf"), [&] {
    for (const Case& c : cases) {
      bool seen = false;
      QTimer::singleShot(0, [&] {
        QDialog* d = nullptr;
        (void)QTest::qWaitFor(
            [&] {
              for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == "_InputBox")
                  d = qobject_cast<QDialog*>(w);
              return d != nullptr;
            },
            2000);
        if (!d) return;
        seen = true;
        EXPECT_EQ(d->windowTitle(), "Busqueda");
        EXPECT_EQ(d->size(), QSize(350, 115));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_LE(std::abs(d->frameGeometry().center().x() - screen.center().x()), 1);
        EXPECT_LE(std::abs(d->frameGeometry().center().y() - screen.center().y()), 1);
        auto* label = d->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "Filtro:");
        EXPECT_EQ(label->geometry().topLeft(), QPoint(10, 7));
        auto* text = d->findChild<QLineEdit*>("InputText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->geometry(), QRect(10, 30, 320, 26));
        EXPECT_TRUE(text->text().isEmpty());
        EXPECT_EQ(d->focusWidget(), text);
        auto* ok = d->findChild<QPushButton*>("Ok");
        auto* cancel = d->findChild<QPushButton*>("Cancel");
        ASSERT_TRUE(ok && cancel);
        EXPECT_EQ(ok->pos(), QPoint(120, 67));
        EXPECT_EQ(cancel->pos(), QPoint(230, 67));
        EXPECT_EQ(QApplication::activeModalWidget(), d);  // "Win_2" takes no input meanwhile
        QTest::keyClicks(text, "lu");
        if (c.key)
          QTest::keyClick(text, static_cast<Qt::Key>(c.key),
                          static_cast<Qt::KeyboardModifiers>(c.modifiers));
        else
          cancel->click();
      });
      clickTool("FILTRAR");
      EXPECT_TRUE(seen) << c.name;
      EXPECT_EQ(rt::getText("CFILTRO"), c.cfiltro) << c.name;
      std::vector<int> listed = gridRecnos();
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, c.listed) << c.name;
    }
  });
}

TEST(EditorOps, SecondFilterReplacesTheFirst) {
  TempDir dir;
  makeTexts(dir.file("gente.dbf"), {"ANA", "LUIS", "JUANA"});
  runEditor(dir.file("gente.dbf"), [] {
    filterWith("ana");
    std::vector<int> a = gridRecnos();
    std::sort(a.begin(), a.end());
    EXPECT_EQ(a, (std::vector<int>{1, 3}));
    filterWith("lu");
    EXPECT_EQ(gridRecnos(), (std::vector<int>{2}));
    EXPECT_EQ(gridValue(), 0);  // the current record (ANA) is rejected
  });
}

TEST(EditorOps, FilterReadsCFILTROAtEveryEvaluation) {
  TempDir dir;
  makeTexts(dir.file("gente.dbf"), {"ANA", "LUIS"});
  runEditor(dir.file("gente.dbf"), [] {
    filterWith("ana");
    rt::setVar("CFILTRO", std::string("LUIS"));  // the condition reads the variable
    kit::doMethod("Win_2", "BR_1", "Refresh");
    EXPECT_EQ(gridRecnos(), (std::vector<int>{2}));
  });
}

TEST(EditorOps, FilterOnAMemoFieldSearchesTheMemoTexts) {
  TempDir dir;
  makeTable(dir.file("notas.dbf"), {{"NOMBRE", "C", 10, 0}, {"NOTAS", "M", 10, 0}},
            {{std::string("A"), std::string("llamar LUNES")},
             {std::string("B"), std::string("nada")},
             {std::string("C"), std::string("el LUNES no")}});
  // Choosing the memo field in the combo runs a sort that the engine refuses (a memo
  // cannot key an index); here the handler lets that pass so the filter can be set.
  std::vector<rt::ErrorRecord> seen;
  auto old = rt::setErrorHandler([&](const rt::ErrorRecord& e) {
    seen.push_back(e);
    return rt::Answer{rt::Answer::Default, 0};
  });
  runEditor(dir.file("notas.dbf"), [&] {
    chooseSortField(2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].genCode, rt::EG_DATAWIDTH);
    filterWith("lunes");
    std::vector<int> listed = gridRecnos();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int>{1, 3}));
  });
  rt::setErrorHandler(old);
}

struct TypedFilterCase {
  const char* name;
  int field;
  const char* text;
  std::vector<int> listed;
};
void PrintTo(const TypedFilterCase& c, std::ostream* os) {
  *os << c.name;
}

class TypedFiltrar : public ::testing::TestWithParam<TypedFilterCase> {};

// Number, date and logical fields are searched in their text as the grid shows it.
TEST_P(TypedFiltrar, SearchesTheShownText) {
  const TypedFilterCase& c = GetParam();
  TempDir dir;
  const auto d = [](int y, int m, int dd) { return rt::Date{rt::julianDay(y, m, dd)}; };
  makeTable(
      dir.file("tipos.dbf"),
      {{"NOMBRE", "C", 10, 0}, {"IMPORTE", "N", 8, 2}, {"FECHA", "D", 8, 0}, {"ACTIVO", "L", 1, 0}},
      {{std::string("A"), 12.5, d(2024, 3, 5), true},
       {std::string("B"), 120.0, d(2023, 1, 1), false},
       {std::string("C"), 7.25, d(2024, 12, 31), true},
       {std::string("D")}});
  runEditor(dir.file("tipos.dbf"), [&] {
    chooseSortField(c.field);
    filterWith(std::string(c.text));
    std::vector<int> listed = gridRecnos();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
    EXPECT_TRUE(errors().empty());
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedFiltrar,
                         ::testing::Values(TypedFilterCase{"NumberDigits", 2, "12", {1, 2}},
                                           TypedFilterCase{"NumberWithDecimals", 2, ".25", {3}},
                                           TypedFilterCase{"DateYear", 3, "2024", {1, 3}},
                                           TypedFilterCase{"DateDayMonth", 3, "05-03", {1}},
                                           TypedFilterCase{"LogicalTrue", 4, "t", {1, 3}},
                                           TypedFilterCase{
                                               "LogicalFalseShownText", 4, ".F.", {2, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Field names come from the file: the sort and the filter take the combo's field by its
// position, so a name that reads as an expression, or one padded with blanks, works as
// the field itself.
TEST(EditorOps, SortAndFilterBindTheChosenFieldByPosition) {
  for (const char* odd : {"AMOUNT*-1 ", "UPPER(    "}) {
    SCOPED_TRACE(odd);
    TempDir dir;
    const std::string p = dir.file("raros.dbf");
    makeTable(p, {{"NOMBRE", "C", 6, 0}, {"SEGUNDO", "C", 6, 0}},
              {{std::string("A"), std::string("ZZB")},
               {std::string("B"), std::string("ABC")},
               {std::string("C"), std::string("MAB")},
               {std::string("D"), std::string("QQQ")}});
    // The second descriptor's name bytes (offset 32 + 32), zero-terminated.
    std::string bytes;
    {
      std::ifstream in(p, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 75u);
    std::string name(odd);
    name.resize(11, '\0');
    bytes.replace(64, 11, name);
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    runEditor(p, [&] {
      chooseSortField(2);
      // The key text is the combo's item, the field's name.
      EXPECT_EQ(kit::Var(engine::ORDKEY()), kit::getProperty("Win_2", "Combo_1", "Item", {2}));
      EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 3, 4, 1}));  // ABC, MAB, QQQ, ZZB
      filterWith("ab");
      EXPECT_EQ(gridRecnos(), (std::vector<int>{2, 3}));  // ABC, MAB hold AB
      EXPECT_TRUE(errors().empty());
    });
  }
}

// ---- busy cursor ---------------------------------------------------------------------

// The open with its work index build, and a sort, write their index under the busy
// cursor; the window and what follows a sort show the normal one.
TEST(EditorOps, OpenAndSortWriteTheirIndexUnderTheBusyCursor) {
  TempDir dir;
  makeTable(dir.file("orden.dbf"), {{"NOMBRE", "C", 10, 0}, {"EDAD", "N", 3, 0}},
            {{std::string("A"), 30.0}, {std::string("B"), 10.0}});
  auto busy = [] {
    return QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  };
  std::vector<bool> atWrites;  // the cursor at each change on disk
  engine::setDiskChangeHook([&] { atWrites.push_back(busy()); });
  bool inWindow = true, afterSort = true;
  size_t opened = 0, sorted = 0;
  runEditor(dir.file("orden.dbf"), [&] {
    inWindow = busy();
    opened = atWrites.size();
    chooseSortField(2);
    sorted = atWrites.size();
    afterSort = busy();
  });
  engine::setDiskChangeHook({});
  EXPECT_FALSE(inWindow);
  EXPECT_FALSE(afterSort);
  ASSERT_GT(opened, 0u);
  ASSERT_GT(sorted, opened);
  for (size_t i = 0; i < sorted; ++i) EXPECT_TRUE(atWrites[i]) << i;
}
