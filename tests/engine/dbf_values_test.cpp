// Writing and reading field values by the value-writing rules, the blank record,
// and the errors for values of the wrong kind or too wide.
#include <cmath>

#include "engine/db.h"
#include "engine/dbf_table.h"
#include "engine_test_util.h"
#include "rt/dates.h"

using namespace engine;
using namespace enginetest;

namespace {

// Fixture for the value tests: open() creates v.dbf, opens it and appends one blank record, so
// each test works on record 1 of a one-record table, and p_ keeps the path for reading the bytes
// back.
class ValuesTest : public EngineTest {
 protected:
  void open(const Structure& s) {
    p_ = path("v.dbf");
    ASSERT_TRUE(DBCREATE(p_, s));
    ASSERT_TRUE(DBUSEAREA(true, "", p_));
    ASSERT_TRUE(DBAPPEND());
  }
  // The stored bytes of record 1 after a commit.
  std::string storedRecord() {
    // The commit comes first so the record buffer reaches the file. The header length at byte 8 is
    // where record 1 starts, and the record length at byte 10 is its size, including the leading
    // deletion flag.
    DBCOMMIT();
    std::string b = readFile(p_);
    return b.substr(le16(b, 8), le16(b, 10));
  }
  std::string p_;
};

TEST_F(ValuesTest, BlankRecordBytesAndValues) {
  open({{"C", "C", 3, 0},
        {"N", "N", 5, 1},
        {"F", "F", 4, 0},
        {"L", "L", 1, 0},
        {"D", "D", 8, 0},
        {"D3", "D", 3, 0},
        {"M", "M", 10, 0},
        {"M4", "M", 4, 0},
        {"I", "I", 4, 0},
        {"B", "B", 8, 0}});
  std::string r = storedRecord();
  std::string want = std::string(1 + 3 + 5 + 4 + 1 + 8, ' ') + std::string(3, '\0') +
                     std::string(10, ' ') + std::string(4 + 4 + 8, '\0');
  EXPECT_EQ(r, want);
  // Each blank field reads back as its kind's empty value: a blank-padded string, 0.0, false, an
  // empty date or an empty memo.
  EXPECT_EQ(std::get<std::string>(FIELDGET(1)), "   ");
  EXPECT_EQ(std::get<double>(FIELDGET(2)), 0.0);
  EXPECT_EQ(std::get<double>(FIELDGET(3)), 0.0);
  EXPECT_EQ(std::get<bool>(FIELDGET(4)), false);
  EXPECT_TRUE(std::get<rt::Date>(FIELDGET(5)).empty());
  EXPECT_TRUE(std::get<rt::Date>(FIELDGET(6)).empty());
  EXPECT_EQ(std::get<std::string>(FIELDGET(7)), "");
  EXPECT_EQ(std::get<std::string>(FIELDGET(8)), "");
  EXPECT_EQ(std::get<double>(FIELDGET(9)), 0.0);
  EXPECT_FALSE(DELETED());
}

TEST_F(ValuesTest, CharacterIsCutOrPadded) {
  open({{"C", "C", 5, 0}});
  // A shorter value is padded with blanks to 5 and a longer one is cut to its first 5. An empty
  // value gives five blanks, and bytes above 0x7F are kept as given.
  const std::pair<std::string, std::string> cases[] = {{"ab", "ab   "},
                                                       {"abcdefg", "abcde"},
                                                       {"", "     "},
                                                       {"\xf1"
                                                        "and\xfa",
                                                        "\xf1"
                                                        "and\xfa"}};
  for (auto& [in, out] : cases) {
    FIELDPUT(1, in);
    EXPECT_EQ(std::get<std::string>(FIELDGET(1)), out);
    // substr(1) skips the deletion flag; C is the only field, so what is left is exactly its
    // bytes.
    EXPECT_EQ(storedRecord().substr(1), out);
  }
}

TEST_F(ValuesTest, NumbersAreRoundedAndRightAligned) {
  struct Case {
    int len, dec;
    double v;
    const char* text;
  };
  // Each text is the value rounded half away from zero to dec places and right-aligned in len. For
  // example, 1.005 gives 1.01, 2.5 gives 3 and -2.5 gives -3, while -0.001 gives 0.00 with no
  // minus sign.
  const Case cases[] = {
      {8, 2, 12.5, "   12.50"},
      {8, 2, -3.14159, "   -3.14"},
      {8, 2, 1.005, "    1.01"},
      {5, 0, 2.5, "    3"},
      {5, 0, -2.5, "   -3"},
      {6, 2, -0.001, "  0.00"},
      {3, 0, 999, "999"},
      {10, 4, 0.00005, "    0.0001"},
      {12, 2, -1234567.891, " -1234567.89"},
      {4, 0, 0, "   0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string p = path("n.dbf");
    // The previous case's table is open at the same path, so it is closed before being created
    // again with the new length and decimals.
    DBCLOSEALL();
    ASSERT_TRUE(DBCREATE(p, {{"N", "N", c.len, c.dec}, {"F", "F", c.len, c.dec}}));
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    ASSERT_TRUE(DBAPPEND());
    FIELDPUT(1, c.v);
    FIELDPUT(2, c.v);
    EXPECT_EQ(FIELDRAW(1), c.text);
    EXPECT_EQ(FIELDRAW(2), c.text);
    double back = std::get<double>(FIELDGET(1));
    // The value read back is the rounded one from the text, not the value that was put.
    EXPECT_NEAR(back, std::atof(c.text), 1e-12);
  }
}

TEST_F(ValuesTest, NumberTooWideFillsAsterisksAndRaises) {
  // Z has length 0, so no value fits it, not even 0.0.
  open({{"N", "N", 4, 1}, {"Z", "N", 0, 0}});
  FIELDPUT(1, 12.3);
  // None of these fits N(4,1): 123.4 needs 5 places, -99.95 rounds to -100.0 and needs 6, 1e300
  // needs far more, and NaN has no digits. Each raise leaves four asterisks in place of the 12.3.
  const double wide[] = {123.4, -99.95, 1e300, NAN};
  for (double v : wide) {
    expectError([&] { FIELDPUT(1, v); }, rt::EG_DATAWIDTH, 1021);
    EXPECT_EQ(FIELDRAW(1), "****");
  }
  EXPECT_EQ(storedRecord().substr(1, 4), "****");
  expectError([&] { FIELDPUT(2, 0.0); }, rt::EG_DATAWIDTH, 1021);
}

TEST_F(ValuesTest, WrongKindRaisesAndKeepsTheField) {
  open({{"C", "C", 2, 0}, {"N", "N", 3, 0}, {"D", "D", 8, 0}, {"L", "L", 1, 0}, {"M", "M", 10, 0}});
  FIELDPUT(1, std::string("ab"));
  FIELDPUT(2, 7.0);
  FIELDPUT(3, rt::Date{rt::julianDay(2026, 3, 9)});
  FIELDPUT(4, true);
  FIELDPUT(5, std::string("memo"));
  // The record's bytes after valid values; every wrong-kind put below must leave them unchanged.
  std::string before = storedRecord();
  struct Case {
    int field;
    rt::Value v;
  };
  // Each case mismatches its field's kind: a number or logical into C, a string or date into N,
  // the date's own text or a number into D, "T" into L, and NIL into the memo or C field.
  const Case cases[] = {{1, 1.0},
                        {1, true},
                        {2, std::string("1")},
                        {2, rt::Date{5}},
                        {3, std::string("20260309")},
                        {3, 1.0},
                        {4, std::string("T")},
                        {4, 1.0},
                        {5, rt::Value{}},
                        {1, rt::Value{}}};
  for (const Case& c : cases) {
    auto e = expectError([&] { FIELDPUT(c.field, c.v); }, rt::EG_DATATYPE, 1020);
    EXPECT_EQ(e.subsystem.value_or(""), "DBFCDX");
  }
  EXPECT_EQ(storedRecord(), before);
}

TEST_F(ValuesTest, DatesInEveryWidth) {
  // D(8) stores YYYYMMDD text, while D(3) and D(4) store the Julian day number as little-endian
  // bytes.
  open({{"D8", "D", 8, 0}, {"D3", "D", 3, 0}, {"D4", "D", 4, 0}});
  rt::Date d{rt::julianDay(2026, 12, 15)};
  for (int f = 1; f <= 3; ++f) FIELDPUT(f, d);
  EXPECT_EQ(FIELDRAW(1), "20261215");
  std::string jd3(3, '\0'), jd4(4, '\0');
  // Byte i of the expected date is the day number shifted right by 8*i; the 3-byte width keeps
  // only the low three bytes.
  for (int i = 0; i < 4; ++i) {
    if (i < 3) jd3[size_t(i)] = char(uint8_t(d.jd >> (8 * i)));
    jd4[size_t(i)] = char(uint8_t(d.jd >> (8 * i)));
  }
  EXPECT_EQ(FIELDRAW(2), jd3);
  EXPECT_EQ(FIELDRAW(3), jd4);
  for (int f = 1; f <= 3; ++f) EXPECT_EQ(std::get<rt::Date>(FIELDGET(f)), d);
  // An empty date writes eight blanks.
  FIELDPUT(1, rt::Date{});
  EXPECT_EQ(FIELDRAW(1), "        ");
}

TEST_F(ValuesTest, LogicalsWriteTOrFAndReadTtYy) {
  open({{"L", "L", 1, 0}});
  FIELDPUT(1, true);
  EXPECT_EQ(FIELDRAW(1), "T");
  FIELDPUT(1, false);
  EXPECT_EQ(FIELDRAW(1), "F");
  // Read back through bytes another program may have written.
  DBCLOSEALL();
  // Only T, t, Y and y read as true; F, N, any other byte and a blank read as false.
  const std::pair<char, bool> bytes[] = {{'T', true},  {'t', true},  {'Y', true},  {'y', true},
                                         {'F', false}, {'N', false}, {'?', false}, {' ', false}};
  for (auto& [c, want] : bytes) {
    std::string b = readFile(p_);
    // The L field is the byte just after record 1's deletion flag.
    b[size_t(le16(b, 8)) + 1] = c;
    writeFile(p_, b);
    ASSERT_TRUE(DBUSEAREA(true, "", p_));
    EXPECT_EQ(std::get<bool>(FIELDGET(1)), want) << c;
    DBCLOSEALL();
  }
}

TEST_F(ValuesTest, MemoValuesOfEveryKindReadBack) {
  open({{"M", "M", 10, 0}, {"M4", "M", 4, 0}});
  // Strings short and past 5000 bytes, numbers of growing magnitude plus a fraction, a date, both
  // logicals and an empty string. Each value goes into both memo widths and is compared after a
  // commit.
  const rt::Value values[] = {std::string("hello"),
                              std::string(5000, 'x'),
                              1.0,
                              -128.0,
                              300.0,
                              -40000.0,
                              3e9,
                              2.5,
                              rt::Date{rt::julianDay(2000, 1, 1)},
                              true,
                              false,
                              std::string("")};
  for (const rt::Value& v : values) {
    for (int f = 1; f <= 2; ++f) {
      FIELDPUT(f, v);
      DBCOMMIT();
      DBGOTO(1);
      EXPECT_EQ(FIELDGET(f), v) << f;
    }
  }
  // Reopened, the values still read back.
  FIELDPUT(1, 12345.0);
  FIELDPUT(2, rt::Date{77});
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", p_));
  EXPECT_EQ(FIELDGET(1), rt::Value(12345.0));
  EXPECT_EQ(FIELDGET(2), rt::Value(rt::Date{77}));
}

TEST_F(ValuesTest, NumberFieldsReadOnlyDecimalText) {
  open({{"N", "N", 12, 2}, {"F", "F", 25, 0}});
  // Whatever is not blanks, a sign, digits and one point reads as 0, like blanks do.
  const std::pair<std::string, double> cases[] = {
      {"       12.50", 12.5},
      {"-3.25       ", -3.25},
      {"+7          ", 7.0},
      {"         .5 ", 0.5},
      {"        0x1F", 0.0},
      {"       1e999", 0.0},
      {"         nan", 0.0},
      {"         inf", 0.0},
      {"        1 2 ", 0.0},
      {"      - 5.00", 0.0},
      {"        1.2.", 0.0},
      {"************", 0.0},
      {"           -", 0.0},
      {std::string("\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0.0},
  };
  for (auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // The field is reset and committed, then the table is closed before the patched bytes are
    // written, so the open area writes nothing over them.
    FIELDPUT(1, 0.0);
    DBCOMMIT();
    std::string b = readFile(p_);
    b.replace(le16(b, 8) + 1, 12, text);
    DBCLOSEALL();
    writeFile(p_, b);
    ASSERT_TRUE(DBUSEAREA(true, "", p_));
    EXPECT_EQ(std::get<double>(FIELDGET(1)), want);
    EXPECT_FALSE(std::isnan(std::get<double>(FIELDGET(1))));
  }
  // Long digit runs still read as the number they write.
  FIELDPUT(2, 1234567890123456789012.0);
  EXPECT_EQ(std::get<double>(FIELDGET(2)), 1234567890123456789012.0);
  EXPECT_EQ(FIELDRAW(2), "   1234567890123456774144");
}

TEST_F(ValuesTest, MemoBlockTypesOnDisk) {
  open({{"M", "M", 10, 0}});
  struct Case {
    rt::Value v;
    uint32_t type, len;
  };
  // Memo block headers by value: text has type 1 and its byte length, the logicals have 1007 or
  // 1008 with length 0, and a date has 1009 with 4. Numbers have 1010 in 1 byte for 100, 1012 in 2
  // for 1000, 1014 in 4 for 100000, and 1016 in 8 for the fraction 0.5.
  const Case cases[] = {{std::string("abc"), 1, 3},   {true, 1007, 0},  {false, 1008, 0},
                        {rt::Date{2451545}, 1009, 4}, {100.0, 1010, 1}, {1000.0, 1012, 2},
                        {100000.0, 1014, 4},          {0.5, 1016, 8}};
  for (const Case& c : cases) {
    FIELDPUT(1, c.v);
    DBCOMMIT();
    // The memo field holds its block number as text. Block*64 is the block's offset, where two
    // big-endian 32-bit words give the type and the length.
    uint32_t block = uint32_t(std::stoul(FIELDRAW(1)));
    std::string m = readFile(path("v.fpt"));
    ASSERT_GE(m.size(), block * 64 + 8);
    EXPECT_EQ(be32(m, block * 64), c.type);
    EXPECT_EQ(be32(m, block * 64 + 4), c.len);
  }
}

TEST_F(ValuesTest, BinaryTypesStoreAndPassThrough) {
  open({{"I", "I", 4, 0},
        {"Y", "Y", 8, 4},
        {"B", "B", 8, 2},
        {"T", "T", 8, 0},
        {"Q", "Q", 4, 0},
        {"A", "+", 4, 0}});
  FIELDPUT(1, -5.0);
  FIELDPUT(2, 12.3456);
  FIELDPUT(3, 0.1);
  FIELDPUT(4, rt::Date{2461000});
  FIELDPUT(5, std::string("ab"));
  // -5 is stored as 4-byte little-endian two's complement.
  EXPECT_EQ(FIELDRAW(1), std::string("\xfb\xff\xff\xff", 4));
  EXPECT_DOUBLE_EQ(std::get<double>(FIELDGET(1)), -5.0);
  EXPECT_DOUBLE_EQ(std::get<double>(FIELDGET(2)), 12.3456);
  EXPECT_DOUBLE_EQ(std::get<double>(FIELDGET(3)), 0.1);
  EXPECT_EQ(std::get<rt::Date>(FIELDGET(4)).jd, 2461000);
  // A Q value shorter than its field keeps its length in the field's last byte.
  EXPECT_EQ(FIELDRAW(5), std::string("ab\0\x02", 4));
  EXPECT_EQ(std::get<std::string>(FIELDGET(5)), "ab");
  // A value filling all 4 bytes of Q leaves no room for a length byte and still reads back whole.
  FIELDPUT(5, std::string("wxyz"));
  EXPECT_EQ(std::get<std::string>(FIELDGET(5)), "wxyz");
  // The auto-increment field numbers appended records.
  EXPECT_EQ(std::get<double>(FIELDGET(6)), 1.0);
  ASSERT_TRUE(DBAPPEND());
  EXPECT_EQ(std::get<double>(FIELDGET(6)), 2.0);
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", p_));
  ASSERT_TRUE(DBAPPEND());
  EXPECT_EQ(std::get<double>(FIELDGET(6)), 3.0);
}

// Whether a number fits a numeric field as the table writes it: rounded to the field's
// decimals, the minus sign taking one of its places, a zero written without sign.
TEST(NumberFits, SignAndRoundingCountAsTheTableWritesThem) {
  // Worked cases: -99999999.99 takes exactly 12 places, but -999999999.9 becomes -999999999.90,
  // which takes 13. 9.995 rounds to 10.00 and takes 5 of 4 places, -0.001 rounds to an unsigned
  // 0.00, and -0.5 becomes -0.50 and takes 5.
  struct Case {
    double v;
    int len, dec;
    bool fits;
  } cases[] = {
      {-99999999.99, 12, 2, true},   {-999999999.9, 12, 2, false}, {999999999.99, 12, 2, true},
      {-100000000.0, 12, 2, false},  {-9999, 5, 0, true},          {-99999, 5, 0, false},
      {9.995, 4, 2, false},          {9.994, 4, 2, true},          {-0.001, 4, 2, true},
      {-0.5, 4, 2, false},           {0, 1, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numberFits(c.v, c.len, c.dec), c.fits) << c.v << " in N(" << c.len << "," << c.dec << ")";
}

}  // namespace
